#include "app/storage/home_directory.h"

#include <cstdlib>

#include "app/storage/defaults_store.h"

namespace orvello {

std::optional<std::string> HomeDirectory::selectedPath() {
    if (const char* value = std::getenv(kEnvironmentVariable)) return std::string(value);
    return DefaultsStore::text(kSelectionKey);
}

}  // namespace orvello
