#pragma once
// The companions' keys: 32 random bytes per companion that outlive the
// application's runs, kept in the vault account "runtime.<component>". The
// key belongs with the saved connection state that the companion keeps in the
// file "state" of its private folder, so a new key is never made while that
// file exists. When the account is empty, the key of an older installation's
// companion folder is taken over once, together with its state file.
#include <filesystem>
#include <string>

namespace orvello {

// The older companion folders: "companions" in the application's data folder
// ($XDG_DATA_HOME/orvello, by default ~/.local/share/orvello).
std::filesystem::path defaultOlderCompanionsFolder();

// The older folder of one component: "<olderCompanions>/bridge/.private" for
// "cameras", "<olderCompanions>/alexa-bridge/.private" for "alexa".
std::filesystem::path olderCompanionFolder(const std::filesystem::path& olderCompanions, const std::string& component);

// Reads, takes over or creates the key of `component` and returns it as
// standard Base64. `target` is the component's private folder. Blocks (vault
// and files): run it off the main thread. Throws HomeError (access refused,
// no random bytes, a state file without its key, a refused write) or
// std::filesystem_error / std::system_error (the take-over's file steps).
std::string componentKey(const std::string& component, const std::filesystem::path& target,
                         const std::filesystem::path& olderCompanions);

}  // namespace orvello
