/*
 * Drives NativeWebHost through fakes on a virtual clock. A test plays the page by calling the
 * forwarders the host installed in its view, and plays the model by editing a state document and
 * calling push(). What the host does comes back as recorded scripts, boot scripts, loads and
 * answers, which are compared directly or replayed through webfakes::PageState as a page would
 * take them. push() by itself usually sends nothing: time must advance by kPushGathering first,
 * while drain() runs what is ready without waiting out a sleep. make() uses the view and surface
 * the fixture holds at that moment, so a test replaces them to start a clean record.
 */
#include "app/web/native_web_host.h"

#include <gtest/gtest.h>

#include <functional>

#include <boost/asio/io_context.hpp>

#include "app/storage/home_error.h"
#include "tests/app/web/web_test_fakes.h"
#include "tests/support/test_support.h"

namespace {

using brindle::Json;
using orvello::Appearance;
using orvello::HostOptions;
using orvello::NativeWebHost;
using orvello::PageAnswer;

// A model whose state is a document; its ledger names every part of it as
// touched at every push (webfakes::EveryPart), so every push of a page of
// the store goes the change road, which the fixture's hosts check against
// the whole comparison.
class FakeModel : public orvello::HostModel {
public:
    void restoreHome(const Json&) override {}
    // The state given out is shown to `parts` as well, which also answers stateVersion() and
    // touchedSince(). A test can therefore edit `state` directly and call push(), with nothing
    // else to mark the change.
    Json snapshot() const override {
        parts.see(state);
        return state;
    }
    // The version asked about is ignored: the answer is made from the state as it is now.
    std::optional<orvello::StateTouches> touchedSince(std::uint64_t) override { return parts.of(state); }
    std::uint64_t stateVersion() const override { return parts.version(); }
    Json home() const override { return homeDocument; }
    bool refreshing() const override { return reading; }
    Json floorPlan() const override { return Json{{"name", "stored"}, {"rooms", Json::array()}}; }
    // The method's name picks the behaviour: refuse, sleep, answer a state, or change the state as
    // it ends. A name with no branch of its own is echoed back with its params. The call is
    // recorded before any branch, so refused and waiting calls are in `calls` too, and an empty
    // list proves that the host stopped a request before the model.
    brindle::Task<Json> handle(std::string method, Json params) override {
        calls.emplace_back(method, params);
        if (method == "fail") throw orvello::HomeError("That did not work.");
        if (method == "wait") co_await brindle::sleepFor(std::chrono::seconds(5));
        if (method == "state") co_return answerState;
        // A "ready" whose answer is made a second later, as any answer may be.
        if (method == "ready" && slowReady) {
            co_await brindle::sleepFor(std::chrono::seconds(1));
            // Read after the sleep, so the answer holds the state at the action's end and not at
            // its start. The home is added from homeDocument because snapshot() returns `state`
            // alone.
            Json value = snapshot();
            value["home"] = homeDocument;
            co_return value;
        }
        // An action that changes the state as it ends (the model tells the
        // host to push) and answers what it did.
        if (method == "pair" || method == "other") {
            // "pair" and "other" do the same work and differ only in what answerTellsOfState()
            // says of them, so any difference in the order of push and answer comes from that.
            // `changing` runs before the answer is returned: the host has been told of the change
            // by the time it has an answer to hand over.
            co_await brindle::sleepFor(std::chrono::seconds(2));
            if (changing) changing();
            co_return Json{{"connected", true}};
        }
        // A state made at the end of an action that waits.
        if (method == "slowState") {
            co_await brindle::sleepFor(std::chrono::seconds(5));
            co_return answerState;
        }
        co_return Json{{"method", method}, {"params", params}};
    }
    bool answerTellsOfState(const std::string& method) const override { return method == "pair"; }
    Json homeDocument = Json{{"preferences", {{"appearance", "dark"}}}};
    Json state = Json{{"devices", Json::array()}, {"platform", "macos"}};
    // Run by "pair" and "other" as they end. It may stay empty, in which case those actions change
    // nothing.
    std::function<void()> changing;
    // What "state" answers: a whole state of its own.
    Json answerState;
    bool slowReady = false;
    // What refreshing() answers. Setting it does not tell the host; a test calls push() to let the
    // host notice that a refresh has ended.
    bool reading = false;
    std::vector<std::pair<std::string, Json>> calls;
    webfakes::EveryPart parts;
};

// A view that does nothing but record. `steps` holds one order across the different kinds of
// calls, which the separate lists could not show; evaluated scripts are left out of it and kept in
// `scripts`. The forwarders are kept so that a test can call them as the page or the web view
// would.
class FakeView : public orvello::PageView {
public:
    void setAppearance(Appearance appearance) override {
        appearances.push_back(appearance);
        steps.push_back("appearance");
    }
    void installReplyBridge(orvello::WeakNativeReplies forwarder) override {
        replies.emplace(std::move(forwarder));
        steps.push_back("orvello");
    }
    void installRoomBridge(orvello::WeakRoomMessages forwarder) override {
        rooms.emplace(std::move(forwarder));
        steps.push_back("quarrow");
    }
    void watchPage(orvello::WeakPageEvents forwarder) override {
        events.emplace(std::move(forwarder));
        steps.push_back("watch");
    }
    void setBootScript(const std::string& script) override {
        bootScripts.push_back(script);
        steps.push_back("boot");
    }
    // Leaves the view loading until a test clears isLoading; no call on this fake ends a load. The
    // test of the sixty-second limit relies on that.
    void load(const std::string& url) override {
        loaded = url;
        isLoading = true;
        ++loads;
        steps.push_back("load");
    }
    bool loading() const override { return isLoading; }
    void stopLoading() override { stopped = true; }
    void evaluate(const std::string& script) override { scripts.push_back(script); }
    std::string committedUri() const override { return committed; }
    // Keeps the callback so that a test can press "try again" itself. showPage() clears the
    // sentence but not the callback, which makes a second press after the page is back possible.
    void showStopped(const std::string& sentence, std::function<void()> again) override {
        stoppedSentence = sentence;
        tryAgain = std::move(again);
        steps.push_back("stopped");
    }
    void showPage() override {
        stoppedSentence.reset();
        steps.push_back("page");
    }

    std::vector<std::string> steps;
    std::optional<orvello::WeakPageEvents> events;
    int loads = 0;
    std::optional<std::string> stoppedSentence;
    std::function<void()> tryAgain;
    std::vector<Appearance> appearances;
    std::optional<orvello::WeakNativeReplies> replies;
    std::optional<orvello::WeakRoomMessages> rooms;
    std::vector<std::string> bootScripts;
    std::string loaded;
    bool isLoading = false;
    bool stopped = false;
    std::vector<std::string> scripts;
    // The address requests are judged by. It starts as one of the application's pages, so requests
    // are accepted unless a test puts another address here.
    std::string committed = "orvello://app/index.html";
};

// Records the preferences and the support flag of each call in pairs; an empty list shows that the
// host left the surface alone.
class FakeSurface : public orvello::MaterialSurface {
public:
    void configure(const Json& preferences, bool supported) override {
        configured.emplace_back(preferences, supported);
    }
    std::vector<std::pair<Json, bool>> configured;
};

class NativeWebHostTest : public ::testing::Test {
protected:
    // Builds a host on the fixture's current model, view and surface. The host gets shared
    // pointers, so a later replacement of `view` gives the next host a new one while this host
    // keeps its own.
    std::shared_ptr<NativeWebHost> make(HostOptions options) {
        NativeWebHost::Dependencies d;
        d.executor = io.get_executor();
        d.model = model;
        d.view = view;
        d.surface = surface;
        // Echoes what it is given, so the boot data shows which preferences and which support flag
        // the host passed. Without a surfaceStyle the requested style is "normal".
        d.describeMaterial = [](const Json& preferences, bool supported) {
            return Json{{"requested", preferences.value("surfaceStyle", "normal")}, {"supported", supported}};
        };
        d.accessibility = [this] { return accessibility; };
        d.roomMessages = [this](NativeWebHost&, std::string type, Json body) -> brindle::Task<void> {
            roomCalls.emplace_back(type, body);
            co_return;
        };
        // A fault found while a change is checked fails whichever test is running, even one that
        // has no expectation about changes.
        d.checkChanges = [](const std::string& fault) { ADD_FAILURE() << fault; };
        return NativeWebHost::create(std::move(options), std::move(d));
    }
    // Reply answers land here.
    orvello::Reply collect() {
        return [this](PageAnswer answer) { answers.push_back(std::move(answer)); };
    }
    // A request in the form the host accepts, with an empty object for params by default. Tests of
    // refusals start from this and spoil one thing.
    static Json request(std::string method, Json params = Json::object()) {
        return Json{{"v", 1}, {"method", method}, {"params", params}};
    }

    testsupport::VirtualClock clock;
    boost::asio::io_context io;
    std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
    std::shared_ptr<FakeView> view = std::make_shared<FakeView>();
    std::shared_ptr<FakeSurface> surface = std::make_shared<FakeSurface>();
    // The two flags differ on purpose of the comparison: boot data that mixed up
    // reduceTransparency (true) and reduceMotion (false) would not match.
    orvello::AccessibilityOptions accessibility{true, false};
    std::vector<PageAnswer> answers;
    std::vector<std::pair<std::string, Json>> roomCalls;
};

// The expected steps pin the order: the bridges, the page watch and the boot script must be in
// place before the load, since a page that starts without them could neither ask nor find its boot
// data. The "quarrow" step is present just for the kinds with a room bridge.
TEST_F(NativeWebHostTest, EachKindBuildsItsBridgesBootVariableAndStartPageInOrder) {
    struct Case {
        std::string name;
        HostOptions options;
        std::string page;
        std::string variable;
        bool quarrow;
        bool surface;
    };
    // The last two rows settle what happens when flags are combined. With menu and roomView the
    // menu decides the page and leaves the surface out, while roomView still decides the boot
    // variable and the room bridge. With rooms and roomView the page is the room view's.
    for (const Case& c : std::vector<Case>{
             {"main window", {}, "orvello://app/index.html", "__ORVELLO_BOOT__", false, true},
             {"quick panel", {.menu = true}, "orvello://app/menu/index.html", "__ORVELLO_BOOT__", false, false},
             {"floor-plan editor", {.rooms = true}, "orvello://app/rooms/index.html", "__QUARROW_BOOT__", true, true},
             {"room view", {.roomView = true}, "orvello://app/rooms/view.html", "__QUARROW_BOOT__", true, true},
             {"camera window", {.section = "cameras"}, "orvello://app/index.html", "__ORVELLO_BOOT__", false, true},
             {"menu and room view",
              {.roomView = true, .menu = true},
              "orvello://app/menu/index.html",
              "__QUARROW_BOOT__",
              true,
              false},
             {"rooms and room view",
              {.rooms = true, .roomView = true},
              "orvello://app/rooms/view.html",
              "__QUARROW_BOOT__",
              true,
              true},
         }) {
        SCOPED_TRACE(c.name);
        view = std::make_shared<FakeView>();
        surface = std::make_shared<FakeSurface>();
        auto host = make(c.options);
        std::vector<std::string> steps = {"appearance", "orvello"};
        if (c.quarrow) steps.push_back("quarrow");
        steps.insert(steps.end(), {"watch", "boot", "load"});
        EXPECT_EQ(view->steps, steps);
        EXPECT_EQ(view->loaded, c.page);
        EXPECT_EQ(host->startPage(), c.page);
        ASSERT_EQ(view->bootScripts.size(), 1u);
        // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
        EXPECT_EQ(view->bootScripts[0].rfind("window." + c.variable + "={", 0), 0u) << view->bootScripts[0];
        EXPECT_EQ(surface->configured.size(), c.surface ? 1u : 0u);
        if (c.surface) {
            // Of the kinds that configure a surface, those with the room bridge are told the
            // material is not supported and the others that it is.
            EXPECT_EQ(surface->configured[0].second, !c.quarrow);
        }
        EXPECT_FALSE(host->visible());
    }
}

TEST_F(NativeWebHostTest, WindowHostsBootWithTheStateDocumentAndTheirSection) {
    auto main = make({});
    auto panel = make({.menu = true});
    auto camera = make({.section = "cameras"});
    // One document is built up and cut back for the three hosts, so the differences stand out: the
    // quick panel adds roomPlan, and the camera window has another section but no plan. The hosts
    // share one view, which does no harm because bootData() is read from the hosts.
    Json expected = model->snapshot();
    expected["accessibility"] = {{"reduceTransparency", true}, {"reduceMotion", false}};
    expected["nativeMaterial"] = {{"requested", "normal"}, {"supported", true}};
    expected["section"] = "overview";
    EXPECT_EQ(main->bootData(), expected);
    expected["roomPlan"] = model->floorPlan();
    EXPECT_EQ(panel->bootData(), expected);
    expected.erase("roomPlan");
    expected["section"] = "cameras";
    EXPECT_EQ(camera->bootData(), expected);
}

TEST_F(NativeWebHostTest, RoomsHostsBootWithTheirOwnRecordAndTheSeedPlanFirst) {
    // The seed differs from the model's stored plan in name and rooms, so the comparison shows
    // which of them reached "config". Without a seed the editor and the viewer get the model's
    // plan.
    Json seed{{"name", "seed"}, {"rooms", Json::array({Json{{"id", "r"}}})}};
    auto seeded = make({.rooms = true, .seedPlan = seed});
    auto editor = make({.rooms = true});
    auto viewer = make({.roomView = true});
    Json expected{{"platform", "macos"},
                  {"mode", "editor"},
                  {"plan", "custom"},
                  {"hasCustomPlan", true},
                  {"config", seed},
                  {"orvello", true},
                  {"services", {{"orvello", {{"connected", true}}}}},
                  {"snapshot", model->snapshot()}};
    EXPECT_EQ(seeded->bootData(), expected);
    expected["config"] = model->floorPlan();
    EXPECT_EQ(editor->bootData(), expected);
    // The viewer's record is the editor's with another mode; nothing else in it may differ.
    expected["mode"] = "viewer";
    EXPECT_EQ(viewer->bootData(), expected);
}

TEST_F(NativeWebHostTest, MaterialUpdateFollowsTheAppearancePreferenceAndAlwaysTellsTheShell) {
    struct Case {
        Json home;
        Appearance appearance;
        Json configured;
    };
    // The last three rows are preferences that cannot be followed, and each falls back to the
    // system appearance. A number as the appearance still reaches the surface unchanged, because
    // the preferences are an object; preferences that are a string, or absent, reach it as an
    // empty object.
    for (const Case& c : std::vector<Case>{
             {Json{{"preferences", {{"appearance", "dark"}}}}, Appearance::dark, {{"appearance", "dark"}}},
             {Json{{"preferences", {{"appearance", "light"}}}}, Appearance::light, {{"appearance", "light"}}},
             {Json{{"preferences", {{"appearance", "system"}}}}, Appearance::system, {{"appearance", "system"}}},
             {Json{{"preferences", {{"appearance", 3}}}}, Appearance::system, {{"appearance", 3}}},
             {Json{{"preferences", "dark"}}, Appearance::system, Json::object()},
             {Json::object(), Appearance::system, Json::object()},
         }) {
        SCOPED_TRACE(c.home.dump());
        model->homeDocument = c.home;
        for (bool menu : {false, true}) {
            view = std::make_shared<FakeView>();
            surface = std::make_shared<FakeSurface>();
            auto host = make({.menu = menu});
            int changes = 0;
            // Set after construction, so the count of 1 is that of the updateMaterial() call
            // alone.
            host->onMaterialChange = [&] { ++changes; };
            host->updateMaterial();
            EXPECT_EQ(view->appearances.back(), c.appearance);
            EXPECT_EQ(changes, 1);
            // The quick panel has its appearance set and its shell told like any other kind, but
            // its surface stays untouched.
            if (menu) {
                EXPECT_TRUE(surface->configured.empty());
            } else {
                EXPECT_EQ(surface->configured.back().first, c.configured);
            }
        }
    }
}

TEST_F(NativeWebHostTest, AnAcceptedRequestIsAnsweredByItsOwnTaskWithTheActionsValueOrSentence) {
    auto host = make({});
    view->replies->receive(request("devices.all", Json{{"a", 1}}), collect());
    view->replies->receive(request("fail"), collect());
    EXPECT_TRUE(answers.empty());  // the entry returns before the work is done
    testsupport::drain(io);
    ASSERT_EQ(answers.size(), 2u);
    // The result is one of two types: a Json value when the action succeeded, a plain string when
    // it was refused. std::get throws on the other type, so these lines check the kind of answer
    // too.
    EXPECT_EQ(std::get<Json>(answers[0].result), (Json{{"method", "devices.all"}, {"params", {{"a", 1}}}}));
    EXPECT_EQ(std::get<std::string>(answers[1].result), "That did not work.");
}

TEST_F(NativeWebHostTest, AnAnswerIsHandedOverAsTextExactlyWhenTheRequestAsksForText) {
    auto host = make({});
    struct Case {
        Json answer;  // the request's "answer" (null: none)
        bool asText;
    } cases[] = {{"text", true}, {nullptr, false}, {"TEXT", false}, {true, false}, {"json", false}};
    // Only the exact string "text" asks for text. Another case, another word, a boolean or no
    // "answer" at all still gets the request accepted, with the value handed over as it is.
    for (const auto& c : cases) {
        Json body = request("devices.all");
        if (!c.answer.is_null()) body["answer"] = c.answer;
        view->replies->receive(body, collect());
    }
    testsupport::drain(io);
    ASSERT_EQ(answers.size(), std::size(cases));
    // Answers are matched to cases by position. That holds here because no request waits, so they
    // end in the order they were sent.
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].asText, cases[i].asText) << cases[i].answer.dump();
        // The value is the same either way; only its hand-over differs.
        EXPECT_EQ(std::get<Json>(answers[i].result)["method"], "devices.all");
    }
}

TEST_F(NativeWebHostTest, AnAnswerAskedForNoneIsNullOnceTheActionRanAndHandsThePageNoState) {
    auto host = make({.roomView = true});
    model->answerState = Json{{"home", Json::object()}};
    // The page must hold a pushed state first: what is tested below is whether the answer makes
    // the host send that same state again. A "state" request with an ordinary answer would do so.
    host->push();
    testsupport::advance(io, NativeWebHost::kPushGathering);
    const auto pushed = view->scripts.size();
    for (const char* method : {"state", "fail"}) {
        Json body = request(method);
        body["answer"] = "none";
        view->replies->receive(body, collect());
    }
    testsupport::drain(io);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(std::get<Json>(answers[0].result), Json(nullptr));
    EXPECT_EQ(std::get<std::string>(answers[1].result), "That did not work.") << "a refusal keeps its sentence";
    ASSERT_EQ(model->calls.size(), 2u);
    EXPECT_EQ(model->calls[0].first, "state");
    // No state went with the answer, so the state pushed last need not
    // outrank one: it is not sent again.
    host->push();
    testsupport::advance(io, NativeWebHost::kPushGathering);
    EXPECT_EQ(view->scripts.size(), pushed);
}

// "wait" sleeps for 5 seconds and "quick" does not sleep, so the later request ends first. Answers
// are tied to their requests by the reply given with each, not by order.
TEST_F(NativeWebHostTest, RequestsThatWaitMayBeAnsweredOutOfOrder) {
    auto host = make({});
    view->replies->receive(request("wait"), collect());
    view->replies->receive(request("quick"), collect());
    testsupport::drain(io);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(std::get<Json>(answers[0].result)["method"], "quick");
    testsupport::advance(io, std::chrono::seconds(6));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(std::get<Json>(answers[1].result)["method"], "wait");
}

TEST_F(NativeWebHostTest, RefusesUntrustedOrInvalidRequestsAtOnceWithOneSentence) {
    auto host = make({});
    // Four refusals: params that are an array, a body that could not be read, a foreign address,
    // and no address. They are counted before the io context runs, so each must be answered inside
    // receive() itself.
    view->replies->receive(request("x", Json::array()), collect());
    view->replies->receive(std::nullopt, collect());
    view->committed = "https://example.com/";
    view->replies->receive(request("x"), collect());
    view->committed = "";
    view->replies->receive(request("x"), collect());
    ASSERT_EQ(answers.size(), 4u);
    for (const auto& answer : answers)
        EXPECT_EQ(std::get<std::string>(answer.result), "Untrusted or invalid native request.");
    // Run afterwards to show that no refused request had left work behind that would still reach
    // the model.
    testsupport::drain(io);
    EXPECT_TRUE(model->calls.empty());
}

TEST_F(NativeWebHostTest, AClosedWindowAnswersItsPageAndDropsRoomMessages) {
    auto host = make({.rooms = true});
    // Copies, as a page could still call its bridges after the window is gone. The forwarders hold
    // the host weakly, so reset() really ends it and the calls below find no host.
    auto replies = *view->replies;
    auto rooms = *view->rooms;
    host.reset();
    replies.receive(request("x"), collect());
    rooms.receive(Json{{"type", "ready"}});
    testsupport::drain(io);
    // The one answer is the reply's. A room message has no reply to give, so it is dropped without
    // a trace.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(std::get<std::string>(answers[0].result), "This Orvello window has closed.");
    EXPECT_TRUE(roomCalls.empty());
    EXPECT_TRUE(model->calls.empty());
}

TEST_F(NativeWebHostTest, ATaskDroppedBeforeItEndsStillAnswersThePage) {
    {
        // A context of its own, so that it can end before the fixture's `answers`. At the block's
        // end the host and the context go while the request is still in its 5-second sleep, and
        // the reply must be given as the task is destroyed. A page waiting on that reply would
        // otherwise wait for ever.
        boost::asio::io_context local;
        // Executor, model and view are set and the rest left empty: the host has to manage without
        // a surface or the callbacks.
        NativeWebHost::Dependencies d;
        d.executor = local.get_executor();
        d.model = model;
        d.view = view;
        auto host = NativeWebHost::create({}, std::move(d));
        view->replies->receive(request("wait"), collect());
        testsupport::drain(local);
        EXPECT_TRUE(answers.empty());
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(std::get<std::string>(answers[0].result), "This Orvello window has closed.");
}

TEST_F(NativeWebHostTest, RoomMessagesReachOnlyRoomsHostsWhenTrustedAndValid) {
    auto editor = make({.rooms = true});
    auto& roomsForwarder = *view->rooms;
    roomsForwarder.receive(Json{{"type", "savePlan"}, {"callId", 4}, {"plan", {{"rooms", Json::array()}}}});
    // This one has no type and the next no body, so neither is a valid message. The last is valid
    // but comes from an address with the application's scheme and another host name, which is not
    // enough to be trusted.
    roomsForwarder.receive(Json{{"callId", 5}});
    roomsForwarder.receive(std::nullopt);
    view->committed = "orvello://other/";
    roomsForwarder.receive(Json{{"type", "ready"}});
    testsupport::drain(io);
    ASSERT_EQ(roomCalls.size(), 1u);
    EXPECT_EQ(roomCalls[0].first, "savePlan");
    EXPECT_EQ(roomCalls[0].second["callId"], 4);

    view = std::make_shared<FakeView>();
    auto main = make({});
    EXPECT_FALSE(view->rooms.has_value());
    // A main window installs no room bridge, so the test calls the host directly. The message is
    // dropped all the same, and the count stays at the editor's 1.
    main->receiveRoomMessage(Json{{"type", "ready"}});
    testsupport::drain(io);
    EXPECT_EQ(roomCalls.size(), 1u);
}

TEST_F(NativeWebHostTest, PushesTheStateDocumentToEveryKindButTheFloorPlanEditor) {
    struct Case {
        std::string name;
        HostOptions options;
        std::string prefix;
        bool roomPlan;
    };
    for (const Case& c : std::vector<Case>{
             {"main window", {}, "window.orvello?.update(", false},
             {"quick panel", {.menu = true}, "window.orvello?.update(", true},
             {"room view", {.roomView = true}, "window.orvelloRoom?.update(", false},
             {"camera window", {.section = "cameras"}, "window.orvello?.update(", false},
         }) {
        SCOPED_TRACE(c.name);
        view = std::make_shared<FakeView>();
        auto host = make(c.options);
        // A hidden quick panel is not pushed to. Showing it sends scripts of its own, and these
        // are cleared so that the push is the one script left to count.
        if (c.options.menu) {
            host->setVisible(true);
            view->scripts.clear();
        }
        int changes = 0;
        host->onMaterialChange = [&] { ++changes; };
        host->push();
        testsupport::advance(io, NativeWebHost::kPushGathering);
        EXPECT_EQ(changes, 1);
        ASSERT_EQ(view->scripts.size(), 1u);
        const std::string& script = view->scripts[0];
        ASSERT_EQ(script.rfind(c.prefix, 0), 0u) << script;
        // Cuts the JSON out of the call: the prefix goes from the front and the closing bracket
        // from the end. For "window.orvello?.update({})", 26 characters with a prefix of 23,
        // substr(23, 2) leaves "{}".
        Json document = Json::parse(script.substr(c.prefix.size(), script.size() - c.prefix.size() - 1));
        EXPECT_TRUE(document.contains("accessibility"));
        EXPECT_TRUE(document.contains("nativeMaterial"));
        EXPECT_FALSE(document.contains("section"));
        EXPECT_EQ(document.contains("roomPlan"), c.roomPlan);
    }
    view = std::make_shared<FakeView>();
    auto editor = make({.rooms = true});
    int changes = 0;
    editor->onMaterialChange = [&] { ++changes; };
    editor->push();
    testsupport::advance(io, NativeWebHost::kPushGathering);
    EXPECT_TRUE(view->scripts.empty());
    // For the floor-plan editor a push does nothing at all: no script, no word to the shell, and
    // no new appearance after the one set at construction.
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(view->appearances.size(), 1u);  // only construction's
}

// One host and one page go through the steps in order, and each step starts from what the step
// before it left. After each script the page must hold exactly the host's state document. A step
// may send requests as well as edit the state, so the scripts are counted after `before` has run.
TEST_F(NativeWebHostTest, AfterTheFirstPushAPageIsSentOnlyWhatChangedFromTheStateItHolds) {
    auto lamp = [](const std::string& id, bool on) { return Json{{"id", id}, {"state", {{"power", on}}}}; };
    model->state["devices"] = Json::array({lamp("hall", false), lamp("desk", false), lamp("porch", false)});
    auto host = make({});
    webfakes::PageState page;
    struct Step {
        const char* what;
        std::function<void()> before;
        // "whole", "change" or "none": what the push sends.
        std::string sent;
    } steps[] = {
        {"the first push", [] {}, "whole"},
        {"the same state again", [] {}, "none"},
        {"one lamp switched on", [&] { model->state["devices"][1] = lamp("desk", true); }, "change"},
        {"the same state once more", [] {}, "none"},
        {"a lamp added", [&] { model->state["devices"].push_back(lamp("attic", false)); }, "change"},
        // An answer without a state leaves the page's as it was.
        {"the same state after an answer without one",
         [&] {
             view->replies->receive(request("devices.all"), collect());
             testsupport::drain(io);
         },
         "none"},
        // The page shows an answer stamped like the push it holds: the same
        // state goes out again, as a change with nothing in it stamped after
        // the answer.
        {"the same state after an answer with another",
         [&] {
             model->answerState = Json{{"home", Json::object()}, {"devices", Json::array({lamp("hall", true)})}};
             view->replies->receive(request("state"), collect());
             testsupport::drain(io);
             page.answered(std::get<Json>(answers.back().result));
             EXPECT_NE(page.document, host->stateDocument()) << "the page did not show the answer";
         },
         "change"},
        {"a lamp switched off", [&] { model->state["devices"][1] = lamp("desk", false); }, "change"},
        // A page that asks "ready" (loaded again, or missed a push) holds no
        // state to change: the next push goes out whole.
        {"the same state after the page asked ready",
         [&] {
             view->replies->receive(request("ready"), collect());
             testsupport::drain(io);
             page = webfakes::PageState{};
         },
         "whole"},
        {"the appearance changed", [&] { model->homeDocument["preferences"]["appearance"] = "light"; }, "none"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.before();
        std::size_t before = view->scripts.size();
        host->push();
        testsupport::advance(io, NativeWebHost::kPushGathering);
        ASSERT_EQ(view->scripts.size(), before + (step.sent == "none" ? 0 : 1));
        // Nothing was sent, so there is no new script to read; scripts.back() would be that of an
        // earlier step.
        if (step.sent == "none") continue;
        const std::string& script = view->scripts.back();
        EXPECT_EQ(script.rfind(step.sent == "whole" ? "window.orvello?.update(" : "window.orvello?.change?.(", 0), 0u)
            << script;
        ASSERT_TRUE(page.take(script));
        EXPECT_EQ(page.document, host->stateDocument()) << "the page does not hold the state";
        EXPECT_EQ(page.asked, 0) << "the page could not lay a change";
    }
    // Script 0 is the first whole push and the repeated state sent nothing, so script 1 is the
    // change that switched the desk lamp on.
    EXPECT_NE(view->scripts[1].find("desk"), std::string::npos);
    EXPECT_EQ(view->scripts[1].find("hall"), std::string::npos) << "a lamp that did not change was sent";
    // The appearance is in the home document and not in the pushed state, so the last step sent no
    // script. The view must have heard of it nevertheless.
    EXPECT_EQ(view->appearances.back(), orvello::Appearance::light) << "the material follows every push";
}

TEST_F(NativeWebHostTest, TheRoomViewIsSentEveryNewStateWholeAndTheSameAgainAfterAStateAnswer) {
    auto host = make({.roomView = true});
    model->answerState = Json{{"home", Json::object()}};
    std::vector<std::size_t> counts;
    for (auto step : std::vector<std::function<void()>>{
             [] {},
             [] {},
             [&] {
                 model->state["devices"].push_back(Json{{"id", "lamp"}});
             },
             [&] {
                 view->replies->receive(request("devices.all"), collect());
                 testsupport::drain(io);
             },
             [&] {
                 view->replies->receive(request("state"), collect());
                 testsupport::drain(io);
             },
         }) {
        step();
        host->push();
        testsupport::advance(io, NativeWebHost::kPushGathering);
        counts.push_back(view->scripts.size());
    }
    // By step: the first push is sent (1), the same state is not (1), a new lamp is (2), an answer
    // without a state changes nothing (2), and after an answer with a state the same state goes
    // out again (3).
    EXPECT_EQ(counts, (std::vector<std::size_t>{1, 1, 2, 2, 3}));
    for (const auto& script : view->scripts) EXPECT_EQ(script.rfind("window.orvelloRoom?.update(", 0), 0u) << script;
}

// What one of the host's scripts handed the page: "whole" or "change" with
// its stamps ("stamp" and, for a change, "base").
struct Handed {
    std::string kind;
    Json stamp;
    Json base;
    bool operator==(const Handed&) const = default;
};

// The stamp is called "stateStamp" in a whole state and "stamp" in a change, which also has
// "base". So window.orvello?.change?.({"base":1,"stamp":2}) gives {"change", 2, 1}. A field that
// is missing becomes null, and a script that is no push comes back with a kind beginning "other:
// ", which matches no expectation.
Handed handed(const std::string& script) {
    for (const auto& [prefix, kind] : {std::pair<std::string, std::string>{"window.orvello?.update(", "whole"},
                                       {"window.orvelloRoom?.update(", "whole"},
                                       {"window.orvello?.change?.(", "change"}}) {
        if (script.rfind(prefix, 0) != 0) continue;
        Json value = Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1));
        if (kind == "whole") return {kind, value.value("stateStamp", Json()), Json()};
        return {kind, value.value("stamp", Json()), value.value("base", Json())};
    }
    return {"other: " + script, Json(), Json()};
}

// GoogleTest finds this by the argument's namespace, so it has to stay beside Handed; without it a
// failed comparison would print raw bytes.
void PrintTo(const Handed& h, std::ostream* out) { *out << h.kind << " " << h.stamp << " on " << h.base; }

// Pushes take the numbers 1 to 6 in turn, and an answer with a state takes the number of the last
// push made when its request began: 0, 1 and 3 here. A page can then tell whether an answer is
// older than the state it holds. The room view gets the same numbers but no changes, so its pushes
// have no base.
TEST_F(NativeWebHostTest, EveryStateHandedToThePageIsStampedFromOneCounterAndAChangeNamesThePushItChanges) {
    for (bool roomView : {false, true}) {
        SCOPED_TRACE(roomView ? "room view" : "main window");
        view = std::make_shared<FakeView>();
        answers.clear();
        model->state = Json{{"devices", Json::array({Json{{"id", "hall"}, {"on", false}}})}};
        model->answerState = Json{{"home", Json::object()}, {"devices", Json::array()}};
        auto host = make({.roomView = roomView});
        // The tests flip `on` from one push to the next, since a state equal to the last one sent
        // could be held back and the count of stamps would slip.
        auto pushOnce = [&](bool on) {
            model->state["devices"][0]["on"] = on;
            host->push();
            testsupport::advance(io, NativeWebHost::kPushGathering);
        };
        auto ask = [&](const std::string& method) {
            view->replies->receive(request(method), collect());
            testsupport::drain(io);
        };
        // The stamp of the last answer ("none" when it carries none).
        auto answerStamp = [&] {
            const Json& value = std::get<Json>(answers.back().result);
            return value.contains("stateStamp") ? value["stateStamp"] : Json("none");
        };
        const std::string later = roomView ? "whole" : "change";

        ask("state");
        EXPECT_EQ(answerStamp(), 0) << "an answer before any push";
        pushOnce(false);
        EXPECT_EQ(handed(view->scripts.back()), (Handed{"whole", 1, Json()}));
        ask("state");
        EXPECT_EQ(answerStamp(), 1) << "an answer made after the first push";
        ask("devices.all");
        EXPECT_EQ(answerStamp(), "none") << "an answer without a state";
        pushOnce(true);
        EXPECT_EQ(handed(view->scripts.back()), (Handed{later, 2, roomView ? Json() : Json(1)}));
        pushOnce(false);
        EXPECT_EQ(handed(view->scripts.back()), (Handed{later, 3, roomView ? Json() : Json(2)}));

        // A push made while an action ran is stamped after its answer,
        // whose state the action made before the answer left it.
        view->replies->receive(request("slowState"), collect());
        // The action sleeps for 5 seconds. Push 4 goes out shortly after the first of them, and
        // the answer comes later but keeps stamp 3, the last push when the action began.
        testsupport::advance(io, std::chrono::seconds(1));
        pushOnce(true);
        EXPECT_EQ(handed(view->scripts.back()), (Handed{later, 4, roomView ? Json() : Json(3)}));
        testsupport::advance(io, std::chrono::seconds(5));
        EXPECT_EQ(answerStamp(), 3) << "an answer whose action ran while a push went out";

        // A page that asked "ready" is sent the state whole, and changes
        // follow from there.
        ask("ready");
        pushOnce(false);
        EXPECT_EQ(handed(view->scripts.back()), (Handed{"whole", 5, Json()}));
        pushOnce(true);
        EXPECT_EQ(handed(view->scripts.back()), (Handed{later, 6, roomView ? Json() : Json(5)}));
        EXPECT_EQ(view->scripts.size(), 6u) << "a push too many or too few";
    }
}

// The fault seen in a busy page: an answer that carries the state (the
// sidebar saved) is made at once but reaches the page after the pushes made
// after it (the saved preference, a light added before Attic, Attic switched
// on). Wherever it arrives among them, the page ends with the host's state,
// and the change of Attic lands on Attic.
TEST_F(NativeWebHostTest, AStateAnswerReachingThePageAfterLaterPushesLeavesItWithTheHostsState) {
    auto lamp = [](const std::string& id, bool on) { return Json{{"id", id}, {"state", {{"power", on}}}}; };
    struct Kind {
        const char* name;
        HostOptions options;
    };
    for (const Kind& kind : {Kind{"main window", {}}, Kind{"quick panel", {.menu = true}},
                             Kind{"camera window", {.section = "cameras"}}, Kind{"room view", {.roomView = true}}}) {
        SCOPED_TRACE(kind.name);
        view = std::make_shared<FakeView>();
        answers.clear();
        model->state =
            Json{{"home", {{"preferences", Json::object()}}},
                 {"devices", Json::array({lamp("hall", false), lamp("attic", false), lamp("porch", false)})}};
        auto host = make(kind.options);
        if (kind.options.menu) host->setVisible(true);
        auto pushOnce = [&] {
            host->push();
            testsupport::advance(io, NativeWebHost::kPushGathering);
        };
        pushOnce();
        // The action saves the preference and answers the state it made.
        model->state["home"]["preferences"]["sidebarCollapsed"] = true;
        // Taken after the edit and before the push that carries it, so the answer holds a state
        // newer than the first push and older than the next three.
        model->answerState = host->stateDocument();
        view->replies->receive(request("state"), collect());
        testsupport::drain(io);
        pushOnce();
        // Puts the desk lamp at index 1 and moves Attic from 1 to 2, which is why the next edit
        // addresses index 2. A change laid by position on the answer's shorter list would hit the
        // porch lamp instead.
        model->state["devices"].insert(model->state["devices"].begin() + 1, lamp("desk", false));
        pushOnce();
        model->state["devices"][2] = lamp("attic", true);
        pushOnce();

        std::vector<std::string> pushes;
        // The quick panel's scripts include those about visibility; handed() marks them as
        // "other", and they are left out here.
        for (const auto& script : view->scripts)
            if (handed(script).kind.rfind("other", 0) != 0) pushes.push_back(script);
        ASSERT_EQ(pushes.size(), 4u);
        ASSERT_EQ(answers.size(), 1u);
        const Json answer = std::get<Json>(answers[0].result);
        // Replays the same four pushes once for each place the answer can arrive. With late at 1
        // it comes right after the first push; with late at 4 it comes after the last, which the
        // loop over the pushes cannot reach, so it is handled below it.
        for (std::size_t late = 1; late <= pushes.size(); ++late) {
            SCOPED_TRACE("the answer after push " + std::to_string(late));
            webfakes::PageState page;
            for (std::size_t i = 0; i < pushes.size(); ++i) {
                if (i == late) page.answered(answer);
                page.take(pushes[i]);
            }
            if (late == pushes.size()) page.answered(answer);
            EXPECT_EQ(page.document, host->stateDocument()) << "the page does not hold the host's state";
            EXPECT_EQ(page.asked, 0) << "a change did not fit the state it was made against";
        }
    }
}

// A page that misses a push (its script came while the page loaded again)
// cannot lay the change after it; it asks "ready", and the host's next push
// is the state whole.
TEST_F(NativeWebHostTest, APageThatMissedAPushAsksForTheStateAndIsSentItWhole) {
    auto host = make({});
    auto pushOnce = [&](int count) {
        model->state["devices"] = Json::array({Json{{"id", "hall"}, {"count", count}}});
        host->push();
        testsupport::advance(io, NativeWebHost::kPushGathering);
    };
    webfakes::PageState page;
    pushOnce(1);
    page.take(view->scripts.back());
    pushOnce(2);  // missed
    // The page still holds push 1, and this change is made against push 2. The page must not lay
    // it, but ask for the state.
    pushOnce(3);
    page.take(view->scripts.back());
    ASSERT_EQ(page.asked, 1) << "the page laid a change made against a push it did not hold";
    view->replies->receive(request("ready"), collect());
    testsupport::drain(io);
    pushOnce(4);
    EXPECT_EQ(handed(view->scripts.back()).kind, "whole");
    page.take(view->scripts.back());
    EXPECT_EQ(page.document, host->stateDocument());
    pushOnce(5);
    page.take(view->scripts.back());
    EXPECT_EQ(page.document, host->stateDocument());
    EXPECT_EQ(page.asked, 1);

    // A push made while the page's "ready" runs goes out whole as well: the
    // page has no state to lay a change on until it takes one whole, and the
    // answer it waits for can be older than that push.
    pushOnce(6);  // missed
    pushOnce(7);
    page.take(view->scripts.back());
    ASSERT_EQ(page.asked, 2);
    // "ready" now takes a second. The next push is started 500 ms into it, so it goes out while
    // the page is still waiting, and the answer arrives after that push.
    model->slowReady = true;
    view->replies->receive(request("ready"), collect());
    testsupport::advance(io, std::chrono::milliseconds(500));
    pushOnce(8);
    EXPECT_EQ(handed(view->scripts.back()).kind, "whole") << "a change made while the page waited for the state";
    page.take(view->scripts.back());
    testsupport::advance(io, std::chrono::seconds(1));
    ASSERT_FALSE(answers.empty());
    page.answered(std::get<Json>(answers.back().result));
    EXPECT_EQ(page.document["devices"], host->stateDocument()["devices"]) << "an older answer shown over a push";
    pushOnce(9);
    page.take(view->scripts.back());
    EXPECT_EQ(page.document["devices"], host->stateDocument()["devices"]);
    EXPECT_EQ(page.asked, 2);
}

TEST_F(NativeWebHostTest, ABurstOfChangesIsPushedOnceAsItEndsAndAHiddenQuickPanelGetsTheStateWhenShown) {
    // The devices the page holds after each push.
    auto pushed = [&] {
        // Replays the view's scripts from the first one on a new page and returns the devices
        // after each push it took. The view is looked up at each call, so after `view` is replaced
        // the same function reports on the quick panel's.
        std::vector<Json> devices;
        webfakes::PageState page;
        for (const auto& script : view->scripts)
            if (page.take(script)) devices.push_back(page.document["devices"]);
        return devices;
    };
    auto host = make({});
    host->push();
    model->state["devices"] = Json::array({"busy"});
    host->push();
    testsupport::advance(io, NativeWebHost::kPushGathering - std::chrono::milliseconds(1));
    EXPECT_TRUE(pushed().empty()) << "pushed before the burst's end";
    model->state["devices"] = Json::array({"done"});
    // This call comes 1 ms before the end and the push still goes out 1 ms later: the time runs
    // from the first call of the burst, and later calls do not put it off. What is sent is the
    // state at the end, "done", and neither of the earlier ones.
    host->push();
    testsupport::advance(io, std::chrono::milliseconds(1));
    EXPECT_EQ(pushed(), std::vector<Json>{Json::array({"done"})}) << "one push, with the state at its end";
    model->state["devices"] = Json::array({"later"});
    host->push();
    testsupport::advance(io, NativeWebHost::kPushGathering);
    EXPECT_EQ(pushed().size(), 2u) << "a later change is pushed again";
    // A waiting push goes out at once when the page is shown, before the
    // page hears so, and not again at the burst's end.
    model->state["devices"] = Json::array({"shown"});
    host->push();
    host->setVisible(true);
    ASSERT_GE(view->scripts.size(), 3u);
    // Showing the page sends the waiting push, then the visible event, then the visibility call,
    // so the push is third from the end.
    EXPECT_EQ(view->scripts[view->scripts.size() - 3].rfind("window.orvello?.change?.(", 0), 0u);
    EXPECT_EQ(view->scripts.back(), "window.orvello?.visibility(true)");
    testsupport::advance(io, NativeWebHost::kPushGathering);
    EXPECT_EQ(pushed().size(), 3u);

    view = std::make_shared<FakeView>();
    auto panel = make({.menu = true});
    panel->push();
    testsupport::advance(io, NativeWebHost::kPushGathering);
    EXPECT_TRUE(pushed().empty()) << "a hidden quick panel was pushed to";
    panel->setVisible(true);
    testsupport::advance(io, NativeWebHost::kPushGathering);
    EXPECT_EQ(pushed().size(), 1u) << "the quick panel did not get the state when shown";
    // Hidden and shown again with the state unchanged. The page kept what it had, so showing it
    // sends no state.
    panel->setVisible(false);
    panel->setVisible(true);
    testsupport::advance(io, NativeWebHost::kPushGathering);
    EXPECT_EQ(pushed().size(), 1u) << "nothing changed while hidden: nothing to push";
}

TEST_F(NativeWebHostTest, APushDueWhileTheModelRefreshesWaitsForTheRefreshsEndAtMostTheRefreshWait) {
    auto host = make({});
    auto pushes = [&] { return view->scripts.size(); };
    // The refresh ends: its change sends the waiting push at once.
    host->push();
    model->reading = true;
    testsupport::advance(io, NativeWebHost::kPushGathering);
    EXPECT_EQ(pushes(), 0u) << "pushed while the model refreshes";
    model->state["devices"] = Json::array({"new"});
    // While the model still refreshes, a further change gives no push. The waiting push will carry
    // it, since the state is read when the push goes out.
    host->push();
    EXPECT_EQ(pushes(), 0u) << "a change during the refresh is not its end";
    model->reading = false;
    // No time passes between this call and the check: once the push is overdue, the first call
    // after the refresh sends it without gathering again.
    host->push();
    ASSERT_EQ(pushes(), 1u) << "the refresh's end did not send the push";
    webfakes::PageState page;
    page.take(view->scripts.back());
    EXPECT_EQ(page.document["devices"], Json::array({"new"}));
    // The limit set for the refresh runs out here. It must find nothing left to send.
    testsupport::advance(io, NativeWebHost::kRefreshWait);
    EXPECT_EQ(pushes(), 1u) << "pushed again";

    // A refresh that does not end holds the push kRefreshWait at most.
    model->state["devices"] = Json::array({"later"});
    host->push();
    model->reading = true;
    // The longest a push can be held is the gathering time and then the refresh wait, counted from
    // the call. The first advance stops 1 ms short of that and the second reaches it.
    testsupport::advance(io,
                         NativeWebHost::kPushGathering + NativeWebHost::kRefreshWait - std::chrono::milliseconds(1));
    EXPECT_EQ(pushes(), 1u);
    testsupport::advance(io, std::chrono::milliseconds(1));
    EXPECT_EQ(pushes(), 2u) << "a refresh that does not end held the push";

    // A push due while no refresh runs goes out as before.
    model->reading = false;
    model->state["devices"] = Json::array({"after"});
    host->push();
    testsupport::advance(io, NativeWebHost::kPushGathering);
    EXPECT_EQ(pushes(), 3u);
}

// An action whose answer tells of what it changed ("The Fire TV is
// connected.") is answered after the push of the state that holds the change,
// whatever the gathering of pushes or a refresh would wait for; the answers of
// other actions do not hurry the push.
TEST_F(NativeWebHostTest, AnAnswerThatTellsOfTheStateComesAfterThePushThatHoldsIt) {
    for (bool refreshing : {false, true}) {
        for (const char* method : {"pair", "other"}) {
            SCOPED_TRACE(std::string(method) + (refreshing ? ", the model refreshing" : ""));
            view = std::make_shared<FakeView>();
            answers.clear();
            model->state["devices"] = Json::array();
            auto host = make({});
            host->push();
            testsupport::advance(io, NativeWebHost::kPushGathering);
            // The devices the page holds when the answer reaches it.
            std::optional<Json> heldAtAnswer;
            // Replays the scripts sent so far at the very moment the answer arrives. Reading the
            // page after the advance would not show which of the two came first.
            auto reply = [&](PageAnswer answer) {
                webfakes::PageState page;
                for (const auto& script : view->scripts) page.take(script);
                heldAtAnswer = page.document["devices"];
                answers.push_back(std::move(answer));
            };
            // The push is asked for first and the refresh starts after it, so in the refreshing
            // rounds both the gathering and the refresh stand in the push's way. The function
            // refers to this round's host and is replaced in each round before a request is made.
            model->changing = [&] {
                model->state["devices"] = Json::array({Json{{"id", "tv"}}});
                host->push();
                model->reading = refreshing;
            };
            view->replies->receive(request(method), reply);
            // Exactly the length of the action. The answer must be there already, so "pair" cannot
            // have waited for the gathering time, and "other" is answered with its push still to
            // come.
            testsupport::advance(io, std::chrono::seconds(2));
            ASSERT_EQ(answers.size(), 1u);
            ASSERT_TRUE(heldAtAnswer);
            if (std::string(method) == "pair") {
                EXPECT_EQ(*heldAtAnswer, model->state["devices"]) << "answered before the state it tells of";
            } else {
                EXPECT_EQ(*heldAtAnswer, Json::array()) << "pushed before its burst ended";
            }
            model->reading = false;
            // Long enough for the push of "other" to go out by any road. For "pair" it shows that
            // the push sent early is not repeated by the timer.
            testsupport::advance(io, NativeWebHost::kPushGathering + NativeWebHost::kRefreshWait);
            webfakes::PageState page;
            for (const auto& script : view->scripts) page.take(script);
            EXPECT_EQ(page.document, host->stateDocument());
            EXPECT_EQ(view->scripts.size(), 2u) << "one push for the change, not two";
        }
    }
}

TEST_F(NativeWebHostTest, VisibilityNavigationAndDeviceCallsAddressTheRightObject) {
    // A room view shows the difference in address best: visibility goes to window.orvelloRoom,
    // while navigation and the device calls go to window.orvello in this kind too.
    auto roomView = make({.roomView = true});
    roomView->setVisible(true);
    EXPECT_TRUE(roomView->visible());
    roomView->setVisible(true);
    roomView->setVisible(false);
    roomView->navigate("devices");
    roomView->navigate("Devices");
    roomView->selectDevice("a\"b");
    roomView->editDevice("c");
    EXPECT_FALSE(roomView->visible());
    // Showing the page twice sends both scripts twice, and hiding it sends no event. "Devices"
    // with a capital is no known section and sends nothing. Arguments travel inside a JSON array,
    // so a quote in an id is escaped: a"b becomes ["a\"b"][0] and cannot end the string early.
    EXPECT_EQ(view->scripts, (std::vector<std::string>{
                                 "window.dispatchEvent(new Event('orvello:visible'))",
                                 "window.orvelloRoom?.visibility(true)",
                                 "window.dispatchEvent(new Event('orvello:visible'))",
                                 "window.orvelloRoom?.visibility(true)",
                                 "window.orvelloRoom?.visibility(false)",
                                 R"(window.orvello?.navigate(["devices"][0]))",
                                 R"(window.orvello?.selectDevice(["a\"b"][0]))",
                                 R"(window.orvello?.editDevice?.(...["c"]))",
                             }));
}

TEST_F(NativeWebHostTest, AStartPageStillLoadingAfterSixtySecondsIsStopped) {
    auto host = make({});
    // The fake stays loading, so 59 seconds are below the limit and the 2 that follow take it to
    // 61, past it. The clock moves in steps of one second.
    testsupport::advance(io, std::chrono::seconds(59), std::chrono::seconds(1));
    EXPECT_FALSE(view->stopped);
    testsupport::advance(io, std::chrono::seconds(2), std::chrono::seconds(1));
    EXPECT_TRUE(view->stopped);

    view = std::make_shared<FakeView>();
    auto loaded = make({});
    // The load is over before the limit. The timer still runs out at sixty seconds, but it must
    // not stop a page that has loaded.
    view->isLoading = false;
    testsupport::advance(io, std::chrono::seconds(61), std::chrono::seconds(1));
    EXPECT_FALSE(view->stopped);
}

// The boot data a boot script sets ("window.<variable>=<json>;").
Json bootOf(const std::string& script) {
    // The variable's name contains no "=", so the first one ends it and the JSON starts right
    // after. The final -1 drops the semicolon: "window.x={};" leaves "{}".
    const auto start = script.find('=') + 1;
    return Json::parse(script.substr(start, script.size() - start - 1));
}

// The devices boot data shows (a rooms host's under "snapshot").
Json bootDevices(const Json& boot) { return boot.contains("snapshot") ? boot["snapshot"]["devices"] : boot["devices"]; }

TEST_F(NativeWebHostTest, EveryKindWhoseWebProcessEndsLoadsItsPageAgainWithTheHomeOfNowAndSaysSoOnce) {
    using orvello::NavigationKind;
    using orvello::NavigationTarget;
    for (const auto& [name, options] : std::vector<std::pair<std::string, HostOptions>>{
             {"main window", {}},
             {"quick panel", {.menu = true}},
             {"floor-plan editor", {.rooms = true}},
             {"room view", {.roomView = true}},
             {"camera window", {.section = "cameras"}},
         }) {
        SCOPED_TRACE(name);
        view = std::make_shared<FakeView>();
        model->state["devices"] = Json::array({Json{{"id", "lamp"}, {"name", "Desk"}}});
        auto host = make(options);
        // The navigation of the load that construction began. It uses the boot script set at
        // construction and adds none, so the count after the restart is 2: one for each load.
        ASSERT_TRUE(view->events->navigation(host->startPage(), NavigationTarget::mainFrame, NavigationKind::other));
        // The home changes after the window was made.
        model->state["devices"] = Json::array({Json{{"id", "lamp"}, {"name", "Reading lamp"}, {"room", "Study"}}});

        view->events->processEnded(orvello::ProcessEnd::crashed);
        EXPECT_EQ(view->loads, 1) << "loaded again inside the view's own signal";
        testsupport::drain(io);
        ASSERT_EQ(view->loads, 2);
        EXPECT_EQ(view->loaded, host->startPage());
        ASSERT_EQ(view->bootScripts.size(), 2u);
        Json boot = bootOf(view->bootScripts.back());
        EXPECT_EQ(bootDevices(boot), model->state["devices"]) << boot.dump();
        EXPECT_EQ(boot["notice"], NativeWebHost::kRestartedNotice);
        EXPECT_FALSE(view->stoppedSentence);

        // The load's navigation keeps the boot set for it; a later reload
        // boots with the home of then, and the notice is not said again.
        ASSERT_TRUE(view->events->navigation(host->startPage(), NavigationTarget::mainFrame, NavigationKind::other));
        EXPECT_EQ(view->bootScripts.size(), 2u);
        model->state["devices"][0]["name"] = "Desk lamp";
        // No load by the host stands behind this reload, so the boot data would be that of the
        // restart, with its old names and its notice. A new boot script must be set before the
        // navigation is allowed.
        ASSERT_TRUE(view->events->navigation(host->startPage(), NavigationTarget::mainFrame, NavigationKind::reload));
        ASSERT_EQ(view->bootScripts.size(), 3u);
        boot = bootOf(view->bootScripts.back());
        EXPECT_EQ(bootDevices(boot), model->state["devices"]) << boot.dump();
        EXPECT_FALSE(boot.contains("notice")) << boot.dump();
    }
}

// Ends come at 0, 40, 61 and 71 seconds. At 61 the one at 0 is out of the minute and two are left,
// so the page loads again; at 71 those at 40, 61 and 71 make three, and the host shows the stopped
// sentence instead. Construction is load 1, which makes the expected counts 2, 3, 4 and then 4
// again.
TEST_F(NativeWebHostTest, APageWhoseProcessEndsThreeTimesWithinAMinuteIsNotLoadedAgainUntilThePersonTriesAgain) {
    using namespace std::chrono_literals;
    auto host = make({});
    auto end = [&](orvello::ProcessEnd reason) {
        view->events->processEnded(reason);
        testsupport::drain(io);
    };
    end(orvello::ProcessEnd::crashed);  // at 0 s
    EXPECT_EQ(view->loads, 2);
    testsupport::advance(io, 40s);
    end(orvello::ProcessEnd::outOfMemory);  // at 40 s: twice within a minute
    EXPECT_EQ(view->loads, 3);
    EXPECT_EQ(bootOf(view->bootScripts.back())["notice"], NativeWebHost::kOutOfMemoryNotice);
    testsupport::advance(io, 21s);
    end(orvello::ProcessEnd::ended);  // at 61 s: the first is over a minute ago
    EXPECT_EQ(view->loads, 4);
    EXPECT_FALSE(view->stoppedSentence);
    EXPECT_FALSE(host->stopped());

    testsupport::advance(io, 10s);
    end(orvello::ProcessEnd::crashed);  // at 71 s: the third within a minute
    EXPECT_EQ(view->loads, 4) << "loaded again after three ends within a minute";
    ASSERT_TRUE(view->stoppedSentence);
    EXPECT_EQ(*view->stoppedSentence, NativeWebHost::kStoppedSentence);
    EXPECT_TRUE(host->stopped());
    // Nothing is pushed into the dead view, and nothing loads by itself.
    const auto scripts = view->scripts.size();
    model->state["devices"] = Json::array({Json{{"id", "hall"}, {"on", true}}});
    host->push();
    // Well past the minute in which ends are counted, so the passing of time alone must not bring
    // the page back.
    testsupport::advance(io, 3min, 1s);
    EXPECT_EQ(view->scripts.size(), scripts);
    EXPECT_EQ(view->loads, 4);

    // The person tries again: the page shows and loads with the home of
    // now, and the ends are counted afresh.
    ASSERT_TRUE(view->tryAgain);
    view->tryAgain();
    // The page is shown first, then given its boot data, then loaded; boot data set after the load
    // would come too late for it.
    EXPECT_EQ(std::vector<std::string>(view->steps.end() - 3, view->steps.end()),
              (std::vector<std::string>{"page", "boot", "load"}));
    EXPECT_FALSE(host->stopped());
    EXPECT_EQ(view->loads, 5);
    Json boot = bootOf(view->bootScripts.back());
    EXPECT_EQ(boot["devices"], model->state["devices"]);
    EXPECT_FALSE(boot.contains("notice"));
    view->tryAgain();  // a second press while the page shows does nothing
    EXPECT_EQ(view->loads, 5);
    // One end after trying again. Had the earlier ones still counted, this would stop the page at
    // once.
    end(orvello::ProcessEnd::crashed);
    EXPECT_EQ(view->loads, 6);
    EXPECT_FALSE(view->stoppedSentence);

    // The first push to the page loaded again goes out whole.
    model->state["devices"][0]["on"] = false;
    host->push();
    testsupport::advance(io, NativeWebHost::kPushGathering);
    ASSERT_GT(view->scripts.size(), scripts);
    EXPECT_EQ(handed(view->scripts.back()).kind, "whole");
}

TEST_F(NativeWebHostTest, ANavigationGoesOnlyToTheApplicationsPagesNeverThroughHistoryAndBootsWithTheHomeOfNow) {
    using orvello::NavigationKind;
    using orvello::NavigationTarget;
    auto host = make({});
    // Settles the navigation of the host's own first load, so that the reload in the first row is
    // judged as a new one and gets a boot script of its own.
    ASSERT_TRUE(view->events->navigation(host->startPage(), NavigationTarget::mainFrame, NavigationKind::other));
    auto pushCount = [&](int count) {
        model->state["devices"] = Json::array({Json{{"id", "hall"}, {"count", count}}});
        host->push();
        testsupport::advance(io, NativeWebHost::kPushGathering);
    };
    pushCount(0);
    struct Case {
        std::optional<std::string> url;
        NavigationTarget target;
        NavigationKind kind;
        bool allowed;
    };
    int count = 1;
    // An application page is allowed in the main frame or a new window, but not through history
    // and not in a sub-frame. Other addresses, and a navigation without one, are refused.
    for (const Case& c : std::vector<Case>{
             {"orvello://app/index.html", NavigationTarget::mainFrame, NavigationKind::reload, true},
             {"orvello://app/index.html", NavigationTarget::mainFrame, NavigationKind::backForward, false},
             {"orvello://app/rooms/index.html", NavigationTarget::newWindow, NavigationKind::backForward, false},
             {"orvello://app/rooms/view.html", NavigationTarget::mainFrame, NavigationKind::link, true},
             {"orvello://app/", NavigationTarget::newWindow, NavigationKind::link, true},
             {"file:///home/person/plan.json", NavigationTarget::mainFrame, NavigationKind::other, false},  // a drop
             {"https://example.com/", NavigationTarget::mainFrame, NavigationKind::link, false},
             {"orvello://app/index.html", NavigationTarget::subFrame, NavigationKind::other, false},
             {std::nullopt, NavigationTarget::mainFrame, NavigationKind::other, false},
         }) {
        SCOPED_TRACE(c.url.value_or("no address"));
        // The count differs at each push, so there is something to send each time. This push also
        // gives the page a state again after a row that loaded, which is why it is a change in
        // every row.
        pushCount(count++);
        ASSERT_EQ(handed(view->scripts.back()).kind, "change");
        const auto boots = view->bootScripts.size();
        EXPECT_EQ(view->events->navigation(c.url, c.target, c.kind), c.allowed);
        // An allowed new window loads nothing in this view. Its page keeps the state it holds, so
        // no boot script is set and the next push is still a change.
        const bool loads = c.allowed && c.target == NavigationTarget::mainFrame;
        ASSERT_EQ(view->bootScripts.size(), boots + (loads ? 1 : 0));
        if (loads) EXPECT_EQ(bootOf(view->bootScripts.back())["devices"], model->state["devices"]);
        // The page that loads holds no state to lay a change on.
        pushCount(count++);
        EXPECT_EQ(handed(view->scripts.back()).kind, loads ? "whole" : "change");
    }

    // With the host gone, a navigation is decided by the same rule.
    orvello::WeakPageEvents events = *view->events;
    host.reset();
    EXPECT_TRUE(events.navigation("orvello://app/index.html", NavigationTarget::mainFrame, NavigationKind::reload));
    EXPECT_FALSE(
        events.navigation("orvello://app/index.html", NavigationTarget::mainFrame, NavigationKind::backForward));
    EXPECT_FALSE(events.navigation("https://example.com/", NavigationTarget::mainFrame, NavigationKind::link));
    events.processEnded(orvello::ProcessEnd::crashed);
    testsupport::drain(io);
    EXPECT_EQ(view->loads, 1);
}

}  // namespace
