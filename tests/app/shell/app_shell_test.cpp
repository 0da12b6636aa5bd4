#include "app/shell/app_shell.h"

#include <gtest/gtest.h>

#include "app/storage/defaults_store.h"
#include "app/storage/home_error.h"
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

private:
    Log& log_;
    std::string name_;
};

class FakeWindow : public ShellWindow {
public:
    bool isVisible() const override { return visible; }
    bool isMiniaturized() const override { return miniaturized; }
    bool visible = true, miniaturized = false;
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
        if (openFails) throw orvello::HomeError("The home database could not be opened.");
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
        mainWindow = std::make_shared<FakeWindow>();
        return mainWindow;
    }
    std::shared_ptr<ShellHost> installMenuBar() override {
        log.add("menuBar");
        return std::make_shared<FakeHost>(log, "panel");
    }
    void installAppMenu() override { log.add("appMenu"); }
    void show(const std::string& section) override { log.add("show " + section); }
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
    bool openFails = false, hidden = false;
    int answer = 0;
    std::shared_ptr<FakeModel> model;
    std::shared_ptr<FakeWindow> mainWindow;
    std::function<void()> visibilityChanged, accessibilityChanged;
};

class AppShellTest : public ::testing::Test {
protected:
    void SetUp() override {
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
    EXPECT_EQ(platform.log.text, "open " + (home / "").string() +
                                     ";mainHost;window Orvello 1280x820 min 940x640;menuBar;appMenu;"
                                     "panel.push;main.push;model.start;show overview;observers;");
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
    EXPECT_EQ(platform.log.text, "show overview;model.stop;");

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
        bool openFails;
        std::string expected;
    };
    const std::string unavailable =
        "alert Orvello could not open your home / Your saved home folder is unavailable. "
        "Restore it before reopening Orvello.;terminate;";
    const Case cases[] = {
        {"relative explicit folder", "relative-home", std::nullopt, false,
         "alert Orvello could not open your home / The saved home location is invalid. Your existing files were "
         "preserved.;terminate;"},
        {"remembered folder lost its store", std::nullopt, (dir / "gone").string(), false, unavailable},
        {"model fails to open", home.string(), std::nullopt, true,
         "open " + (home / "").string() +
             ";alert Orvello could not open your home / The home database could not be opened.;terminate;"},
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
        failing.openFails = c.openFails;
        auto failed = std::make_shared<AppShell>(failing);
        EXPECT_FALSE(failed->launch());
        EXPECT_EQ(failing.log.text, c.expected);
        EXPECT_TRUE(failed->shouldTerminate()) << "without a model the quit never asks";
        failed->willTerminate();
        EXPECT_EQ(failing.log.text, c.expected) << "and stops nothing";
        EXPECT_EQ(orvello::DefaultsStore::text("OrvelloSelectedHomeDirectory"), c.remembered);
    }
}

TEST_F(AppShellTest, PushesReachEveryReceivingPageAndVisibilityFollowsEachWindow) {
    ASSERT_TRUE(shell->launch());
    auto roomView = std::make_shared<FakeWindow>();
    auto camera1 = std::make_shared<FakeWindow>();
    auto camera2 = std::make_shared<FakeWindow>();
    shell->setRoomView(roomView, std::make_shared<FakeHost>(platform.log, "room"));
    shell->setCameraWindows({{camera1, std::make_shared<FakeHost>(platform.log, "cam1")},
                             {camera2, std::make_shared<FakeHost>(platform.log, "cam2")}});
    roomView->visible = false;  // closed: still pushed, told hidden
    camera1->miniaturized = true;
    platform.log.text.clear();
    platform.model->onChange();
    shell->updateVisibility();
    EXPECT_EQ(platform.log.text,
              "panel.push;main.push;room.push;cam1.push;cam2.push;main.visible;room.hidden;cam1.hidden;cam2.visible;");

    platform.log.text.clear();
    shell->setRoomView(nullptr, std::make_shared<FakeHost>(platform.log, "room"));
    platform.hidden = true;
    shell->updateVisibility();
    EXPECT_EQ(platform.log.text, "main.hidden;room.hidden;cam1.hidden;cam2.hidden;");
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
