/*
 * Sends one printf-style warning to the system log, opening it on the first call, once even when
 * several threads log together.
 */
#include "vault/common/vault_log.h"

#include <syslog.h>

#include <cstdarg>
#include <mutex>

namespace vaultipc {

void systemLog(const char* format, ...) {
    static std::once_flag opened;
    std::call_once(opened, [] { openlog(nullptr, LOG_PID | LOG_PERROR, LOG_USER); });
    va_list arguments;
    va_start(arguments, format);
    vsyslog(LOG_WARNING, format, arguments);
    va_end(arguments);
}

}  // namespace vaultipc
