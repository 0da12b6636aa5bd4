/*
 * Runs home.rename and device.edit through the dispatcher and checks what an edit can reach: the
 * model's home document, the requests sent to the voice-assistant bridge, and the counters of
 * changes and refreshes. Home, device and room names all go through one shared table of cases, so
 * they are held to the same rule. For a device of the provider "alexa" the bridge is asked before
 * anything is saved, so its refusal leaves the home untouched. Because that wait lets other
 * actions run, an edit must be merged into the home as it is afterwards.
 */
#include "tests/app/dispatch/dispatch_fixture.h"
#include "tests/support/name_table.h"

namespace dispatchtest {
namespace {

// The home's name by the one rule of names, on the shared table (whose limit
// is the home's, 80): kept without its blanks at both ends, or refused with
// the sentence of what is wrong and nothing changed; a name stored before
// the rule held still shows and can be renamed.
TEST_F(DispatchTest, AHomeNameFollowsTheRuleOfNames) {
    const auto table = testsupport::nameTable();
    // Without this a table that failed to load would have no rows, and the loop would pass without
    // testing anything.
    ASSERT_GE(table.rows.size(), 77u) << "the table of names was not read";
    for (const auto& row : table.rows) {
        SCOPED_TRACE(row.what);
        // Taken anew for each row, because every kept name before it has changed the home.
        const Json before = model->home();
        if (row.kept) {
            Json snapshot = answer("home.rename", Json{{"name", row.text}});
            EXPECT_EQ(model->home()["name"], *row.kept);
            EXPECT_EQ(snapshot["home"]["name"], *row.kept);
            continue;
        }
        EXPECT_EQ(refusal("home.rename", Json{{"name", row.text}}), table.sentence(row.fault, "home name"));
        EXPECT_EQ(model->home(), before);
    }
    // A name that is a number, null or absent gets the sentence for a blank one.
    for (const Json& name : {Json(12), Json(nullptr)})
        EXPECT_EQ(refusal("home.rename", Json{{"name", name}}), "Enter a home name; it cannot be blank.");
    EXPECT_EQ(refusal("home.rename"), "Enter a home name; it cannot be blank.");

    // A name stored before the rule held is shown as it is and renamed like any.
    Json document = model->home();
    // The length is given because the text ends in a null character, which a plain C string would
    // lose. It counts bytes: 3 for "Eve", 3 for U+2028 in UTF-8, 4 for "ning" and 1 for the null
    // make 11.
    document["name"] = std::string("Eve\u2028ning\0", 11);
    // Saving the document directly goes past home.rename, so the name is stored as it stands.
    model->saveHome(document);
    EXPECT_EQ(answer("snapshot")["home"]["name"], document["name"]);
    answer("home.rename", Json{{"name", "Evening"}});
    EXPECT_EQ(model->home()["name"], "Evening");
}

class DeviceEdit : public DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        // Two lights that differ in their provider: edits of "echo" can reach the bridge, those of
        // "hue1" must not.
        setDevices({Json{{"id", "echo"}, {"provider", "alexa"}, {"kind", "light"}, {"name", "Echo lamp"}},
                    Json{{"id", "hue1"}, {"provider", "hue"}, {"kind", "light"}, {"name", "Desk"}}});
        model->cameras = {Json{{"id", "cam_0123456789abcdef"}, {"name", "Door"}}};
    }

    // Settings are kept in the home's metadata under the device id. A device without any gives an
    // empty object, so use contains where absence itself matters.
    Json settings(const std::string& id) { return model->home()["metadata"].value(id, Json::object()); }
    // The paths in the order they were sent, since some tests depend on that order.
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto& request : bridge->sent) out.push_back(request.path);
        return out;
    }
};

TEST_F(DeviceEdit, ValidSettingsAreSavedAndFlagsThatAreNoTruthValuesIgnored) {
    // "colour" is a key the edit does not mention. It must survive, which shows that an edit is
    // merged into the old settings and does not replace them.
    setSettings("hue1", Json{{"name", "Old"}, {"room", "Hall"}, {"colour", "kept"}});
    // A name or room that is no text leaves the old value, and "yes" is no truth value, so no
    // "favourite" appears. The valid flags in the same request are still saved.
    answer("device.edit", Json{{"id", "hue1"},
                               {"name", 7},
                               {"room", nullptr},
                               {"enabled", false},
                               {"favourite", "yes"},
                               {"excluded", true}});
    EXPECT_EQ(settings("hue1"),
              (Json{{"name", "Old"}, {"room", "Hall"}, {"colour", "kept"}, {"enabled", false}, {"excluded", true}}));
    // "é" takes two bytes in UTF-8, so this room is 160 bytes long but 80 characters. It is
    // accepted because the limit counts characters.
    answer("device.edit", Json{{"id", "hue1"}, {"name", " Desk lamp "}, {"room", testsupport::repeated("é", 80)}});
    EXPECT_EQ(settings("hue1")["name"], "Desk lamp");
    EXPECT_EQ(settings("hue1")["room"], testsupport::repeated("é", 80));
    EXPECT_TRUE(bridge->sent.empty());  // not a voice-assistant device
    EXPECT_EQ(refreshes, 0);
}

// The shared table of names: a name or room is kept without its blanks, and
// one the rule refuses is refused with the rule's sentence, the pages' and
// the camera helper's, with nothing changed and nothing told.
TEST_F(DeviceEdit, ANameOrRoomIsKeptWithoutItsBlanksAndOneTheRuleRefusesGetsItsSentenceWithNothingChanged) {
    const auto table = testsupport::nameTable();
    ASSERT_GE(table.rows.size(), 77u) << "the table of names was not read";
    for (const char* key : {"name", "room"}) {
        for (const auto& row : table.rows) {
            SCOPED_TRACE(std::string(key) + ", " + row.what);
            // Each row starts from "Old", so a name kept from the row before cannot pass for this
            // row's result.
            setSettings("echo", Json{{key, "Old"}});
            const Json before = model->home();
            // The requests pile up over all rows, as kept rows enable the device too, so a refusal
            // is checked by the count not growing.
            const std::size_t told = bridge->sent.size();
            // The two flags are valid on their own. If a refused name let them through, the home
            // would change or the bridge would hear of the enabling.
            Json params{{"id", "echo"}, {key, row.text}, {"favourite", true}, {"enabled", true}};
            if (row.kept) {
                answer("device.edit", params);
                EXPECT_EQ(settings("echo")[key], *row.kept);
                EXPECT_EQ(settings("echo")["favourite"], true);
                continue;
            }
            EXPECT_EQ(refusal("device.edit", params), table.sentence(row.fault, key));
            EXPECT_EQ(model->home(), before);
            EXPECT_EQ(bridge->sent.size(), told) << "the voice-assistant bridge was told";
        }
    }
}

TEST_F(DeviceEdit, ACameraKeepsSettingsToo) {
    Json snapshot = answer("device.edit", Json{{"id", "cam_0123456789abcdef"}, {"name", "Porch"}, {"enabled", true}});
    EXPECT_EQ(settings("cam_0123456789abcdef"), (Json{{"name", "Porch"}, {"enabled", true}}));
    // The name from the settings is shown in place of "Door", the name the camera came with.
    EXPECT_EQ(snapshot["cameras"][0]["name"], "Porch");
    EXPECT_TRUE(bridge->sent.empty());
}

TEST_F(DeviceEdit, EnablingEachDeviceOfAHomeCostsTheSameInAHomeOfTwentyAsInOneOfTwoThousand) {
    // Per edit: how often it writes the home document, tells of a change and
    // refreshes, none of which may grow with the home; and its answer, the
    // state as the edit left it (the device enabled in it), once.
    struct Cost {
        bool answersState = false;
        int writes = 0, changes = 0, refreshes = 0;
        // Compares all four fields, so one wrong count is enough to fail an edit.
        bool operator==(const Cost&) const = default;
    };
    // The size is part of the id, so the two homes share no device and the settings left by the
    // first cannot touch the second.
    auto idOf = [](int size, int i) { return "light_" + std::to_string(size) + "_" + std::to_string(i); };
    auto enableTwenty = [&](int count) {
        std::vector<Json> lights;
        for (int i = 0; i < count; ++i)
            lights.push_back(Json{{"id", idOf(count, i)},
                                  {"provider", "homeassistant"},
                                  {"kind", "light"},
                                  {"name", "Lamp " + std::to_string(i)},
                                  {"available", true}});
        setDevices(lights);
        std::vector<Cost> costs;
        for (int i = 0; i < 20; ++i) {
            // The revision serves as a count of writes: its growth over one edit is the number of
            // times the home was saved.
            auto revision = model->home().value("revision", 0);
            int changesBefore = changes, refreshesBefore = refreshes;
            Json reply = answer("device.edit", Json{{"id", idOf(count, i)}, {"enabled", true}});
            // The reply is compared with a snapshot taken right after it, then checked at position
            // i, as the snapshot lists the devices in the order they were set.
            bool answersState = reply == model->snapshot() && reply["devices"][i]["id"] == idOf(count, i) &&
                                reply["devices"][i]["enabled"] == true;
            costs.push_back({answersState, static_cast<int>(model->home().value("revision", 0) - revision),
                             changes - changesBefore, refreshes - refreshesBefore});
        }
        Json devices = model->snapshot()["devices"];
        // Exactly the first 20 devices are enabled, so no edit has touched a neighbour.
        for (int i = 0; i < count; ++i) EXPECT_EQ(devices[i].value("enabled", false), i < 20) << devices[i]["id"];
        return costs;
    };
    // The first 20 devices of each home.
    auto small = enableTwenty(20);
    auto large = enableTwenty(2000);
    // The state in the answer, one write, one change told and no refresh, whatever the size of the
    // home.
    const Cost one{true, 1, 1, 0};
    for (const auto& [size, costs] : {std::pair{20, &small}, std::pair{2000, &large}})
        for (std::size_t i = 0; i < costs->size(); ++i)
            ASSERT_TRUE((*costs)[i] == one)
                << "edit " << i << " in a home of " << size << ": "
                << ((*costs)[i].answersState ? "answers the state, " : "answers something else than the state, ")
                << (*costs)[i].writes << " writes, " << (*costs)[i].changes << " changes, " << (*costs)[i].refreshes
                << " refreshes";
}

TEST_F(DeviceEdit, AnUnknownDeviceIsRefusedBeforeAnythingIsSaved) {
    auto revision = model->home().value("revision", 0);
    // No id, an id that is no text and an unknown id get the same sentence.
    for (const Json& params : {Json::object(), Json{{"id", 5}}, Json{{"id", "ghost"}, {"name", "X"}}})
        EXPECT_EQ(refusal("device.edit", params), "Device not found.") << params.dump();
    EXPECT_EQ(model->home().value("revision", 0), revision);
}

TEST_F(DeviceEdit, AVoiceAssistantDeviceHearsOfClassificationThenEnablingAndTheModelRefreshes) {
    Json snapshot = answer("device.edit", Json{{"id", "echo"}, {"categoryOverride", "switch"}, {"enabled", true}});
    // The order matters: the bridge must know the device as a switch before it is enabled.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/controls/classify", "/controls/enable"}));
    EXPECT_EQ(bridge->sent[0].component, "alexa");
    EXPECT_EQ(bridge->sent[0].method, "POST");
    EXPECT_EQ(bridge->sent[0].body, (Json{{"id", "echo"}, {"kind", "switch"}}));
    EXPECT_EQ(bridge->sent[1].body, (Json{{"id", "echo"}, {"enabled", true}}));
    // The override is stored together with the kind that follows from it.
    EXPECT_EQ(settings("echo"), (Json{{"categoryOverride", "switch"}, {"enabled", true}, {"kind", "switch"}}));
    EXPECT_EQ(refreshes, 1);
    // The answer is the state after the refresh, in which it is a switch.
    EXPECT_EQ(snapshot["devices"][0]["kind"], "switch");
    EXPECT_EQ(snapshot, naming(model->snapshot()));
}

TEST_F(DeviceEdit, OtherOverridesAndOtherDevicesStoreNoClassificationButStillRefresh) {
    struct Case {
        // Only "switch" on a voice-assistant device is stored. Here the value is another one, the
        // device belongs to another provider, or the override is null.
        const char* id;
        Json override;
    } cases[] = {{"echo", "light"}, {"hue1", "switch"}, {"echo", nullptr}};
    for (const auto& c : cases) {
        int before = refreshes;
        answer("device.edit", Json{{"id", c.id}, {"categoryOverride", c.override}});
        EXPECT_FALSE(settings(c.id).contains("categoryOverride")) << c.id;
        EXPECT_EQ(refreshes, before + 1);
    }
    // These requests had no "enabled" and led to no classification, so the bridge had nothing to
    // hear. Enabling alone then sends a single request.
    EXPECT_TRUE(bridge->sent.empty());
    answer("device.edit", Json{{"id", "echo"}, {"enabled", false}});
    EXPECT_EQ(paths(), std::vector<std::string>{"/controls/enable"});
    EXPECT_EQ((*bridge->sent[0].body)["enabled"], false);
}

TEST_F(DeviceEdit, ARefusalOfTheBridgeEndsTheEditWithItsErrorAndSavesNothing) {
    bridge->refusedPath = "/controls/classify";
    auto revision = model->home().value("revision", 0);
    // The name is valid and would be saved by itself. It is lost with the rest, because the bridge
    // is asked before the first write.
    EXPECT_EQ(refusal("device.edit", Json{{"id", "echo"}, {"name", "Lamp"}, {"categoryOverride", "switch"}}),
              bridge->refusal);
    EXPECT_EQ(model->home().value("revision", 0), revision);
    // Asks for the key itself, because settings would give an empty object either way.
    EXPECT_FALSE(model->home()["metadata"].contains("echo"));
    EXPECT_EQ(refreshes, 0);
}

TEST_F(DeviceEdit, TwoEditsWaitingOnTheBridgeAtOnceBothKeepTheirSettings) {
    setDevices({Json{{"id", "echo"}, {"provider", "alexa"}}, Json{{"id", "dot"}, {"provider", "alexa"}}});
    // Each request to the bridge now stays open for two seconds of the test's clock, which leaves
    // time to start other actions in between.
    bridge->holdFor = std::chrono::seconds(2);
    auto first = start("device.edit", Json{{"id", "echo"}, {"name", "Kitchen"}, {"enabled", true}});
    // Lets the first edit run until it waits on the bridge, so the second starts while the first
    // is under way.
    drain();
    auto second = start("device.edit", Json{{"id", "dot"}, {"name", "Bedroom"}, {"enabled", false}});
    drain();
    // Meanwhile another action renames the home.
    answer("home.rename", Json{{"name", "Flat"}});
    EXPECT_FALSE(first->done);
    EXPECT_FALSE(second->done);
    // Three seconds pass the two-second hold of both requests, so both edits can finish.
    advance(std::chrono::seconds(3));
    ASSERT_TRUE(first->done && second->done);
    // An edit that saved a copy of the home taken before its wait would undo what was saved
    // meanwhile: the other device's settings or the name "Flat". All three must be there.
    EXPECT_EQ(settings("echo"), (Json{{"name", "Kitchen"}, {"enabled", true}}));
    EXPECT_EQ(settings("dot"), (Json{{"name", "Bedroom"}, {"enabled", false}}));
    EXPECT_EQ(model->home()["name"], "Flat");
}

}  // namespace
}  // namespace dispatchtest
