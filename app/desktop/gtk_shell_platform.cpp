/*
 * Builds the GTK windows, web hosts and players that the shell asks for, and wires the pages'
 * requests back to the shell. openModel stores the page side of the model, makeHost hands it to
 * each host, connectHost adds the callbacks, and the window methods then wrap the host's widget.
 * The builders supply the optional pieces, and what they return is kept for later calls. The shell
 * must be attached and the model opened before hosts and windows are made, because both are copied
 * at that moment. The main window and its host are remembered weakly, so the platform does not
 * keep them alive.
 */
#include "app/desktop/gtk_shell_platform.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/post.hpp>

#include "app/cloud/browser_opener.h"
#include "app/desktop/gst_player.h"
#include "app/desktop/gtk_window.h"
#include "app/desktop/main_window_frame.h"
#include "app/menubar/desktop_material.h"
#include "app/shell/window_frame.h"
#include "app/web/window_methods.h"

namespace orvello {

namespace {

// The Discovery window's view until the public-broadcast page is wired in.
class EmptyDiscovery : public DiscoveryPage {
public:
    // Takes over the new box's floating reference, so the widget lives as long as the page even if
    // no window shows it.
    EmptyDiscovery() : view_(GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)))) {}
    ~EmptyDiscovery() override { g_object_unref(view_); }
    EmptyDiscovery(const EmptyDiscovery&) = delete;
    EmptyDiscovery& operator=(const EmptyDiscovery&) = delete;
    GtkWidget* view() override { return view_; }
    void stop() override {}

private:
    GtkWidget* view_;
};

// The cast is to a reference, so a host of another type throws std::bad_cast instead of giving
// null.
GtkHost& gtkHost(ShellHost& host) { return dynamic_cast<GtkHost&>(host); }

// The page's place alone (the web view, or the sentence in its stead), out
// of the host's content view (and so off its material surface).
GtkWidget* bareWebView(GtkHost& host) {
    // Removing the view drops the container's reference, so another one must hold it until the new
    // window adds its own. A view without a parent is returned as it is.
    GtkWidget* view = host.web().pageView();
    if (GtkWidget* parent = gtk_widget_get_parent(view)) gtk_container_remove(GTK_CONTAINER(parent), view);
    return view;
}

}  // namespace

GtkShellPlatform::GtkShellPlatform(brindle::Executor executor, std::filesystem::path resources,
                                   std::function<void()> quit, Builders builders)
    : executor_(std::move(executor)),
      resources_(std::move(resources)),
      quit_(std::move(quit)),
      builders_(std::move(builders)) {
    // These standard methods are built once and shared by the hosts; builders_.hostEnvironment can
    // replace them for a single host.
    auto services = std::make_shared<WindowServices>();
    services->browser = std::make_shared<XdgBrowserOpener>();
    pageMethods_ = windowMethods(std::move(services));
}

// GTK's settings object outlives the platform and its handlers hold a bare pointer to it, so they
// must come off here.
GtkShellPlatform::~GtkShellPlatform() {
    if (accessibilityChanged_) {
        if (GtkSettings* settings = gtk_settings_get_default()) g_signal_handlers_disconnect_by_data(settings, this);
    }
}

// Null before the main window is made and after it has gone. The pointer is borrowed, so it should
// not be kept.
GtkWindow* GtkShellPlatform::mainWindow() const {
    auto window = std::dynamic_pointer_cast<GtkShellWindow>(mainWindow_.lock());
    return window ? window->window() : nullptr;
}

// The shell gets one half of the opened model and pages_ keeps the other for makeHost. If the
// builder throws, pages_ stays as it was.
std::shared_ptr<ShellModel> GtkShellPlatform::openModel(const std::string& folder) {
    OpenedModel opened = builders_.openModel(folder);
    pages_ = std::move(opened.pages);
    return std::move(opened.shell);
}

std::shared_ptr<GtkHost> GtkShellPlatform::makeHost(HostOptions options) {
    WebKitWebHost::Environment environment;
    environment.executor = executor_;
    environment.model = pages_;
    environment.assets = resources_ / "Web";
    environment.pageMethods = pageMethods_;
    environment.makeSurface = [](GtkWidget* content) { return makeDesktopSurface(content, false); };
    environment.colourScheme = colourScheme_;
    environment.checkChanges = builders_.checkChanges;
    // Runs after the standard values are set, so it can override them, and before options is moved
    // away, so it can still read them.
    if (builders_.hostEnvironment) builders_.hostEnvironment(environment, options);
    return std::make_shared<GtkHost>(std::make_unique<WebKitWebHost>(std::move(options), std::move(environment)));
}

// The weak pointer is copied here, so a shell attached later does not reach hosts already
// connected. Each callback locks it for the length of one call: a page asking for section
// "cameras" ends in shell.show("cameras"), or in nothing once the shell is gone. Callbacks that a
// kind does not list are left untouched.
void GtkShellPlatform::connectHost(HostKind kind, NativeWebHost& host) {
    std::weak_ptr<AppShell> weak = shell_;
    // A callback that asks the shell, while it exists, for `request`; a
    // Discovery refusal goes back to the page unchanged.
    auto toShell = [weak](auto request) {
        return [weak, request](const auto&... arguments) {
            if (auto shell = weak.lock()) request(*shell, arguments...);
        };
    };
    auto openSection = toShell([](AppShell& shell, const std::string& section) { shell.show(section); });
    // The plain request passes no plan, while the seeded one below passes the page's own plan on
    // to the same method.
    auto openRooms = toShell([](AppShell& shell) { shell.openRooms(std::nullopt); });
    auto openSeededRooms = toShell([](AppShell& shell, const brindle::Json& plan) { shell.openRooms(plan); });
    auto openRoomView = toShell([](AppShell& shell) { shell.openRoomView(); });
    auto openCameraWindow = toShell([](AppShell& shell) { shell.openCameraWindow(); });
    auto showDevice = toShell([](AppShell& shell, const std::string& id) { shell.showDevice(id); });
    auto editDevice = toShell([](AppShell& shell, const std::string& id) { shell.editDevice(id); });
    auto playRecording = toShell(
        [](AppShell& shell, const PlaybackClip& clip, const std::string& title) { shell.playRecording(clip, title); });
    auto openDiscovery =
        toShell([](AppShell& shell, const std::vector<std::string>& ids) { shell.openDiscovery(ids); });
    switch (kind) {
        case HostKind::main:
            host.onOpenSection = openSection;
            host.onOpenRooms = openRooms;
            host.onOpenRoomView = openRoomView;
            host.onOpenCameraWindow = openCameraWindow;
            host.onPlayRecording = playRecording;
            host.onOpenDiscovery = openDiscovery;
            break;
        case HostKind::floorPlan:
            host.onOpenSection = openSection;
            host.onOpenRoomView = openRoomView;
            break;
        case HostKind::roomView:
            host.onOpenRooms = openRooms;
            host.onOpenSeededRooms = openSeededRooms;
            host.onOpenDevice = showDevice;
            break;
        case HostKind::camera:
            host.onOpenSection = openSection;
            host.onOpenRooms = openRooms;
            host.onOpenRoomView = openRoomView;
            host.onPlayRecording = playRecording;
            host.onOpenDiscovery = openDiscovery;
            break;
        case HostKind::quickPanel:
            host.onOpenSection = openSection;
            host.onOpenRooms = openRooms;
            host.onOpenSeededRooms = openSeededRooms;
            host.onOpenRoomView = openRoomView;
            host.onOpenDevice = showDevice;
            host.onEditDevice = editDevice;
            break;
    }
}

std::shared_ptr<ShellHost> GtkShellPlatform::createMainHost() {
    auto host = makeHost({});
    connectHost(HostKind::main, host->web().host());
    mainHost_ = host;
    return host;
}

// Uses the whole content view, where createWindow takes the bare page out of it. It also bypasses
// makeWindow, so windowMenus_ is not applied here.
std::shared_ptr<ShellWindow> GtkShellPlatform::createMainWindow(const WindowSpec& spec, ShellHost& content) {
    auto window = GtkShellWindow::create(spec, gtkHost(content).web().contentView(), shell_, true, true);
    keepWindowFrame(window->window(), spec, kMainWindowFrameKey);
    mainWindow_ = window;
    return window;
}

// Splits the builder's answer: the shell receives the panel's host, and the closing function stays
// here for closeQuickPanel(). Without a builder the host is null and closing does nothing.
std::shared_ptr<ShellHost> GtkShellPlatform::installMenuBar() {
    if (!builders_.menuBar) return nullptr;
    MenuBar bar = builders_.menuBar(*this);
    closeQuickPanel_ = std::move(bar.closeQuickPanel);
    return std::move(bar.quickPanelHost);
}

void GtkShellPlatform::installAppMenu() {
    if (builders_.appMenu) windowMenus_ = builders_.appMenu(*this);
}

// The common path for the floor plan, room view, camera, playback and Discovery windows. The menu
// callback runs before the shell receives the window; an empty one is skipped.
std::shared_ptr<GtkShellWindow> GtkShellPlatform::makeWindow(const WindowSpec& spec, GtkWidget* content,
                                                             bool hasDelegate) {
    auto window = GtkShellWindow::create(spec, content, shell_, hasDelegate, false);
    if (windowMenus_) windowMenus_(window->window());
    return window;
}

void GtkShellPlatform::closeQuickPanel() {
    if (closeQuickPanel_) closeQuickPanel_();
}

// The seed plan is used for the floor plan alone. hostKind is kept apart from options because
// options is moved into the host before the callbacks are connected.
std::shared_ptr<ShellHost> GtkShellPlatform::createHost(WindowKind kind, const std::optional<brindle::Json>& seedPlan) {
    HostOptions options;
    std::optional<HostKind> hostKind;
    switch (kind) {
        case WindowKind::floorPlan:
            options.rooms = true;
            options.seedPlan = seedPlan;
            hostKind = HostKind::floorPlan;
            break;
        case WindowKind::roomView:
            options.roomView = true;
            hostKind = HostKind::roomView;
            break;
        case WindowKind::camera:
            options.section = "cameras";
            hostKind = HostKind::camera;
            break;
        case WindowKind::playback: break;  // a player, never a host
    }
    auto host = makeHost(std::move(options));
    if (hostKind) connectHost(*hostKind, host->web().host());
    return host;
}

std::shared_ptr<ShellWindow> GtkShellPlatform::createWindow(WindowKind kind, const WindowSpec& spec,
                                                            ShellHost& content) {
    return makeWindow(spec, bareWebView(gtkHost(content)), kind != WindowKind::floorPlan);
}

// The player is returned without being started, so play() is left to the caller. It holds its own
// references to its widgets, which lets the window go first.
std::pair<std::shared_ptr<ShellWindow>, std::shared_ptr<ShellPlayer>> GtkShellPlatform::createPlayback(
    const WindowSpec& spec, const PlaybackClip& clip) {
    auto player = std::make_shared<GstPlayer>(clip);
    return {makeWindow(spec, player->view(), true), player};
}

// A refusal thrown by the builder passes straight to the caller.
std::shared_ptr<ShellDiscovery> GtkShellPlatform::createDiscovery(const std::vector<std::string>& ids) {
    if (builders_.discovery) return builders_.discovery(ids);
    return std::make_shared<EmptyDiscovery>();
}

std::shared_ptr<ShellWindow> GtkShellPlatform::createDiscoveryWindow(const WindowSpec& spec, ShellDiscovery& content) {
    return makeWindow(spec, dynamic_cast<DiscoveryPage&>(content).view(), true);
}

// The visibility callback is dropped, since applicationHidden() here is constantly false. Without
// default settings, as when there is no display, nothing is connected and accessibilityChanged_
// stays empty, which tells the destructor that there is nothing to disconnect.
void GtkShellPlatform::installObservers(std::function<void()>, std::function<void()> accessibilityChanged) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    accessibilityChanged_ = std::move(accessibilityChanged);
    g_signal_connect(settings, "notify::gtk-enable-animations", G_CALLBACK(&GtkShellPlatform::onSettingChanged), this);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(&GtkShellPlatform::onSettingChanged), this);
}

// The posted task holds a copy of the callback, so it does not need the platform when its turn
// comes.
void GtkShellPlatform::onSettingChanged(void*, void*, void* data) {
    auto* self = static_cast<GtkShellPlatform*>(data);
    // In a later turn, never inside the toolkit's notification.
    boost::asio::post(self->executor_, self->accessibilityChanged_);
}

// alert_ is passed by address so that dismissAlert() can reach the dialog while this call is still
// running.
int GtkShellPlatform::runAlert(const std::string& message, const std::string& information,
                               const std::vector<std::string>& buttons) {
    return runGtkAlert(mainWindow(), message, information, buttons, &alert_);
}

// The qualified name is needed: inside the class the plain one finds this member, which takes no
// argument.
void GtkShellPlatform::dismissAlert() { orvello::dismissAlert(alert_); }

}  // namespace orvello
