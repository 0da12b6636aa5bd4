#pragma once
// The menus of the status item and of the application, as tables the toolkit
// builds from.
//
// Status item: the symbol "user-home" (the desktop's home icon) with the
// accessible description "Orvello quick controls" and the title (tool tip)
// "Orvello — quick home controls"; its menu: "Quick Controls" (also what a
// secondary activation, the middle click, runs, since an indicator tells no
// left from right click), "Open Orvello", "Settings…", "Open at Login" (a
// check item), "About Orvello", a separator, "Quit Orvello" (Ctrl+Q). The
// status item is where the application's menu is found while no window is
// open, so it carries the application menu's entries that need no window.
//
// Application menu ("Orvello"): "About Orvello", "Settings…" (Ctrl+,),
// "Quick Controls" (Ctrl+Shift+H), "Open at Login" (a check item), a
// separator, "Hide Orvello" (Ctrl+H), "Quit Orvello" (Ctrl+Q). Edit menu:
// "Undo" (Ctrl+Z), "Cut" (Ctrl+X), "Copy" (Ctrl+C), "Paste" (Ctrl+V),
// "Select All" (Ctrl+A), each run on the focused web view's editing commands.
// The desktop's primary modifier, Ctrl, stands for the command key.
#include <string>
#include <vector>

namespace orvello {

enum class MenuAction {
    none,  // a separator
    quickControls,
    openHome,
    settings,
    quit,
    about,
    openAtLogin,
    hide,
    undo,
    cut,
    copy,
    paste,
    selectAll,
};

struct MenuEntry {
    std::string title;  // empty: a separator
    MenuAction action = MenuAction::none;
    // A single lower-case key with Ctrl (and Shift when `shift`); empty: none.
    std::string key;
    bool shift = false;
    bool checkItem = false;
};

namespace statusitem {
inline constexpr const char* kIconName = "user-home";
inline constexpr const char* kAccessibleDescription = "Orvello quick controls";
inline constexpr const char* kToolTip = "Orvello \u2014 quick home controls";
}  // namespace statusitem

const std::vector<MenuEntry>& statusMenuEntries();
const std::vector<MenuEntry>& applicationMenuEntries();
const std::vector<MenuEntry>& editMenuEntries();

// The accelerator text GTK reads ("<Primary>q", "<Primary><Shift>h"); empty
// without a key.
std::string acceleratorOf(const MenuEntry& entry);

}  // namespace orvello
