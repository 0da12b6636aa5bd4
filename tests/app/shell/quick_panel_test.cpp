/*
 * Drives a real QuickPanel and a real NativeWebHost against fakes of the window, page, material
 * surface and frame store. The fake window and page append to one log, so a test can check the
 * order of steps across both sides. Fades do not run by themselves: the window keeps their
 * completions, and a test posts them to the io_context when it wants a fade to end. The panel is
 * therefore observed in three states, shown, closing and hidden, with the turns between them under
 * the test's control.
 */
#include "app/shell/quick_panel.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/storage/defaults_store.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_support.h"

namespace {

using brindle::Json;
using orvello::FadeCurve;
using orvello::LocalEvent;
using orvello::PanelPoint;
using orvello::PanelRect;
using orvello::QuickPanel;

// Supplies the documents the host asks for. Only homeDocument varies: tests that need preferences
// set it before make(), because the surface is already configured while the panel is created.
class PanelModel : public orvello::HostModel {
public:
    void restoreHome(const Json&) override {}
    Json snapshot() const override { return Json{{"devices", Json::array()}}; }
    Json home() const override { return homeDocument; }
    Json floorPlan() const override { return Json{{"rooms", Json::array()}}; }
    brindle::Task<Json> handle(std::string, Json) override { co_return Json::object(); }
    Json homeDocument = Json{{"preferences", Json::object()}};
};

// The page's side: what the host sent into it.
class FakeView : public orvello::PageView {
public:
    void setAppearance(orvello::Appearance) override {}
    void installReplyBridge(orvello::WeakNativeReplies) override {}
    void installRoomBridge(orvello::WeakRoomMessages) override {}
    void watchPage(orvello::WeakPageEvents) override {}
    void setBootScript(const std::string&) override {}
    void load(const std::string&) override {}
    bool loading() const override { return false; }
    void stopLoading() override {}
    void evaluate(const std::string& script) override {
        // Two forms of script count as a state push and share one log entry, so the tests do not
        // depend on which form the host picks. Scripts that match none of these patterns leave no
        // trace.
        if (script.find(".update(") != std::string::npos || script.find(".change?.(") != std::string::npos)
            log->push_back("push");
        if (script.find(".visibility(true)") != std::string::npos) log->push_back("page visible");
        if (script.find(".visibility(false)") != std::string::npos) log->push_back("page hidden");
    }
    // Together with loading() being false, this presents a page that has already finished loading,
    // so no test has to play through a load first.
    std::string committedUri() const override { return "orvello://app/menu/index.html"; }
    void showStopped(const std::string&, std::function<void()>) override {}
    void showPage() override {}
    std::shared_ptr<std::vector<std::string>> log;
};

class FakeSurface : public orvello::MaterialSurface {
public:
    void configure(const Json& preferences, bool supported) override {
        configured.emplace_back(preferences, supported);
    }
    std::vector<std::pair<Json, bool>> configured;
};

// One requested fade, kept with its completion so that a test can end it late, or after the panel
// has gone.
struct Fade {
    double target, seconds;
    FadeCurve curve;
    std::function<void()> done;
};

// Records what the panel asks of its window. Steps whose order matters go to the log; the frame,
// anchor and opacity are plain values that tests read afterwards. present() and orderOut() alone
// change whether it counts as visible.
class PanelWindow : public orvello::QuickPanelWindow {
public:
    bool visible() const override { return shown; }
    PanelRect frame() const override { return current; }
    std::optional<PanelRect> workArea(const std::optional<PanelPoint>& near) const override {
        asked.push_back(near);
        return area;
    }
    void setFrame(const PanelRect& frame) override { current = frame; }
    void setAnchorX(double x) override { anchorX = x; }
    void setOpacity(double value) override { opacity = value; }
    void fade(double target, double seconds, FadeCurve curve, std::function<void()> done) override {
        fades.push_back({target, seconds, curve, std::move(done)});
        // The cast drops the decimals, giving "fade 1" and "fade 0" for showing and hiding.
        // Duration and curve are left to the stored Fade.
        log->push_back("fade " + std::to_string(static_cast<int>(target)));
    }
    void startArrival() override { log->push_back("arrival"); }
    void stopArrival() override { log->push_back("stop arrival"); }
    void applyAppearance() override { log->push_back("appearance"); }
    void present() override {
        shown = true;
        log->push_back("present");
    }
    void orderOut() override {
        shown = false;
        log->push_back("order out");
    }
    void installMonitors() override { log->push_back("monitors"); }
    void removeMonitors() override { log->push_back("no monitors"); }
    bool reduceMotion() const override { return reduce; }

    std::shared_ptr<std::vector<std::string>> log;
    bool shown = false, reduce = false;
    PanelRect current{0, 0, 960, 680};
    // One work area answers for any point asked about. Resetting it stands for having no screen at
    // all.
    std::optional<PanelRect> area = PanelRect{0, 28, 1280, 772};
    // Mutable because workArea() is const and still has to record the point it was asked about.
    mutable std::vector<std::optional<PanelPoint>> asked;
    // -1 marks a value the panel has not set yet.
    double anchorX = -1, opacity = -1;
    std::vector<Fade> fades;
};

class MemoryFrames : public orvello::PanelFrameStore {
public:
    std::optional<PanelRect> load() const override { return stored; }
    void save(const PanelRect& frame) override { stored = frame; }
    std::optional<PanelRect> stored;
};

class QuickPanelTest : public ::testing::Test {
protected:
    // Builds host and panel around the fixture's fakes. The log is handed to view and window
    // before anything can call them, since both write through it without a check. The test owns
    // the returned panel; the fixture keeps the host and the window, so they can be examined after
    // the panel is destroyed.
    std::shared_ptr<QuickPanel> make() {
        orvello::NativeWebHost::Dependencies d;
        d.executor = io.get_executor();
        d.model = model;
        auto view = std::make_shared<FakeView>();
        view->log = log;
        d.view = view;
        d.describeMaterial = [](const Json&, bool) { return Json::object(); };
        host = orvello::NativeWebHost::create(orvello::HostOptions{false, false, true, "overview", {}}, std::move(d));
        window->log = log;
        auto panel = QuickPanel::create({io.get_executor(), host, window, surface, frames});
        // Entries made while the panel was being created are dropped, so a test's expected log
        // starts with its own first call.
        log->clear();
        return panel;
    }
    // Ends the running fade as the toolkit would: in a later turn.
    void finishFade() {
        ASSERT_FALSE(window->fades.empty());
        // The latest fade is the running one. Its completion is copied out, so it stays usable
        // whatever later happens to the list of fades.
        auto done = window->fades.back().done;
        boost::asio::post(io, done);
        testsupport::drain(io);
    }

    boost::asio::io_context io;
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<PanelModel> model = std::make_shared<PanelModel>();
    std::shared_ptr<PanelWindow> window = std::make_shared<PanelWindow>();
    std::shared_ptr<FakeSurface> surface = std::make_shared<FakeSurface>();
    std::shared_ptr<MemoryFrames> frames = std::make_shared<MemoryFrames>();
    std::shared_ptr<orvello::NativeWebHost> host;
};

TEST_F(QuickPanelTest, ShowPlacesPresentsAndFadesInUnderTheAnchor) {
    model->homeDocument = Json{{"preferences", {{"surfaceStyle", "glass"}}}};
    auto panel = make();
    EXPECT_EQ(surface->configured.back(), (std::pair<Json, bool>{Json{{"surfaceStyle", "glass"}}, true}));
    panel->show(PanelRect{1270, 10, 0, 0});
    EXPECT_EQ(window->current, (PanelRect{308, 28, 960, 680}));
    // The anchor is passed on relative to the panel's left edge: 1270 - 308 = 962. That lies
    // beyond the panel's width of 960, and the tip is drawn at 932 at most.
    EXPECT_DOUBLE_EQ(window->anchorX, 962) << "the callout clamps the tip itself";
    EXPECT_DOUBLE_EQ(window->opacity, 0);
    // The hidden panel's page gets its state as the panel is shown (still
    // clear), before it hears that it is.
    EXPECT_EQ(*log, (std::vector<std::string>{"stop arrival", "appearance", "present", "appearance", "push",
                                              "page visible", "fade 1", "arrival", "monitors"}));
    EXPECT_DOUBLE_EQ(window->fades.back().seconds, 0.24);
    EXPECT_EQ(window->fades.back().curve, FadeCurve::easeOut);
    EXPECT_TRUE(panel->isShown());
    EXPECT_TRUE(host->visible());

    // Without an anchor: the top-right corner of the work area.
    panel->close();
    finishFade();
    panel->show(std::nullopt);
    EXPECT_EQ(window->current, (PanelRect{308, 28, 960, 680}));
    // The right edge of the work area serves as the anchor, so its offset is 1280 - 308 = 972. No
    // point is passed to workArea() either, which leaves the choice of screen to the window.
    EXPECT_DOUBLE_EQ(window->anchorX, 972);
    EXPECT_EQ(window->asked.back(), std::nullopt);
}

TEST_F(QuickPanelTest, WithoutAScreenShowAndResizeDoNothing) {
    auto panel = make();
    window->area.reset();
    panel->show(PanelRect{600, 4, 20, 20});
    panel->resize(600, 500);
    // The work area has to be looked up before the first visible step. Otherwise the page could be
    // told it is shown, or a frame could be saved, for a panel that has no place to go.
    EXPECT_TRUE(log->empty());
    EXPECT_FALSE(frames->stored);
    EXPECT_FALSE(panel->isShown());
}

TEST_F(QuickPanelTest, TheClosingStateMachineLetsALateShowWin) {
    auto panel = make();
    // close() on a hidden panel does nothing, the page is not told again.
    panel->close();
    EXPECT_TRUE(log->empty());

    panel->show(PanelRect{600, 4, 20, 20});
    log->clear();
    panel->close();
    // The page hears of the closing before the fade starts, not when it ends, and the monitors go
    // at once so that further clicks do not reach a panel on its way out.
    EXPECT_EQ(*log, (std::vector<std::string>{"page hidden", "no monitors", "stop arrival", "fade 0"}));
    EXPECT_TRUE(panel->closing());
    EXPECT_FALSE(panel->isShown());
    log->clear();
    panel->close();  // already closing
    EXPECT_TRUE(log->empty());

    // A show during the fade-out: the panel stays and fades back in.
    auto fadeOut = window->fades.back().done;
    // A closing panel does not count as shown, so toggle() shows it here, whereas the same call on
    // a shown panel further down closes it.
    panel->toggle(PanelRect{600, 4, 20, 20});
    EXPECT_FALSE(panel->closing());
    boost::asio::post(io, fadeOut);
    testsupport::drain(io);
    EXPECT_TRUE(window->shown);
    EXPECT_TRUE(panel->isShown());
    // The outdated completion has run by now. Had it been obeyed, "order out" would be the last
    // entry and the window would be hidden under a panel that believes it is shown.
    EXPECT_EQ(log->back(), "monitors");

    // A fade-out that completes hides the panel; toggling closes a shown one.
    panel->toggle(std::nullopt);
    EXPECT_TRUE(panel->closing());
    finishFade();
    EXPECT_FALSE(window->shown);
    EXPECT_FALSE(panel->closing());
    EXPECT_EQ(log->back(), "order out");

    // A completion after the panel is gone does nothing.
    panel->show(std::nullopt);
    panel->close();
    // The window outlives the panel through the fixture, so the completion has something it could
    // still hide. That it stays shown proves the callback did nothing, not merely that it did not
    // crash.
    auto late = window->fades.back().done;
    panel.reset();
    boost::asio::post(io, late);
    testsupport::drain(io);
    EXPECT_TRUE(window->shown);
}

TEST_F(QuickPanelTest, FadesFollowTheMotionRules) {
    struct Case {
        std::string name;
        bool reduceMotion;
        // Null means that the preference is left out of the document, not that it is stored as
        // null.
        Json ambientMotion;
        double fadeIn;
        bool arrival;
        double fadeOut;
    };
    // The two switches differ in reach. A false ambientMotion removes the fade-in and the arrival
    // but keeps the 0.1 fade-out; reduced motion takes the fade-out to 0 as well. Only a real
    // boolean false counts, so the text "false" leaves motion on.
    for (const Case& c : std::vector<Case>{
             {"motion on", false, nullptr, 0.24, true, 0.1},
             {"ambientMotion true", false, true, 0.24, true, 0.1},
             {"ambientMotion not a truth value", false, "false", 0.24, true, 0.1},
             {"ambientMotion false", false, false, 0, false, 0.1},
             {"reduce motion", true, nullptr, 0, false, 0},
             {"both", true, false, 0, false, 0},
         }) {
        SCOPED_TRACE(c.name);
        log->clear();
        // A new window for each case keeps fades.back() from returning an earlier case's fade. It
        // must be in place before make(), which gives it the log and hands it to the panel.
        window = std::make_shared<PanelWindow>();
        window->reduce = c.reduceMotion;
        model->homeDocument = Json{{"preferences", Json::object()}};
        if (!c.ambientMotion.is_null()) model->homeDocument["preferences"]["ambientMotion"] = c.ambientMotion;
        auto panel = make();
        panel->show(PanelRect{600, 4, 20, 20});
        // A fade is requested even when it takes 0 seconds, so showing and closing go through the
        // same steps with and without motion.
        EXPECT_DOUBLE_EQ(window->fades.back().seconds, c.fadeIn);
        EXPECT_EQ(std::count(log->begin(), log->end(), "arrival"), c.arrival ? 1 : 0);
        panel->close();
        EXPECT_DOUBLE_EQ(window->fades.back().seconds, c.fadeOut);
        EXPECT_EQ(window->fades.back().curve, FadeCurve::standard);
    }
}

TEST_F(QuickPanelTest, ResizeKeepsThePointerOnTheAnchorAndSavesTheFrame) {
    auto panel = make();
    panel->resize(700, 500);  // applied also while hidden; no anchor yet
    // The height is 500 + 11, and x moves to the margin of 12. The top stays at 0 although the
    // work area starts at 28, since resizing moves the top up when needed but not down.
    EXPECT_EQ(window->current, (PanelRect{0 + 12, 0, 700, 511}));
    EXPECT_DOUBLE_EQ(window->anchorX, -1);
    EXPECT_EQ(frames->stored, window->current);

    panel->show(PanelRect{1270, 10, 0, 0});
    // The resized size carries over into the next show: centring gives 1270 - 350 = 920, and the
    // right margin limits it to 1280 - 12 - 700 = 568.
    EXPECT_EQ(window->current, (PanelRect{568, 28, 700, 511}));
    panel->resize(520, 1100);
    // The left edge stays at 568 because the narrower panel still fits, so it is not centred
    // again. The pointer's offset is worked out anew from the remembered anchor, 1270 - 568 = 702,
    // and again exceeds the width.
    EXPECT_EQ(window->current, (PanelRect{568, 28, 520, 748}));
    EXPECT_DOUBLE_EQ(window->anchorX, 1270 - 568);
    EXPECT_EQ(frames->stored, window->current);

    // The page's requests arrive through the host's callbacks.
    host->onResizeMenu(600, 420);
    EXPECT_EQ(window->current, (PanelRect{568, 28, 600, 431}));
    host->onCloseMenu();
    EXPECT_TRUE(panel->closing());
}

TEST_F(QuickPanelTest, TheSavedFrameIsTheStartingSize) {
    frames->stored = PanelRect{5, 6, 400, 400};
    auto panel = make();
    // The stored frame is returned as it is, even at 400 x 400. It grows to the minimum of 520 x
    // 420 only when the panel is placed.
    EXPECT_EQ(panel->initialFrame(), (PanelRect{5, 6, 400, 400}));
    frames->stored.reset();
    EXPECT_EQ(make()->initialFrame(), (PanelRect{0, 0, 960, 680}));
}

TEST(DefaultsFrameStoreTest, TheFrameRoundTripsThroughTheUserDefaultsAndBadValuesCountAsNone) {
    testsupport::TempDir dir;
    // Redirects the user defaults into the temporary folder, so the test neither reads nor alters
    // the settings of whoever runs it.
    testsupport::ScopedEnv env("XDG_CONFIG_HOME", dir.path().string());
    orvello::DefaultsFrameStore store("OrvelloQuickPanel");
    EXPECT_FALSE(store.load());
    store.save(PanelRect{12.5, 28, 700, 511});
    // A second store object reads the frame back, which shows that it was persisted and not just
    // remembered by the first. The fraction in 12.5 survives.
    EXPECT_EQ(orvello::DefaultsFrameStore("OrvelloQuickPanel").load(), (PanelRect{12.5, 28, 700, 511}));
    // In turn: not an object, a width of zero, a width given as text, and missing members. A bad
    // entry reads as if nothing were stored, so the panel can fall back to its default size.
    for (const Json& bad : {Json("700x511"), Json{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 5}},
                            Json{{"x", 0}, {"y", 0}, {"width", "9"}, {"height", 5}}, Json{{"x", 0}, {"width", 9}}}) {
        ASSERT_FALSE(orvello::DefaultsStore::set("OrvelloQuickPanel", bad));
        EXPECT_FALSE(store.load()) << bad;
    }
}

TEST_F(QuickPanelTest, OnlyClicksInTheApplicationsOtherWindowsClose) {
    struct Case {
        std::string name;
        LocalEvent event;
        bool closes;
    };
    // Builds an event that differs from the default in a single field. The default is a click in
    // an ordinary window of the application, the one case that closes, so each exception is tested
    // alone.
    auto with = [](auto change) {
        LocalEvent event;
        change(event);
        return event;
    };
    for (const Case& c : std::vector<Case>{
             {"a click in the main window", LocalEvent{}, true},
             {"a key press", with([](LocalEvent& e) { e.keyPress = true; }), false},
             {"no window", with([](LocalEvent& e) { e.hasWindow = false; }), false},
             {"the panel", with([](LocalEvent& e) { e.isPanel = true; }), false},
             {"the anchor's window", with([](LocalEvent& e) { e.isAnchorWindow = true; }), false},
             {"a child of the panel", with([](LocalEvent& e) { e.parentIsPanel = true; }), false},
             {"a dialog of the panel", with([](LocalEvent& e) { e.sheetParentIsPanel = true; }), false},
             {"the colour chooser", with([](LocalEvent& e) { e.isColourChooser = true; }), false},
             {"the page in fullscreen", with([](LocalEvent& e) { e.pageFullscreen = true; }), false},
         }) {
        EXPECT_EQ(QuickPanel::closesOnLocalEvent(c.event), c.closes) << c.name;
    }

    auto panel = make();
    panel->show(std::nullopt);
    panel->localEvent(with([](LocalEvent& e) { e.isPanel = true; }));
    EXPECT_TRUE(panel->isShown());
    panel->localEvent(LocalEvent{});
    EXPECT_TRUE(panel->closing());

    // Another application and the loss of focus close in a later turn.
    finishFade();
    panel->show(std::nullopt);
    panel->applicationDeactivated();
    // The close is only posted at this point, so the panel is still shown until the executor runs.
    EXPECT_TRUE(panel->isShown());
    testsupport::drain(io);
    EXPECT_TRUE(panel->closing());
    finishFade();
    panel->show(std::nullopt);
    panel->otherApplicationClicked();
    panel.reset();
    testsupport::drain(io);  // the panel is gone: nothing happens
    EXPECT_TRUE(window->shown);
}

}  // namespace
