#pragma once
// The parts the desktop application plugs into its GTK platform: the status
// item with the quick panel (its host with the quick panel's callbacks), the
// application menu with "Open at Login" (the main window's header bar, and
// its accelerators on the main window, the quick panel and every later
// window), the public-broadcast page of the Discovery window, and every
// host's page methods (the browser, the settings backup file, clip playback
// and export through the desktop's file dialogs), room messages and material
// description. "About Orvello" shows the desktop's about window for Orvello
// with its version and icon; the icon (an SVG laid beside the resources, in
// <resources>/../icons/hicolor/scalable/apps, as the desktop's icon themes
// keep it) is also every window's icon. Without the file the about window
// shows the status item's themed icon instead.
//
// DesktopParts owns what it creates; it must outlive the platform's hosts
// and windows and go before the model. Its seams read the model through
// `model`, which answers once the home is open (they are called only after
// that: hosts, the status item and the menus are made after the model
// opens).
#include <filesystem>
#include <functional>
#include <memory>

#include "app/desktop/gtk_shell_platform.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace orvello {

class HomeModel;
struct WindowServices;
class FilePanels;
class GtkQuickPanel;
class StatusItem;
class AppMenu;

class DesktopParts {
public:
    DesktopParts(brindle::Executor executor, std::filesystem::path resources,
                 std::function<std::shared_ptr<HomeModel>()> model);
    ~DesktopParts();
    DesktopParts(const DesktopParts&) = delete;
    DesktopParts& operator=(const DesktopParts&) = delete;

    // Fills the seams of `builders` that are still unset.
    void fill(GtkShellPlatform::Builders& builders);
    // The platform made with those seams; before its launch.
    void attach(GtkShellPlatform& platform);

    // What the launch made (nothing before).
    StatusItem* statusItem() const { return statusItem_.get(); }
    GtkQuickPanel* quickPanel() const { return quickPanel_.get(); }
    AppMenu* appMenu() const { return appMenu_.get(); }

private:
    std::shared_ptr<const WindowServices> services();
    GtkShellPlatform::MenuBar installMenuBar(GtkShellPlatform& platform);
    std::function<void(GtkWindow*)> installAppMenu(GtkShellPlatform& platform);
    void showAbout(GtkShellPlatform& platform);
    // The application's icon, loaded once; null when it cannot be read.
    GdkPixbuf* icon();

    brindle::Executor executor_;
    std::filesystem::path resources_;
    std::function<std::shared_ptr<HomeModel>()> model_;
    GtkShellPlatform* platform_ = nullptr;
    GdkPixbuf* icon_ = nullptr;
    bool iconLoaded_ = false;
    std::shared_ptr<FilePanels> panels_;
    std::shared_ptr<const WindowServices> services_;
    std::unique_ptr<GtkQuickPanel> quickPanel_;
    std::unique_ptr<StatusItem> statusItem_;
    std::unique_ptr<AppMenu> appMenu_;
};

}  // namespace orvello
