#pragma once
// One menu item from a MenuEntry: a separator for an untitled entry, a check
// item for a check entry, and `activate` run when it is chosen (the callable
// lives as long as the item). The accelerator is shown on the item; with an
// accelerator group it is also connected there, as choosing the item, so it
// works in every window that carries the group whether or not the menu is
// on screen.
#include <gtk/gtk.h>

#include <functional>

#include "app/shell/shell_menus.h"

namespace orvello {

GtkWidget* addMenuEntry(GtkMenuShell* shell, const MenuEntry& entry, GtkAccelGroup* accelerators,
                        std::function<void()> activate);

}  // namespace orvello
