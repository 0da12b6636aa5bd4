#pragma once
// Which home folder the application works on.
#include <optional>
#include <string>

namespace orvello {

struct HomeDirectory {
    // The environment variable that names the home folder explicitly.
    static constexpr const char* kEnvironmentVariable = "ORVELLO_APP_DATA";
    // The user-defaults key under which a folder chosen through the variable
    // is remembered, as the variable's raw text.
    static constexpr const char* kSelectionKey = "OrvelloSelectedHomeDirectory";

    // The explicitly chosen home folder as raw text: the value of
    // ORVELLO_APP_DATA when it is set (even empty), else the remembered text,
    // else nothing. Looked up afresh at every call; no check of any kind.
    static std::optional<std::string> selectedPath();
};

}  // namespace orvello
