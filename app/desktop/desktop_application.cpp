#include "app/desktop/desktop_application.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <boost/asio/io_context.hpp>
#include <csignal>
#include <cstdio>
#include <utility>
#include <vector>

#include "app/cloud/web_auth_session.h"
#include "app/companions/companion_supervisor.h"
#include "app/desktop/desktop_parts.h"
#include "app/desktop/main_loop.h"
#include "app/shell/home_model_shell.h"
#include "app/web/home_model_pages.h"
#include "vault/common/installation.h"
#include "vault/common/vault_identity.h"

namespace orvello {

namespace {

constexpr const char* kAuthScheme = "orvello-auth:";
constexpr const char* kNoDisplay = "orvello: the desktop's display could not be opened.\n";

// The application's resources: "share/orvello" beside the executable's
// folder (a bare build has none, and its windows stay empty).
std::filesystem::path resourcesFolder() {
    if (auto installed = CompanionSupervisor::installedResources()) return *installed;
    return vaultipc::ownExecutable().parent_path().parent_path() / "share" / "orvello";
}

}  // namespace

struct DesktopApplication::State {
    // The home's lock, once the home is open: declared first, so it goes
    // last, after everything that may still touch the home.
    std::shared_ptr<const HomeLock> homeLock;
    GtkShellPlatform::Builders seams;
    HomeModel::Builders modelBuilders;
    std::filesystem::path resources;
    boost::asio::io_context io;
    std::shared_ptr<DesktopSignIn> signIn = DesktopSignIn::create(std::make_shared<XdgBrowserOpener>());
    GtkApplication* app = nullptr;
    std::shared_ptr<HomeModel> model;
    std::unique_ptr<DesktopParts> parts;
    std::unique_ptr<GtkShellPlatform> platform;
    std::shared_ptr<AppShell> shell;
    std::optional<std::string> firstCallback;
    bool launched = false;
    bool starting = false;
    bool startFailed = false;
    bool quitAfterStart = false;
    bool asking = false;
    bool ending = false;
    // A signal came while the recording prompt was open.
    bool endedBySignal = false;
    // The idle source of a signal's quit, until it runs.
    guint quitQueued = 0;

    void launch() {
        GtkShellPlatform::Builders builders = seams;
        if (!builders.openModel) {
            builders.openModel = [this](const std::string& folder) {
                auto opened = HomeModelShell::open(io.get_executor(), folder, signIn, modelBuilders);
                model = opened->model();
                return GtkShellPlatform::OpenedModel{opened, std::make_shared<HomeModelPages>(opened->model())};
            };
        }
        parts = std::make_unique<DesktopParts>(io.get_executor(), resources, [this] { return model; });
        parts->fill(builders);
        platform = std::make_unique<GtkShellPlatform>(
            io.get_executor(), resources, [this] { requestQuit(); }, std::move(builders));
        parts->attach(*platform);
        shell = std::make_shared<AppShell>(*platform);
        platform->attach(shell);
        // Closing the last window keeps the application running.
        g_application_hold(G_APPLICATION(app));
        starting = true;
        bool opened = shell->launch();
        starting = false;
        if (!opened) {
            // The alert was shown (or ended by a signal) and the quit asked.
            startFailed = true;
            return;
        }
        homeLock = shell->homeLock();
        if (firstCallback) signIn->deliver(*firstCallback);
        if (quitAfterStart) requestQuit();
    }

    // The termination path: the recording guard, then the model's stop.
    void requestQuit() {
        if (asking || ending) return;
        asking = true;
        bool quit = !shell || shell->shouldTerminate();
        asking = false;
        if (!quit && !endedBySignal) return;
        ending = true;
        if (shell) shell->willTerminate();
        g_application_quit(G_APPLICATION(app));
    }

    static void onActivate(GApplication*, gpointer data) {
        auto* self = static_cast<State*>(data);
        if (!self->launched) {
            self->launched = true;
            self->launch();
        } else if (self->shell && !self->ending) {
            self->shell->reopen();
        }
    }

    static void onOpen(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
        auto* self = static_cast<State*>(data);
        for (gint i = 0; i < count; ++i) {
            gchar* uri = g_file_get_uri(files[i]);
            std::string address = uri ? uri : "";
            g_free(uri);
            if (address.rfind(kAuthScheme, 0) == 0) self->signIn->deliver(address);
        }
        if (self->platform) {
            if (GtkWindow* window = self->platform->mainWindow(); window && gtk_widget_get_visible(GTK_WIDGET(window)))
                gtk_window_present(window);
        }
    }

    static gboolean onSignal(gpointer data) {
        auto* self = static_cast<State*>(data);
        if (self->starting) {
            // Only the start-up failure's alert runs a loop during the
            // launch: the signal ends it, and its dismissal ends the run.
            self->quitAfterStart = true;
            if (self->platform) self->platform->dismissAlert();
            return G_SOURCE_CONTINUE;
        }
        if (self->asking) {
            // A logout or shutdown does not wait for the recording prompt's
            // answer: the prompt ends and the application quits as "Quit and
            // Stop" does (the camera helper finishes its open clips as it
            // ends).
            self->endedBySignal = true;
            if (self->platform) self->platform->dismissAlert();
            return G_SOURCE_CONTINUE;
        }
        // The quit (and the prompt it may run) comes in a later turn: GLib
        // does not dispatch a source again while its callback runs, so a
        // prompt run from here would never see the next signal.
        if (!self->quitQueued) self->quitQueued = g_idle_add(&State::onQueuedQuit, self);
        return G_SOURCE_CONTINUE;
    }

    static gboolean onQueuedQuit(gpointer data) {
        auto* self = static_cast<State*>(data);
        self->quitQueued = 0;
        self->requestQuit();
        return G_SOURCE_REMOVE;
    }
};

DesktopApplication::DesktopApplication(GtkShellPlatform::Builders seams, HomeModel::Builders model,
                                       std::optional<std::filesystem::path> resources)
    : state_(std::make_unique<State>()) {
    state_->seams = std::move(seams);
    state_->modelBuilders = std::move(model);
    state_->resources = resources ? std::move(*resources) : resourcesFolder();
    state_->app = gtk_application_new(vaultipc::VaultIdentity::application().c_str(), G_APPLICATION_HANDLES_OPEN);
    g_signal_connect(state_->app, "activate", G_CALLBACK(&State::onActivate), state_.get());
    g_signal_connect(state_->app, "open", G_CALLBACK(&State::onOpen), state_.get());
}

DesktopApplication::~DesktopApplication() {
    // The windows and hosts go before the model, the model before the loop.
    state_->shell.reset();
    state_->parts.reset();
    state_->platform.reset();
    state_->model.reset();
    g_signal_handlers_disconnect_by_data(state_->app, state_.get());
    g_object_unref(state_->app);
}

bool DesktopApplication::handOff(const std::optional<std::string>& authCallback) {
    if (!gtk_init_check(nullptr, nullptr)) return false;  // run() says so
    GApplication* app = G_APPLICATION(state_->app);
    GError* error = nullptr;
    if (!g_application_register(app, nullptr, &error)) {
        // No uniqueness to be had: this copy runs on its own.
        g_error_free(error);
        g_application_set_flags(app,
                                static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN | G_APPLICATION_NON_UNIQUE));
        return false;
    }
    if (!g_application_get_is_remote(app)) return false;
    // The running copy is told as a launch tells it: activated, or opened
    // with the one address (and nothing else of this command line).
    std::string name = "orvello";
    std::vector<char*> argv{name.data()};
    std::string address = authCallback.value_or("");
    if (authCallback) argv.push_back(address.data());
    argv.push_back(nullptr);
    g_application_run(app, static_cast<int>(argv.size() - 1), argv.data());
    return true;
}

int DesktopApplication::run(const std::optional<std::string>& authCallback) {
    // The home's state goes through large JSON trees at every refresh and
    // push, each of many small blocks. With the allocator's fast bins, a tree
    // freed leaves its blocks there for the next large allocation to gather
    // first, over and over (a refresh and push of 2,000 devices took half as
    // long again): without them, a freed block is merged at once.
    mallopt(M_MXFAST, 0);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }
    state_->firstCallback = authCallback;
    std::vector<guint> signals{g_unix_signal_add(SIGTERM, &State::onSignal, state_.get()),
                               g_unix_signal_add(SIGINT, &State::onSignal, state_.get())};
    int status = 0;
    {
        IoContextPump pump(state_->io);
        char name[] = "orvello";
        char* argv[] = {name, nullptr};
        status = g_application_run(G_APPLICATION(state_->app), 1, argv);
    }
    for (guint source : signals) g_source_remove(source);
    if (state_->quitQueued) g_source_remove(std::exchange(state_->quitQueued, 0));
    return state_->startFailed ? 1 : status;
}

}  // namespace orvello
