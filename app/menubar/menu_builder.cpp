/*
 * Builds one menu item from a MenuEntry and appends it to a menu. A click and the accelerator both
 * end in the item's "activate" signal, which runs the given function, so there is one path for
 * either. An entry without a title becomes a separator, and its function is dropped.
 */
#include "app/menubar/menu_builder.h"

namespace orvello {

namespace {

gboolean onAccelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer item) {
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    return TRUE;
}

}  // namespace

GtkWidget* addMenuEntry(GtkMenuShell* shell, const MenuEntry& entry, GtkAccelGroup* accelerators,
                        std::function<void()> activate) {
    if (entry.title.empty()) {
        GtkWidget* separator = gtk_separator_menu_item_new();
        gtk_menu_shell_append(shell, separator);
        return separator;
    }
    GtkWidget* item = entry.checkItem ? gtk_check_menu_item_new_with_label(entry.title.c_str())
                                      : gtk_menu_item_new_with_label(entry.title.c_str());
    auto* held = new std::function<void()>(std::move(activate));
    // The connection owns the function: the closure's notify deletes it when the handler goes with
    // the item.
    g_signal_connect_data(
        item, "activate",
        G_CALLBACK(+[](GtkMenuItem*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }), held,
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
    std::string accelerator = acceleratorOf(entry);
    if (!accelerator.empty()) {
        guint key = 0;
        GdkModifierType modifiers{};
        gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
        if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); GTK_IS_ACCEL_LABEL(label))
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
        // The label shows the key even without a group; the group is what makes it work. The
        // closure keeps a reference to the item, so the key cannot reach a freed one.
        if (accelerators) {
            GClosure* closure = g_cclosure_new(G_CALLBACK(onAccelerator), g_object_ref(item),
                                               [](gpointer data, GClosure*) { g_object_unref(data); });
            gtk_accel_group_connect(accelerators, key, modifiers, GTK_ACCEL_VISIBLE, closure);
        }
    }
    gtk_menu_shell_append(shell, item);
    return item;
}

}  // namespace orvello
