#pragma once
// The application menu on GTK: a menu bar with "Orvello" and "Edit" (see
// shell_menus.h), its accelerators on one accelerator group that every
// window of the application carries (addTo). The Edit items run the editing
// commands of the web view that has the focus in the active window
// (undo, cut, copy, paste, select all); with none focused they do nothing.
//
// "Open at Login" shows the login item's state when the menu is built;
// choosing it toggles the login item, and the check mark then shows the new
// state; when the change fails, the alert LoginItem::kApprovalMessage with
// kApprovalInformation is shown and the check mark stays as it was.
//
// GTK must be initialised; everything runs on the thread of GTK's main loop.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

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

    GtkWidget* menuBar() const { return menuBar_; }
    GtkAccelGroup* accelerators() const { return accelerators_; }
    GtkCheckMenuItem* openAtLogin() const { return openAtLogin_; }
    // Gives `window` the menu's accelerators.
    void addTo(GtkWindow* window) const { gtk_window_add_accel_group(window, accelerators_); }

    // The focused web view of the active window of this process, if any.
    static WebKitWebView* focusedWebView();

private:
    void run(MenuAction action);
    void toggleLogin();

    std::shared_ptr<LoginItem> loginItem_;
    Actions actions_;
    GtkWidget* menuBar_ = nullptr;
    GtkAccelGroup* accelerators_ = nullptr;
    GtkCheckMenuItem* openAtLogin_ = nullptr;
    bool settingCheck_ = false;
};

}  // namespace orvello
