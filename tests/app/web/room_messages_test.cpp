/*
 * Drives a NativeWebHost, created with its room view on, through the messages a room page sends,
 * and checks the reply scripts, the callbacks fired and the files written. The fixture gives the
 * host a recording model, a view that keeps the scripts it is told to run, and panels whose file
 * choice the test sets beforehand. A message goes in through send or answer, the io_context is
 * drained, and only then are the view's scripts read. Callbacks append to one shared list, so
 * loops that check it clear it before each message.
 */
#include "app/web/room_messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <fstream>

#include "app/rules/floor_plan.h"
#include "app/storage/home_error.h"
#include "core/runtime/files.h"
#include "tests/app/web/web_test_fakes.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using brindle::Json;
using orvello::NativeWebHost;

const std::string kNotAPlan = "This file is not a Quarrow floor plan (no \"rooms\" list).";
const std::string kNotJson = "The data couldn't be read because it isn't in the correct format.";

class RoomModel : public orvello::HostModel {
public:
    Json snapshot() const override { return Json{{"platform", "macos"}}; }
    Json home() const override { return Json::object(); }
    Json floorPlan() const override { return orvello::defaultFloorPlan(); }
    std::vector<Json> devices() const override { return deviceList; }
    void restoreHome(const Json&) override {}
    void saveFloorPlan(const Json& plan) override {
        // Thrown before the plan is recorded, so saved holds accepted plans only. The "refuse" key
        // is the tests' switch for this failure.
        if (plan.contains("refuse")) throw orvello::HomeError("The floor plan is too large.");
        saved.push_back(plan);
    }
    brindle::Task<Json> handle(std::string method, Json params) override {
        // Recorded before the refusal, so a method the model turns down still shows in calls, as a
        // two-element array such as ["Ready", {}].
        calls.push_back(Json{method, params});
        if (method != "command") throw orvello::HomeError("This action is not available in the Mac app.");
        co_return Json{{"status", "adapter_acknowledged"}};
    }
    // One id is text and one a number: a message asking to open device 7 is refused although a
    // record holds that very id.
    std::vector<Json> deviceList{Json{{"id", "lamp"}}, Json{{"id", 7}}};
    std::vector<Json> saved;
    std::vector<Json> calls;
};

class RoomMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        NativeWebHost::Dependencies d;
        d.executor = io.get_executor();
        d.model = model;
        d.view = view;
        d.roomMessages = orvello::roomMessages(panels);
        host = NativeWebHost::create({.roomView = true}, std::move(d));
        host->onOpenSection = [this](const std::string& s) { events.push_back("section " + s); };
        host->onOpenRooms = [this] { events.push_back("rooms"); };
        host->onOpenSeededRooms = [this](const Json& plan) { events.push_back("seeded " + plan.value("name", "")); };
        host->onOpenDevice = [this](const std::string& id) { events.push_back("device " + id); };
    }

    // Sends `body` from the page and gives the scripts it made the view run.
    std::vector<std::string> send(const Json& body) {
        view->evaluated.clear();
        host->receiveRoomMessage(body);
        // Runs the work the message left on the io_context; a reply made there would otherwise be
        // missed.
        testsupport::drain(io);
        return view->evaluated;
    }
    // Sends `body` with call id 5 and gives the answer the page received.
    Json answer(Json body) {
        body["callId"] = 5;
        auto scripts = send(body);
        const std::string prefix = "window.quarrow?.reply(5,";
        if (scripts.size() != 1 || scripts[0].rfind(prefix, 0) != 0 || scripts[0].back() != ')') {
            ADD_FAILURE() << "no single reply for " << body.dump();
            // A null equals no answer the tests expect, so the caller's comparison fails as well.
            // An ASSERT would not compile here, in a function that returns a value.
            return nullptr;
        }
        // Cuts out what lies between the prefix and the closing parenthesis: for
        // "window.quarrow?.reply(5,{})" that is 27 − 24 − 1 = 2 characters, "{}".
        return Json::parse(scripts[0].substr(prefix.size(), scripts[0].size() - prefix.size() - 1));
    }
    static Json error(const std::string& sentence) { return Json{{"error", sentence}}; }

    testsupport::VirtualClock clock;
    // Members are destroyed in reverse order, so the fixture lets go of the host before the
    // panels, view and model, and before the io_context whose executor it was given.
    boost::asio::io_context io;
    testsupport::TempDir dir;
    std::shared_ptr<RoomModel> model = std::make_shared<RoomModel>();
    std::shared_ptr<webfakes::ScriptView> view = std::make_shared<webfakes::ScriptView>();
    std::shared_ptr<webfakes::ScriptedPanels> panels = std::make_shared<webfakes::ScriptedPanels>();
    std::shared_ptr<NativeWebHost> host;
    std::vector<std::string> events;
};

TEST_F(RoomMessagesTest, EveryTypeTheHostAnswersItselfActsAndAnswers) {
    Json plan = orvello::defaultFloorPlan();
    Json noRooms = plan;
    noRooms["rooms"] = Json::array();
    struct Case {
        Json body;
        Json answer;
        std::vector<std::string> events;
    };
    // A config that is no object is ignored by openEditor, which opens the rooms without a seed,
    // but refused by savePlan. The {"refuse": true} config has no rooms and still gets the model's
    // own sentence, so savePlan hands an object on without asking for rooms first.
    for (const Case& c : std::vector<Case>{
             {{{"type", "ready"}}, Json::object(), {}},
             {{{"type", "log"}, {"message", "hi"}}, Json::object(), {}},
             {{{"type", "summary"}}, Json::object(), {}},
             {{{"type", "state"}}, Json::object(), {}},
             {{{"type", "openConnections"}}, Json::object(), {"section connections"}},
             {{{"type", "openEditor"}}, Json::object(), {"rooms"}},
             {{{"type", "openEditor"}, {"config", "text"}}, Json::object(), {"rooms"}},
             {{{"type", "openEditor"}, {"config", plan}},
              Json::object(),
              {"seeded " + plan["name"].get<std::string>()}},
             {{{"type", "openEditor"}, {"config", noRooms}}, error("A floor plan needs 1–80 rooms."), {}},
             {{{"type", "openDevice"}, {"id", "lamp"}}, Json::object(), {"device lamp"}},
             {{{"type", "openDevice"}, {"id", "gone"}}, error(orvello::kPlanItemUnlinked), {}},
             {{{"type", "openDevice"}, {"id", 7}}, error(orvello::kPlanItemUnlinked), {}},
             {{{"type", "openDevice"}}, error(orvello::kPlanItemUnlinked), {}},
             {{{"type", "savePlan"}, {"config", plan}}, Json{{"ok", true}}, {}},
             {{{"type", "savePlan"}, {"config", {{"refuse", true}}}}, error("The floor plan is too large."), {}},
             {{{"type", "savePlan"}, {"config", "text"}}, error(orvello::kInvalidPlan), {}},
             {{{"type", "exportPlan"}}, error(orvello::kInvalidPlan), {}},
         }) {
        SCOPED_TRACE(c.body.dump());
        events.clear();
        EXPECT_EQ(answer(c.body), c.answer);
        EXPECT_EQ(events, c.events);
    }
    // Three savePlan messages leave one plan: the refused one threw before it was recorded, and
    // the text was turned down as invalid.
    EXPECT_EQ(model->saved, std::vector<Json>{plan});
    EXPECT_TRUE(model->calls.empty());
    EXPECT_TRUE(panels->asked.empty());
}

TEST_F(RoomMessagesTest, OtherTypesGoToThePageActionsWithTheirTopLevelKeys) {
    Json command{{"deviceId", "lamp"}, {"action", "power"}, {"value", true}, {"requestId", "R-1"}};
    // Parameters lie beside "type", not in an object of their own. "type" and the call id that
    // answer adds must be gone again when the model gets them, as the comparison with command
    // shows.
    Json message = command;
    message["type"] = "command";
    EXPECT_EQ(answer(message), (Json{{"status", "adapter_acknowledged"}}));
    EXPECT_EQ(answer(Json{{"type", "Ready"}}), error("This action is not available in the Mac app."));
    EXPECT_EQ(model->calls, (std::vector<Json>{Json{"command", command}, Json{"Ready", Json::object()}}));
}

TEST_F(RoomMessagesTest, OnlyAnIntegralCallIdGetsAnAnswerButEveryMessageActs) {
    struct Case {
        Json callId;  // null: none
        std::vector<std::string> scripts;
    };
    // A number counts as integral by its value, not by how it is stored: 7.0 is answered as 7, 3.5
    // not at all. Text and booleans are not converted, and a negative id is allowed.
    for (const Case& c : std::vector<Case>{
             {nullptr, {}},
             {"7", {}},
             {3.5, {}},
             {true, {}},
             {7.0, {"window.quarrow?.reply(7,{})"}},
             {-2, {"window.quarrow?.reply(-2,{})"}},
         }) {
        SCOPED_TRACE(c.callId.dump());
        events.clear();
        Json body{{"type", "openConnections"}};
        if (!c.callId.is_null()) body["callId"] = c.callId;
        EXPECT_EQ(send(body), c.scripts);
        EXPECT_EQ(events, std::vector<std::string>{"section connections"});
    }
    // The answer document is written compact, straight after the call id.
    EXPECT_EQ(send(Json{{"type", "openDevice"}, {"id", "gone"}, {"callId", 1}}),
              std::vector<std::string>{
                  R"(window.quarrow?.reply(1,{"error":"This floor-plan item is not linked to a current device."}))"});
}

TEST_F(RoomMessagesTest, ImportAcceptsFilesBelowHalfAMebibyteWithARoomsList) {
    const std::string plan = R"({"rooms": [{"id": "r"}], "name": "Imported"})";
    struct Case {
        std::string name;
        std::string start;
        std::size_t size;
        Json answer;
    };
    // The limit is 512 × 1024 = 524,288 bytes and is itself refused, so the first two files start
    // with the same plan and differ by one byte. A list is refused even when an element of it has
    // rooms. A hundred nested brackets are well-formed JSON, yet they get the same sentence as
    // broken text.
    for (const Case& c : std::vector<Case>{
             {"largest accepted", plan, 524'287, Json{{"config", Json::parse(plan)}}},
             {"smallest refused", plan, 524'288, error(orvello::kPlanTooLarge)},
             {"a list", "[{\"rooms\": []}]", 20, error(kNotAPlan)},
             {"rooms not a list", R"({"rooms": {}})", 20, error(kNotAPlan)},
             {"not JSON", "{\"rooms\": ", 20, error(kNotJson)},
             {"too deep", std::string(100, '[') + std::string(100, ']'), 200, error(kNotJson)},
         }) {
        SCOPED_TRACE(c.name);
        panels->choice = dir / "in.json";
        webfakes::writeSized(*panels->choice, c.start, c.size);
        EXPECT_EQ(answer(Json{{"type", "importPlan"}}), c.answer);
    }
    EXPECT_TRUE(model->saved.empty());
    EXPECT_EQ(panels->asked.front(), "open json");

    // A path that was chosen but does not exist is an error, while no choice at all is a
    // cancellation.
    panels->choice = dir / "gone.json";
    EXPECT_EQ(answer(Json{{"type", "importPlan"}}), error("The chosen file could not be read."));
    panels->choice.reset();
    EXPECT_EQ(answer(Json{{"type", "importPlan"}}), (Json{{"cancelled", true}}));
}

TEST_F(RoomMessagesTest, AHugeFileChosenByMistakeIsRefusedWithoutBeingRead) {
    // Sparse: four gibibytes by its size, none of them on disk.
    panels->choice = dir / "huge.json";
    std::ofstream(*panels->choice) << R"({"rooms": []})";
    // The shift is done in off_t because 4 << 30 does not fit a 32-bit int. The stream above is a
    // temporary, closed before the file is lengthened.
    ASSERT_EQ(::truncate(panels->choice->c_str(), off_t{4} << 30), 0);
    EXPECT_EQ(answer(Json{{"type", "importPlan"}}), error(orvello::kPlanTooLarge));
}

TEST_F(RoomMessagesTest, ExportWritesTheConfigAsGivenAndImportsBack) {
    // Not a plan the editor could save: the file holds it unchanged anyway.
    Json config{{"rooms", Json::array({{{"id", "r"}, {"note", "a/b"}}})}, {"extra", {1, 2}}};
    panels->choice = dir / "plan.json";
    std::ofstream(*panels->choice) << "older";
    EXPECT_EQ(answer(Json{{"type", "exportPlan"}, {"config", config}}),
              (Json{{"saved", true}, {"path", panels->choice->string()}}));
    EXPECT_EQ(panels->asked, std::vector<std::string>{"save json Orvello-floor-plan.json"});
    std::string text = brindle::files::readFile(*panels->choice).value_or("");
    EXPECT_EQ(Json::parse(text), config);
    // The file is indented by two spaces, unlike the replies, which are compact.
    EXPECT_NE(text.find("\n  \"rooms\""), std::string::npos);
    // Nothing else, such as a temporary file, may be left beside the plan.
    EXPECT_EQ(webfakes::entries(dir.path()), std::vector<std::string>{"plan.json"});
    EXPECT_EQ(answer(Json{{"type", "importPlan"}}), (Json{{"config", config}}));

    panels->choice.reset();
    EXPECT_EQ(answer(Json{{"type", "exportPlan"}, {"config", config}}), (Json{{"cancelled", true}}));
}

TEST_F(RoomMessagesTest, ExportToAnUnwritablePlaceFailsAndLeavesTheOldFile) {
    // The name has 245 + 5 = 250 bytes, within the usual limit of 255, so the file itself can be
    // made; a name more than five bytes longer could not.
    fs::path longName = dir / (std::string(245, 'p') + ".json");
    std::ofstream(longName) << "old";
    fs::create_directories(dir / "taken.json" / "inside");
    for (const fs::path& target : {dir / "missing" / "x.json", dir / "taken.json", longName}) {
        SCOPED_TRACE(target.filename().string());
        panels->choice = target;
        EXPECT_EQ(answer(Json{{"type", "exportPlan"}, {"config", {{"rooms", Json::array()}}}}),
                  error("The file could not be saved in that location."));
    }
    EXPECT_EQ(brindle::files::readFile(longName), "old");
    // Only these two may remain: the missing directory is not made for the export, and no partial
    // file stays behind.
    std::vector<std::string> expected{longName.filename().string(), "taken.json"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(webfakes::entries(dir.path()), expected);
}

}  // namespace
