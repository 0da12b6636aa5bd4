/*
 * Keeps the open-at-login choice entirely in one desktop-entry file. status() parses that file,
 * registerItem() replaces it with the text from entryText(), unregisterItem() deletes it, and
 * toggle() uses the first to pick one of the other two. No result is cached, so an edit made by
 * another program shows at the next status() call.
 */
#include "app/shell/login_item.h"

#include <cstdlib>
#include <sstream>

#include "core/runtime/files.h"

namespace orvello {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxEntryBytes = 1u << 16;

// Carriage returns count as blanks, so a file with CRLF line ends still matches its group header
// and keys after getline has cut at the line feed. Text of blanks alone gives an empty string.
std::string trimmed(const std::string& text) {
    auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// An Exec argument: quoted, with the characters the format reserves inside
// quotes escaped, then written as a desktop-entry string value (backslashes
// doubled) with "%" doubled for the field codes.
std::string execArgument(const std::string& path) {
    // The two passes must stay in this order, because the second also doubles the backslashes the
    // first one added. A "$" in the path thus ends up behind two backslashes, a backslash in the
    // path becomes four, and "50%" becomes "50%%".
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

}  // namespace

LoginItem::LoginItem(fs::path autostartFolder, std::string applicationId, fs::path executable)
    : folder_(std::move(autostartFolder)),
      applicationId_(std::move(applicationId)),
      executable_(std::move(executable)) {}

fs::path LoginItem::defaultFolder() {
    // A relative or empty variable is passed over, so an unusable XDG_CONFIG_HOME still falls
    // through to HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return fs::path(xdg) / "autostart";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home) / ".config" / "autostart";
    return {};
}

std::optional<std::string> LoginItem::entryText(const fs::path& executable) {
    const std::string path = executable.string();
    if (path.empty() || path[0] != '/') return std::nullopt;
    // A line feed in the path would end the Exec line and let the rest be read as further keys.
    // The unsigned type keeps UTF-8 bytes from 0x80 up from comparing as negative and being
    // refused.
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvello\n"
           "Comment=Quick home controls\n"
           "Exec=" +
           execArgument(path) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

LoginItem::Status LoginItem::status() const {
    auto text = brindle::files::readFile(entryFile(), kMaxEntryBytes);
    if (!text) return Status::notRegistered;
    std::istringstream lines(*text);
    std::string line;
    bool inEntry = false, sawEntry = false;
    while (std::getline(lines, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[') {
            // Another group header switches inEntry off again, so a "Hidden=true" in a later group
            // is ignored, while sawEntry stays set.
            inEntry = line == "[Desktop Entry]";
            sawEntry = sawEntry || inEntry;
            continue;
        }
        if (!inEntry) continue;
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = trimmed(line.substr(0, equals));
        std::string value = trimmed(line.substr(equals + 1));
        if (key == "Hidden" && value == "true") return Status::notRegistered;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return Status::notRegistered;
    }
    return sawEntry ? Status::enabled : Status::notRegistered;
}

std::error_code LoginItem::registerItem() const {
    auto text = entryText(executable_);
    // Refused before anything is created on disk. An empty folder, which defaultFolder() can
    // answer, would make entryFile() relative to the working directory.
    if (!text || folder_.empty()) return std::make_error_code(std::errc::invalid_argument);
    std::error_code error;
    fs::create_directories(folder_, error);
    if (error) return error;
    return brindle::files::writeAtomic(entryFile(), *text, 0644);
}

std::error_code LoginItem::unregisterItem() const {
    std::error_code error;
    fs::remove(entryFile(), error);
    return error;
}

std::optional<bool> LoginItem::toggle() const {
    // An entry that is present but disabled reads as not registered, so toggling overwrites it
    // with an enabled one instead of deleting it.
    std::error_code error = status() == Status::enabled ? unregisterItem() : registerItem();
    if (error) return std::nullopt;
    return status() == Status::enabled;
}

}  // namespace orvello
