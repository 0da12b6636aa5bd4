#pragma once
// Which home folder the application works on.
#include <filesystem>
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

    // The environment variable that, when exactly "1", asks that the folder
    // named by ORVELLO_APP_DATA be remembered.
    static constexpr const char* kRememberVariable = "ORVELLO_REMEMBER_HOME";
    static constexpr const char* kInvalidSentence =
        "The saved home location is invalid. Your existing files were preserved.";
    static constexpr const char* kUnavailableSentence =
        "Your saved home folder is unavailable. Restore it before reopening Orvello.";

    // The folder used when none is chosen: "Orvello/Mac" under the user's
    // data folder ($XDG_DATA_HOME when absolute, else ~/.local/share),
    // whether or not it exists.
    static std::filesystem::path defaultFolder();

    // The home folder to open. The explicit path, when given, is used and the
    // remembered one is not looked at; otherwise the remembered path;
    // otherwise defaultFolder(). A path that does not start with "/" or holds
    // a NUL throws HomeError kInvalidSentence; a remembered path whose folder
    // holds no "home.sqlite" throws HomeError kUnavailableSentence. An
    // explicit path is accepted whether or not its folder exists. Touches no
    // file and never falls back to the default after a failure.
    static std::filesystem::path resolve(const std::optional<std::string>& explicitPath,
                                         const std::optional<std::string>& rememberedPath);
    // resolve() with ORVELLO_APP_DATA and the remembered text.
    static std::filesystem::path resolve();

    // Called once the home model has opened its store: when
    // ORVELLO_REMEMBER_HOME is exactly "1", ORVELLO_APP_DATA is set and its
    // folder holds "home.sqlite", stores the variable's raw text under
    // kSelectionKey. Otherwise does nothing. A failed write is not reported:
    // the next start simply uses the explicit folder again.
    static void rememberExplicitSelectionIfRequested();
};

}  // namespace orvello
