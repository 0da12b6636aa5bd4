#pragma once
// The shell's toolkit side on GTK 3: the windows of the shell's window table,
// their web hosts (WebKitWebHost) with the callbacks each kind gets, the
// playback windows' players (GstPlayer), alerts and the quit request. It
// keeps no rule of its own; AppShell decides.
//
// Host callbacks (connectHost), each holding the shell weakly (nothing
// happens once it is gone):
//   main window   section, floor plan, room view, camera window, clip, Discovery
//   floor plan    section, room view
//   room view     floor plan, seeded floor plan, device (AppShell::showDevice)
//   camera window section, floor plan, room view, clip, Discovery
//   quick panel   section, floor plan, seeded floor plan, room view, device,
//                 edit device (AppShell::editDevice)
// A Discovery refusal goes back to the page unchanged.
//
// The main window opens at the size and place it had when it last closed
// (main_window_frame.h), else centred at its standard size.
//
// The main window shows the host's content view: the page on its material
// surface (app/menubar/desktop_material.h), in a window that is see-through
// where the screen composites, so "ice" shows what lies behind it. The other
// windows show the web view itself (taken out of the content view), on the
// window's own opaque background whatever the surface preferences say; so do
// the playback and Discovery windows. The floor-plan editor has no window
// delegate: closing it only hides it.
//
// Seams the application fills in (Builders): the model (required); the status
// item with the quick panel and the application menu (standard: none; the
// menu answers what each later window carries of it, its accelerators); the
// Discovery window's page (standard: an empty view that never refuses); and a
// last word on every host's environment (standard: the page methods answered
// with the browser on the desktop's default handler, the desktop's surface,
// the platform's one colour scheme).
//
// The application is never hidden on this desktop, so visibility follows the
// windows alone; the accessibility observer follows GTK's animation and theme
// settings. Everything runs on the main thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/app_shell.h"
#include "app/webkit/webkit_web_host.h"

typedef struct _GtkWindow GtkWindow;

namespace orvello {

class GtkShellWindow;

// A web host as the shell sees it.
class GtkHost : public ShellHost {
public:
    explicit GtkHost(std::unique_ptr<WebKitWebHost> web) : web_(std::move(web)) {}
    void push() override { web_->host().push(); }
    void setVisible(bool visible) override { web_->host().setVisible(visible); }
    void navigate(const std::string& section) override { web_->host().navigate(section); }
    void selectDevice(const std::string& id) override { web_->host().selectDevice(id); }
    void editDevice(const std::string& id) override { web_->host().editDevice(id); }
    WebKitWebHost& web() const { return *web_; }

private:
    std::unique_ptr<WebKitWebHost> web_;
};

// The page object of a Discovery window, with the view its window shows.
class DiscoveryPage : public ShellDiscovery {
public:
    // Owned by the page; the window adds its own reference.
    virtual GtkWidget* view() = 0;
};

// The kinds of web host, told apart for their callbacks.
enum class HostKind { main, floorPlan, roomView, camera, quickPanel };

class GtkShellPlatform : public ShellPlatform {
public:
    struct OpenedModel {
        std::shared_ptr<ShellModel> shell;
        std::shared_ptr<HostModel> pages;
    };
    struct MenuBar {
        // The quick panel's host; nothing without a quick panel.
        std::shared_ptr<ShellHost> quickPanelHost;
        // Closes the quick panel; nothing without one.
        std::function<void()> closeQuickPanel;
    };
    struct Builders {
        // Opens the home model on a folder; throws its sentence. Required.
        std::function<OpenedModel(const std::string& folder)> openModel;
        // The status item with the quick panel. Standard: none.
        std::function<MenuBar(GtkShellPlatform&)> menuBar;
        // The application menu; answers what every window made afterwards
        // gets of it (may be empty). Standard: none.
        std::function<std::function<void(GtkWindow*)>(GtkShellPlatform&)> appMenu;
        // The Discovery page for the broadcast ids; throws its refusal.
        // Standard: an empty view.
        std::function<std::shared_ptr<DiscoveryPage>(const std::vector<std::string>& ids)> discovery;
        // Adjusts each host's environment before the host is made.
        std::function<void(WebKitWebHost::Environment&, const HostOptions&)> hostEnvironment;
        // The checking mode of every host's pushes, the quick panel's too
        // (NativeWebHost::Dependencies::checkChanges). Standard: unset.
        std::function<void(const std::string& fault)> checkChanges;
    };

    // `resources` is the application's resources folder (pages in "Web");
    // `quit` asks the application to end (the termination path).
    GtkShellPlatform(brindle::Executor executor, std::filesystem::path resources, std::function<void()> quit,
                     Builders builders);
    ~GtkShellPlatform() override;

    // The shell this platform serves; set before launch.
    void attach(std::weak_ptr<AppShell> shell) { shell_ = std::move(shell); }
    const std::weak_ptr<AppShell>& shell() const { return shell_; }
    // A host on the model with the standard environment; no callbacks set.
    std::shared_ptr<GtkHost> makeHost(HostOptions options);
    // Gives `host` the callbacks of its kind (the table above), bound to the
    // shell attached now.
    void connectHost(HostKind kind, NativeWebHost& host);
    // The checking mode every host of the application is made with.
    const std::function<void(const std::string&)>& checkChanges() const { return builders_.checkChanges; }
    // The colour scheme every host of the application shares.
    const std::shared_ptr<ColourScheme>& colourScheme() const { return colourScheme_; }
    // The main window's host, once made.
    std::shared_ptr<GtkHost> mainHost() const { return mainHost_.lock(); }
    // The model as the pages see it, once opened.
    const std::shared_ptr<HostModel>& pages() const { return pages_; }
    // The main window, once launched (the alerts' parent).
    GtkWindow* mainWindow() const;
    // Asks the application to end, as quitting from a menu does.
    void requestQuit() { quit_(); }
    // Ends the alert that runs now, if any, as if it was dismissed (its
    // default answer).
    void dismissAlert();

    // ShellPlatform
    std::shared_ptr<ShellModel> openModel(const std::string& folder) override;
    std::shared_ptr<ShellHost> createMainHost() override;
    std::shared_ptr<ShellWindow> createMainWindow(const WindowSpec& spec, ShellHost& content) override;
    std::shared_ptr<ShellHost> installMenuBar() override;
    void installAppMenu() override;
    std::shared_ptr<ShellHost> createHost(WindowKind kind, const std::optional<brindle::Json>& seedPlan) override;
    std::shared_ptr<ShellWindow> createWindow(WindowKind kind, const WindowSpec& spec, ShellHost& content) override;
    std::pair<std::shared_ptr<ShellWindow>, std::shared_ptr<ShellPlayer>> createPlayback(
        const WindowSpec& spec, const PlaybackClip& clip) override;
    std::shared_ptr<ShellDiscovery> createDiscovery(const std::vector<std::string>& ids) override;
    std::shared_ptr<ShellWindow> createDiscoveryWindow(const WindowSpec& spec, ShellDiscovery& content) override;
    void closeQuickPanel() override;
    void activate() override {}
    void installObservers(std::function<void()> visibilityChanged, std::function<void()> accessibilityChanged) override;
    bool applicationHidden() const override { return false; }
    int runAlert(const std::string& message, const std::string& information,
                 const std::vector<std::string>& buttons) override;
    void terminate() override { quit_(); }

private:
    static void onSettingChanged(void* settings, void* spec, void* data);
    // A window of the shell that is not the main window: opaque, with the
    // application menu's accelerators.
    std::shared_ptr<GtkShellWindow> makeWindow(const WindowSpec& spec, GtkWidget* content, bool hasDelegate);

    brindle::Executor executor_;
    std::filesystem::path resources_;
    std::function<void()> quit_;
    Builders builders_;
    NativeWebHost::PageMethodHandler pageMethods_;
    std::weak_ptr<AppShell> shell_;
    std::shared_ptr<HostModel> pages_;
    std::weak_ptr<GtkHost> mainHost_;
    std::weak_ptr<ShellWindow> mainWindow_;
    std::function<void()> closeQuickPanel_;
    std::function<void()> accessibilityChanged_;
    std::function<void(GtkWindow*)> windowMenus_;
    std::shared_ptr<ColourScheme> colourScheme_ = std::make_shared<ColourScheme>();
    GtkWidget* alert_ = nullptr;
};

}  // namespace orvello
