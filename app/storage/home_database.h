#pragma once
// The home's record store: one SQLite file ("home.sqlite" in the home folder)
// that maps record ids to JSON objects. Each statement is prepared once per
// store and reused.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/runtime/json.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvello {

class HomeDatabase {
public:
    // The largest stored body (compact JSON text with sorted keys), in bytes.
    static constexpr std::size_t kMaxRecordBytes = 4'194'304;
    static constexpr int kBusyTimeoutMs = 3'000;

    // Opens or creates the store at `path`. The containing folder is created
    // owner-only when missing; the database file is created owner-only before
    // SQLite first opens it, and the database and its -wal/-shm files are set
    // to 0600 at every open. Before anything is written, SQLite's quick check
    // reads the whole file: a damaged one (a page that is not what its table
    // or index needs) is refused with damagedSentence(path) and left exactly
    // as it was. A single record whose body is no JSON object is no damage:
    // it reads as nothing. Throws HomeError for SQLite failures (its cause()
    // holds the file and SQLite's message) and
    // std::filesystem::filesystem_error for file-system failures.
    explicit HomeDatabase(const std::filesystem::path& path);

    // The sentence for a store at `path` that failed the quick check.
    static std::string damagedSentence(const std::filesystem::path& path);
    ~HomeDatabase();
    HomeDatabase(const HomeDatabase&) = delete;
    HomeDatabase& operator=(const HomeDatabase&) = delete;

    // The record with this id, or nothing when it is missing or unusable (not
    // a JSON object, damaged). Never throws.
    std::optional<brindle::Json> read(const std::string& id) const;

    // A record's stored form: compact JSON text with sorted keys. Throws the
    // JSON writer's own error for a value JSON cannot represent (text that is
    // not UTF-8, a number that is not finite).
    static std::string encode(const brindle::Json& value);

    // Inserts the record or replaces its body. `value` must be a JSON object.
    // Throws HomeError on a store failure, and the JSON writer's own error for
    // a value JSON cannot represent; after a failure the previous body stays.
    void write(const std::string& id, const brindle::Json& value);
    // The same for a record already in its stored form: `body` must be what
    // encode() gives for a JSON object (for a large record whose parts the
    // caller encodes one by one, never copying them into one value). Throws
    // HomeError as write() does.
    void writeEncoded(const std::string& id, const std::string& body);

    // The sentence of a commit that failed, unless the caller names what it
    // commits.
    static constexpr const char* kSettingsNotCommitted = "Your settings could not be committed.";

    // Runs `body` between "BEGIN IMMEDIATE" and "COMMIT"; when `body` throws,
    // everything it wrote is rolled back and its error is rethrown unchanged.
    // When the commit fails, everything is rolled back and HomeError
    // `uncommitted` is thrown (a caller that commits something other than
    // settings says what could not be committed).
    // A transaction is the connection's: keep the body and every write that
    // should (or should not) join it on one thread.
    void transaction(const std::function<void()>& body, const char* uncommitted = kSettingsNotCommitted);

private:
    // The connection's statement for `sql`, prepared on first use and kept
    // (reset after each use) until the store closes; nothing when it cannot be
    // prepared (tried again next time). Call with statementLock_ held.
    sqlite3_stmt* statement(sqlite3_stmt*& slot, const char* sql) const;

    sqlite3* handle_ = nullptr;
    // A kept statement is one object: single calls from several threads take
    // turns using it (SQLite's own mutex guards one call into it, not the
    // bind-step-reset sequence).
    mutable std::mutex statementLock_;
    mutable sqlite3_stmt* select_ = nullptr;
    mutable sqlite3_stmt* upsert_ = nullptr;
};

}  // namespace orvello
