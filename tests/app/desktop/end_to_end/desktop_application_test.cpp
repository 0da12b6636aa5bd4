// The built application as a user runs it: on its own headless display with a
// private session bus and keyring (tests/support/with-keyring.sh and
// with-display.sh), from a temporary installation whose resources hold small
// fixture pages, on a temporary home.
//
// The fixture page tells the test what it saw by saving home preferences
// through its bridge, which the test reads from home.sqlite: "wallpaper"
// "ready" once its "ready" request was answered with the state, "density"
// "compact" once a push carried that change back, "cameraLayout" "focus" when
// its window was shown again after that.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/runtime/json.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

// Xlib's macros ("None", "Bool", ...) would rename GoogleTest's own names: it
// comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The script loads last in the body, so the page exists when it runs. The yellow block (0xffd400)
// is the colour the first test looks for in the window's pixels; the blue background gives a
// second one.
const char* kPage = R"HTML(<!doctype html>
<html><body style="margin:0;background:#1d6fd8;color:#fff;font:40px sans-serif">
<h1>Orvello fixture</h1><div style="background:#ffd400;width:400px;height:300px"></div>
<script src="page.js"></script></body></html>)HTML";

// Each save waits for the step before it: the "ready" reply saves the wallpaper, a push carrying
// that saves the density, and a later navigate saves the camera layout. `pushed` is set before
// posting, so further pushes with the same wallpaper save nothing more, and a navigate that comes
// before the push leaves no mark.
const char* kScript = R"JS(
const post = (method, params) =>
  window.webkit.messageHandlers.orvello.postMessage({ v: 1, method, params });
const wallpaper = (d) => d && d.home && d.home.preferences && d.home.preferences.wallpaper;
let pushed = false;
window.orvello = {
  update: (d) => {
    if (!pushed && wallpaper(d) === 'ready') {
      pushed = true;
      post('preferences.save', { density: 'compact' });
    }
  },
  visibility: () => {},
  navigate: () => { if (pushed) post('preferences.save', { cameraLayout: 'focus' }); },
  selectDevice: () => {},
  editDevice: () => {},
};
post('ready', {}).then((state) => {
  if (state && state.home && state.platform) post('preferences.save', { wallpaper: 'ready' });
});
)JS";

void write(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed when this statement ends and
    // can be read as soon as the function returns.
    std::ofstream(path, std::ios::binary) << data;
}

// Polls `done` in real time, at most a minute.
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The limit is checked only after a poll that failed, so `done` runs at least once. A slow
        // `done` can stretch the wait past the limit, and it still counts if it then returns true.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// A top-level window by its title, and what it shows.
class Screen {
public:
    // A null name opens the display that DISPLAY names; the result is null on failure, so callers
    // test the object before using it. Xlib keeps one error handler for the whole process, and its
    // default one would end the test program.
    Screen() : display_(XOpenDisplay(nullptr)) {
        // A window the application drops while it is looked at is no error
        // of the test: the lookup answers nothing for it.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~Screen() {
        if (display_) XCloseDisplay(display_);
    }
    // The object owns its connection; a copy would close the same one a second time.
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    explicit operator bool() const { return display_ != nullptr; }

    // The viewable window titled `title`, or 0.
    Window find(const std::string& title) { return find(DefaultRootWindow(display_), title); }

    // A viewable top-level window of the process `pid` (its _NET_WM_PID), or 0.
    Window ofProcess(pid_t pid) {
        // Only direct children of the root window are looked at, unlike find(), which walks the
        // whole tree.
        Atom property = XInternAtom(display_, "_NET_WM_PID", False);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return 0;
        Window result = 0;
        for (unsigned i = 0; i < count && !result; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            XWindowAttributes attributes;
            // A window without the property still answers Success, with no items, hence the check
            // for exactly one. Xlib returns 32-bit properties as an array of longs, so the value
            // is read as an unsigned long even where that is 8 bytes wide.
            if (XGetWindowProperty(display_, children[i], property, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success &&
                data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid &&
                XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable)
                result = children[i];
            // Xlib may return data for a window that did not match, so it is freed on every pass,
            // not just for the result.
            if (data) XFree(data);
        }
        if (children) XFree(children);
        return result;
    }

    // The window's title ("" when it has none).
    std::string title(Window window) {
        char* name = nullptr;
        if (!XFetchName(display_, window, &name) || !name) return "";
        std::string text = name;
        XFree(name);
        return text;
    }

    // Asks the window to close, as a window manager's close button does.
    void close(Window window) {
        // This is a request which the application handles in its own code, so it can end in its
        // normal way with its own exit status. Destroying the window from here would skip that.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        // Xlib buffers requests, and the caller next polls the process without using the display.
        // Without the flush the message could stay in the buffer until the wait runs out.
        XFlush(display_);
    }

    // The distinct colours of the window's pixels on the screen (sampled),
    // and whether one of them is `rgb`.
    std::set<unsigned long> colours(Window window, unsigned long rgb, bool& found) {
        std::set<unsigned long> seen;
        found = false;
        Window root = DefaultRootWindow(display_);
        XWindowAttributes attributes, screen;
        Window child = 0;
        int left = 0, top = 0;
        // The window's corner is translated to root coordinates because the pixels are read from
        // the root window below. A window that has gone makes one of these calls fail, which gives
        // an empty set and `found` false.
        if (!XGetWindowAttributes(display_, window, &attributes) || !XGetWindowAttributes(display_, root, &screen) ||
            !XTranslateCoordinates(display_, window, root, 0, 0, &left, &top, &child))
            return seen;
        // Only the part on the screen can be read.
        int right = std::min(left + attributes.width, screen.width),
            bottom = std::min(top + attributes.height, screen.height);
        // The right and bottom edges were worked out from the unclamped corner, so the order
        // matters. A window 800 wide at left -10 ends at 790; clamping first would give 800 and
        // read 10 columns beyond it.
        left = std::max(left, 0);
        top = std::max(top, 0);
        if (right <= left || bottom <= top) return seen;
        // An area reaching outside the screen would make this request fail, hence the clamping
        // above. Reading the root gives what is visible there, including any other window lying on
        // top.
        XImage* image = XGetImage(display_, root, left, top, static_cast<unsigned>(right - left),
                                  static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
        if (!image) return seen;
        // Every fourth pixel in both directions is enough for large areas: the page's 400 by 300
        // block still gives about 100 by 75 samples.
        for (int y = 0; y < bottom - top; y += 4) {
            for (int x = 0; x < right - left; x += 4) {
                // The mask drops whatever is above the low 24 bits, so 0xffffd400 compares equal
                // to 0xffd400.
                unsigned long pixel = XGetPixel(image, x, y) & 0xffffff;
                seen.insert(pixel);
                if (pixel == rgb) found = true;
            }
        }
        XDestroyImage(image);
        return seen;
    }

private:
    // Searches depth first and stops at the first exact title on a viewable window. A window that
    // vanishes during the walk fails its query and counts as having no children.
    Window find(Window parent, const std::string& title) {
        Window root = 0, parentOut = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, parent, &root, &parentOut, &children, &count)) return 0;
        Window result = 0;
        for (unsigned i = 0; i < count && !result; ++i) {
            char* name = nullptr;
            XWindowAttributes attributes;
            if (XFetchName(display_, children[i], &name) && name) {
                bool matches = title == name;
                XFree(name);
                if (matches && XGetWindowAttributes(display_, children[i], &attributes) &&
                    attributes.map_state == IsViewable)
                    result = children[i];
            }
            // Descending also finds a window that sits inside another one, such as a window
            // manager's frame.
            if (!result) result = find(children[i], title);
        }
        if (children) XFree(children);
        return result;
    }

    // Null when the display could not be opened; closed by the destructor otherwise.
    Display* display_;
};

class DesktopApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip during set-up returns at once and keeps the test body from running, so the tests
        // can rely on the installation made below.
        if (const char* reason = std::getenv("ORVELLO_NO_DISPLAY")) GTEST_SKIP() << "no headless display: " << reason;
        if (!std::getenv("ORVELLO_TEST_KEYRING")) GTEST_SKIP() << "no private session bus";
        // An installation of the built application: its resources are
        // "share/orvello" beside its "bin" folder.
        fs::create_directories(root / "app" / "bin");
        fs::copy_file(ORVELLO_APP, app, fs::copy_options::overwrite_existing);
        write(root / "app" / "share" / "orvello" / "Web" / "index.html", kPage);
        write(root / "app" / "share" / "orvello" / "Web" / "page.js", kScript);
    }

    // A home preference as stored now ("" when unreadable).
    std::string storedPreference(const std::string& key) {
        if (!fs::exists(home / "home.sqlite")) return "";
        auto result = testsupport::runProcess({"/usr/bin/sqlite3", "-readonly", (home / "home.sqlite").string(),
                                               "SELECT body FROM records WHERE id = 'home';"});
        // A failed or empty query reads as "", the same as a missing preference, so a poll that
        // comes too early is simply tried again.
        if (result.exitCode != 0 || result.out.empty()) return "";
        auto body = brindle::json::parse(result.out);
        if (!body) return "";
        auto* preferences = brindle::json::object(*body, "preferences");
        if (!preferences) return "";
        return brindle::json::text(*preferences, key).value_or("");
    }

    // `value` must not be empty: an unreadable or missing preference also reads as "", so such a
    // wait would succeed at once.
    bool waitForPreference(const std::string& key, const std::string& value) {
        return waitUntil([&] { return storedPreference(key) == value; });
    }

    testsupport::EnvChanges environment() const {
        return {{"ORVELLO_APP_DATA", home.string()}, {"ORVELLO_REMEMBER_HOME", std::nullopt}};
    }

    // Reads the file afresh at each call, so a failure message shows what had been written by
    // then.
    std::string errors() const {
        std::ifstream in(errorFile);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Declared first because the paths below are built from it, and members are initialised in the
    // order of their declaration.
    testsupport::TempDir root;
    fs::path app = root / "app" / "bin" / "orvello";
    fs::path home = root / "home";
    fs::path errorFile = root / "errors.txt";
};

TEST_F(DesktopApplicationTest, RunsAsOneCopyShowsItsPagesAndStopsCleanlyOnSigterm) {
    testsupport::BackgroundProcess first({app.string()}, environment(), errorFile);

    Screen screen;
    ASSERT_TRUE(screen) << "the headless display cannot be opened";
    Window main = 0;
    ASSERT_TRUE(waitUntil([&] { return (main = screen.find("Orvello")) != 0; }))
        << "no window titled Orvello was shown; the application wrote: " << errors();

    ASSERT_TRUE(waitForPreference("wallpaper", "ready")) << "the page's ready request was not answered: " << errors();
    ASSERT_TRUE(waitForPreference("density", "compact"))
        << "the model change was not pushed into the page: " << errors();

    bool yellow = false;
    // The page may be painted later than its script answers, so this polls too. Yellow shows the
    // block was drawn; a second colour rules out a window filled with just one.
    ASSERT_TRUE(waitUntil([&] {
        auto colours = screen.colours(main, 0xffd400, yellow);
        return colours.size() >= 2 && yellow;
    })) << "the main window shows nothing of its page";

    // Status 0 means this copy handed over to the running one and ended. The page saves
    // "cameraLayout" only after the push, which is why "density" was awaited first.
    auto second = testsupport::runProcess({app.string()}, environment());
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(waitForPreference("cameraLayout", "focus")) << "the running copy did not come forward";

    auto callback = testsupport::runProcess({app.string(), "orvello-auth://desktop/callback?code=1"}, environment());
    EXPECT_EQ(callback.exitCode, 0) << callback.err;
    EXPECT_TRUE(first.running()) << "a handed-over sign-in address changes nothing else";

    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    // The end is awaited before stop() is called, so it is owed to the signal and stop() then
    // gives the status the application chose.
    EXPECT_TRUE(waitUntil([&] { return !first.running(); })) << "SIGTERM did not end the application";
    EXPECT_EQ(first.stop(), 0) << errors();
    // Run once the application has ended, so nothing is writing to the store. SQLite answers a
    // single "ok" row when it finds no damage.
    auto check = testsupport::runProcess(
        {"/usr/bin/sqlite3", "-readonly", (home / "home.sqlite").string(), "PRAGMA integrity_check;"});
    EXPECT_EQ(check.out, "ok\n");
    EXPECT_EQ(storedPreference("cameraLayout"), "focus");
}

// A record store whose records table's root page is overwritten.
std::string damagedStore(const fs::path& store) {
    fs::create_directories(store.parent_path());
    // The shell prints three answers, for example "wal", 2 and 4096, which are read back in that
    // order. When it exits, SQLite moves the log into the main file, so no intact copy of the page
    // is left in the log to hide the damage.
    auto made = testsupport::runProcess(
        {"/usr/bin/sqlite3", store.string(),
         "PRAGMA journal_mode=WAL; CREATE TABLE records (id TEXT PRIMARY KEY, body BLOB NOT NULL);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)"
         "  INSERT INTO records SELECT 'record.' || i, randomblob(600) FROM n;"
         "SELECT rootpage FROM sqlite_schema WHERE name = 'records'; PRAGMA page_size;"});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    std::istringstream answers(made.out);
    std::string mode;
    std::size_t root = 0, pageSize = 0;
    answers >> mode >> root >> pageSize;
    // Page 1 holds the file header and the schema; it has to stay intact so that the file still
    // reads as a database and only the table is broken.
    EXPECT_GT(root, 1u) << made.out;
    // Opening for both reading and writing keeps the existing contents; opening for writing alone
    // would empty the file.
    std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
    // SQLite numbers pages from 1, so root page 2 with 4096-byte pages starts at byte 4096, and
    // exactly that one page is overwritten.
    file.seekp(static_cast<std::streamoff>((root - 1) * pageSize));
    file << std::string(pageSize, '\xa5');
    // Closing writes out the buffered bytes, so the copy read next, which the caller later
    // compares with the file, includes the damage.
    file.close();
    std::ifstream in(store, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(DesktopApplicationTest, AFailedStartShowsItsAlertSaysWhyOnStandardErrorAndEndsWithStatusOne) {
    Screen screen;
    ASSERT_TRUE(screen) << "the headless display cannot be opened";
    fs::path plain = root / "plain";
    write(plain, "not a folder");
    const std::string damaged = damagedStore(home / "home.sqlite");
    // `cause` is searched for as part of the error output. The first case stops before SQLite's
    // own wording, while the second includes the whole reason and its line end.
    struct Case {
        const char* name;
        fs::path folder;
        bool bySignal;  // else the alert is closed
        std::string cause;
    };
    const Case cases[] = {
        {"a damaged record store, ended by SIGTERM while the alert is open", home, true,
         "orvello: could not open the home folder " + home.string() + ": " + (home / "home.sqlite").string() + ": "},
        {"a file where the home folder should be, alert closed", plain, false,
         "orvello: could not open the home folder " + plain.string() + ": " + plain.string() + "/: Not a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases write to the same file; removing it keeps the first case's message from being
        // found in the second. Nothing to remove on the first pass is no error.
        fs::remove(errorFile);
        testsupport::BackgroundProcess copy(
            {app.string()}, {{"ORVELLO_APP_DATA", c.folder.string()}, {"ORVELLO_REMEMBER_HOME", std::nullopt}},
            errorFile);
        Window alert = 0;
        // The alert is found by its process, so its title need not be known and can be checked
        // separately against the main window's.
        ASSERT_TRUE(waitUntil([&] { return (alert = screen.ofProcess(copy.pid())) != 0; }))
            << "no alert was shown; the application wrote: " << errors();
        EXPECT_NE(screen.title(alert), "Orvello") << "the main window opened";
        EXPECT_TRUE(copy.running()) << "the alert waits for the user";
        if (c.bySignal) {
            ASSERT_EQ(::kill(copy.pid(), SIGTERM), 0);
        } else {
            screen.close(alert);
        }
        EXPECT_TRUE(waitUntil([&] { return !copy.running(); })) << "the failed start did not end";
        // Both ways of ending the alert must give status 1, so whoever started the application can
        // tell a failed start from a normal end.
        EXPECT_EQ(copy.stop(), 1) << errors();
        EXPECT_NE(errors().find(c.cause), std::string::npos) << errors();
    }
    std::ifstream in(home / "home.sqlite", std::ios::binary);
    // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == damaged) << "the damaged store was written to";
}

TEST_F(DesktopApplicationTest, WithoutASessionBusASecondCopyOnTheSameHomeStopsAndTheFirstRunsOn) {
    // Neither copy can reach the other over the bus.
    testsupport::EnvChanges noBus = environment();
    // Nothing creates this socket, so connecting to it fails. Only this local copy of the
    // environment changes; both copies still share the same home.
    noBus["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (root / "no-bus").string();
    testsupport::BackgroundProcess first({app.string()}, noBus, errorFile);
    Screen screen;
    ASSERT_TRUE(screen) << "the headless display cannot be opened";
    ASSERT_TRUE(waitUntil([&] { return screen.find("Orvello") != 0; }))
        << "the first copy showed no window; it wrote: " << errors();
    // The second copy starts only after this, when the first has its home open and has already
    // saved to it.
    ASSERT_TRUE(waitForPreference("wallpaper", "ready")) << "the first copy's page was not answered: " << errors();

    // A file of its own keeps the second copy's message apart from the first's, which errors()
    // reads.
    fs::path secondErrors = root / "second-errors.txt";
    testsupport::BackgroundProcess second({app.string()}, noBus, secondErrors);
    Window alert = 0;
    auto secondWrote = [&] {
        std::ifstream in(secondErrors);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Both copies have windows on this display, so the alert is looked up by the second copy's
    // process.
    ASSERT_TRUE(waitUntil([&] { return (alert = screen.ofProcess(second.pid())) != 0; }))
        << "the second copy showed no alert; it wrote: " << secondWrote();
    EXPECT_NE(screen.title(alert), "Orvello") << "the second copy opened a main window";
    ASSERT_EQ(::kill(second.pid(), SIGTERM), 0);
    EXPECT_TRUE(waitUntil([&] { return !second.running(); })) << "the second copy did not end";
    EXPECT_EQ(second.stop(), 1) << secondWrote();
    EXPECT_NE(secondWrote().find("orvello: could not open the home folder " + home.string() +
                                 ": Orvello is already open for this home."),
              std::string::npos)
        << secondWrote();

    // Checked before stop(), so that an early end of the first copy is noticed here. Its status 0
    // and the intact store then show that the refused second start did it no harm.
    EXPECT_TRUE(first.running()) << "the first copy ended with the second";
    EXPECT_EQ(first.stop(), 0) << errors();
    auto check = testsupport::runProcess(
        {"/usr/bin/sqlite3", "-readonly", (home / "home.sqlite").string(), "PRAGMA integrity_check;"});
    EXPECT_EQ(check.out, "ok\n");
}

}  // namespace
