#pragma once
// The status item: a StatusNotifierItem through libayatana-appindicator3,
// with the symbol, accessible description and title (the tool tip hosts
// show) of shell_menus.h and its menu: "Quick Controls", "Open Orvello",
// "Settings…", "Open at Login" (a check item, whose check mark its owner
// keeps: see AppMenu::addLoginCheck), "About Orvello", a separator, "Quit
// Orvello". An indicator reports no left/right click, only menu choices and a
// secondary activation (the middle click), which runs "Quick Controls" as
// well.
//
// Without a tray host the item is still made: it is not connected and falls
// back to an unmapped icon; every setting and the menu keep working.
//
// GTK must be initialised; everything runs on the thread of GTK's main loop.
#include <gtk/gtk.h>

#include <functional>
#include <string>

typedef struct _AppIndicator AppIndicator;

namespace orvello {

class StatusItem {
public:
    struct Actions {
        std::function<void()> quickControls;  // toggle the quick panel at the pointer
        std::function<void()> openHome;       // show("overview")
        std::function<void()> settings;       // show("settings")
        std::function<void()> openAtLogin;    // toggle the login item
        std::function<void()> about;          // show the about window
        std::function<void()> quit;           // ask the application to end
    };

    // `id`: the application's identifier, which names the item on the bus.
    StatusItem(const std::string& id, Actions actions);
    ~StatusItem();
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    AppIndicator* indicator() const { return indicator_; }
    GtkMenu* menu() const { return menu_; }
    GtkCheckMenuItem* openAtLogin() const { return openAtLogin_; }
    // A tray host shows the item.
    bool connected() const;

private:
    Actions actions_;
    AppIndicator* indicator_ = nullptr;
    GtkMenu* menu_ = nullptr;
    GtkCheckMenuItem* openAtLogin_ = nullptr;
};

}  // namespace orvello
