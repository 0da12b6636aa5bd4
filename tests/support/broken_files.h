#pragma once
// Shared pieces of the catalogue and floor-plan tests: damaged file contents
// that outside files may hold, and small file helpers.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/runtime/files.h"
#include "tests/support/scoped_env.h"

namespace catalogtest {

struct BrokenFile {
    const char* what;
    std::string content;
};

// Contents that are no usable JSON document of any kind.
inline std::vector<BrokenFile> brokenJsonFiles() {
    return {
        {"empty", ""},
        {"truncated", "{\"devices\": [{\"id\": \"a\", \"name\": "},
        {"not UTF-8", "{\"plan\": \"caf\xe9\", \"devices\": [], \"rooms\": []}"},
        {"stray bytes", std::string("\x00\xff\xfe{}", 5)},
        {"deeply nested", std::string(100000, '[') + std::string(100000, ']')},
        {"deeply nested object",
         "{\"rooms\": [], \"devices\": " + std::string(5000, '[') + std::string(5000, ']') + "}"},
    };
}

using testsupport::ScopedEnv;

// The mode a file or folder gets "with default permissions" under the
// current umask.
inline mode_t defaultMode(mode_t requested) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return requested & ~mask;
}

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
    if (brindle::files::writeAtomic(path, content)) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace catalogtest
