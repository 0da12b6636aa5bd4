#include "app/storage/home_directory.h"

#include <cstdlib>

#include "app/storage/user_defaults.h"

namespace orvello {

std::optional<std::string> HomeDirectory::selectedPath() {
    if (const char* value = std::getenv(kEnvironmentVariable)) return std::string(value);
    return UserDefaults::text(kSelectionKey);
}

}  // namespace orvello
