/*
 * Drives the application shell against a fake platform and compares the log of what was asked of
 * it, so the order of calls is tested as well as their presence. The fixture points the settings
 * and the home at a temporary folder, and most tests launch the shell, clear the log, act and
 * compare. Pages and windows in the log are numbered in the order of their creation from one
 * running count, so a number such as cam4 depends on everything opened before it. Failed launches
 * are also compared by the text they write to an error stream.
 */
#include "app/shell/app_shell.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/storage/defaults_store.h"
#include "app/storage/home_error.h"
#include "app/storage/home_lock.h"
#include "core/runtime/files.h"
#include "tests/app/shell/shell_fakes.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using namespace shellfakes;

// The members depend on their order: home is built from dir, and the shell from platform. They are
// destroyed in reverse, so the shell goes before the platform it works with.
class AppShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform.shell = shell;
        // Settings are looked up below this folder by convention, so a run stays away from the
        // user's own.
        env.set("XDG_CONFIG_HOME", (dir / "config").string());
        env.set("ORVELLO_APP_DATA", home.string());
        env.set("ORVELLO_REMEMBER_HOME", "1");
    }

    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
    fs::path home = dir / "home";
    FakePlatform platform;
    // The shell is held by a shared pointer so that a test can end it early with reset() and look
    // at what remains.
    std::shared_ptr<AppShell> shell = std::make_shared<AppShell>(platform);
};

TEST_F(AppShellTest, LaunchRunsItsStepsInOrderAndRemembersTheFolderOnceOpened) {
    fs::create_directories(home);
    // A false result means that no error occurred. The content is no real database, which does not
    // matter because the model is a fake.
    ASSERT_FALSE(brindle::files::writeAtomic(home / "home.sqlite", "store"));
    ASSERT_TRUE(shell->launch());
    // The model is opened before any window exists, both pages get their first push before the
    // model starts, and the observers come last. Joining an empty part to the path adds the
    // trailing slash seen in the log.
    EXPECT_EQ(platform.log.text,
              "open " + (home / "").string() +
                  ";mainHost;window Orvello 1280x820 min 940x640;menuBar;appMenu;"
                  "panel.push;main.push;model.start;closePanel;activate;mainWindow.front;main.visible;"
                  "main.navigate overview;observers;");
    // The folder is remembered without the trailing slash that the model received.
    EXPECT_EQ(orvello::DefaultsStore::text("OrvelloSelectedHomeDirectory"), home.string());

    platform.log.text.clear();
    // A change in the model and a change in accessibility settings each push to both pages, hence
    // the two equal pairs.
    platform.model->onChange();
    platform.accessibilityChanged();
    EXPECT_EQ(platform.log.text, "panel.push;main.push;panel.push;main.push;");

    platform.log.text.clear();
    // The shell reads this flag when it is told of the change, so it has to be set before the
    // call.
    platform.hidden = true;
    platform.visibilityChanged();
    platform.hidden = false;
    platform.visibilityChanged();
    EXPECT_EQ(platform.log.text, "main.hidden;main.visible;");

    platform.log.text.clear();
    // Reopening repeats the last steps of the launch. Asking whether to quit leaves no trace in
    // the log, and the model stops only in willTerminate().
    EXPECT_TRUE(shell->reopen());
    EXPECT_TRUE(shell->shouldTerminate());
    shell->willTerminate();
    EXPECT_EQ(platform.log.text,
              "closePanel;activate;mainWindow.front;main.visible;main.navigate overview;model.stop;");

    // The callback is copied while the shell still exists, so that it can be called after the
    // shell has gone, as a late event would do.
    auto callback = platform.model->onChange;
    shell.reset();
    platform.log.text.clear();
    callback();
    EXPECT_EQ(platform.log.text, "") << "callbacks do nothing once the shell is gone";
}

TEST_F(AppShellTest, StartUpFailureShowsTheSentenceAndQuitsWithNothingCreated) {
    // "expected" is the log with the alert the user sees, and "errors" the text for the error
    // stream. They are kept apart because the stream also gets the folder and the underlying
    // cause, while the alert shows a plain sentence.
    struct Case {
        const char* name;
        std::optional<std::string> explicitFolder;
        std::optional<std::string> remembered;
        // A null pointer means that opening is not made to fail.
        std::exception_ptr openError;
        std::string expected;
        std::string errors;
    };
    const std::string unavailableSentence =
        "Your saved home folder is unavailable. Restore it before reopening Orvello.";
    const std::string shownHome = home.string();
    // The first two rows fail while the folder is being chosen, so their logs have no "open"
    // entry. The other three fail inside the model. When a HomeError carries a second text, the
    // stream gets that one and the alert the first. A file system error is shown as a general
    // sentence about the folder, with its path and reason only in the stream.
    const Case cases[] = {
        {"relative explicit folder", "relative-home", std::nullopt, nullptr,
         "alert Orvello could not open your home / The saved home location is invalid. Your existing files were "
         "preserved.;terminate;",
         "orvello: could not choose the home folder: The saved home location is invalid. Your existing files were "
         "preserved.\n"},
        {"remembered folder lost its store", std::nullopt, (dir / "gone").string(), nullptr,
         "alert Orvello could not open your home / " + unavailableSentence + ";terminate;",
         "orvello: could not choose the home folder: " + unavailableSentence + "\n"},
        {"model fails to open", home.string(), std::nullopt,
         std::make_exception_ptr(orvello::HomeError("The home database could not be opened.")),
         "open " + (home / "").string() +
             ";alert Orvello could not open your home / The home database could not be opened.;terminate;",
         "orvello: could not open the home folder " + shownHome + ": The home database could not be opened.\n"},
        {"the store says more than its sentence", home.string(), std::nullopt,
         std::make_exception_ptr(orvello::HomeError("Home storage could not be initialised.",
                                                    (home / "home.sqlite").string() + ": disk I/O error")),
         "open " + (home / "").string() +
             ";alert Orvello could not open your home / Home storage could not be initialised.;terminate;",
         "orvello: could not open the home folder " + shownHome + ": " + (home / "home.sqlite").string() +
             ": disk I/O error\n"},
        {"the file system's own error", home.string(), std::nullopt,
         std::make_exception_ptr(fs::filesystem_error("create the providers folder", home / "Providers",
                                                      std::make_error_code(std::errc::permission_denied))),
         "open " + (home / "").string() + ";alert Orvello could not open your home / The home folder \u201c" +
             shownHome + "\u201d could not be opened. Check that it is a folder you can write to.;terminate;",
         "orvello: could not open the home folder " + shownHome + ": " + (home / "Providers").string() +
             ": Permission denied\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture has already set this variable, so each row replaces it. Without an explicit
        // folder the remembered one decides.
        env.set("ORVELLO_APP_DATA", c.explicitFolder);
        if (c.remembered) {
            ASSERT_FALSE(orvello::DefaultsStore::set("OrvelloSelectedHomeDirectory", *c.remembered));
        } else {
            // The key is cleared for rows that remember nothing, or the value from an earlier row
            // would still be found.
            ASSERT_FALSE(orvello::DefaultsStore::remove("OrvelloSelectedHomeDirectory"));
        }
        // Each row has its own platform, so its log starts empty and its error cannot reach
        // another row.
        FakePlatform failing;
        failing.openError = c.openError;
        std::ostringstream errors;
        auto failed = std::make_shared<AppShell>(failing, errors);
        EXPECT_FALSE(failed->launch());
        EXPECT_EQ(failing.log.text, c.expected);
        EXPECT_EQ(errors.str(), c.errors);
        // This shell still exists here, so the lock must have been given up by the failed launch
        // itself and not by its destructor.
        EXPECT_FALSE(failed->homeLock()) << "a failed start lets go of the home";
        EXPECT_TRUE(failed->shouldTerminate()) << "without a model the quit never asks";
        // No model was kept, so quitting must not add a "model.stop" to the log.
        failed->willTerminate();
        EXPECT_EQ(failing.log.text, c.expected) << "and stops nothing";
        // A failed launch leaves the remembered folder as it was: not cleared when its store is
        // gone, and not set to an explicit folder that could not be opened.
        EXPECT_EQ(orvello::DefaultsStore::text("OrvelloSelectedHomeDirectory"), c.remembered);
    }
}

TEST_F(AppShellTest, TheHomeStaysLockedForTheShellsLifeAndASecondCopyTouchesNothing) {
    ASSERT_TRUE(shell->launch());
    // The lock also holds against a second attempt within the same process, which is what lets
    // this test play both copies.
    EXPECT_THROW(orvello::HomeLock another(home), orvello::HomeError) << "the running shell holds the home";

    FakePlatform second;
    std::ostringstream errors;
    auto copy = std::make_shared<AppShell>(second, errors);
    EXPECT_FALSE(copy->launch());
    // The log has no "open" entry, so the lock is taken before the model touches the home.
    EXPECT_EQ(second.log.text, std::string("alert Orvello could not open your home / ") +
                                   orvello::HomeLock::kAlreadyOpen + ";terminate;")
        << "the second copy never opens the model";
    EXPECT_EQ(errors.str(), "orvello: could not open the home folder " + home.string() + ": " +
                                orvello::HomeLock::kAlreadyOpen + "\n");

    // The refused copy is still alive at this point, so a new lock can succeed only if that copy
    // holds none.
    shell.reset();
    EXPECT_NO_THROW(orvello::HomeLock after(home)) << "the lock ends with the shell";
}

TEST_F(AppShellTest, PushesReachEveryReceivingPageAndVisibilityFollowsEachWindow) {
    ASSERT_TRUE(shell->launch());
    shell->openRoomView();
    shell->openCameraWindow();
    shell->openCameraWindow();
    // The windows are now, in order, the room view, two camera windows and the floor-plan editor;
    // the main window is not in this list. The indexes below rely on that.
    shell->openRooms(std::nullopt);  // the floor-plan editor receives neither
    platform.windows[0]->close();    // the room view: still pushed, told hidden
    // A window in the Dock or taskbar counts as hidden, just like the closed room view, while its
    // page still gets pushes.
    platform.windows[1]->miniaturized = true;
    platform.log.text.clear();
    // The change produces the pushes and the next call the visibility reports, so one log shows
    // both sets of receivers.
    platform.model->onChange();
    shell->windowStateChanged();
    EXPECT_EQ(
        platform.log.text,
        "panel.push;main.push;room1.push;cam2.push;cam3.push;main.visible;room1.hidden;cam2.hidden;cam3.visible;");

    platform.log.text.clear();
    // Hiding the application overrides the state of each window: cam3 was visible a moment ago and
    // is now reported hidden.
    platform.hidden = true;
    shell->updateVisibility();
    EXPECT_EQ(platform.log.text, "main.hidden;room1.hidden;cam2.hidden;cam3.hidden;");
}

TEST_F(AppShellTest, WindowsAreReusedReplacedOrCappedByKind) {
    ASSERT_TRUE(shell->launch());
    platform.log.text.clear();
    // The first call builds the editor from its seed. The second only closes the panel, activates
    // the application and brings the same window forward, so the number 2 never appears in the
    // log.
    shell->openRooms(Json{{"rooms", 1}});
    shell->openRooms(Json{{"rooms", 2}});
    EXPECT_EQ(platform.log.text,
              "closePanel;host rooms1 seed {\"rooms\":1};window Orvello \u2014 Floor plan 1320x840 min 1000x680;"
              "activate;roomsWindow1.front;closePanel;activate;roomsWindow1.front;")
        << "one editor for the run; a later seed is not applied";

    platform.log.text.clear();
    // The second call closes the old room view before it builds a new page, which therefore gets
    // the next number.
    shell->openRoomView();
    shell->openRoomView();
    EXPECT_EQ(platform.log.text,
              "closePanel;host room2;window Orvello \u2014 Room view 1100x760 min 800x580;activate;roomWindow2.front;"
              "closePanel;roomWindow2.close;room2.hidden;host room3;window Orvello \u2014 Room view 1100x760 min "
              "800x580;activate;roomWindow3.front;");

    platform.log.text.clear();
    // Four camera windows are allowed. The fifth call opens none and brings the newest forward
    // instead, which is why its front entry appears twice at the end.
    for (int i = 0; i < 5; ++i) shell->openCameraWindow();
    EXPECT_EQ(shell->cameraWindowCount(), 4u);
    // Only the beginning up to the first window's own entry is compared, which is enough to show
    // that nothing comes before the new page.
    EXPECT_EQ(platform.log.text.substr(0, platform.log.text.find("camWindow4")),
              "host cam4;window Orvello \u2014 Cameras 1180x760 min 940x640;")
        << "cameras neither close the panel nor activate";
    EXPECT_TRUE(platform.log.text.ends_with("camWindow7.front;camWindow7.front;")) << "the fifth fronts the latest";
    // Closed windows stay in the fake's list: the editor is 0, the two room views are 1 and 2, so
    // the first camera window is 3.
    platform.windows[3]->close();  // the first camera window
    EXPECT_EQ(shell->cameraWindowCount(), 3u);
    // Closing a window frees its place, so this call opens a new one instead of bringing an old
    // one forward.
    shell->openCameraWindow();
    EXPECT_EQ(shell->cameraWindowCount(), 4u);

    platform.log.text.clear();
    // Three recordings may play at once. The fourth pauses and closes the oldest, clip9, before
    // its own window opens, so the count stays at 3.
    for (int i = 1; i <= 4; ++i)
        shell->playRecording({"https://clip/" + std::to_string(i) + ".mp4"}, "Clip " + std::to_string(i));
    EXPECT_EQ(shell->playbackWindowCount(), 3u);
    EXPECT_TRUE(platform.log.text.ends_with(
        "clip9.pause;clip9Window.close;playback Clip 4 https://clip/4.mp4 960x560 min 480x300;clip12Window.front;"
        "clip12.play;"))
        << platform.log.text;
    platform.log.text.clear();
    // When the user closes the window, the pause follows the closing; when the shell makes room,
    // the pause comes first.
    platform.windows.back()->close();
    EXPECT_EQ(platform.log.text, "clip12Window.close;clip12.pause;");
    EXPECT_EQ(shell->playbackWindowCount(), 2u);
    // The main window's page is only told that it is hidden; it is not taken down.
    platform.mainWindow->close();
    EXPECT_TRUE(platform.log.text.ends_with("mainWindow.close;main.hidden;")) << "the main window only hides";
}

TEST_F(AppShellTest, DiscoveryReplacesItsWindowAndARefusalChangesNothing) {
    ASSERT_TRUE(shell->launch());
    platform.log.text.clear();
    shell->openDiscovery({"a", "b"});
    EXPECT_EQ(platform.log.text,
              "page discovery1 a b;window Orvello \u2014 Discovery 1240x850 min 800x600;discoveryWindow1.front;")
        << "neither the quick panel nor the application is touched";

    platform.log.text.clear();
    // An empty list is refused after the new page has been created but before the open window is
    // touched, so the old page logs no stop.
    EXPECT_THROW(shell->openDiscovery({}), orvello::HomeError);
    EXPECT_EQ(platform.log.text, "page discovery2;") << "the open window keeps its broadcasts";

    platform.log.text.clear();
    // The number 3 shows that the refused page used up 2. The new page is made first and the old
    // window closed afterwards, the reverse of the room view.
    shell->openDiscovery({"c"});
    EXPECT_EQ(platform.log.text,
              "page discovery3 c;discoveryWindow1.close;discovery1.stop;window Orvello \u2014 Discovery 1240x850 min "
              "800x600;discoveryWindow3.front;")
        << "the previous page stops as its window closes";

    platform.log.text.clear();
    // The last window in the list is the Discovery window that was just opened. Closing it by hand
    // also stops its page.
    platform.windows.back()->close();
    platform.model->onChange();
    shell->windowStateChanged();
    EXPECT_EQ(platform.log.text, "discoveryWindow3.close;discovery3.stop;panel.push;main.push;main.visible;")
        << "the Discovery page receives neither pushes nor visibility";
}

TEST_F(AppShellTest, ADeviceFromAPageShowsItsSectionFirstThenTheMainPageSelectsOrEditsIt) {
    ASSERT_TRUE(shell->launch());
    platform.log.text.clear();
    // The section has to be shown before the selection, since the device is picked within it.
    // Editing goes through the overview instead of the device list.
    shell->showDevice("lamp-1");
    EXPECT_EQ(platform.log.text,
              "closePanel;activate;mainWindow.front;main.visible;main.navigate devices;main.select lamp-1;");
    platform.log.text.clear();
    shell->editDevice("lamp-2");
    EXPECT_EQ(platform.log.text,
              "closePanel;activate;mainWindow.front;main.visible;main.navigate overview;main.edit lamp-2;");
}

TEST_F(AppShellTest, QuitAsksOnlyWhileACameraRecordsAndKeepRecordingCancels) {
    ASSERT_TRUE(shell->launch());
    // The brackets list the buttons in order, so answer 0 is Keep Recording and answer 1 is Quit
    // and Stop.
    const std::string alert =
        "alert A camera is recording / Keep Orvello open until the recording finishes, or quit and interrupt the "
        "capture. [Keep Recording] [Quit and Stop];";
    struct Case {
        const char* name;
        std::vector<Json> recordings;
        // This count comes from the runtime and is enough to ask, even when every listed recording
        // is already saved, as the last row shows.
        std::int64_t active;
        int answer;
        bool quits, asks;
    };
    // Capturing, stopping and uploading count as recording; pending, saved and failed do not. Only
    // answer 0 keeps the application open, so an alert closed with -1 lets it quit.
    const Case cases[] = {
        {"nothing recorded", {}, 0, 0, true, false},
        {"finished statuses only",
         {{{"status", "pending"}}, {{"status", "saved"}}, {{"status", "failed"}}},
         0,
         0,
         true,
         false},
        {"odd entries count as idle", {Json("capturing"), {{"status", 1}}, Json::object()}, 0, 0, true, false},
        {"uploading, keep recording", {{{"status", "saved"}}, {{"status", "uploading"}}}, 0, 0, false, true},
        {"capturing, quit and stop", {{{"status", "capturing"}}}, 0, 1, true, true},
        {"stopping, alert dismissed otherwise", {{{"status", "stopping"}}}, 0, -1, true, true},
        {"active count from the runtime", {{{"status", "saved"}}}, 2, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one shell and model, so list, count and answer are set again each time.
        platform.model->recordings = c.recordings;
        platform.model->active = c.active;
        platform.answer = c.answer;
        platform.log.text.clear();
        EXPECT_EQ(shell->shouldTerminate(), c.quits);
        // There is no "model.stop" even when the answer is to quit, because stopping belongs to
        // willTerminate().
        EXPECT_EQ(platform.log.text, c.asks ? alert : "") << "asking stops nothing";
    }
    // The application lives on without windows, which reopen() relies on to bring the main window
    // back.
    EXPECT_FALSE(AppShell::shouldTerminateAfterLastWindowClosed());
}

}  // namespace
