// The Smart Life device operations against the fake Smart Life cloud.
#include <map>

#include "tests/core/integrations/tuya/smart_life_fixture.h"

namespace smartlifetest {
namespace {

using DevicesTest = SmartLifeTest;

std::vector<std::string> numberedIds(int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back("dev" + std::to_string(i));
    return ids;
}

Json schema(const Json& status, const Json& functions) { return Json{{"status", status}, {"functions", functions}}; }

TEST_F(DevicesTest, ListsTheDevicesOfEachHomeInOrder) {
    // signedIn stores a session and then makes the service anew, so it has to come before anything
    // the test expects the service to have learned.
    signedIn();
    cloud.with([](auto& state) {
        // Only two of the four entries can be listed. The number 123 becomes the key "123", and a
        // name that is not text gives an empty home name in the result.
        state.homes = Json::array({{{"ownerId", 123}, {"name", "Flat"}},
                                   {{"name", "No owner"}},
                                   {{"ownerId", "h2"}, {"name", 5}},
                                   "not an object"});
        // A status entry needs a text code to count, so 7 is dropped, but bright_value stays
        // although it has no value. The device without an id is left out.
        state.homeDevices["123"] = Json::array(
            {{{"id", "a"},
              {"name", "Lamp"},
              {"category", "dj"},
              {"product_name", "Bulb"},
              {"online", true},
              {"status", {{{"code", "switch_led"}, {"value", true}}, {{"code", 7}}, {{"code", "bright_value"}}}}},
             {{"name", "no id"}}});
        // With nothing but an id, the id serves as the name and the other fields take empty
        // defaults.
        state.homeDevices["h2"] = Json::array({{{"id", "b"}}});
    });
    auto listed = run(service->listDevices());
    ASSERT_EQ(listed.error, "");
    EXPECT_EQ(*listed.value, (std::vector<Json>{{{"id", "a"},
                                                 {"name", "Lamp"},
                                                 {"category", "dj"},
                                                 {"product", "Bulb"},
                                                 {"online", true},
                                                 {"codes", {"switch_led", "bright_value"}},
                                                 {"home", "Flat"}},
                                                {{"id", "b"},
                                                 {"name", "b"},
                                                 {"category", ""},
                                                 {"product", ""},
                                                 {"online", false},
                                                 {"codes", Json::array()},
                                                 {"home", ""}}}));
    EXPECT_EQ(callsOf("devices"), 2u) << "the home without an owner is skipped";
    EXPECT_EQ(service->knownCodes().at("a"), (CodeSet{"switch_led", "bright_value"}));
    EXPECT_EQ(service->knownCodes().at("b"), CodeSet{});

    cloud.with([](auto& state) { state.homes = Json::object(); });
    EXPECT_EQ(run(service->listDevices()).value, std::vector<Json>{}) << "homes that are no list";
}

TEST_F(DevicesTest, StatusIsReadInChunksOfTwentyAndEachSchemaAskedOnce) {
    signedIn();
    auto ids = numberedIds(45);
    cloud.with([&](auto& state) {
        for (const auto& id : ids)
            state.devices[id] = Json{{"id", id}, {"status", {{{"code", "switch_led"}, {"value", true}}}}};
        // The id is still asked for, but the cloud's answer now covers only 44 of the 45 devices.
        state.devices.erase("dev44");
        // Four ways a range can turn out: bright_value is in both lists and ends with the 10 to
        // 1000 of functions, temp_value lacks a maximum, colour_data has a number where text is
        // expected, and mode has text that is not JSON. The last three give a code but no range.
        state.schemas["dev0"] = schema(Json::array({{{"code", "bright_value"}, {"values", R"({"min":0,"max":255})"}},
                                                    {{"code", "temp_value"}, {"values", R"({"min":10})"}}}),
                                       Json::array({{{"code", "bright_value"}, {"values", R"({"min":10,"max":1000})"}},
                                                    {{"code", "colour_data"}, {"values", 5}},
                                                    {{"code", "mode"}, {"values", "not json"}}}));
    });
    auto read = run(service->status(ids));
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.value->size(), 44u) << "the device no answer mentions has no key";
    EXPECT_EQ(read.value->at("dev3"), (Json{{{"code", "switch_led"}, {"value", true}}}));

    auto details = cloud.calls("details");
    ASSERT_EQ(details.size(), 3u);
    auto joined = [&](int from, int to) {
        std::string text;
        for (int i = from; i < to; ++i) text += (i > from ? "," : "") + ids[i];
        return text;
    };
    // 45 ids make chunks of 20, 20 and 5, in the order the caller gave them.
    EXPECT_EQ(details[0].query, (Json{{"devIds", joined(0, 20)}}));
    EXPECT_EQ(details[1].query, (Json{{"devIds", joined(20, 40)}}));
    EXPECT_EQ(details[2].query, (Json{{"devIds", joined(40, 45)}}));
    EXPECT_EQ(callsOf("schema"), 45u) << "also for the device no answer mentions";
    EXPECT_EQ(service->knownRanges().at("dev0"), (RangeTable{{"bright_value", ValueRange{10, 1000}}}));
    // Codes are gathered from the device's status, the schema's status and its functions:
    // switch_led comes only from the first, temp_value from the second, mode from the third.
    EXPECT_EQ(service->knownCodes().at("dev0"),
              (CodeSet{"switch_led", "bright_value", "temp_value", "colour_data", "mode"}));
    EXPECT_EQ(service->knownRanges().at("dev5"), RangeTable{}) << "a refused schema leaves an empty entry";

    // status and prepare share one record of the schemas asked for, so neither of these two calls
    // asks again.
    ASSERT_EQ(run(service->status(ids)).error, "");
    ASSERT_EQ(run(service->prepare("dev7")).error, "");
    EXPECT_EQ(callsOf("schema"), 45u) << "asked once between sign-outs, refused or not";

    ASSERT_EQ(run(service->status({})).value, (std::map<std::string, Json>{}));
    // Three chunks for each of the two reads of 45 ids make the six.
    EXPECT_EQ(callsOf("details"), 6u) << "no ids: no call";

    service->signOut();
    EXPECT_TRUE(service->knownRanges().empty());
    EXPECT_TRUE(service->knownCodes().empty());
    signedIn();
    ASSERT_EQ(run(service->prepare("dev7")).error, "");
    EXPECT_EQ(callsOf("schema"), 46u) << "asked again after a sign-out";
    EXPECT_EQ(cloud.problems(), std::vector<std::string>{});
}

TEST_F(DevicesTest, AFirstReadOfALargeHomeAsksForTheSchemasSideBySideWithinOneLimit) {
    signedIn();
    auto ids = numberedIds(20);
    cloud.with([&](auto& state) {
        for (const auto& id : ids) {
            state.devices[id] = Json{{"id", id}, {"status", {{{"code", "switch_led"}, {"value", true}}}}};
            state.schemas[id] = schema(
                Json::array(), Json::array({{{"code", "bright_value"}, {"values", R"({"min":10,"max":1000})"}}}));
        }
        // The cloud does not answer them.
        state.faults["schema"] = Fault::hold;
    });
    // start returns without waiting for the end, since the test has to move the clock while the
    // schema requests hang; run would wait for the task.
    auto first = start(service->status(ids));
    waitFor([&] { return callsOf("schema") == 8; }, "eight schema requests at once");
    // One limit ends the read with the devices' statuses, however many
    // schemas are still to come.
    testsupport::advance(io, 12s);
    // The service was made with a 12 s limit. If each batch of eight had its own, 20 devices would
    // need three batches and 36 s.
    waitFor([&] { return first->done; }, "the read to end once the one limit has passed");
    // Running out of time for schemas is no error: the read still succeeds with every status.
    ASSERT_TRUE(first->value) << first->error;
    EXPECT_EQ(first->value->size(), 20u);
    EXPECT_EQ(callsOf("schema"), 8u) << "the others were not asked for";

    // The next read asks about the twelve others (and the eight again when
    // the limit cut them short before their own ran out), and learns their
    // ranges.
    cloud.with([](auto& state) { state.faults.erase("schema"); });
    ASSERT_EQ(run(service->status(ids)).error, "");
    std::map<std::string, int> asked;
    // Counting by path tells one device asked about twice from two devices, so the map's size is
    // the number of different devices.
    for (const auto& call : cloud.calls("schema")) ++asked[call.path];
    EXPECT_EQ(asked.size(), 20u) << "every device asked about";
    // dev0 to dev7 may have been asked about twice, so only the twelve after them must show
    // exactly one request.
    for (std::size_t i = 8; i < ids.size(); ++i) {
        EXPECT_EQ(asked["/v1.1/m/life/" + ids[i] + "/specifications"], 1) << ids[i];
        EXPECT_EQ(service->knownRanges().at(ids[i]), (RangeTable{{"bright_value", ValueRange{10, 1000}}})) << ids[i];
    }
}

TEST_F(DevicesTest, AFailingChunkEndsTheStatusAndKeepsWhatEarlierChunksTaught) {
    signedIn();
    auto ids = numberedIds(45);
    cloud.with([&](auto& state) {
        state.devices["dev1"] = Json{{"id", "dev1"}, {"status", {{{"code", "switch_led"}, {"value", true}}}}};
    });
    // The first chunk is answered, the second refused.
    cloud.with([](auto& state) {
        state.faults["details"] = Fault::refused2001Number;
        state.faultsSpare["details"] = 1;
    });
    auto first = start(service->status(ids));
    waitFor([&] { return first->done; }, "the status");
    EXPECT_EQ(first->code, "2001");
    EXPECT_EQ(callsOf("details"), 2u) << "the third chunk is not asked for";
    // Schemas wait until the chunks are in, so a read that fails there asks for none.
    EXPECT_EQ(callsOf("schema"), 0u);
    // dev1 is in the first chunk, and its codes are kept although the read as a whole failed.
    EXPECT_EQ(service->knownCodes().at("dev1"), CodeSet{"switch_led"});
}

TEST_F(DevicesTest, PrepareDuringALoadStartsNoSecondOne) {
    signedIn();
    cloud.with([](auto& state) { state.faults["schema"] = Fault::hold; });
    auto loading = start(service->prepare("lamp"));
    waitFor([&] { return callsOf("schema") == 1; }, "the schema call");
    // The second call ends without waiting for the first one's answer: the clock has not moved and
    // the schema is still held.
    auto again = run(service->prepare("lamp"));
    EXPECT_TRUE(again.done);
    EXPECT_EQ(callsOf("schema"), 1u);
    EXPECT_FALSE(loading->done);
    testsupport::advance(io, 13s);
    waitFor([&] { return loading->done; }, "the load to time out");
    EXPECT_EQ(loading->error, "") << "prepare never fails";
}

TEST_F(DevicesTest, SendingNothingOrToAnUnsafeIdMakesNoRequest) {
    signedIn();
    EXPECT_EQ(run(service->send({}, "lamp")).error, "");
    // Each id would change the request path if put in as it is: a slash adds a segment, two dots
    // climb up, a question mark starts a query, and an empty id leaves the segment blank.
    for (std::string id : {"a/b", "..", "x?y", ""}) {
        EXPECT_EQ(run(service->send({Json{{"code", "switch_led"}, {"value", true}}}, id)).error, "Bad request URL")
            << id;
    }
    EXPECT_EQ(callsOf("commands"), 0u);
    // lamp was never added to the cloud's devices, yet sending to it ends without an error.
    auto offline = run(service->send({Json{{"code", "switch_led"}, {"value", true}}}, "lamp"));
    EXPECT_EQ(offline.error, "");
    cloud.with([](auto& state) { state.faults["commands"] = Fault::refused2001Text; });
    auto refused = run(service->send({Json{{"code", "switch_led"}, {"value", true}}}, "lamp"));
    EXPECT_EQ(refused.code, "2001");
    EXPECT_TRUE(refused.isFailure);
}

TEST_F(DevicesTest, DiagnosticsReportEachDeviceWithItsErrors) {
    signedIn();
    cloud.with([](auto& state) {
        // category, product_name, status and sub are absent here, so the report shows them as
        // null. The cloud does not know b, which gets no entry at all.
        state.devices["a"] = Json{{"id", "a"}, {"name", "Lamp"}, {"online", true}};
        state.schemas["a"] = Json{{"functions", Json::array()}};
        state.strategies["a"] = Json{{"dps", 1}};
    });
    auto report = run(service->diagnostics({"a", "b"}));
    ASSERT_EQ(report.error, "");
    EXPECT_EQ(*report.value, (Json{{"a",
                                    {{"name", "Lamp"},
                                     {"category", nullptr},
                                     {"product_name", nullptr},
                                     {"online", true},
                                     {"status", nullptr},
                                     {"sub", nullptr},
                                     {"specification", {{"functions", Json::array()}}},
                                     {"strategy", {{"dps", 1}}}}}}));
    EXPECT_EQ(cloud.calls("details").back().query, (Json{{"devIds", "a,b"}}));

    cloud.with([](auto& state) { state.schemas.erase("a"); });
    report = run(service->diagnostics({"a"}));
    // A refused schema becomes text in that device's report instead of ending the whole call, and
    // the strategy is still reported.
    EXPECT_EQ(report.value->at("a").at("specification_error"), "permission deny (code 1106)");
    EXPECT_FALSE(report.value->at("a").contains("specification"));
    EXPECT_TRUE(report.value->at("a").contains("strategy"));
    EXPECT_TRUE(service->knownRanges().empty()) << "diagnostics learn nothing";

    cloud.with([](auto& state) { state.faults["details"] = Fault::notJson; });
    // Without readable details there is no device to report on, so the result is an empty object
    // and not an error.
    EXPECT_EQ(run(service->diagnostics({"a"})).value, Json::object());
}

}  // namespace
}  // namespace smartlifetest
