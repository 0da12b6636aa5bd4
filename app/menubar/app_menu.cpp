/*
 * Builds the application's GTK menu from the entry tables and turns each chosen item into a
 * callback, an editing command for the focused web view or a switch of the login item. Items call
 * run(), which picks one of the three by the entry's action. The check marks for opening at login
 * mirror one shared state, loginShown_, and setting them by code is fenced off so that it does not
 * count as a choice. The same menu can also hang from a header bar's button, which the window owns
 * and may destroy first.
 */
#include "app/menubar/app_menu.h"

#include <webkit2/webkit2.h>

#include "app/menubar/menu_builder.h"

namespace orvello {

namespace {

void call(const std::function<void()>& action) {
    if (action) action();
}

// Null stands for an action that is no editing command; run() then does nothing with it.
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
    // run() calls editingTarget without testing it, so an empty one must be replaced here.
    if (!actions_.editingTarget) actions_.editingTarget = focusedWebView;
    loginShown_ = loginItem_ && loginItem_->status() == LoginItem::Status::enabled;
    accelerators_ = gtk_accel_group_new();
    // A new widget's reference is floating; sinking it makes this object an owner, and the
    // destructor gives that reference back.
    menu_ = GTK_MENU(g_object_ref_sink(gtk_menu_new()));
    auto add = [this](GtkMenuShell* shell, const MenuEntry& entry) {
        return addMenuEntry(shell, entry, accelerators_, [this, action = entry.action] { run(action); });
    };
    bool editAdded = false;
    for (const MenuEntry& entry : applicationMenuEntries()) {
        // The Edit submenu goes in front of the first entry that has no action, and only there:
        // later entries of that kind find editAdded set.
        if (entry.action == MenuAction::none && !editAdded) {
            GtkWidget* edit = gtk_menu_item_new_with_label("Edit");
            GtkWidget* editMenu = gtk_menu_new();
            for (const MenuEntry& editEntry : editMenuEntries()) add(GTK_MENU_SHELL(editMenu), editEntry);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(edit), editMenu);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), edit);
            editAdded = true;
        }
        GtkWidget* item = add(GTK_MENU_SHELL(menu_), entry);
        if (entry.action == MenuAction::openAtLogin) {
            openAtLogin_ = GTK_CHECK_MENU_ITEM(item);
            // The item's handler is already connected, so its first check mark must be set through
            // addLoginCheck, which keeps toggleLogin from acting on it.
            addLoginCheck(openAtLogin_);
        }
    }
    gtk_widget_show_all(GTK_WIDGET(menu_));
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
    // Null here if the button was never made or is already destroyed, since the weak pointer
    // clears the field. Otherwise it must be removed, or GTK would later write into this freed
    // object.
    if (menuButton_) {
        g_object_remove_weak_pointer(G_OBJECT(menuButton_), reinterpret_cast<gpointer*>(&menuButton_));
        gtk_menu_button_set_popup(menuButton_, nullptr);
    }
    for (GtkCheckMenuItem* item : loginChecks_) g_object_unref(item);
    // Destroying the menu takes its items and their handlers, which hold a bare this, down before
    // the last references go.
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
    g_object_unref(accelerators_);
}

void AppMenu::installHeaderBar(GtkWindow* window) {
    // One button at a time: a second call does nothing while the first button lives. Call it
    // before the window is shown, as GTK may not accept a new title bar on a visible one.
    if (menuButton_) return;
    GtkWidget* bar = gtk_header_bar_new();
    if (const char* title = gtk_window_get_title(window)) gtk_header_bar_set_title(GTK_HEADER_BAR(bar), title);
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    GtkWidget* button = gtk_menu_button_new();
    gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
    gtk_widget_set_tooltip_text(button, "Main Menu");
    // The page keeps the focus, so the Edit items act on it.
    gtk_widget_set_focus_on_click(button, FALSE);
    gtk_menu_button_set_popup(GTK_MENU_BUTTON(button), GTK_WIDGET(menu_));
    gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), button);
    gtk_widget_show_all(bar);
    gtk_window_set_titlebar(window, bar);
    menuButton_ = GTK_MENU_BUTTON(button);
    g_object_add_weak_pointer(G_OBJECT(menuButton_), reinterpret_cast<gpointer*>(&menuButton_));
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

// Keeps its own reference, so the item stays valid for later updates even if its menu goes first.
// It starts with the state already shown by the others.
void AppMenu::addLoginCheck(GtkCheckMenuItem* item) {
    loginChecks_.push_back(GTK_CHECK_MENU_ITEM(g_object_ref(item)));
    settingCheck_ = true;
    gtk_check_menu_item_set_active(item, loginShown_);
    settingCheck_ = false;
}

void AppMenu::showLogin(bool on) {
    loginShown_ = on;
    // Each change of a check mark runs the item's handler at once, inside the call, so the flag
    // needs to be up only for the loop.
    settingCheck_ = true;
    for (GtkCheckMenuItem* item : loginChecks_) gtk_check_menu_item_set_active(item, on);
    settingCheck_ = false;
}

void AppMenu::toggleLogin() {
    // Setting a check mark activates its item again: that is no choice.
    if (settingCheck_) return;
    // The chosen item has flipped itself already; the login item decides
    // what every item shows.
    std::optional<bool> after = loginItem_ ? loginItem_->toggle() : std::nullopt;
    // With no result the former state is put back: if off was shown, the click has turned the item
    // on, and showLogin(false) turns it off again before the alert appears.
    showLogin(after.value_or(loginShown_));
    if (!after && actions_.alert) actions_.alert(LoginItem::kApprovalMessage, LoginItem::kApprovalInformation);
}

// Answers null when no active window has a web view as its focus widget itself; run() then drops
// the editing command.
WebKitWebView* AppMenu::focusedWebView() {
    GList* windows = gtk_window_list_toplevels();
    WebKitWebView* found = nullptr;
    for (GList* each = windows; each && !found; each = each->next) {
        GtkWindow* window = GTK_WINDOW(each->data);
        if (!gtk_window_is_active(window)) continue;
        GtkWidget* focus = gtk_window_get_focus(window);
        if (focus && WEBKIT_IS_WEB_VIEW(focus)) found = WEBKIT_WEB_VIEW(focus);
    }
    // Frees only the list; the windows in it are not owned here.
    g_list_free(windows);
    return found;
}

}  // namespace orvello
