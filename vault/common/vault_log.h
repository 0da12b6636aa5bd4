#pragma once
// One line to the system log for each refusal and failed connection of the
// vault transport. Callers pass fixed texts and numbers only: never a secret,
// an account's value or text a peer chose.
namespace vaultipc {

// Writes one line (printf-style) to the system log, as a warning of the user
// facility; the line is copied to standard error as well.
void systemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vaultipc
