#include "app/shell/app_shell.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/storage/defaults_store.h"
#include "app/storage/home_error.h"
#include "app/storage/home_lock.h"
#include "core/runtime/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_support.h"

using brindle::Json;
using orvello::AppShell;
using orvello::ShellHost;
using orvello::ShellModel;
using orvello::ShellWindow;
using orvello::WindowSpec;
namespace fs = std::filesystem;

namespace {

// Every fake writes what happens to it into one shared log.
struct Log {
    std::string text;
    void add(const std::string& entry) { text += entry + ";"; }
};

class FakeHost : public ShellHost {
public:
    FakeHost(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
    void push() override { log_.add(name_ + ".push"); }
    void setVisible(bool visible) override { log_.add(name_ + (visible ? ".visible" : ".hidden")); }
    void navigate(const std::string& section) override { log_.add(name_ + ".navigate " + section); }

private:
    Log& log_;
    std::string name_;
};

// Closing reaches the shell as the window delegate's notification would.
class FakeWindow : public ShellWindow {
public:
    FakeWindow(Log& log, std::string name, std::weak_ptr<AppShell> shell = {})
        : log_(log), name_(std::move(name)), shell_(std::move(shell)) {}
    bool isVisible() const override { return visible; }
    bool isMiniaturized() const override { return miniaturized; }
    void front() override {
        visible = true;
        log_.add(name_ + ".front");
    }
    void close() override {
        visible = false;
        log_.add(name_ + ".close");
        if (auto shell = shell_.lock()) shell->windowWillClose(*this);
    }
    bool visible = true, miniaturized = false;

private:
    Log& log_;
    std::string name_;
    std::weak_ptr<AppShell> shell_;
};

class FakePlayer : public orvello::ShellPlayer {
public:
    FakePlayer(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
    void play() override { log_.add(name_ + ".play"); }
    void pause() override { log_.add(name_ + ".pause"); }

private:
    Log& log_;
    std::string name_;
};

class FakeDiscovery : public orvello::ShellDiscovery {
public:
    FakeDiscovery(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
    void stop() override { log_.add(name_ + ".stop"); }

private:
    Log& log_;
    std::string name_;
};

class FakeModel : public ShellModel {
public:
    explicit FakeModel(Log& log) : log_(log) {}
    void setOnChange(std::function<void()> callback) override { onChange = std::move(callback); }
    void start() override { log_.add("model.start"); }
    void stop() override { log_.add("model.stop"); }
    std::vector<Json> allRecordings() const override { return recordings; }
    std::int64_t activeRecordings() const override { return active; }

    std::function<void()> onChange;
    std::vector<Json> recordings;
    std::int64_t active = 0;

private:
    Log& log_;
};

class FakePlatform : public orvello::ShellPlatform {
public:
    std::shared_ptr<ShellModel> openModel(const std::string& folder) override {
        log.add("open " + folder);
        if (openError) std::rethrow_exception(openError);
        model = std::make_shared<FakeModel>(log);
        return model;
    }
    std::shared_ptr<ShellHost> createMainHost() override {
        log.add("mainHost");
        return std::make_shared<FakeHost>(log, "main");
    }
    std::shared_ptr<ShellWindow> createMainWindow(const WindowSpec& spec, ShellHost&) override {
        log.add("window " + spec.title + " " + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                " min " + std::to_string(spec.minimumWidth) + "x" + std::to_string(spec.minimumHeight));
        mainWindow = std::make_shared<FakeWindow>(log, "mainWindow", shell);
        return mainWindow;
    }
    std::shared_ptr<ShellHost> createHost(orvello::WindowKind kind, const std::optional<Json>& seed) override {
        std::string name = kindName(kind) + std::to_string(++created);
        log.add("host " + name + (seed ? " seed " + seed->dump() : ""));
        return std::make_shared<FakeHost>(log, name);
    }
    std::shared_ptr<ShellWindow> createWindow(orvello::WindowKind kind, const WindowSpec& spec, ShellHost&) override {
        log.add("window " + spec.title + " " + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                " min " + std::to_string(spec.minimumWidth) + "x" + std::to_string(spec.minimumHeight));
        auto window = std::make_shared<FakeWindow>(log, kindName(kind) + "Window" + std::to_string(created), shell);
        windows.push_back(window);
        return window;
    }
    std::pair<std::shared_ptr<ShellWindow>, std::shared_ptr<orvello::ShellPlayer>> createPlayback(
        const WindowSpec& spec, const std::string& url) override {
        std::string name = "clip" + std::to_string(++created);
        log.add("playback " + spec.title + " " + url + " " + std::to_string(spec.width) + "x" +
                std::to_string(spec.height) + " min " + std::to_string(spec.minimumWidth) + "x" +
                std::to_string(spec.minimumHeight));
        auto window = std::make_shared<FakeWindow>(log, name + "Window", shell);
        windows.push_back(window);
        return {window, std::make_shared<FakePlayer>(log, name)};
    }
    std::shared_ptr<orvello::ShellDiscovery> createDiscovery(const std::vector<std::string>& ids) override {
        std::string name = "discovery" + std::to_string(++created);
        std::string entry = "page " + name;
        for (const auto& id : ids) entry += " " + id;
        log.add(entry);
        if (ids.empty()) throw orvello::HomeError("Select public broadcasts.");
        return std::make_shared<FakeDiscovery>(log, name);
    }
    std::shared_ptr<ShellWindow> createDiscoveryWindow(const WindowSpec& spec, orvello::ShellDiscovery&) override {
        log.add("window " + spec.title + " " + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                " min " + std::to_string(spec.minimumWidth) + "x" + std::to_string(spec.minimumHeight));
        auto window = std::make_shared<FakeWindow>(log, "discoveryWindow" + std::to_string(created), shell);
        windows.push_back(window);
        return window;
    }
    void closeQuickPanel() override { log.add("closePanel"); }
    void activate() override { log.add("activate"); }
    static std::string kindName(orvello::WindowKind kind) {
        switch (kind) {
            case orvello::WindowKind::floorPlan: return "rooms";
            case orvello::WindowKind::roomView: return "room";
            case orvello::WindowKind::camera: return "cam";
            case orvello::WindowKind::playback: return "clip";
        }
        return "?";
    }
    std::shared_ptr<ShellHost> installMenuBar() override {
        log.add("menuBar");
        return std::make_shared<FakeHost>(log, "panel");
    }
    void installAppMenu() override { log.add("appMenu"); }
    void installObservers(std::function<void()> visibility, std::function<void()> accessibility) override {
        log.add("observers");
        visibilityChanged = std::move(visibility);
        accessibilityChanged = std::move(accessibility);
    }
    bool applicationHidden() const override { return hidden; }
    int runAlert(const std::string& message, const std::string& information,
                 const std::vector<std::string>& buttons) override {
        std::string entry = "alert " + message + " / " + information;
        for (const auto& button : buttons) entry += " [" + button + "]";
        log.add(entry);
        return answer;
    }
    void terminate() override { log.add("terminate"); }

    Log log;
    std::exception_ptr openError;
    bool hidden = false;
    int answer = 0;
    std::shared_ptr<FakeModel> model;
    std::shared_ptr<FakeWindow> mainWindow;
    std::vector<std::shared_ptr<FakeWindow>> windows;
    std::weak_ptr<AppShell> shell;
    int created = 0;
    std::function<void()> visibilityChanged, accessibilityChanged;
};

class AppShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform.shell = shell;
        env.set("XDG_CONFIG_HOME", (dir / "config").string());
        env.set("ORVELLO_APP_DATA", home.string());
        env.set("ORVELLO_REMEMBER_HOME", "1");
    }

    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
    fs::path home = dir / "home";
    FakePlatform platform;
    std::shared_ptr<AppShell> shell = std::make_shared<AppShell>(platform);
};

TEST_F(AppShellTest, LaunchRunsItsStepsInOrderAndRemembersTheFolderOnceOpened) {
    fs::create_directories(home);
    ASSERT_FALSE(brindle::files::writeAtomic(home / "home.sqlite", "store"));
    ASSERT_TRUE(shell->launch());
    EXPECT_EQ(platform.log.text,
              "open " + (home / "").string() +
                  ";mainHost;window Orvello 1280x820 min 940x640;menuBar;appMenu;"
                  "panel.push;main.push;model.start;closePanel;activate;mainWindow.front;main.visible;"
                  "main.navigate overview;observers;");
    EXPECT_EQ(orvello::DefaultsStore::text("OrvelloSelectedHomeDirectory"), home.string());

    platform.log.text.clear();
    platform.model->onChange();
    platform.accessibilityChanged();
    EXPECT_EQ(platform.log.text, "panel.push;main.push;panel.push;main.push;");

    platform.log.text.clear();
    platform.hidden = true;
    platform.visibilityChanged();
    platform.hidden = false;
    platform.visibilityChanged();
    EXPECT_EQ(platform.log.text, "main.hidden;main.visible;");

    platform.log.text.clear();
    EXPECT_TRUE(shell->reopen());
    EXPECT_TRUE(shell->shouldTerminate());
    shell->willTerminate();
    EXPECT_EQ(platform.log.text,
              "closePanel;activate;mainWindow.front;main.visible;main.navigate overview;model.stop;");

    auto callback = platform.model->onChange;
    shell.reset();
    platform.log.text.clear();
    callback();
    EXPECT_EQ(platform.log.text, "") << "callbacks do nothing once the shell is gone";
}

TEST_F(AppShellTest, StartUpFailureShowsTheSentenceAndQuitsWithNothingCreated) {
    struct Case {
        const char* name;
        std::optional<std::string> explicitFolder;
        std::optional<std::string> remembered;
        std::exception_ptr openError;
        std::string expected;
        std::string errors;
    };
    const std::string unavailableSentence =
        "Your saved home folder is unavailable. Restore it before reopening Orvello.";
    const std::string shownHome = home.string();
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
        env.set("ORVELLO_APP_DATA", c.explicitFolder);
        if (c.remembered) {
            ASSERT_FALSE(orvello::DefaultsStore::set("OrvelloSelectedHomeDirectory", *c.remembered));
        } else {
            ASSERT_FALSE(orvello::DefaultsStore::remove("OrvelloSelectedHomeDirectory"));
        }
        FakePlatform failing;
        failing.openError = c.openError;
        std::ostringstream errors;
        auto failed = std::make_shared<AppShell>(failing, errors);
        EXPECT_FALSE(failed->launch());
        EXPECT_EQ(failing.log.text, c.expected);
        EXPECT_EQ(errors.str(), c.errors);
        EXPECT_FALSE(failed->homeLock()) << "a failed start lets go of the home";
        EXPECT_TRUE(failed->shouldTerminate()) << "without a model the quit never asks";
        failed->willTerminate();
        EXPECT_EQ(failing.log.text, c.expected) << "and stops nothing";
        EXPECT_EQ(orvello::DefaultsStore::text("OrvelloSelectedHomeDirectory"), c.remembered);
    }
}

TEST_F(AppShellTest, TheHomeStaysLockedForTheShellsLifeAndASecondCopyTouchesNothing) {
    ASSERT_TRUE(shell->launch());
    EXPECT_THROW(orvello::HomeLock another(home), orvello::HomeError) << "the running shell holds the home";

    FakePlatform second;
    std::ostringstream errors;
    auto copy = std::make_shared<AppShell>(second, errors);
    EXPECT_FALSE(copy->launch());
    EXPECT_EQ(second.log.text, std::string("alert Orvello could not open your home / ") +
                                   orvello::HomeLock::kAlreadyOpen + ";terminate;")
        << "the second copy never opens the model";
    EXPECT_EQ(errors.str(), "orvello: could not open the home folder " + home.string() + ": " +
                                orvello::HomeLock::kAlreadyOpen + "\n");

    shell.reset();
    EXPECT_NO_THROW(orvello::HomeLock after(home)) << "the lock ends with the shell";
}

TEST_F(AppShellTest, PushesReachEveryReceivingPageAndVisibilityFollowsEachWindow) {
    ASSERT_TRUE(shell->launch());
    shell->openRoomView();
    shell->openCameraWindow();
    shell->openCameraWindow();
    shell->openRooms(std::nullopt);  // the floor-plan editor receives neither
    platform.windows[0]->close();    // the room view: still pushed, told hidden
    platform.windows[1]->miniaturized = true;
    platform.log.text.clear();
    platform.model->onChange();
    shell->windowStateChanged();
    EXPECT_EQ(
        platform.log.text,
        "panel.push;main.push;room1.push;cam2.push;cam3.push;main.visible;room1.hidden;cam2.hidden;cam3.visible;");

    platform.log.text.clear();
    platform.hidden = true;
    shell->updateVisibility();
    EXPECT_EQ(platform.log.text, "main.hidden;room1.hidden;cam2.hidden;cam3.hidden;");
}

TEST_F(AppShellTest, WindowsAreReusedReplacedOrCappedByKind) {
    ASSERT_TRUE(shell->launch());
    platform.log.text.clear();
    shell->openRooms(Json{{"rooms", 1}});
    shell->openRooms(Json{{"rooms", 2}});
    EXPECT_EQ(platform.log.text,
              "closePanel;host rooms1 seed {\"rooms\":1};window Orvello \u2014 Floor plan 1320x840 min 1000x680;"
              "activate;roomsWindow1.front;closePanel;activate;roomsWindow1.front;")
        << "one editor for the run; a later seed is not applied";

    platform.log.text.clear();
    shell->openRoomView();
    shell->openRoomView();
    EXPECT_EQ(platform.log.text,
              "closePanel;host room2;window Orvello \u2014 Room view 1100x760 min 800x580;activate;roomWindow2.front;"
              "closePanel;roomWindow2.close;room2.hidden;host room3;window Orvello \u2014 Room view 1100x760 min "
              "800x580;activate;roomWindow3.front;");

    platform.log.text.clear();
    for (int i = 0; i < 5; ++i) shell->openCameraWindow();
    EXPECT_EQ(shell->cameraWindowCount(), 4u);
    EXPECT_EQ(platform.log.text.substr(0, platform.log.text.find("camWindow4")),
              "host cam4;window Orvello \u2014 Cameras 1180x760 min 940x640;")
        << "cameras neither close the panel nor activate";
    EXPECT_TRUE(platform.log.text.ends_with("camWindow7.front;camWindow7.front;")) << "the fifth fronts the latest";
    platform.windows[3]->close();  // the first camera window
    EXPECT_EQ(shell->cameraWindowCount(), 3u);
    shell->openCameraWindow();
    EXPECT_EQ(shell->cameraWindowCount(), 4u);

    platform.log.text.clear();
    for (int i = 1; i <= 4; ++i)
        shell->playRecording("file:///clips/" + std::to_string(i) + ".mp4", "Clip " + std::to_string(i));
    EXPECT_EQ(shell->playbackWindowCount(), 3u);
    EXPECT_TRUE(platform.log.text.ends_with(
        "clip9.pause;clip9Window.close;playback Clip 4 file:///clips/4.mp4 960x560 min 480x300;clip12Window.front;"
        "clip12.play;"))
        << platform.log.text;
    platform.log.text.clear();
    platform.windows.back()->close();
    EXPECT_EQ(platform.log.text, "clip12Window.close;clip12.pause;");
    EXPECT_EQ(shell->playbackWindowCount(), 2u);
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
    EXPECT_THROW(shell->openDiscovery({}), orvello::HomeError);
    EXPECT_EQ(platform.log.text, "page discovery2;") << "the open window keeps its broadcasts";

    platform.log.text.clear();
    shell->openDiscovery({"c"});
    EXPECT_EQ(platform.log.text,
              "page discovery3 c;discoveryWindow1.close;discovery1.stop;window Orvello \u2014 Discovery 1240x850 min "
              "800x600;discoveryWindow3.front;")
        << "the previous page stops as its window closes";

    platform.log.text.clear();
    platform.windows.back()->close();
    platform.model->onChange();
    shell->windowStateChanged();
    EXPECT_EQ(platform.log.text, "discoveryWindow3.close;discovery3.stop;panel.push;main.push;main.visible;")
        << "the Discovery page receives neither pushes nor visibility";
}

TEST_F(AppShellTest, QuitAsksOnlyWhileACameraRecordsAndKeepRecordingCancels) {
    ASSERT_TRUE(shell->launch());
    const std::string alert =
        "alert A camera is recording / Keep Orvello open until the recording finishes, or quit and interrupt the "
        "capture. [Keep Recording] [Quit and Stop];";
    struct Case {
        const char* name;
        std::vector<Json> recordings;
        std::int64_t active;
        int answer;
        bool quits, asks;
    };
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
        platform.model->recordings = c.recordings;
        platform.model->active = c.active;
        platform.answer = c.answer;
        platform.log.text.clear();
        EXPECT_EQ(shell->shouldTerminate(), c.quits);
        EXPECT_EQ(platform.log.text, c.asks ? alert : "") << "asking stops nothing";
    }
    EXPECT_FALSE(AppShell::shouldTerminateAfterLastWindowClosed());
}

}  // namespace
