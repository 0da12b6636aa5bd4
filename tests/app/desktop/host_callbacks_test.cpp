// Which callbacks the desktop shell gives each kind of web host, and what
// each one asks of the shell: a host of every kind is connected to a shell
// that runs on a recording platform, and every callback is called once.
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/io_context.hpp>

#include "app/desktop/gtk_shell_platform.h"
#include "tests/app/shell/shell_fakes.h"
#include "tests/app/web/web_test_fakes.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_support.h"

namespace {

using brindle::Json;
using orvello::HostKind;
using orvello::NativeWebHost;

// What the shell does for each request, as the recording platform logs it.
const char* const kUnset = nullptr;
// Each step ends in a semicolon and the whole log is compared, so the order counts and an extra
// step fails. The main window is brought to the front before its page is told where to go.
const char* const kShowSettings = "closePanel;activate;mainWindow.front;main.visible;main.navigate settings;";
const char* const kOpenRooms =
    "closePanel;host rooms1;window Orvello \u2014 Floor plan 1320x840 min 1000x680;activate;roomsWindow1.front;";
// The same steps as without a seed, except that the host step carries the seed's JSON.
const char* const kOpenSeededRooms =
    "closePanel;host rooms1 seed {\"rooms\":[\"Hall\"]};window Orvello \u2014 Floor plan 1320x840 min 1000x680;"
    "activate;roomsWindow1.front;";
const char* const kOpenRoomView =
    "closePanel;host room1;window Orvello \u2014 Room view 1100x760 min 800x580;activate;roomWindow1.front;";
// Unlike the requests above, this one neither closes the panel nor activates the application;
// playback and Discovery below are alike in that.
const char* const kOpenCameraWindow = "host cam1;window Orvello \u2014 Cameras 1180x760 min 940x640;camWindow1.front;";
const char* const kShowDevice =
    "closePanel;activate;mainWindow.front;main.visible;main.navigate devices;main.select lamp-1;";
// Editing goes through the overview, while showing a device goes through the devices section.
const char* const kEditDevice =
    "closePanel;activate;mainWindow.front;main.visible;main.navigate overview;main.edit lamp-1;";
const char* const kPlayRecording =
    "playback Porch https://clips.example/porch.mp4 960x560 min 480x300;clip1Window.front;clip1.play;";
const char* const kOpenDiscovery =
    "page discovery1 news;window Orvello \u2014 Discovery 1240x850 min 800x600;discoveryWindow1.front;";

// Calls the host's callback `name` with fixed arguments; false when unset.
bool call(NativeWebHost& host, const std::string& name, const std::vector<std::string>& broadcasts = {"news"}) {
    // Calling an empty std::function throws, so each line tests it first; the comma expression
    // then makes a completed call count as true.
    if (name == "onOpenSection") return host.onOpenSection ? (host.onOpenSection("settings"), true) : false;
    if (name == "onOpenRooms") return host.onOpenRooms ? (host.onOpenRooms(), true) : false;
    if (name == "onOpenSeededRooms")
        return host.onOpenSeededRooms ? (host.onOpenSeededRooms(Json{{"rooms", {"Hall"}}}), true) : false;
    if (name == "onOpenRoomView") return host.onOpenRoomView ? (host.onOpenRoomView(), true) : false;
    if (name == "onOpenCameraWindow") return host.onOpenCameraWindow ? (host.onOpenCameraWindow(), true) : false;
    if (name == "onOpenDevice") return host.onOpenDevice ? (host.onOpenDevice("lamp-1"), true) : false;
    if (name == "onEditDevice") return host.onEditDevice ? (host.onEditDevice("lamp-1"), true) : false;
    if (name == "onPlayRecording")
        return host.onPlayRecording ? (host.onPlayRecording({"https://clips.example/porch.mp4"}, "Porch"), true)
                                    : false;
    // The only callback whose argument the test varies: "news" by default, or an empty list to
    // provoke a refusal.
    if (name == "onOpenDiscovery") return host.onOpenDiscovery ? (host.onOpenDiscovery(broadcasts), true) : false;
    // A misspelt name in the table fails the test here instead of passing for a callback that is
    // not set.
    ADD_FAILURE() << "no callback " << name;
    return false;
}

class HostCallbacksTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("ORVELLO_APP_DATA", (dir / "home").string());
        env.set("ORVELLO_REMEMBER_HOME", std::nullopt);
        env.set("XDG_CONFIG_HOME", (dir / "config").string());
    }

    // A host of `kind` connected to a freshly launched shell on `recorder`.
    std::shared_ptr<NativeWebHost> connected(HostKind kind, shellfakes::FakePlatform& recorder,
                                             std::shared_ptr<orvello::AppShell>& shell) {
        // The shell runs on the recorder, while the real platform is only attached to it and sets
        // the callbacks. A callback thus goes from the host to the shell and ends as text in the
        // recorder's log.
        shell = std::make_shared<orvello::AppShell>(recorder);
        recorder.shell = shell;
        EXPECT_TRUE(shell->launch());
        // Launching logs steps of its own; they are dropped so that the log holds only what the
        // callback causes.
        recorder.log.text.clear();
        platform.attach(shell);
        NativeWebHost::Dependencies dependencies;
        dependencies.executor = io.get_executor();
        dependencies.model = std::make_shared<webfakes::EmptyPages>();
        dependencies.view = std::make_shared<webfakes::ScriptView>();
        orvello::HostOptions options;
        // At most one of the three flags is set. The main and camera windows set none, so only the
        // kind passed to connectHost() tells those two apart.
        options.menu = kind == HostKind::quickPanel;
        options.rooms = kind == HostKind::floorPlan;
        options.roomView = kind == HostKind::roomView;
        auto host = NativeWebHost::create(std::move(options), std::move(dependencies));
        platform.connectHost(kind, *host);
        return host;
    }

    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
    boost::asio::io_context io;
    // The real platform, with a quit callback that does nothing and no builders. The tests use
    // only its attach() and connectHost(), and it is attached anew for each host.
    orvello::GtkShellPlatform platform{io.get_executor(), dir.path(), [] {}, {}};
};

TEST_F(HostCallbacksTest, EachKindOfHostGetsTheCallbacksOfItsWindowAndEachAsksTheShellForItsWindow) {
    // This array, the names below and the steps of each row share one column index: column 2 is
    // the room view in all three. A new kind needs a place in each.
    const std::array<HostKind, 5> kinds = {HostKind::main, HostKind::floorPlan, HostKind::roomView, HostKind::camera,
                                           HostKind::quickPanel};
    const std::array<const char*, 5> kindNames = {"main window", "floor-plan editor", "room view", "camera window",
                                                  "quick panel"};
    // One callback and the log expected from each kind of host; null means that the kind must not
    // have the callback at all.
    struct Row {
        const char* callback;
        // main window, floor-plan editor, room view, camera window, quick panel
        std::array<const char*, 5> steps;
    };
    const Row table[] = {
        {"onOpenSection", {kShowSettings, kShowSettings, kUnset, kShowSettings, kShowSettings}},
        {"onOpenRooms", {kOpenRooms, kUnset, kOpenRooms, kOpenRooms, kOpenRooms}},
        {"onOpenSeededRooms", {kUnset, kUnset, kOpenSeededRooms, kUnset, kOpenSeededRooms}},
        {"onOpenRoomView", {kOpenRoomView, kOpenRoomView, kUnset, kOpenRoomView, kOpenRoomView}},
        {"onOpenCameraWindow", {kOpenCameraWindow, kUnset, kUnset, kUnset, kUnset}},
        {"onOpenDevice", {kUnset, kUnset, kShowDevice, kUnset, kShowDevice}},
        {"onEditDevice", {kUnset, kUnset, kUnset, kUnset, kEditDevice}},
        {"onPlayRecording", {kPlayRecording, kUnset, kUnset, kPlayRecording, kUnset}},
        {"onOpenDiscovery", {kOpenDiscovery, kUnset, kUnset, kOpenDiscovery, kUnset}},
    };
    for (const Row& row : table) {
        for (std::size_t column = 0; column < kinds.size(); ++column) {
            SCOPED_TRACE(std::string(row.callback) + " of the " + kindNames[column]);
            // Each of the 45 pairs starts afresh, so numbered names such as rooms1 begin at 1
            // every time. The recorder is declared before the shell and the host and so outlives
            // both.
            shellfakes::FakePlatform recorder;
            std::shared_ptr<orvello::AppShell> shell;
            auto host = connected(kinds[column], recorder, shell);
            EXPECT_FALSE(host->onCloseMenu || host->onResizeMenu || host->onMaterialChange)
                << "the quick panel sets its own";
            const char* expected = row.steps[column];
            // Both directions are checked: the floor-plan editor's onOpenRooms must be unset, so
            // call() has to give false, and the main window's must be set. A mismatch ends the
            // whole test, because the log would mean nothing.
            ASSERT_EQ(call(*host, row.callback), expected != kUnset);
            if (!expected) continue;
            EXPECT_EQ(recorder.log.text, expected);

            if (std::string(row.callback) == "onOpenDiscovery") {
                // The Discovery page's refusal reaches the page unchanged.
                EXPECT_THROW(call(*host, row.callback, {}), orvello::HomeError);
            }
            // The host does not keep the shell alive: once it is gone,
            // nothing happens.
            shell.reset();
            // Cleared after the reset, so the log can hold only what the next call does. The
            // callback is still set and call() still gives true, so the empty log is the proof
            // that nothing was asked.
            recorder.log.text.clear();
            call(*host, row.callback);
            EXPECT_EQ(recorder.log.text, "");
        }
    }
}

}  // namespace
