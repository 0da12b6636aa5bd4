#include "app/menubar/app_menu.h"

#include <webkit2/webkit2.h>

#include "app/menubar/menu_builder.h"

namespace orvello {

namespace {

void call(const std::function<void()>& action) {
    if (action) action();
}

GtkWidget* submenu(GtkWidget* bar, const char* title) {
    GtkWidget* item = gtk_menu_item_new_with_label(title);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    return menu;
}

const char* editingCommand(MenuAction action) {
    switch (action) {
        case MenuAction::undo: return WEBKIT_EDITING_COMMAND_UNDO;
        case MenuAction::cut: return WEBKIT_EDITING_COMMAND_CUT;
        case MenuAction::copy: return WEBKIT_EDITING_COMMAND_COPY;
        case MenuAction::paste: return WEBKIT_EDITING_COMMAND_PASTE;
        case MenuAction::selectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
        default: return nullptr;
    }
}

}  // namespace

AppMenu::AppMenu(std::shared_ptr<LoginItem> loginItem, Actions actions)
    : loginItem_(std::move(loginItem)), actions_(std::move(actions)) {
    if (!actions_.editingTarget) actions_.editingTarget = focusedWebView;
    accelerators_ = gtk_accel_group_new();
    menuBar_ = GTK_WIDGET(g_object_ref_sink(gtk_menu_bar_new()));
    GtkWidget* application = submenu(menuBar_, "Orvello");
    for (const MenuEntry& entry : applicationMenuEntries()) {
        GtkWidget* item = addMenuEntry(GTK_MENU_SHELL(application), entry, accelerators_,
                                       [this, action = entry.action] { run(action); });
        if (entry.action == MenuAction::openAtLogin) {
            openAtLogin_ = GTK_CHECK_MENU_ITEM(item);
            settingCheck_ = true;
            gtk_check_menu_item_set_active(openAtLogin_,
                                           loginItem_ && loginItem_->status() == LoginItem::Status::enabled);
            settingCheck_ = false;
        }
    }
    GtkWidget* edit = submenu(menuBar_, "Edit");
    for (const MenuEntry& entry : editMenuEntries())
        addMenuEntry(GTK_MENU_SHELL(edit), entry, accelerators_, [this, action = entry.action] { run(action); });
    gtk_widget_show_all(menuBar_);
}

AppMenu::~AppMenu() {
    // Windows may still carry the group: its accelerators end with the menu.
    for (const auto* table : {&applicationMenuEntries(), &editMenuEntries()})
        for (const MenuEntry& entry : *table) {
            std::string accelerator = acceleratorOf(entry);
            if (accelerator.empty()) continue;
            guint key = 0;
            GdkModifierType modifiers{};
            gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
            gtk_accel_group_disconnect_key(accelerators_, key, modifiers);
        }
    gtk_widget_destroy(menuBar_);
    g_object_unref(menuBar_);
    g_object_unref(accelerators_);
}

void AppMenu::run(MenuAction action) {
    switch (action) {
        case MenuAction::about: return call(actions_.about);
        case MenuAction::settings: return call(actions_.settings);
        case MenuAction::quickControls: return call(actions_.quickControls);
        case MenuAction::hide: return call(actions_.hide);
        case MenuAction::quit: return call(actions_.quit);
        case MenuAction::openAtLogin: return toggleLogin();
        default: break;
    }
    if (const char* command = editingCommand(action))
        if (WebKitWebView* view = actions_.editingTarget()) webkit_web_view_execute_editing_command(view, command);
}

void AppMenu::toggleLogin() {
    // Setting the check mark activates the item again: that is no choice.
    if (settingCheck_) return;
    // The check item has flipped itself already; the login item decides.
    bool before = !gtk_check_menu_item_get_active(openAtLogin_);
    std::optional<bool> after = loginItem_ ? loginItem_->toggle() : std::nullopt;
    settingCheck_ = true;
    gtk_check_menu_item_set_active(openAtLogin_, after.value_or(before));
    settingCheck_ = false;
    if (!after && actions_.alert) actions_.alert(LoginItem::kApprovalMessage, LoginItem::kApprovalInformation);
}

WebKitWebView* AppMenu::focusedWebView() {
    GList* windows = gtk_window_list_toplevels();
    WebKitWebView* found = nullptr;
    for (GList* each = windows; each && !found; each = each->next) {
        GtkWindow* window = GTK_WINDOW(each->data);
        if (!gtk_window_is_active(window)) continue;
        GtkWidget* focus = gtk_window_get_focus(window);
        if (focus && WEBKIT_IS_WEB_VIEW(focus)) found = WEBKIT_WEB_VIEW(focus);
    }
    g_list_free(windows);
    return found;
}

}  // namespace orvello
