/*
 * Links an Alexa light to a WiZ light found on the network and checks each stage at which the link
 * can stop. The action first checks the source light, then asks the bridge for a scan, enrols the
 * chosen address and checks source and enrolment again before it writes. The bridge double answers
 * by path and keeps the requests it was sent, so their number shows how far an action got. On
 * success the home, the floor plan and the stored snapshot change together; a refusal leaves the
 * home's revision as it was.
 */
#include "tests/app/dispatch/dispatch_fixture.h"

namespace dispatchtest {
namespace {

// The same text answers a source that does not qualify and parameters that are missing or of the
// wrong type.
constexpr const char* kNotLinkable = "Choose an enabled Alexa light to link.";

class LightLink : public DispatchTest {
protected:
    // The base set-up runs first because the model and the bridge used below belong to it.
    void SetUp() override {
        DispatchTest::SetUp();
        // Only "echo1" qualifies. With the settings below, each other source fails one condition:
        // "echo2" is not enabled, "echo3" is excluded, "hue1" has another provider and "plug" is
        // no light. The stale "wiz_a" is there to be replaced by its enrolled record.
        setDevices({light("echo1", "alexa"), light("echo2", "alexa"), light("echo3", "alexa"), light("hue1", "hue"),
                    Json{{"id", "plug"}, {"provider", "alexa"}, {"kind", "switch"}},
                    Json{{"id", "wiz_a"}, {"stale", true}}});
        setSettings("echo1", Json{{"enabled", true}, {"room", "Den"}});
        setSettings("echo2", Json{{"enabled", false}});
        setSettings("echo3", Json{{"enabled", true}, {"excluded", true}});
        setSettings("hue1", Json{{"enabled", true}});
        setSettings("plug", Json{{"enabled", true}});
        bridge->replies["/native/wiz/discover"] =
            Json{{"devices",
                  {Json{{"ip", "10.0.0.5"}, {"id", "wiz_a"}, {"kind", "light"}, {"available", true}},
                   Json{{"ip", "10.0.0.6"}, {"id", "wiz_b"}, {"kind", "light"}, {"available", false}},
                   Json{{"ip", "10.0.0.7"}, {"id", "wiz_c"}, {"kind", "socket"}, {"available", true}}}}};
        bridge->replies["/native/wiz"] = Json{{"id", "wiz_a"}, {"kind", "light"}, {"name", "Echo lamp"}};
    }

    static Json light(const std::string& id, const std::string& provider) {
        return Json{{"id", id},
                    {"provider", provider},
                    {"kind", "light"},
                    {"name", "Echo lamp"},
                    {"capabilities", Json{{"power", true}}}};
    }
};

TEST_F(LightLink, ALinkMovesTheLightsPlaceAndWritesTheThreeRecordsTogether) {
    model->database()->write(
        "floorPlan",
        Json{{"rooms", Json::array()}, {"lights", {Json{{"link", Json{{"service", "orvello"}, {"id", "echo1"}}}}}}});
    // Read after the preparations, so the differences checked below come from the link alone.
    auto revision = model->home().value("revision", 0);
    auto inventory = model->inventoryRevision;
    int before = changes;

    EXPECT_EQ(answer("wiz.link", Json{{"sourceId", "echo1"}, {"ip", "10.0.0.5"}}), naming(Json{{"deviceId", "wiz_a"}}));

    ASSERT_EQ(bridge->sent.size(), 2u);
    EXPECT_EQ(bridge->sent[0].path, "/native/wiz/discover");
    EXPECT_EQ(bridge->sent[1].path, "/native/wiz");
    // The WiZ light takes over the source's name, and the bridge is told which kind to expect.
    EXPECT_EQ(bridge->sent[1].body, (Json{{"ip", "10.0.0.5"}, {"name", "Echo lamp"}, {"expectedKind", "light"}}));
    EXPECT_EQ(model->home().value("revision", 0), revision + 1);
    EXPECT_EQ(model->home()["metadata"]["wiz_a"]["room"], "Den");
    EXPECT_EQ(model->database()->read("home"), model->home());
    EXPECT_EQ((*model->database()->read("floorPlan"))["lights"][0]["link"]["id"], "wiz_a");
    // The source and the stale record of the WiZ light give way to the
    // enrolled one, last; no id is listed twice.
    ASSERT_EQ(model->devices.size(), 5u);
    EXPECT_EQ(model->devices.back(), bridge->replies["/native/wiz"]);
    for (const auto& record : model->devices) EXPECT_NE(record["id"], "echo1");
    EXPECT_EQ((*model->database()->read("snapshot"))["devices"], Json(model->devices));
    EXPECT_EQ(model->inventoryRevision, inventory + 1);
    // The link, and its being under way from its request to its answer.
    EXPECT_EQ(changes, before + 3);
    EXPECT_EQ(refreshes, 1);
}

TEST_F(LightLink, ASourceNameTheHelperWouldRefuseGivesTheWizLightItsOwnDefaultName) {
    // A control character inside the name, and a name made only of a zero-width space, which is
    // not empty but shows nothing.
    for (const char* name : {"Echo\tlamp", "\u200B"}) {
        SCOPED_TRACE(Json(name).dump());
        // Each round starts with no requests and a fresh source, since the link of the round
        // before has removed "echo1" from the devices.
        bridge->sent.clear();
        setDevices({Json{{"id", "echo1"},
                         {"provider", "alexa"},
                         {"kind", "light"},
                         {"name", name},
                         {"capabilities", Json{{"power", true}}}}});
        setSettings("echo1", Json{{"enabled", true}});
        answer("wiz.link", Json{{"sourceId", "echo1"}, {"ip", "10.0.0.5"}});
        ASSERT_EQ(bridge->sent.size(), 2u);
        EXPECT_EQ((*bridge->sent[1].body)["name"], "WiZ light");
    }
}

TEST_F(LightLink, OnlyAnEnabledIncludedAlexaLightCanBeLinkedAndNoScanStartsOtherwise) {
    // In order: no source, no address, an address that is no text, an unknown source, then the
    // four sources that each fail one condition.
    for (const Json& params :
         {Json{{"ip", "10.0.0.5"}}, Json{{"sourceId", "echo1"}}, Json{{"sourceId", "echo1"}, {"ip", 5}},
          Json{{"sourceId", "ghost"}, {"ip", "10.0.0.5"}}, Json{{"sourceId", "echo2"}, {"ip", "10.0.0.5"}},
          Json{{"sourceId", "echo3"}, {"ip", "10.0.0.5"}}, Json{{"sourceId", "hue1"}, {"ip", "10.0.0.5"}},
          Json{{"sourceId", "plug"}, {"ip", "10.0.0.5"}}})
        EXPECT_EQ(refusal("wiz.link", params), kNotLinkable) << params.dump();
    // A light without settings counts as not enabled. This replaces the whole device list, so it
    // comes after the loop that needs the others.
    setDevices({light("fresh", "alexa")});  // never enabled in its settings
    EXPECT_EQ(refusal("wiz.link", Json{{"sourceId", "fresh"}, {"ip", "10.0.0.5"}}), kNotLinkable);
    EXPECT_TRUE(bridge->sent.empty());
}

TEST_F(LightLink, ALightTheScanDoesNotOfferIsRefusedAndNothingChanges) {
    auto revision = model->home().value("revision", 0);
    // The first address is missing from the scan's answer, the second is not available and the
    // third is no light; the page gets one message for all three.
    for (const char* ip : {"10.0.0.9", "10.0.0.6", "10.0.0.7"})
        EXPECT_EQ(refusal("wiz.link", Json{{"sourceId", "echo1"}, {"ip", ip}}),
                  "That WiZ light is no longer reachable. Scan again while it is powered on.")
            << ip;
    EXPECT_EQ(bridge->sent.size(), 3u);  // three scans, no enrolment
    EXPECT_EQ(model->home().value("revision", 0), revision);
    EXPECT_FALSE(model->database()->read("snapshot"));
}

TEST_F(LightLink, AnEnrolmentThatIsNoLightOrASourceThatChangedMeanwhileStopsTheLink) {
    auto revision = model->home().value("revision", 0);
    // The scan still offers a light here, so it is the enrolment's own answer that stops the link.
    bridge->replies["/native/wiz"] = Json{{"id", "wiz_a"}, {"kind", "socket"}};
    EXPECT_EQ(refusal("wiz.link", Json{{"sourceId", "echo1"}, {"ip", "10.0.0.5"}}),
              "The source light changed while connecting. Refresh and try again.");

    // The enrolment is a light again, so only the change of settings can stop this second attempt.
    bridge->replies["/native/wiz"] = Json{{"id", "wiz_a"}, {"kind", "light"}};
    // Each answer now takes a second: the scan's comes at one second and the enrolment's at two,
    // which leaves a gap in which to change the source.
    bridge->holdFor = std::chrono::seconds(1);
    auto linking = start("wiz.link", Json{{"sourceId", "echo1"}, {"ip", "10.0.0.5"}});
    drain();
    advance(std::chrono::seconds(1));  // the scan has answered; the enrolment waits
    setSettings("echo1", Json{{"enabled", false}});
    // Read again after the settings change, so that only a write by the link itself could move it.
    revision = model->home().value("revision", 0);
    advance(std::chrono::seconds(2));
    ASSERT_TRUE(linking->done);
    EXPECT_EQ(linking->error, "The source light changed while connecting. Refresh and try again.");
    EXPECT_EQ(model->home().value("revision", 0), revision);
    EXPECT_EQ(refreshes, 0);
}

}  // namespace
}  // namespace dispatchtest
