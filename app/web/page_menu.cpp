/*
 * Decides which entries of a context menu survive, as one flag per entry in the menu's order. A
 * first pass marks the entries by kind, and a second adds back the separators that still divide
 * two marked ones.
 */
#include "app/web/page_menu.h"

#include <cstddef>

namespace orvello {

namespace {

bool editingEntry(PageMenuItem item) {
    switch (item) {
        case PageMenuItem::cut:
        case PageMenuItem::copy:
        case PageMenuItem::paste:
        case PageMenuItem::pasteAsPlainText:
        case PageMenuItem::deleteText:
        case PageMenuItem::selectAll:
        case PageMenuItem::spelling:
        case PageMenuItem::insertEmoji:
        case PageMenuItem::inputMethods:
        case PageMenuItem::unicode: return true;
        case PageMenuItem::separator:
        case PageMenuItem::other: return false;
    }
    return false;
}

}  // namespace

// In a text field, separator, cut, separator, other, separator, paste keeps cut, the second
// separator and paste. When `editable` is true, `selection` has no effect.
std::vector<bool> keptMenuItems(const std::vector<PageMenuItem>& items, bool editable, bool selection) {
    std::vector<bool> kept(items.size(), false);
    for (std::size_t i = 0; i < items.size(); ++i)
        kept[i] = editable ? editingEntry(items[i]) : selection && items[i] == PageMenuItem::copy;
    // Separators between kept entries only, one at a time.
    bool entryBefore = false;
    // The index of a separator waiting for a kept entry after it; items.size() means none waits.
    // One still waiting at the end stays dropped.
    std::size_t pending = items.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] == PageMenuItem::separator) {
            if (entryBefore && pending == items.size()) pending = i;
            continue;
        }
        if (!kept[i]) continue;
        if (pending != items.size()) kept[pending] = true;
        pending = items.size();
        entryBefore = true;
    }
    return kept;
}

}  // namespace orvello
