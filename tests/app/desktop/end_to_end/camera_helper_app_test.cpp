// The built application with the built camera helper in its runtime folder,
// as the run command lays it out: on its own headless display with a private
// session bus and keyring, in a network namespace of its own (the helper's
// port 18788 is fixed), on a temporary home.
//
// The fixture page saves what the state says of the companions as the home
// preference "wallpaper" once the camera helper is "Ready", which the test
// reads from home.sqlite.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/runtime/files.h"
#include "core/runtime/json.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* kPage = R"HTML(<!doctype html>
<html><body><h1>Orvello fixture</h1><script src="page.js"></script></body></html>)HTML";

const char* kScript = R"JS(
const post = (method, params) =>
  window.webkit.messageHandlers.orvello.postMessage({ v: 1, method, params });
let saved = false;
const look = (d) => {
  const services = d && d.services;
  if (saved || !services || services.cameras !== 'Ready') return;
  saved = true;
  post('preferences.save', { wallpaper: 'cameras ' + services.cameras + ', alexa ' + services.alexa });
};
window.orvello = { update: look, visibility: () => {}, navigate: () => {}, selectDevice: () => {}, editDevice: () => {} };
post('ready', {}).then(look);
)JS";

void write(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 90s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// The processes whose working folder is `folder` (the helper works in its
// private folder).
std::vector<pid_t> workingIn(const fs::path& folder) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ignored;
        if (fs::read_symlink(entry.path() / "cwd", ignored) == folder) found.push_back(std::stoi(name));
    }
    return found;
}

TEST(CameraHelperInTheApplication, TheApplicationStartsTheBuiltHelperAndShowsItReady) {
    if (const char* reason = std::getenv("ORVELLO_NO_DISPLAY")) GTEST_SKIP() << "no headless display: " << reason;
    if (!std::getenv("ORVELLO_TEST_KEYRING")) GTEST_SKIP() << "no private session bus";
    ASSERT_EQ(::geteuid(), 0u) << "the application runs in a network namespace of its own, which needs root";
    testsupport::TempDir root;
    fs::path app = root / "app" / "bin" / "orvello", home = root / "home", errors = root / "errors.txt";
    fs::path runtime = root / "app" / "share" / "orvello" / "Runtime";
    fs::create_directories(app.parent_path());
    fs::copy_file(ORVELLO_APP, app);
    write(root / "app" / "share" / "orvello" / "Web" / "index.html", kPage);
    write(root / "app" / "share" / "orvello" / "Web" / "page.js", kScript);
    // The runtime folder as the build lays it out.
    fs::create_directories(runtime / "helper");
    for (const char* item : {"helper/orvello-helper", "ffmpeg", "ffprobe"})
        fs::create_symlink(fs::path(ORVELLO_RUNTIME_DIR) / item, runtime / item);

    testsupport::BackgroundProcess application(
        {"/usr/bin/unshare", "-n", "/bin/sh", "-c", "ip link set lo up && exec \"$0\"", app.string()},
        {{"ORVELLO_APP_DATA", home.string()}, {"ORVELLO_REMEMBER_HOME", std::nullopt}}, errors);

    auto stored = [&]() -> std::string {
        if (!fs::exists(home / "home.sqlite")) return "";
        auto result = testsupport::runProcess({"/usr/bin/sqlite3", "-readonly", (home / "home.sqlite").string(),
                                               "SELECT body FROM records WHERE id = 'home';"});
        auto body = brindle::json::parse(result.out).value_or(brindle::Json());
        const auto* preferences = brindle::json::object(body, "preferences");
        return preferences ? brindle::json::text(*preferences, "wallpaper").value_or("") : "";
    };
    EXPECT_TRUE(waitUntil([&] { return !stored().empty(); }))
        << "the page never saw the camera helper ready; the application wrote: "
        << brindle::files::readFile(errors).value_or("");
    EXPECT_EQ(stored(), "cameras Ready, alexa Runtime not packaged");
    fs::path privateFolder = home / "RuntimeData" / "cameras";
    EXPECT_EQ(workingIn(privateFolder).size(), 1u) << "one helper runs, in its private folder";

    // Quitting ends the helper too.
    EXPECT_EQ(application.stop(), 0) << brindle::files::readFile(errors).value_or("");
    EXPECT_TRUE(waitUntil([&] { return workingIn(privateFolder).empty(); }, 30s))
        << "the helper outlived the application";
}

}  // namespace
