// The shell's GTK windows in this process, on a headless display, over a fake
// model and a folder of fixture pages: the window table, what closing each
// kind of window does, and the playback window's player.
#include "app/desktop/gtk_shell_platform.h"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>

#include <boost/asio/io_context.hpp>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/desktop/gst_player.h"
#include "app/desktop/gtk_window.h"
#include "tests/app/desktop/end_to_end/shell_windows.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_support.h"
#include "tests/support/web_view_driver.h"

namespace {

using brindle::Json;
namespace fs = std::filesystem;

using shellwindows::countTitled;
using shellwindows::FakeModel;
using shellwindows::shownTitled;

// One row of the window table. The title is also the key the window is looked up by, so it must
// match to the letter; the first size is the one asked for at opening, the second the least that a
// resize may reach.
struct Expected {
    const char* title;
    int width, height, minimumWidth, minimumHeight;
};

// Each test gets its own folder, environment, io_context and model. Members are destroyed in
// reverse order, so the io_context and the model, declared before the platform, outlive it.
class GtkShellPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here ends SetUp and the test body does not run, but TearDown still does, with the
        // platform and the shell both null.
        if (const char* reason = std::getenv("ORVELLO_NO_DISPLAY")) GTEST_SKIP() << "no headless display: " << reason;
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK could not open the headless display";
        gst_init(nullptr, nullptr);
        // The environment is set before start() builds the platform, so the settings and data of
        // this test stay inside its temporary folder.
        env.set("ORVELLO_APP_DATA", (dir / "home").string());
        env.set("ORVELLO_REMEMBER_HOME", std::nullopt);
        // The user's defaults of this test alone (the main window's frame).
        env.set("XDG_CONFIG_HOME", (dir / "config").string());
        fs::create_directories(dir / "Web");
        // The temporary stream closes at the end of the statement, so the page is wholly on disk
        // before start() hands the folder to the platform.
        std::ofstream(dir / "Web" / "index.html") << "<!doctype html><p>page</p>";
        start();
    }
    // A platform and its shell (not launched).
    void start() {
        orvello::GtkShellPlatform::Builders builders;
        // The one fake fills both places of OpenedModel, since it implements the shell's model and
        // the web host's. It belongs to the fixture, so a second start() in the same test gets the
        // same model again.
        builders.openModel = [this](const std::string&) {
            return orvello::GtkShellPlatform::OpenedModel{model, model};
        };
        platform = std::make_unique<orvello::GtkShellPlatform>(
            io.get_executor(), dir.path(), [this] { ++quits; }, std::move(builders));
        // The shell is built on a reference to the platform, so the platform must exist first;
        // attach() then gives the platform its way back to the shell.
        shell = std::make_shared<orvello::AppShell>(*platform);
        platform->attach(shell);
    }
    void TearDown() override {
        // The shell goes before the platform it refers to. The pump after them lets work they left
        // queued run while the io_context still exists.
        shell.reset();
        platform.reset();
        pump(std::chrono::milliseconds(100));
    }

    void pump(std::chrono::milliseconds span) { testsupport::pumpDesktopFor(io, span); }

    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
    boost::asio::io_context io;
    std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
    std::unique_ptr<orvello::GtkShellPlatform> platform;
    std::shared_ptr<orvello::AppShell> shell;
    int quits = 0;
};

TEST_F(GtkShellPlatformTest, EveryKindOfWindowOpensWithItsTitleSizeAndMinimum) {
    ASSERT_TRUE(shell->launch());
    shell->openRooms(std::nullopt);
    shell->openRoomView();
    shell->openCameraWindow();
    // No address is given, and the window must open all the same; its title is the recording's own
    // text, without the application's name.
    shell->playRecording({}, "Front door, 14:02");
    shell->openDiscovery({"one"});
    pump(std::chrono::milliseconds(200));
    const Expected table[] = {
        {"Orvello", 1280, 820, 940, 640},
        {"Orvello \u2014 Floor plan", 1320, 840, 1000, 680},
        {"Orvello \u2014 Room view", 1100, 760, 800, 580},
        {"Orvello \u2014 Cameras", 1180, 760, 940, 640},
        {"Front door, 14:02", 960, 560, 480, 300},
        {"Orvello \u2014 Discovery", 1240, 850, 800, 600},
    };
    for (const Expected& expected : table) {
        SCOPED_TRACE(expected.title);
        GtkWindow* window = shownTitled(expected.title);
        ASSERT_NE(window, nullptr) << "not shown";
        int width = 0, height = 0;
        // The default size is what the shell asked for, whatever the window manager granted, so it
        // can be compared exactly.
        gtk_window_get_default_size(window, &width, &height);
        EXPECT_EQ(width, expected.width);
        EXPECT_EQ(height, expected.height);
        // The window manager's minimum: resizing below it is refused.
        gtk_window_resize(window, 10, 10);
        // A resize is only a request until the loop has handled its events. Asking for 10 by 10
        // must leave the main window, for example, at 940 by 640 or more.
        pump(std::chrono::milliseconds(100));
        gtk_window_get_size(window, &width, &height);
        EXPECT_GE(width, expected.minimumWidth);
        EXPECT_GE(height, expected.minimumHeight);
    }
}

TEST_F(GtkShellPlatformTest, ClosingFollowsEachKindOfWindow) {
    ASSERT_TRUE(shell->launch());
    GtkWindow* main = shownTitled("Orvello");
    ASSERT_NE(main, nullptr);
    // This asks for closing as the title bar's button does: the window gets a delete event from
    // the main loop and may answer by hiding. Nothing has changed until the pump runs.
    gtk_window_close(main);
    pump(std::chrono::milliseconds(100));
    EXPECT_EQ(shownTitled("Orvello"), nullptr) << "the main window hides";
    EXPECT_EQ(quits, 0) << "closing the last window does not quit";
    EXPECT_TRUE(shell->reopen());
    EXPECT_NE(shownTitled("Orvello"), nullptr) << "reopening shows it again";

    shell->openRooms(std::nullopt);
    GtkWindow* rooms = shownTitled("Orvello \u2014 Floor plan");
    ASSERT_NE(rooms, nullptr);
    gtk_window_close(rooms);
    pump(std::chrono::milliseconds(100));
    // The first opening had no seed and this one has, yet the pointer must be the same: the editor
    // was hidden, not destroyed and built anew.
    shell->openRooms(Json{{"rooms", Json::array()}});
    EXPECT_EQ(shownTitled("Orvello \u2014 Floor plan"), rooms) << "the same editor window comes back";

    // Five requests leave four windows, so the fifth adds none. After one is closed the shell's
    // own count must be 3, which shows that it heard of the closing.
    for (int i = 0; i < 5; ++i) shell->openCameraWindow();
    EXPECT_EQ(countTitled("Orvello \u2014 Cameras"), 4u);
    gtk_window_close(shownTitled("Orvello \u2014 Cameras"));
    pump(std::chrono::milliseconds(100));
    EXPECT_EQ(shell->cameraWindowCount(), 3u) << "a closed camera window is dropped";

    for (int i = 1; i <= 4; ++i) shell->playRecording({"file:///nowhere/clip.mp4"}, "Clip");
    pump(std::chrono::milliseconds(200));
    EXPECT_EQ(countTitled("Clip"), 3u) << "at most three playback windows";
    gtk_window_close(shownTitled("Clip"));
    pump(std::chrono::milliseconds(100));
    // The shell's count and the windows GTK shows are checked apart, so neither a forgotten window
    // nor a stale entry passes.
    EXPECT_EQ(shell->playbackWindowCount(), 2u);
    EXPECT_EQ(countTitled("Clip"), 2u);
}

TEST_F(GtkShellPlatformTest, TheMainWindowComesBackAtTheSizeAndPlaceItHadWhenTheApplicationEnded) {
    ASSERT_TRUE(shell->launch());
    GtkWindow* main = shownTitled("Orvello");
    ASSERT_NE(main, nullptr);
    int x = 0, y = 0, width = 0, height = 0;
    // Whether the main window stands at 90,70 and is 1000 by 700, once it does.
    auto standsWhereItWasLeft = [&] {
        // Moves and resizes take effect later, so this polls. It captures the window pointer by
        // reference and therefore looks at the new window once `main` is assigned again; the last
        // values read stay for the failure message.
        return testsupport::pumpDesktopUntil(io, [&] {
            gtk_window_get_position(main, &x, &y);
            gtk_window_get_size(main, &width, &height);
            return x == 90 && y == 70 && width == 1000 && height == 700;
        });
    };
    gtk_window_move(main, 90, 70);
    gtk_window_resize(main, 1000, 700);
    // The frame must be reached before the shutdown below, or the older one could be what is kept.
    ASSERT_TRUE(standsWhereItWasLeft()) << "the window stands at " << x << "," << y << " " << width << "x" << height;
    // The application ends; the next run opens its main window there.
    shell.reset();
    // The old window's pointer must not be used from here until it is looked up again. The second
    // run shares the folder and environment, so the frame can come back from disk.
    platform.reset();
    pump(std::chrono::milliseconds(100));
    start();
    ASSERT_TRUE(shell->launch());
    main = shownTitled("Orvello");
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(standsWhereItWasLeft()) << "the window came back at " << x << "," << y << " " << width << "x" << height;
    // Closed at its smallest size, it comes back so too.
    gtk_window_resize(main, 10, 10);
    ASSERT_TRUE(testsupport::pumpDesktopUntil(io, [&] {
        gtk_window_get_size(main, &width, &height);
        return width == 940;
    }));
    gtk_window_close(main);
    pump(std::chrono::milliseconds(100));
    // The file is read while the platform still runs, so closing the window must be enough to
    // write it. The last argument makes a parse failure give a discarded value instead of
    // throwing.
    Json stored = Json::parse(std::ifstream(dir / "config" / "orvello" / "user-defaults.json"), nullptr, false);
    EXPECT_EQ(stored["mainWindowFrame"],
              (Json{{"x", 90}, {"y", 70}, {"width", 940}, {"height", 640}, {"maximized", false}}))
        << stored.dump();
}

TEST_F(GtkShellPlatformTest, AClipWithNothingToPlayLeavesAPlayerThatStillAnswers) {
    orvello::GstPlayer player(orvello::PlaybackClip{});
    player.play();
    // Asked before the loop has turned, so the answer reflects the request to play and not any
    // success. The pump then gives a failure time to arrive before pause() is tried.
    EXPECT_TRUE(player.playing());
    pump(std::chrono::milliseconds(300));
    player.pause();
    EXPECT_FALSE(player.playing()) << "an unplayable clip leaves a player that still answers";
}

// The position slider inside a player's view.
GtkRange* sliderOf(GtkWidget* widget) {
    // The search goes depth first and ends at the first scale; null means there is none. GTK hands
    // over the list of children but not the children, so only the list is freed.
    if (GTK_IS_SCALE(widget)) return GTK_RANGE(widget);
    GtkRange* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child && !found; child = child->next) found = sliderOf(GTK_WIDGET(child->data));
        g_list_free(children);
    }
    return found;
}

TEST_F(GtkShellPlatformTest, TheClipPlayersSliderFollowsAPlayingClipSeeksAndAPausedPlayerRunsNoTimer) {
    // A keyframe every half second, so a seek lands where it was asked to.
    auto makeClip = [](const fs::path& file, int seconds) {
        // Ten frames a second with a keyframe every 5 frames puts one at 2.0 s, the place sought
        // below. The two lengths, 3 s and 6 s, tell which file is playing.
        std::string make = "ffmpeg -loglevel error -f lavfi -i testsrc=duration=" + std::to_string(seconds) +
                           ":size=160x120:rate=10 -g 5 -pix_fmt yuv420p '" + file.string() + "'";
        return std::system(make.c_str()) == 0;
    };
    auto clip = dir / "clip.mp4";
    auto outside = dir / "outside.mp4";
    ASSERT_TRUE(makeClip(clip, 3) && makeClip(outside, 6)) << "ffmpeg could not make the clips";
    // The player gets the clip's open file; a link to a longer clip then
    // takes the clip's name, and what plays is still the 3-second clip.
    auto file = std::make_shared<const brindle::UniqueFd>(::open(clip.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(*file);
    orvello::GstPlayer player(orvello::PlaybackClip{{}, file});
    // The test gives up its share of the descriptor, so the file stays open only through the
    // player's. Removing the name below does not remove the data while it is open.
    file.reset();
    fs::remove(clip);
    fs::create_symlink(outside, clip);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), player.view());
    gtk_widget_show_all(window);
    GtkRange* slider = sliderOf(player.view());
    ASSERT_NE(slider, nullptr);
    auto ticking = [&] {
        // Null means the default main context. The match is on GLib's timeout functions and on the
        // player's address as user data, so other timers in the process do not count.
        return g_main_context_find_source_by_funcs_user_data(nullptr, &g_timeout_funcs, &player) != nullptr;
    };
    EXPECT_FALSE(ticking()) << "a player that never played keeps a timer";
    player.play();
    EXPECT_TRUE(testsupport::pumpDesktopUntil(io, [&] { return gtk_range_get_value(slider) >= 0.5; }))
        << "the slider did not follow the playing clip";
    // A length near 6 would mean that the name was opened again and the link followed.
    EXPECT_NEAR(gtk_adjustment_get_upper(gtk_range_get_adjustment(slider)), 3.0, 0.2) << "the clip's length";
    player.pause();
    // No loop turn lies between pause() and this check, so pause() itself must have removed the
    // timer.
    EXPECT_FALSE(ticking()) << "a paused player keeps a timer";
    EXPECT_GE(gtk_range_get_value(slider), 0.5) << "the slider left the place the clip paused at";
    // Moving the slider seeks: the paused clip shows the place sought.
    gboolean handled = FALSE;
    // GTK emits this signal when the user moves the slider; setting the value from code does not,
    // so it is emitted by hand. Its default handler also moves the slider, which is why the next
    // line puts it back to 0: a value near 2 must then come from the player.
    g_signal_emit_by_name(slider, "change-value", GTK_SCROLL_JUMP, 2.0, &handled);
    gtk_range_set_value(slider, 0);
    EXPECT_TRUE(testsupport::pumpDesktopUntil(io, [&] { return std::abs(gtk_range_get_value(slider) - 2.0) < 0.2; }))
        << "the paused clip did not move to 2 s; the slider shows " << gtk_range_get_value(slider);
    gtk_widget_destroy(window);
}

}  // namespace
