/*
 * Supplies the desktop's own pieces for the platform's builders: page services, Discovery windows,
 * the status item with its quick panel, and the application menu. fill() sets just the builders
 * that are still empty, with callbacks that capture this object and so may run only while it
 * exists. The services and file panels are made on first use and then shared by the pages. The
 * menu bar has to be installed before the application menu, which picks up the quick panel and the
 * status item if they are there.
 */
#include "app/desktop/desktop_parts.h"

#include <gtk/gtk.h>

#include "app/cloud/browser_opener.h"
#include "app/menubar/app_menu.h"
#include "app/menubar/desktop_material.h"
#include "app/menubar/gtk_quick_panel.h"
#include "app/menubar/status_item.h"
#include "app/model/home_model.h"
#include "app/shell/login_item.h"
#include "app/shell/shell_menus.h"
#include "app/web/home_backup_file.h"
#include "app/web/recording_files.h"
#include "app/web/room_messages.h"
#include "app/web/window_methods.h"
#include "app/webkit/gtk_file_panels.h"
#include "app/webkit/public_discovery.h"
#include "vault/common/installation.h"
#include "vault/common/vault_identity.h"

namespace orvello {

namespace {

constexpr const char* kIconFile = "net.orvello.Orvello.svg";
// In pixels: the image is scaled to fit a square of this side, keeping its proportions.
constexpr int kIconSize = 128;

// The quick panel's page as the shell sees it.
class QuickPanelHost final : public ShellHost {
public:
    explicit QuickPanelHost(NativeWebHost& host) : host_(host) {}
    void push() override { host_.push(); }
    void setVisible(bool visible) override { host_.setVisible(visible); }
    void navigate(const std::string& section) override { host_.navigate(section); }
    void selectDevice(const std::string& id) override { host_.selectDevice(id); }
    void editDevice(const std::string& id) override { host_.editDevice(id); }

private:
    // Not owned: it belongs to the quick panel, so this adapter must not be used once the panel is
    // gone.
    NativeWebHost& host_;
};

// The public-broadcast page in a Discovery window.
class DesktopDiscovery final : public DiscoveryPage {
public:
    DesktopDiscovery(const std::filesystem::path& resources, std::shared_ptr<BrowserOpener> browser,
                     const std::vector<std::string>& ids)
        : page_(resources, std::move(browser), ids) {}
    GtkWidget* view() override { return page_.widget(); }
    void stop() override { page_.stop(); }

private:
    PublicDiscovery page_;
};

}  // namespace

DesktopParts::DesktopParts(brindle::Executor executor, std::filesystem::path resources,
                           std::function<std::shared_ptr<HomeModel>()> model)
    : executor_(std::move(executor)), resources_(std::move(resources)), model_(std::move(model)) {}

// The menus and the quick panel hold callbacks into the platform: they go
// first.
DesktopParts::~DesktopParts() {
    // Among these three the panel goes last, because the actions of the menu and of the status
    // item hold a bare pointer to it.
    appMenu_.reset();
    statusItem_.reset();
    quickPanel_.reset();
    if (icon_) g_object_unref(icon_);
}

// Until this runs platform_ is null, and the file panels get no parent window. Without an icon
// file the windows keep GTK's default icon.
void DesktopParts::attach(GtkShellPlatform& platform) {
    platform_ = &platform;
    if (GdkPixbuf* shown = icon()) gtk_window_set_default_icon(shown);
}

// The flag is set before the load, so a missing or unreadable file is tried once and null is
// answered from then on. With resources in /usr/share/orvello the file is looked for under
// /usr/share/icons/hicolor/scalable/apps. The caller borrows the pixbuf; the reference is released
// in the destructor.
GdkPixbuf* DesktopParts::icon() {
    if (iconLoaded_) return icon_;
    iconLoaded_ = true;
    const auto file = resources_.parent_path() / "icons" / "hicolor" / "scalable" / "apps" / kIconFile;
    icon_ = gdk_pixbuf_new_from_file_at_size(file.c_str(), kIconSize, kIconSize, nullptr);
    return icon_;
}

// The first call decides what the later ones get: if the model callback answers null at that
// moment, the cached services have no recording files. The main window is reached through a
// callback, so the panels can be made before that window exists.
std::shared_ptr<const WindowServices> DesktopParts::services() {
    if (services_) return services_;
    panels_ =
        std::make_shared<GtkFilePanels>(executor_, [this] { return platform_ ? platform_->mainWindow() : nullptr; });
    auto services = std::make_shared<WindowServices>();
    services->browser = std::make_shared<XdgBrowserOpener>();
    useHomeBackupFile(*services, panels_);
    if (auto model = model_()) useRecordingFiles(*services, std::make_shared<HomeModelClips>(model), panels_);
    services_ = std::move(services);
    return services_;
}

void DesktopParts::fill(GtkShellPlatform::Builders& builders) {
    if (!builders.hostEnvironment) {
        builders.hostEnvironment = [this](WebKitWebHost::Environment& environment, const HostOptions& options) {
            // services() has to run first, since it also creates panels_, which the room messages
            // below take.
            environment.pageMethods = windowMethods(services());
            environment.describeMaterial = describeDesktopMaterial;
            if (options.rooms || options.roomView) environment.roomMessages = roomMessages(panels_);
        };
    }
    if (!builders.discovery) {
        builders.discovery = [this](const std::vector<std::string>& ids) -> std::shared_ptr<DiscoveryPage> {
            return std::make_shared<DesktopDiscovery>(resources_, std::make_shared<XdgBrowserOpener>(), ids);
        };
    }
    if (!builders.menuBar) builders.menuBar = [this](GtkShellPlatform& platform) { return installMenuBar(platform); };
    if (!builders.appMenu) builders.appMenu = [this](GtkShellPlatform& platform) { return installAppMenu(platform); };
}

GtkShellPlatform::MenuBar DesktopParts::installMenuBar(GtkShellPlatform& platform) {
    GtkQuickPanel::Environment environment;
    environment.executor = executor_;
    environment.model = platform.pages();
    environment.assets = resources_ / "Web";
    environment.pageMethods = windowMethods(services());
    environment.colourScheme = platform.colourScheme();
    environment.checkChanges = platform.checkChanges();
    // The panel's page lives in the main window's web process: a process of
    // its own would hold tens of megabytes and wake on its own at rest.
    if (auto main = platform.mainHost()) environment.relatedView = main->web().webView();
    // The panel must exist before its host is connected and before the actions below take its
    // address.
    quickPanel_ = std::make_unique<GtkQuickPanel>(std::move(environment));
    NativeWebHost& host = quickPanel_->host();
    platform.connectHost(HostKind::quickPanel, host);

    // The menu callbacks hold the shell weakly: they do not prolong its life, and a click after it
    // has gone does nothing.
    std::weak_ptr<AppShell> weak = platform.shell();
    GtkQuickPanel* panel = quickPanel_.get();
    StatusItem::Actions actions;
    actions.quickControls = [panel] { panel->toggleAtPointer(); };
    actions.openHome = [weak] {
        if (auto shell = weak.lock()) shell->show("overview");
    };
    actions.settings = [weak] {
        if (auto shell = weak.lock()) shell->show("settings");
    };
    // The application menu keeps every "Open at Login" check mark.
    actions.openAtLogin = [this] {
        // appMenu_ is looked up at the click, not captured, because the application menu is
        // created after the status item. Until then the click has no effect.
        if (appMenu_) appMenu_->toggleLogin();
    };
    actions.about = [this, &platform] { showAbout(platform); };
    actions.quit = [&platform] { platform.requestQuit(); };
    statusItem_ = std::make_unique<StatusItem>(vaultipc::VaultIdentity::application(), std::move(actions));

    // Both returned parts point into quickPanel_ without owning it, so they are valid only as long
    // as this object keeps the panel.
    return {std::make_shared<QuickPanelHost>(host), [panel] { panel->panel().close(); }};
}

void DesktopParts::showAbout(GtkShellPlatform& platform) {
    const char* comments =
        "Orvello controls the lights, switches, plugs, air conditioners, sensors, cameras and media devices of one "
        "home.";
    // The two calls differ in the logo alone: the loaded pixbuf, or an icon name for GTK to find
    // in the theme when the file could not be loaded. The property list ends with the null
    // pointer.
    if (GdkPixbuf* logo = icon())
        gtk_show_about_dialog(platform.mainWindow(), "program-name", "Orvello", "version", HomeModel::kVersion,
                              "comments", comments, "logo", logo, nullptr);
    else
        gtk_show_about_dialog(platform.mainWindow(), "program-name", "Orvello", "version", HomeModel::kVersion,
                              "comments", comments, "logo-icon-name", statusitem::kIconName, nullptr);
}

std::function<void(GtkWindow*)> DesktopParts::installAppMenu(GtkShellPlatform& platform) {
    std::weak_ptr<AppShell> weak = platform.shell();
    // Null when a caller supplied its own menu bar builder, since installMenuBar() did not run
    // then. The quick controls action tests for this.
    GtkQuickPanel* panel = quickPanel_.get();
    AppMenu::Actions actions;
    actions.about = [this, &platform] { showAbout(platform); };
    actions.settings = [weak] {
        if (auto shell = weak.lock()) shell->show("settings");
    };
    actions.quickControls = [panel] {
        if (panel) panel->toggleAtPointer();
    };
    actions.hide = [&platform] {
        if (GtkWindow* window = platform.mainWindow()) gtk_window_iconify(window);
    };
    actions.quit = [&platform] { platform.requestQuit(); };
    actions.alert = [&platform](const std::string& message, const std::string& information) {
        platform.runAlert(message, information, {});
    };
    auto login = std::make_shared<LoginItem>(LoginItem::defaultFolder(), vaultipc::VaultIdentity::application(),
                                             vaultipc::ownExecutable());
    appMenu_ = std::make_unique<AppMenu>(std::move(login), std::move(actions));
    // Hands the status item's check mark, if it has one, to the application menu. A click on
    // either entry then goes through the same toggleLogin(), which keeps the marks in step.
    if (statusItem_ && statusItem_->openAtLogin()) appMenu_->addLoginCheck(statusItem_->openAtLogin());
    // The main window has the menu in its header bar; every window of the
    // application, the quick panel's included, has its accelerators.
    if (GtkWindow* window = platform.mainWindow()) {
        appMenu_->installHeaderBar(window);
        appMenu_->addTo(window);
    }
    if (quickPanel_) appMenu_->addTo(GTK_WINDOW(quickPanel_->window()));
    // The returned function adds the menu to windows opened later. It holds a bare pointer, so it
    // must not be called after appMenu_ has been reset.
    AppMenu* menu = appMenu_.get();
    return [menu](GtkWindow* window) { menu->addTo(window); };
}

}  // namespace orvello
