#pragma once
// "Open at Login": the application as an XDG autostart entry, the file
// "<application id>.desktop" in "$XDG_CONFIG_HOME/autostart" (or
// "~/.config/autostart").
//
// status(): enabled when the file is there and is a desktop entry that the
// session starts: not "Hidden=true" and not "X-GNOME-Autostart-enabled=false"
// in its "[Desktop Entry]" group; else not registered. Nothing is kept
// besides the file.
//
// registerItem() writes the entry atomically (the autostart folder is made
// when missing): Type=Application, Name=Orvello, the executable in Exec,
// quoted as the desktop entry format requires, X-GNOME-Autostart-enabled=true.
// An executable path that Exec cannot carry (not absolute, or with a control
// character) is refused. unregisterItem() removes the file (a missing file is
// fine). Both report the file system's error.
//
// toggle() is the menu item's action: enabled -> unregister, else register;
// on success it answers the check mark (status() read again == enabled); on
// failure nothing, and the caller shows kApprovalMessage with
// kApprovalInformation. The check mark reflects the file only when the menu
// is built and after a toggle.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace orvello {

class LoginItem {
public:
    enum class Status { notRegistered, enabled };

    static constexpr const char* kApprovalMessage = "Open at Login needs your approval";
    static constexpr const char* kApprovalInformation =
        "You can allow Orvello in System Settings \u2192 General \u2192 Login Items.";

    // `autostartFolder`: where the entry lives; `applicationId`: its file
    // name without ".desktop"; `executable`: what the session starts.
    LoginItem(std::filesystem::path autostartFolder, std::string applicationId, std::filesystem::path executable);

    // "$XDG_CONFIG_HOME/autostart" (an absolute XDG_CONFIG_HOME), else
    // "$HOME/.config/autostart"; empty when neither is known.
    static std::filesystem::path defaultFolder();

    std::filesystem::path entryFile() const { return folder_ / (applicationId_ + ".desktop"); }
    Status status() const;
    std::error_code registerItem() const;
    std::error_code unregisterItem() const;
    // The new check mark, or nothing when the change failed.
    std::optional<bool> toggle() const;

    // The entry's text for `executable`; nothing when Exec cannot carry it.
    static std::optional<std::string> entryText(const std::filesystem::path& executable);

private:
    std::filesystem::path folder_;
    std::string applicationId_;
    std::filesystem::path executable_;
};

}  // namespace orvello
