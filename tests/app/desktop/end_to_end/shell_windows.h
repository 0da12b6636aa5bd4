#pragma once
// The shell's GTK windows in a test process: a home model that stands in for
// the real one (its preferences settable), and the shown top-level windows
// found by their titles.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "app/shell/app_shell.h"
#include "app/web/native_web_host.h"

namespace shellwindows {

using brindle::Json;

class FakeModel : public orvello::ShellModel, public orvello::HostModel {
public:
    void setOnChange(std::function<void()> callback) override { onChange = std::move(callback); }
    void start() override {}
    void stop() override {}
    std::vector<Json> allRecordings() const override { return {}; }
    std::int64_t activeRecordings() const override { return 0; }

    Json snapshot() const override { return Json{{"home", home()}}; }
    Json home() const override { return Json{{"preferences", preferences}}; }
    Json floorPlan() const override { return Json{{"rooms", Json::array()}}; }
    brindle::Task<Json> handle(std::string, Json) override { co_return Json::object(); }
    void restoreHome(const Json&) override {}

    std::function<void()> onChange;
    Json preferences = Json::object();
};

// The shown top-level windows that have a title.
inline std::vector<GtkWindow*> shown() {
    std::vector<GtkWindow*> windows;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_get_title(window)) windows.push_back(window);
    }
    g_list_free(all);
    return windows;
}

inline GtkWindow* shownTitled(const std::string& title) {
    for (GtkWindow* window : shown())
        if (title == gtk_window_get_title(window)) return window;
    return nullptr;
}

inline std::size_t countTitled(const std::string& title) {
    std::size_t count = 0;
    for (GtkWindow* window : shown()) count += title == gtk_window_get_title(window);
    return count;
}

}  // namespace shellwindows
