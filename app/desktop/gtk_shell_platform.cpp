#include "app/desktop/gtk_shell_platform.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/post.hpp>

#include "app/cloud/browser_opener.h"
#include "app/desktop/gst_player.h"
#include "app/desktop/gtk_window.h"
#include "app/web/window_methods.h"

namespace orvello {

namespace {

// The Discovery window's view until the public-broadcast page is wired in.
class EmptyDiscovery : public DiscoveryPage {
public:
    EmptyDiscovery() : view_(GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)))) {}
    ~EmptyDiscovery() override { g_object_unref(view_); }
    EmptyDiscovery(const EmptyDiscovery&) = delete;
    EmptyDiscovery& operator=(const EmptyDiscovery&) = delete;
    GtkWidget* view() override { return view_; }
    void stop() override {}

private:
    GtkWidget* view_;
};

GtkHost& gtkHost(ShellHost& host) { return dynamic_cast<GtkHost&>(host); }

// The web view alone, out of the host's content view (and so off its
// material surface).
GtkWidget* bareWebView(GtkHost& host) {
    GtkWidget* view = GTK_WIDGET(host.web().webView());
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
    auto services = std::make_shared<WindowServices>();
    services->browser = std::make_shared<XdgBrowserOpener>();
    pageMethods_ = windowMethods(std::move(services));
}

GtkShellPlatform::~GtkShellPlatform() {
    if (accessibilityChanged_) {
        if (GtkSettings* settings = gtk_settings_get_default()) g_signal_handlers_disconnect_by_data(settings, this);
    }
}

GtkWindow* GtkShellPlatform::mainWindow() const {
    auto window = std::dynamic_pointer_cast<GtkShellWindow>(mainWindow_.lock());
    return window ? window->window() : nullptr;
}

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
    if (builders_.hostEnvironment) builders_.hostEnvironment(environment, options);
    return std::make_shared<GtkHost>(std::make_unique<WebKitWebHost>(std::move(options), std::move(environment)));
}

std::shared_ptr<ShellHost> GtkShellPlatform::createMainHost() {
    auto host = makeHost({});
    NativeWebHost& web = host->web().host();
    std::weak_ptr<AppShell> weak = shell_;
    web.onOpenRooms = [weak] {
        if (auto shell = weak.lock()) shell->openRooms(std::nullopt);
    };
    web.onOpenRoomView = [weak] {
        if (auto shell = weak.lock()) shell->openRoomView();
    };
    web.onOpenCameraWindow = [weak] {
        if (auto shell = weak.lock()) shell->openCameraWindow();
    };
    web.onPlayRecording = [weak](const std::string& url, const std::string& title) {
        if (auto shell = weak.lock()) shell->playRecording(url, title);
    };
    web.onOpenDiscovery = [weak](const std::vector<std::string>& ids) {
        if (auto shell = weak.lock()) shell->openDiscovery(ids);
    };
    web.onOpenSection = [weak](const std::string& section) {
        if (auto shell = weak.lock()) shell->show(section);
    };
    mainHost_ = host;
    return host;
}

std::shared_ptr<ShellWindow> GtkShellPlatform::createMainWindow(const WindowSpec& spec, ShellHost& content) {
    auto window = GtkShellWindow::create(spec, gtkHost(content).web().contentView(), shell_, true);
    mainWindow_ = window;
    return window;
}

std::shared_ptr<ShellHost> GtkShellPlatform::installMenuBar() {
    if (!builders_.menuBar) return nullptr;
    MenuBar bar = builders_.menuBar(*this);
    closeQuickPanel_ = std::move(bar.closeQuickPanel);
    return std::move(bar.quickPanelHost);
}

void GtkShellPlatform::installAppMenu() {
    if (builders_.appMenu) builders_.appMenu(*this);
}

void GtkShellPlatform::closeQuickPanel() {
    if (closeQuickPanel_) closeQuickPanel_();
}

std::shared_ptr<ShellHost> GtkShellPlatform::createHost(WindowKind kind, const std::optional<brindle::Json>& seedPlan) {
    HostOptions options;
    if (kind == WindowKind::floorPlan) {
        options.rooms = true;
        options.seedPlan = seedPlan;
    }
    if (kind == WindowKind::roomView) options.roomView = true;
    if (kind == WindowKind::camera) options.section = "cameras";
    auto host = makeHost(std::move(options));
    NativeWebHost& web = host->web().host();
    std::weak_ptr<AppShell> weak = shell_;
    auto openSection = [weak](const std::string& section) {
        if (auto shell = weak.lock()) shell->show(section);
    };
    auto openRooms = [weak] {
        if (auto shell = weak.lock()) shell->openRooms(std::nullopt);
    };
    auto openRoomView = [weak] {
        if (auto shell = weak.lock()) shell->openRoomView();
    };
    switch (kind) {
        case WindowKind::floorPlan:
            web.onOpenSection = openSection;
            web.onOpenRoomView = openRoomView;
            break;
        case WindowKind::roomView: {
            web.onOpenRooms = openRooms;
            web.onOpenSeededRooms = [weak](const brindle::Json& plan) {
                if (auto shell = weak.lock()) shell->openRooms(plan);
            };
            std::weak_ptr<GtkHost> main = mainHost_;
            web.onOpenDevice = [weak, main](const std::string& id) {
                auto shell = weak.lock();
                if (!shell) return;
                shell->show("devices");
                if (auto host = main.lock()) host->web().host().selectDevice(id);
            };
            break;
        }
        case WindowKind::camera:
            web.onOpenDiscovery = [weak](const std::vector<std::string>& ids) {
                if (auto shell = weak.lock()) shell->openDiscovery(ids);
            };
            web.onPlayRecording = [weak](const std::string& url, const std::string& title) {
                if (auto shell = weak.lock()) shell->playRecording(url, title);
            };
            web.onOpenSection = openSection;
            web.onOpenRooms = openRooms;
            web.onOpenRoomView = openRoomView;
            break;
        case WindowKind::playback: break;
    }
    return host;
}

std::shared_ptr<ShellWindow> GtkShellPlatform::createWindow(WindowKind kind, const WindowSpec& spec,
                                                            ShellHost& content) {
    return GtkShellWindow::create(spec, bareWebView(gtkHost(content)), shell_, kind != WindowKind::floorPlan);
}

std::pair<std::shared_ptr<ShellWindow>, std::shared_ptr<ShellPlayer>> GtkShellPlatform::createPlayback(
    const WindowSpec& spec, const std::string& url) {
    auto player = std::make_shared<GstPlayer>(url);
    auto window = GtkShellWindow::create(spec, player->view(), shell_, true);
    return {window, player};
}

std::shared_ptr<ShellDiscovery> GtkShellPlatform::createDiscovery(const std::vector<std::string>& ids) {
    if (builders_.discovery) return builders_.discovery(ids);
    return std::make_shared<EmptyDiscovery>();
}

std::shared_ptr<ShellWindow> GtkShellPlatform::createDiscoveryWindow(const WindowSpec& spec, ShellDiscovery& content) {
    return GtkShellWindow::create(spec, dynamic_cast<DiscoveryPage&>(content).view(), shell_, true);
}

void GtkShellPlatform::installObservers(std::function<void()>, std::function<void()> accessibilityChanged) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    accessibilityChanged_ = std::move(accessibilityChanged);
    g_signal_connect(settings, "notify::gtk-enable-animations", G_CALLBACK(&GtkShellPlatform::onSettingChanged), this);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(&GtkShellPlatform::onSettingChanged), this);
}

void GtkShellPlatform::onSettingChanged(void*, void*, void* data) {
    auto* self = static_cast<GtkShellPlatform*>(data);
    // In a later turn, never inside the toolkit's notification.
    boost::asio::post(self->executor_, self->accessibilityChanged_);
}

int GtkShellPlatform::runAlert(const std::string& message, const std::string& information,
                               const std::vector<std::string>& buttons) {
    return runGtkAlert(mainWindow(), message, information, buttons, &alert_);
}

void GtkShellPlatform::dismissAlert() { orvello::dismissAlert(alert_); }

}  // namespace orvello
