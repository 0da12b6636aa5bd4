/*
 * Holds the menus as fixed tables and derives the accelerator text from a row's key and shift
 * flag. Rows name a MenuAction instead of carrying a callback, so the same action can stand in
 * more than one menu.
 */
#include "app/shell/shell_menus.h"

namespace orvello {

const std::vector<MenuEntry>& statusMenuEntries() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<MenuEntry> entries = {
        {"Quick Controls", MenuAction::quickControls, "", false, false},
        {"Open Orvello", MenuAction::openHome, "", false, false},
        {"Settings\u2026", MenuAction::settings, "", false, false},
        {"Open at Login", MenuAction::openAtLogin, "", false, true},
        {"About Orvello", MenuAction::about, "", false, false},
        {"", MenuAction::none, "", false, false},
        {"Quit Orvello", MenuAction::quit, "q", false, false},
    };
    return entries;
}

const std::vector<MenuEntry>& applicationMenuEntries() {
    // Quick Controls and Hide share the key h; the shift flag alone keeps their accelerators
    // apart.
    static const std::vector<MenuEntry> entries = {
        {"About Orvello", MenuAction::about, "", false, false},
        {"Settings\u2026", MenuAction::settings, ",", false, false},
        {"Quick Controls", MenuAction::quickControls, "h", true, false},
        {"Open at Login", MenuAction::openAtLogin, "", false, true},
        {"", MenuAction::none, "", false, false},
        {"Hide Orvello", MenuAction::hide, "h", false, false},
        {"Quit Orvello", MenuAction::quit, "q", false, false},
    };
    return entries;
}

const std::vector<MenuEntry>& editMenuEntries() {
    static const std::vector<MenuEntry> entries = {
        {"Undo", MenuAction::undo, "z", false, false},
        {"Cut", MenuAction::cut, "x", false, false},
        {"Copy", MenuAction::copy, "c", false, false},
        {"Paste", MenuAction::paste, "v", false, false},
        {"Select All", MenuAction::selectAll, "a", false, false},
    };
    return entries;
}

std::string acceleratorOf(const MenuEntry& entry) {
    // Separators and items without a key leave here, before a modifier with no key could be built.
    if (entry.key.empty()) return "";
    // GTK reads key names, not characters: the comma must be spelled out, while a letter is its
    // own name.
    std::string key = entry.key == "," ? "comma" : entry.key;
    return std::string("<Primary>") + (entry.shift ? "<Shift>" : "") + key;
}

}  // namespace orvello
