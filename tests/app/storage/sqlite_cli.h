#pragma once
// The sqlite3 command-line tool, run on a store as a second process.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace storagetest {

// Runs `sqlite3 <database> <sql>` and returns what it printed on standard
// output (the test fails when the tool cannot be started or exits non-zero).
std::string sqlite(const std::filesystem::path& database, const std::string& sql);

// A sqlite3 tool kept running with its standard input open, for holding locks.
class SqliteSession {
public:
    explicit SqliteSession(const std::filesystem::path& database);
    ~SqliteSession();
    SqliteSession(const SqliteSession&) = delete;
    SqliteSession& operator=(const SqliteSession&) = delete;

    // Sends the commands, then waits until the tool has run them.
    void run(const std::string& commands);

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

}  // namespace storagetest
