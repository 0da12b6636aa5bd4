#pragma once
// The user's defaults: a small JSON object of settings that outlive the home
// folder, kept in "$XDG_CONFIG_HOME/orvello/user-defaults.json" (or
// "~/.config/orvello/user-defaults.json").
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/runtime/json.h"

namespace orvello {

class DefaultsStore {
public:
    // The defaults file, or an empty path when neither XDG_CONFIG_HOME (an
    // absolute path) nor a home folder is known.
    static std::filesystem::path file();

    // The value stored under `key`; nothing when the file, the key or a
    // readable JSON object is missing. Never throws.
    static std::optional<brindle::Json> value(const std::string& key);
    // The value under `key` when it is text.
    static std::optional<std::string> text(const std::string& key);

    // Stores `value` under `key` (the whole file is replaced atomically, 0600,
    // in a 0700 folder). A damaged file is replaced by one holding only the
    // new key. Returns the file system's error, if any.
    static std::error_code set(const std::string& key, const brindle::Json& value);
    static std::error_code remove(const std::string& key);
};

}  // namespace orvello
