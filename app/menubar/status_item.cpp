/*
 * Builds a tray indicator with a menu whose entries run callbacks supplied by the owner. The
 * constructor sets the icon and title, fills the menu from statusMenuEntries() and makes the item
 * active last, once the menu is attached. Each entry's callback captures this object and looks up
 * its action only when chosen, so the menu must not outlive the object.
 */
#include "app/menubar/status_item.h"

#include <libayatana-appindicator/app-indicator.h>

#include "app/menubar/menu_builder.h"
#include "app/shell/shell_menus.h"

namespace orvello {

StatusItem::StatusItem(const std::string& id, Actions actions) : actions_(std::move(actions)) {
    indicator_ = app_indicator_new(id.c_str(), statusitem::kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_full(indicator_, statusitem::kIconName, statusitem::kAccessibleDescription);
    app_indicator_set_title(indicator_, statusitem::kToolTip);

    // A new menu starts with a floating reference; sinking it makes this object an owner, which
    // the destructor's unref pairs with.
    menu_ = GTK_MENU(g_object_ref_sink(gtk_menu_new()));
    GtkWidget* quickControls = nullptr;
    for (const MenuEntry& entry : statusMenuEntries()) {
        GtkWidget* item = addMenuEntry(GTK_MENU_SHELL(menu_), entry, nullptr, [this, action = entry.action] {
            const std::function<void()>* chosen = nullptr;
            switch (action) {
                case MenuAction::quickControls: chosen = &actions_.quickControls; break;
                case MenuAction::openHome: chosen = &actions_.openHome; break;
                case MenuAction::settings: chosen = &actions_.settings; break;
                case MenuAction::openAtLogin: chosen = &actions_.openAtLogin; break;
                case MenuAction::about: chosen = &actions_.about; break;
                case MenuAction::quit: chosen = &actions_.quit; break;
                default: break;
            }
            // Both tests are needed: an action outside the switch leaves the pointer null, and
            // calling an empty std::function would throw.
            if (chosen && *chosen) (*chosen)();
        });
        if (entry.action == MenuAction::quickControls) quickControls = item;
        if (entry.action == MenuAction::openAtLogin) openAtLogin_ = GTK_CHECK_MENU_ITEM(item);
    }
    gtk_widget_show_all(GTK_WIDGET(menu_));
    app_indicator_set_menu(indicator_, menu_);
    if (quickControls) app_indicator_set_secondary_activate_target(indicator_, quickControls);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

StatusItem::~StatusItem() {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    // Destroying comes before the unref because the pointer must still be valid here.
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
}

bool StatusItem::connected() const {
    gboolean value = FALSE;
    g_object_get(indicator_, "connected", &value, nullptr);
    return value;
}

}  // namespace orvello
