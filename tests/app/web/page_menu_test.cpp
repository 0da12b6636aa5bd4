/*
 * Checks which entries of a web view's context menu stay, given whether the place is editable and
 * whether text is selected. The function under test returns one flag per entry, and a helper turns
 * the flags back into the list shown. Each case compares that list, order included, with the
 * expected one.
 */
#include "app/web/page_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orvello::PageMenuItem;
using Item = PageMenuItem;

// The entries kept of `items`.
std::vector<Item> kept(const std::vector<Item>& items, bool editable, bool selection) {
    auto keep = orvello::keptMenuItems(items, editable, selection);
    EXPECT_EQ(keep.size(), items.size());
    std::vector<Item> out;
    // Bounded by both sizes, so a result of the wrong length fails the expectation above without
    // reading past its end here.
    for (std::size_t i = 0; i < items.size() && i < keep.size(); ++i)
        if (keep[i]) out.push_back(items[i]);
    return out;
}

TEST(PageMenuTest, NoBrowserMenuAnywhereAndATextFieldKeepsItsEditingEntries) {
    // WebKit's menus: the page's (Back, Forward, Stop, Reload), a link's, a
    // text field's with its spelling guesses, selected text's.
    const std::vector<Item> page = {Item::other, Item::other, Item::other, Item::other};
    const std::vector<Item> link = {Item::other, Item::other,     Item::separator,
                                    Item::other, Item::separator, Item::other};
    const std::vector<Item> field = {Item::spelling,  Item::separator,        Item::cut,         Item::copy,
                                     Item::paste,     Item::pasteAsPlainText, Item::deleteText,  Item::separator,
                                     Item::selectAll, Item::separator,        Item::insertEmoji, Item::inputMethods,
                                     Item::unicode,   Item::separator,        Item::other};
    const std::vector<Item> selected = {Item::copy, Item::separator, Item::other, Item::other, Item::other};
    struct Case {
        std::string name;
        std::vector<Item> items;
        bool editable, selection;
        std::vector<Item> shown;
    };
    // Separators stay only between kept entries. In the mixed case the leading and trailing ones
    // go, and the two around the dropped browser entry become one, leaving cut, separator, paste.
    // A selection adds nothing by itself: the page's menu over selected text has no copy entry, so
    // it ends up empty.
    for (const Case& c : std::vector<Case>{
             {"the page", page, false, false, {}},
             {"a link", link, false, false, {}},
             {"selected text", selected, false, true, {Item::copy}},
             {"a page's menu over selected text", page, false, true, {}},
             {"a text field",
              field,
              true,
              false,
              {Item::spelling, Item::separator, Item::cut, Item::copy, Item::paste, Item::pasteAsPlainText,
               Item::deleteText, Item::separator, Item::selectAll, Item::separator, Item::insertEmoji,
               Item::inputMethods, Item::unicode}},
             {"a text field with browser entries between its own",
              {Item::other, Item::separator, Item::cut, Item::separator, Item::other, Item::separator, Item::paste,
               Item::separator},
              true,
              true,
              {Item::cut, Item::separator, Item::paste}},
             {"an empty menu", {}, true, true, {}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kept(c.items, c.editable, c.selection), c.shown);
    }
}

}  // namespace
