#include "app/storage/home_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/storage/home_error.h"
#include "core/runtime/files.h"

namespace orvello {
namespace fs = std::filesystem;
namespace files = brindle::files;

namespace {

constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
    "CREATE TABLE IF NOT EXISTS records (id TEXT PRIMARY KEY, body BLOB NOT NULL); "
    "PRAGMA user_version=1;";
constexpr const char* kSelect = "SELECT body FROM records WHERE id=?";
constexpr const char* kUpsert =
    "INSERT INTO records(id,body) VALUES(?,?) ON CONFLICT(id) DO UPDATE SET body=excluded.body";

// Bodies the store wrote are read back whatever their depth, but a damaged
// file cannot make a reader build an absurdly deep value.
constexpr int kMaxReadDepth = 1024;

[[noreturn]] void throwFileError(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// A new database file is created owner-only before SQLite opens it, so it
// never exists with wider permissions and SQLite gives its -wal and -shm
// files the same mode. An existing file is left for the open to judge.
void createPrivateFile(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, files::kPrivateFile);
    if (fd < 0) return;  // exists already, or cannot be made: SQLite reports
    ::fchmod(fd, files::kPrivateFile);
    ::close(fd);
}

void restrictFile(const fs::path& path, bool mustExist) {
    if (::chmod(path.c_str(), files::kPrivateFile) == 0) return;
    if (!mustExist && errno == ENOENT) return;
    throwFileError("restrict home storage", path, errno);
}

fs::path sideFile(const fs::path& path, const char* suffix) {
    fs::path side = path;
    side += suffix;
    return side;
}

// JSON has no spelling for NaN or infinity; a record holding one is refused
// rather than silently stored as null.
void requireRepresentable(const brindle::Json& value) {
    std::vector<const brindle::Json*> pending{&value};
    while (!pending.empty()) {
        const brindle::Json* current = pending.back();
        pending.pop_back();
        if (current->is_number_float() && !std::isfinite(current->get<double>())) {
            throw std::invalid_argument("Invalid number value (infinite or not a number) in JSON write.");
        }
        if (current->is_structured()) {
            for (const auto& child : *current) pending.push_back(&child);
        }
    }
}

std::string sqliteCause(sqlite3* handle, const fs::path& path) {
    return path.string() + ": " + (handle ? sqlite3_errmsg(handle) : "out of memory");
}

// Runs SQLite's quick check of the whole file before anything can write to
// it. A damaged file throws kDamaged naming it; one SQLite cannot read as a
// database at all, or cannot read now, throws the initialisation sentence.
// While it runs, closing the connection leaves the write-ahead log as it is,
// so a refused file is not written to by the close either.
void requireIntact(sqlite3* handle, const fs::path& path) {
    sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_stmt* check = nullptr;
    int result = sqlite3_prepare_v2(handle, "PRAGMA quick_check", -1, &check, nullptr);
    std::string problem;
    if (result == SQLITE_OK) {
        while ((result = sqlite3_step(check)) == SQLITE_ROW) {
            const unsigned char* line = sqlite3_column_text(check, 0);
            std::string text = line ? reinterpret_cast<const char*>(line) : "";
            if (text != "ok" && problem.empty()) problem = path.string() + ": " + text;
        }
        if (result == SQLITE_DONE) result = SQLITE_OK;
    }
    std::string cause = result == SQLITE_OK ? problem : sqliteCause(handle, path);
    sqlite3_finalize(check);
    if ((result & 0xff) == SQLITE_CORRUPT || !problem.empty()) {
        throw HomeError(HomeDatabase::damagedSentence(path), cause);
    }
    if (result != SQLITE_OK) throw HomeError("Home storage could not be initialised.", cause);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
}

// Makes a kept statement ready for its next use, whatever happened in this one.
struct ResetAfterUse {
    sqlite3_stmt* statement;
    ~ResetAfterUse() {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

}  // namespace

HomeDatabase::HomeDatabase(const fs::path& path) {
    if (auto error = files::ensurePrivateFolder(path.parent_path(), files::ExistingFolder::keep)) {
        throw fs::filesystem_error("create home folder", path.parent_path(), error);
    }
    createPrivateFile(path);

    // Whatever fails from here on closes the handle before the error leaves.
    struct Guard {
        sqlite3*& handle;
        bool keep = false;
        ~Guard() {
            if (!keep && handle) {
                sqlite3_close(handle);
                handle = nullptr;
            }
        }
    } guard{handle_};

    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &handle_, flags, nullptr) != SQLITE_OK) {
        throw HomeError("Home storage could not be opened. Existing files were preserved.", sqliteCause(handle_, path));
    }
    sqlite3_busy_timeout(handle_, kBusyTimeoutMs);
    requireIntact(handle_, path);
    if (sqlite3_exec(handle_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw HomeError("Home storage could not be initialised.", sqliteCause(handle_, path));
    }
    restrictFile(path, true);
    restrictFile(sideFile(path, "-wal"), false);
    restrictFile(sideFile(path, "-shm"), false);
    guard.keep = true;
}

std::string HomeDatabase::damagedSentence(const fs::path& path) {
    return "The home's record store \u201c" + path.string() +
           "\u201d is damaged. Orvello has not changed it; restore the file from a copy.";
}

HomeDatabase::~HomeDatabase() {
    sqlite3_finalize(select_);
    sqlite3_finalize(upsert_);
    if (handle_) sqlite3_close(handle_);
}

sqlite3_stmt* HomeDatabase::statement(sqlite3_stmt*& slot, const char* sql) const {
    if (slot) return slot;
    if (sqlite3_prepare_v3(handle_, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK) {
        sqlite3_finalize(slot);
        slot = nullptr;
    }
    return slot;
}

std::optional<brindle::Json> HomeDatabase::read(const std::string& id) const {
    std::string body;
    {
        std::lock_guard guard(statementLock_);
        sqlite3_stmt* select = statement(select_, kSelect);
        if (!select) return std::nullopt;
        ResetAfterUse reset{select};
        sqlite3_bind_text(select, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(select) != SQLITE_ROW) return std::nullopt;
        const void* blob = sqlite3_column_blob(select, 0);
        if (!blob) return std::nullopt;
        int count = sqlite3_column_bytes(select, 0);
        body.assign(static_cast<const char*>(blob), static_cast<std::size_t>(count));
    }
    return brindle::json::parseObject(body, kMaxReadDepth);
}

std::string HomeDatabase::encode(const brindle::Json& value) {
    requireRepresentable(value);
    // Compact, sorted keys (the object map is ordered); invalid UTF-8 throws.
    return value.dump();
}

void HomeDatabase::write(const std::string& id, const brindle::Json& value) {
    if (!value.is_object()) throw std::invalid_argument("A saved record must be a JSON object.");
    writeEncoded(id, encode(value));
}

void HomeDatabase::writeEncoded(const std::string& id, const std::string& body) {
    if (body.size() > kMaxRecordBytes) throw HomeError("This saved item is too large.");

    std::lock_guard guard(statementLock_);
    sqlite3_stmt* upsert = statement(upsert_, kUpsert);
    if (!upsert) throw HomeError("Your change could not be prepared for saving.");
    ResetAfterUse reset{upsert};
    // The body outlives the step, so SQLite need not copy it.
    sqlite3_bind_text(upsert, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    sqlite3_bind_blob(upsert, 2, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
    if (sqlite3_step(upsert) != SQLITE_DONE) {
        throw HomeError("Your change was not saved. Check available disk space and retry.");
    }
}

void HomeDatabase::transaction(const std::function<void()>& body, const char* uncommitted) {
    if (sqlite3_exec(handle_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw HomeError("Home storage is busy. Please retry.");
    }
    try {
        body();
    } catch (...) {
        sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    if (sqlite3_exec(handle_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw HomeError(uncommitted);
    }
}

}  // namespace orvello
