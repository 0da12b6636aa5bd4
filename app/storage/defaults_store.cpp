/*
 * Reads and changes settings in one JSON file, keeping no copy in memory: each call works out the
 * path and loads the file anew. set and remove hold writeLock from load to store, so two threads
 * cannot lose each other's keys. Readers take no lock and rely on the file being replaced whole.
 */
#include "app/storage/defaults_store.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "core/runtime/files.h"

namespace orvello {
namespace fs = std::filesystem;
namespace files = brindle::files;

namespace {

constexpr std::size_t kMaxFileBytes = 1u << 20;

// Serialises this process's read-modify-write of the file.
std::mutex& writeLock() {
    static std::mutex lock;
    return lock;
}

fs::path configHome() {
    // A relative or empty value falls through to the next source, so the location never depends on
    // the current directory.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home) / ".config";
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/') {
        return fs::path(entry->pw_dir) / ".config";
    }
    return {};
}

brindle::Json load(const fs::path& path) {
    // Each failure yields an empty object, so callers can look up or add keys without a separate
    // error path.
    if (path.empty()) return brindle::Json::object();
    auto text = files::readFile(path, kMaxFileBytes);
    if (!text) return brindle::Json::object();
    auto object = brindle::json::parseObject(*text);
    return object ? std::move(*object) : brindle::Json::object();
}

std::error_code store(const brindle::Json& object) {
    fs::path path = DefaultsStore::file();
    // Reads treat an unknown location as empty, but a write must report it or the setting would
    // vanish silently.
    if (path.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    if (auto error = files::ensurePrivateFolder(path.parent_path())) return error;
    return files::writeAtomic(path, brindle::json::dumpPretty(object) + "\n", files::kPrivateFile);
}

}  // namespace

fs::path DefaultsStore::file() {
    fs::path base = configHome();
    if (base.empty()) return {};
    return base / "orvello" / "user-defaults.json";
}

std::optional<brindle::Json> DefaultsStore::value(const std::string& key) {
    brindle::Json object = load(file());
    const brindle::Json* found = brindle::json::member(object, key);
    if (!found) return std::nullopt;
    // Returned as a copy, since found points into the local object.
    return *found;
}

std::optional<std::string> DefaultsStore::text(const std::string& key) {
    return brindle::json::text(load(file()), key);
}

std::error_code DefaultsStore::set(const std::string& key, const brindle::Json& value) {
    std::lock_guard guard(writeLock());
    brindle::Json object = load(file());
    object[key] = value;
    return store(object);
}

std::error_code DefaultsStore::remove(const std::string& key) {
    std::lock_guard guard(writeLock());
    brindle::Json object = load(file());
    // An absent key counts as success and skips the write, so removing it never creates the file.
    if (!object.contains(key)) return {};
    object.erase(key);
    return store(object);
}

}  // namespace orvello
