/*
 * Decides which folder holds the home's records. The environment variable comes first, then the
 * text remembered in user defaults, and only when neither exists is a folder derived from the
 * user's data folder. resolve() turns that choice into a checked path or an error, while
 * selectedPath() hands out the same choice unchecked. Remembering requires a store in the folder,
 * because resolve() refuses a remembered folder without one.
 */
#include "app/storage/home_directory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "app/storage/defaults_store.h"
#include "app/storage/home_error.h"

namespace orvello {

namespace {
constexpr const char* kStoreFile = "home.sqlite";

std::optional<std::string> environment(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

// The error code overload makes a folder that cannot be examined count as having no store, instead
// of throwing.
bool storeExists(const std::string& folder) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::path(folder) / kStoreFile, ignored);
}
}  // namespace

std::optional<std::string> HomeDirectory::selectedPath() {
    if (auto value = environment(kEnvironmentVariable)) return value;
    return DefaultsStore::text(kSelectionKey);
}

std::filesystem::path HomeDirectory::defaultFolder() {
    std::filesystem::path data;
    if (auto xdg = environment("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        data = *xdg;
    } else {
        std::string home = environment("HOME").value_or("");
        if (home.empty() || home.front() != '/') {
            // When HOME is unset, empty or relative, the password database supplies the folder.
            if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) home = entry->pw_dir;
        }
        data = std::filesystem::path(home) / ".local" / "share";
    }
    return data / "Orvello" / "Mac" / "";
}

std::filesystem::path HomeDirectory::resolve(const std::optional<std::string>& explicitPath,
                                             const std::optional<std::string>& rememberedPath) {
    // An explicit empty text still wins here and is then refused, rather than giving way to the
    // remembered one.
    const std::optional<std::string>& chosen = explicitPath ? explicitPath : rememberedPath;
    if (!chosen) return defaultFolder();
    const std::string& path = *chosen;
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) throw HomeError(kInvalidSentence);
    if (!explicitPath && !storeExists(path)) throw HomeError(kUnavailableSentence);
    std::filesystem::path folder(path);
    // Both "/srv/home" and "/srv/home/" come out as "/srv/home/".
    return folder.has_filename() ? folder / "" : folder;
}

std::filesystem::path HomeDirectory::resolve() {
    return resolve(environment(kEnvironmentVariable), DefaultsStore::text(kSelectionKey));
}

void HomeDirectory::rememberExplicitSelectionIfRequested() {
    if (environment(kRememberVariable) != "1") return;
    auto folder = environment(kEnvironmentVariable);
    if (!folder || !storeExists(*folder)) return;
    (void)DefaultsStore::set(kSelectionKey, *folder);
}

}  // namespace orvello
