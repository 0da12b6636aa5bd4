#include "app/cloud/cloud_platform.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <climits>
#include <sstream>

#include "core/runtime/files.h"

namespace orvello {

namespace {

// A value of a shell-style assignment file, with its quotes taken off.
std::string unquoted(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

VaultCloud::VaultCloud() : handle_(kAccount) {}

VaultCloud::~VaultCloud() { worker_.join(); }

brindle::Task<std::optional<std::string>> VaultCloud::read() {
    // A handle of its own, so nothing of this one is touched off the main
    // thread; every handle shares the process-wide cache.
    auto work = []() -> brindle::Task<std::optional<std::string>> {
        VaultHandle handle(kAccount);
        co_return handle.read();
    };
    co_return co_await boost::asio::co_spawn(worker_.get_executor(), work(), boost::asio::use_awaitable);
}

void VaultCloud::write(const std::optional<std::string>& value) { handle_.write(value); }

std::optional<std::string> computerName() {
    if (auto info = brindle::files::readFile("/etc/machine-info", 65536)) {
        std::istringstream lines(*info);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("PRETTY_HOSTNAME=", 0) != 0) continue;
            auto name = unquoted(line.substr(16));
            if (!name.empty()) return name;
        }
    }
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return std::string(host);
    return std::nullopt;
}

}  // namespace orvello
