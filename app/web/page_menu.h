#pragma once
// The context menu of the application's pages, over plain values. A
// desktop application shows no browser menu (Back, Forward, Stop, Reload,
// Open Link, Inspect Element, the media and image entries): a right-click
// shows no menu at all, but in a text field, which keeps its editing
// entries (Cut, Copy, Paste, Paste as Plain Text, Delete, Select All, the
// spelling entries, Insert Emoji, the input methods and Unicode), and over
// selected text elsewhere, which keeps Copy. A separator stays only between
// two entries kept, never first, last or beside another.
#include <vector>

namespace orvello {

enum class PageMenuItem {
    cut,
    copy,
    paste,
    pasteAsPlainText,
    deleteText,
    selectAll,
    spelling,
    insertEmoji,
    inputMethods,
    unicode,
    separator,
    other,
};

// Which of `items` stay, in their order (none kept: no menu shows), for a
// right-click in a text field (`editable`) or over selected text
// (`selection`).
std::vector<bool> keptMenuItems(const std::vector<PageMenuItem>& items, bool editable, bool selection);

}  // namespace orvello
