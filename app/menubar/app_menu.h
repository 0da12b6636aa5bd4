#pragma once
// The application menu on GTK (see shell_menus.h): the primary menu of the
// main window, a menu button at the end of a header bar
// (installHeaderBar), with the "Orvello" entries and the "Edit" entries in a
// submenu before the separator; and its accelerators on one accelerator
// group that every window of the application carries (addTo), whether or
// not the menu is open. The Edit items run the editing commands of the web
// view that has the focus in the active window (undo, cut, copy, paste,
// select all); with none focused they do nothing.
//
// "Open at Login" is a check item here and in the status item's menu
// (addLoginCheck): every such item shows the login item's state when it is
// added; choosing any of them toggles the login item (toggleLogin), and every
// item then shows the new state; when the change fails, the alert
// LoginItem::kApprovalMessage with kApprovalInformation is shown and every
// check mark stays as it was.
//
// GTK must be initialised; everything runs on the thread of GTK's main loop.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/login_item.h"
#include "app/shell/shell_menus.h"

typedef struct _WebKitWebView WebKitWebView;

namespace orvello {

class AppMenu {
public:
    struct Actions {
        std::function<void()> about;
        std::function<void()> settings;       // show("settings")
        std::function<void()> quickControls;  // toggle the quick panel at the pointer
        std::function<void()> hide;           // hide the application's windows
        std::function<void()> quit;           // ask the application to end
        // Shows a modal alert (ShellPlatform::runAlert with no buttons).
        std::function<void(const std::string& message, const std::string& information)> alert;
        // The web view whose editing commands the Edit items run. Standard:
        // focusedWebView().
        std::function<WebKitWebView*()> editingTarget;
    };

    AppMenu(std::shared_ptr<LoginItem> loginItem, Actions actions);
    ~AppMenu();
    AppMenu(const AppMenu&) = delete;
    AppMenu& operator=(const AppMenu&) = delete;

    // The primary menu, and the button in the header bar that opens it (once
    // installed).
    GtkMenu* menu() const { return menu_; }
    GtkMenuButton* menuButton() const { return menuButton_; }
    GtkAccelGroup* accelerators() const { return accelerators_; }
    GtkCheckMenuItem* openAtLogin() const { return openAtLogin_; }
    // Gives `window` the menu's accelerators.
    void addTo(GtkWindow* window) const { gtk_window_add_accel_group(window, accelerators_); }
    // Gives `window` (not yet shown) a header bar with its title, the window
    // buttons and, at its end, the button of the primary menu. Once only.
    void installHeaderBar(GtkWindow* window);

    // Another "Open at Login" check item; it shows the login item's state now.
    void addLoginCheck(GtkCheckMenuItem* item);
    // The check items' action: toggles the login item.
    void toggleLogin();

    // The focused web view of the active window of this process, if any.
    static WebKitWebView* focusedWebView();

private:
    void run(MenuAction action);
    void showLogin(bool on);

    std::shared_ptr<LoginItem> loginItem_;
    Actions actions_;
    GtkMenu* menu_ = nullptr;
    GtkMenuButton* menuButton_ = nullptr;
    GtkAccelGroup* accelerators_ = nullptr;
    GtkCheckMenuItem* openAtLogin_ = nullptr;
    // Every "Open at Login" item (a reference each) and the state they show.
    std::vector<GtkCheckMenuItem*> loginChecks_;
    bool loginShown_ = false;
    bool settingCheck_ = false;
};

}  // namespace orvello
