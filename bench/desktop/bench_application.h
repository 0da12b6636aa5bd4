#pragma once
// What the benchmarks that drive the application's main window share
// (bench/pages, bench/pushes): a home of dimmable lights on the tests' fake
// Home Assistant, the application as the orvello executable runs it on a
// fresh home folder, and its main window's web view. Header-only: only
// programs that link the desktop application include it.
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/companions/companion_supervisor.h"
#include "app/desktop/desktop_application.h"
#include "app/model/home_model.h"
#include "app/storage/home_database.h"
#include "core/runtime/json.h"
#include "tests/fakes/fake_home_assistant.h"

namespace benchapp {

// The web view of the shown window titled `title`, or nothing.
inline WebKitWebView* webViewOf(const std::string& title) {
    WebKitWebView* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item && !found; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        const char* each = gtk_window_get_title(window);
        if (!each || title != each || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
        std::function<void(GtkWidget*)> search = [&](GtkWidget* widget) {
            if (found) return;
            if (WEBKIT_IS_WEB_VIEW(widget)) {
                found = WEBKIT_WEB_VIEW(widget);
            } else if (GTK_IS_CONTAINER(widget)) {
                GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
                for (GList* child = children; child; child = child->next) search(GTK_WIDGET(child->data));
                g_list_free(children);
            }
        };
        search(GTK_WIDGET(window));
    }
    g_list_free(all);
    return found;
}

// The web view of the main window once it is shown, or nothing.
inline WebKitWebView* mainWebView() { return webViewOf("Orvello"); }

// Gives `server` `count` dimmable lights, all off ("light.lamp_0000" on),
// in 25 rooms.
inline void serveLights(fakes::FakeHomeAssistant& server, int count) {
    brindle::Json states = brindle::Json::array();
    std::map<std::string, std::string> areas;
    for (int i = 0; i < count; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "light.lamp_%04d", i);
        states.push_back({{"entity_id", id},
                          {"state", "off"},
                          {"attributes",
                           {{"friendly_name", std::string("Lamp ") + (id + 11)},
                            {"supported_color_modes", {"brightness"}},
                            {"color_mode", "brightness"}}}});
        areas[id] = "Room " + std::to_string(i % 25 + 1);
    }
    server.setStates(states);
    server.setAreas(areas);
}

// Runs the application on a fresh home folder (removed after), whose home
// has no device enabled yet; `road` runs once the application's loop runs,
// which then ends. No companion starts (the camera helper would take its
// fixed port) unless `resources` names the application's resources folder,
// whose "Runtime" then holds them. Whether the road and the application
// ended well.
inline bool runApplication(const std::function<bool()>& road,
                           std::optional<std::filesystem::path> resources = std::nullopt) {
    namespace fs = std::filesystem;
    char folder[] = "/tmp/orvello-bench-XXXXXX";
    if (!mkdtemp(folder)) return false;
    const fs::path home = fs::path(folder) / "home";
    fs::create_directories(home);
    setenv("ORVELLO_APP_DATA", home.c_str(), 1);
    unsetenv("ORVELLO_REMEMBER_HOME");
    {
        orvello::HomeDatabase store(home / orvello::HomeModel::kStoreFile);
        store.write("home", brindle::Json{{"name", "Bench home"},
                                          {"metadata", brindle::Json::object()},
                                          {"groups", brindle::Json::array()},
                                          {"preferences", {{"appearance", "light"}, {"density", "comfortable"}}}});
    }
    struct Run {
        const std::function<bool()>* road;
        bool ok = false;
    } run{&road};
    int status = 0;
    {
        orvello::HomeModel::Builders model;
        model.runtime = [resources](brindle::Executor executor, const fs::path& runtime) {
            orvello::RuntimeSettings settings;
            settings.resources = resources;
            return std::make_shared<orvello::CompanionSupervisor>(std::move(executor), runtime, std::move(settings));
        };
        orvello::DesktopApplication application({}, std::move(model));
        g_idle_add(
            [](gpointer data) -> gboolean {
                auto* run = static_cast<Run*>(data);
                run->ok = (*run->road)();
                ::raise(SIGTERM);
                return G_SOURCE_REMOVE;
            },
            &run);
        status = application.run(std::nullopt);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return run.ok && status == 0;
}

}  // namespace benchapp
