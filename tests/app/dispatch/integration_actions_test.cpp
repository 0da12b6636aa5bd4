/*
 * Sends the integration page actions through the dispatcher to a real device hub whose
 * integrations are doubles. The fixture puts those doubles into the hub's builders before a test
 * acts, so a test can set a double's state, call an action by name and then read what reached the
 * double. The answer or the refusal text shows what the page gets, and the refresh count shows
 * whether the home was read again. Both the counts and the doubles' records add up over a test, so
 * later expectations include its earlier calls.
 */
#include "core/hub/device_hub.h"
#include "tests/app/dispatch/dispatch_fixture.h"
#include "tests/core/hub/hub_doubles.h"

namespace dispatchtest {
namespace {

// The model's hub holds doubles of its integrations, and the network search
// answers from a list.
class IntegrationActions : public DispatchTest {
protected:
    // The hub gets these same objects through the builders below, so a test can change an
    // integration or read its recorded calls without asking the hub for it.
    std::shared_ptr<hubtest::FakeHomeAssistant> homeAssistant = std::make_shared<hubtest::FakeHomeAssistant>();
    std::shared_ptr<hubtest::FakeHue> hue = std::make_shared<hubtest::FakeHue>();
    std::shared_ptr<hubtest::FakeCatalogue> catalogue = std::make_shared<hubtest::FakeCatalogue>();
    std::shared_ptr<hubtest::FakeSmartLife> smartLife = std::make_shared<hubtest::FakeSmartLife>();
    // One entry for each network search, in call order: true when the search was for Hue bridges.
    std::vector<bool> searches;

    // The builders capture this fixture, so they may run only while it lives. Only the hub and the
    // network search are replaced; the other standard builders stay as they came.
    void adjust(HomeModel::Builders& standard) override {
        standard.hub = [this](brindle::Executor executor, const fs::path& directory,
                              brindle::DeviceHub::SecretFactory secret) {
            brindle::DeviceHub::Builders b;
            b.homeAssistant = [this](brindle::Executor, std::shared_ptr<brindle::SecretStore>) {
                return homeAssistant;
            };
            b.hue = [this](brindle::Executor, std::shared_ptr<brindle::SecretStore>) { return hue; };
            b.smartLife = [this](std::shared_ptr<brindle::SecretStore>) { return smartLife; };
            // This double is made on demand and not kept, as no test here looks at it.
            b.tuya = [](const fs::path&) { return std::make_shared<hubtest::FakeTuya>(); };
            return brindle::DeviceHub::create(std::move(executor), directory, std::move(secret), catalogue,
                                              std::move(b));
        };
        // The name in the answer tells which kind of search ran, so a test can check the choice
        // from the page's side as well as from `searches`.
        standard.discover = [this](bool forHue) -> Task<std::vector<Json>> {
            searches.push_back(forHue);
            co_return std::vector<Json>{Json{{"name", forHue ? "Bridge" : "Home"}}};
        };
    }
};

TEST_F(IntegrationActions, ConnectingHomeAssistantPassesTextsOrEmptyTextsThenRefreshes) {
    Json snapshot = answer("homeassistant.connect", Json{{"url", "http://ha.local:8123"}, {"token", "abc"}});
    // A number for the address and no token at all: both reach the integration as "", and the call
    // still counts as a connect with its own refresh.
    answer("homeassistant.connect", Json{{"url", 8123}});
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(homeAssistant->connects, (std::vector<Pair>{{"http://ha.local:8123", "abc"}, {"", ""}}));
    EXPECT_EQ(refreshes, 2);
    EXPECT_TRUE(snapshot.contains("connections"));
}

TEST_F(IntegrationActions, PairingPassesOptionalTextsAsAbsentAndAFailureSkipsTheRefresh) {
    // The bridge id is a number, not a text, so it must arrive as absent and not as "17".
    answer("hue.pair", Json{{"host", "10.0.0.2"}, {"bridgeId", 17}, {"name", "Hall bridge"}});
    ASSERT_EQ(hue->pairings.size(), 1u);
    EXPECT_EQ(hue->pairings[0].host, "10.0.0.2");
    EXPECT_FALSE(hue->pairings[0].bridgeId);
    EXPECT_EQ(hue->pairings[0].name, "Hall bridge");
    EXPECT_EQ(refreshes, 1);

    // Set only after a pairing has succeeded, so the refresh count must stay at 1. The
    // integration's own message reaches the page unchanged.
    hue->pairFailure = "Press the round button on the Hue Bridge.";
    EXPECT_EQ(refusal("hue.pair"), "Press the round button on the Hue Bridge.");
    // The failed attempt was still recorded. Its missing host arrives as "", unlike the bridge id,
    // which is left absent.
    EXPECT_EQ(hue->pairings.back().host, "");
    EXPECT_EQ(refreshes, 1);
}

TEST_F(IntegrationActions, OnlyTheExactTextHueSearchesForBridges) {
    EXPECT_EQ(answer("services.discover", Json{{"service", "hue"}}), (Json{{"found", {Json{{"name", "Bridge"}}}}}));
    // Another letter case, another service and no service at all each lead to the general search
    // instead of a refusal.
    for (const Json& params : {Json{{"service", "Hue"}}, Json{{"service", "homeassistant"}}, Json::object()})
        EXPECT_EQ(answer("services.discover", params), (Json{{"found", {Json{{"name", "Home"}}}}}));
    EXPECT_EQ(searches, (std::vector<bool>{true, false, false, false}));
}

TEST_F(IntegrationActions, TheConnectionCardsAlwaysHoldTheProgramsOwnDevices) {
    Json cards = answer("services.info");
    EXPECT_EQ(cards, model->connectionInfo());
    // This card is there although the test connects no integration and adds no device.
    EXPECT_EQ(cards["orvello"], (Json{{"connected", true}, {"name", "Orvello devices"}}));
}

TEST_F(IntegrationActions, DisconnectingForgetsTheNamedIntegrationOnlyAndAlwaysRefreshes) {
    answer("service.disconnect", Json{{"service", "hue"}});
    EXPECT_FALSE(hue->connected);
    EXPECT_TRUE(homeAssistant->connected);
    // One other service, a value that is no text, and no service: each is answered with the state
    // and a refresh, and leaves Home Assistant and the catalogue connected.
    for (const Json& params : {Json{{"service", "smartlife"}}, Json{{"service", 3}}, Json::object()}) {
        // Its state made while it was under way.
        Json answered = answer("service.disconnect", params);
        // The answer is built before the action ends, so it lists that one action. The list is
        // emptied before the comparison because the snapshot taken afterwards no longer holds it.
        EXPECT_EQ(answered["actionsUnderWay"].size(), 1u) << answered["actionsUnderWay"].dump();
        answered["actionsUnderWay"] = Json::array();
        EXPECT_EQ(answered, naming(model->snapshot())) << params.dump();
    }
    EXPECT_TRUE(homeAssistant->connected);
    EXPECT_TRUE(catalogue->connected);
    // One refresh for Hue and one for each of the three calls in the loop.
    EXPECT_EQ(refreshes, 4);
}

TEST_F(IntegrationActions, TheDeviceListGivesOneCompactRowPerIncludedDevice) {
    // Each record tries one part of the row: a full climate device, a light with unordered
    // capabilities, a range with only an upper end, a kind without a row kind of its own, and a
    // device to be left out.
    model->devices = {
        Json{{"id", "ac"},
             {"name", "Office AC"},
             {"room", "Office"},
             {"available", true},
             {"kind", "climate"},
             {"provider", "tuya"},
             {"capabilities", Json{{"power", true}, {"target", Json{{"min", 16}, {"max", 30}}}}}},
        Json{{"id", "lamp"},
             {"kind", "light"},
             {"capabilities", Json{{"kelvin", Json::object()}, {"power", true}, {"brightness", Json::object()}}}},
        Json{{"id", "t"}, {"kind", "sensor"}, {"capabilities", Json{{"target", Json{{"max", 5}}}}}},
        Json{{"id", "wash"}, {"kind", "washer"}},
        Json{{"id", "gone"}, {"kind", "switch"}},
    };
    // A device that is not enabled keeps its row, under the name from its settings; only an
    // excluded one is dropped.
    setSettings("lamp", Json{{"name", "Reading lamp"}, {"enabled", false}});
    setSettings("gone", Json{{"excluded", true}});
    Json list = answer("devices.all");
    // "climate" becomes "ac" and "washer" falls back to "light"; "kelvin" is listed as "temp",
    // while "power" and "target" are not listed. The target range moves to the row itself, so 16
    // to 30 gives "min" and "max", and a range without a lower end gives "max" alone. Missing
    // texts become "Device", "Home" and "Orvello".
    Json expected = Json::parse(R"({"errors": {}, "devices": [
        {"service": "orvello", "id": "ac", "name": "Office AC", "room": "Office", "online": true, "kind": "ac",
         "capabilities": [], "detail": {"provider": "tuya"}, "min": 16, "max": 30},
        {"service": "orvello", "id": "lamp", "name": "Reading lamp", "room": "Home", "online": false, "kind": "light",
         "capabilities": ["brightness", "temp"], "detail": {"provider": "Orvello"}},
        {"service": "orvello", "id": "t", "name": "Device", "room": "Home", "online": false, "kind": "sensor",
         "capabilities": [], "detail": {"provider": "Orvello"}, "max": 5},
        {"service": "orvello", "id": "wash", "name": "Device", "room": "Home", "online": false, "kind": "light",
         "capabilities": [], "detail": {"provider": "Orvello"}}]})");
    EXPECT_EQ(list, expected);
    model->devices.clear();
    // With no devices the page still gets an empty list and an empty object, never null.
    EXPECT_EQ(answer("devices.all"), (Json{{"devices", Json::array()}, {"errors", Json::object()}}));
}

TEST_F(IntegrationActions, SmartLifeSignInRunsFromCodeToQrToPollToSignOut) {
    smartLife->configured = false;
    EXPECT_EQ(refusal("smartlife.begin"), "Enter the User Code from the Smart Life app first.");
    Json begun = answer("smartlife.begin", Json{{"userCode", "AB12"}});
    EXPECT_EQ(begun["token"], "token-1");
    // A PNG file's fixed signature starts this way in base64, so the check proves the image type
    // without pinning the picture.
    EXPECT_TRUE(begun["qr"].get<std::string>().starts_with("data:image/png;base64,iVBOR"));

    // Nobody has scanned the code yet: that is an ordinary answer, not a refusal, and it causes no
    // refresh.
    Json waiting = answer("smartlife.poll", Json{{"token", "token-1"}, {"userCode", "AB12"}});
    EXPECT_EQ(waiting["connected"], false);
    EXPECT_EQ(waiting["info"]["connected"], false);
    EXPECT_EQ(refreshes, 0);

    // A sign-in that could not be stored says so rather than "not yet".
    smartLife->finishOutcome = "The Smart Life sign-in could not be stored.";
    EXPECT_EQ(refusal("smartlife.poll", Json{{"token", 5}}), "The Smart Life sign-in could not be stored.");

    smartLife->finishOutcome = "scanned";
    smartLife->configured = true;  // as the stored sign-in makes it
    Json linked = answer("smartlife.poll", Json{{"token", "token-1"}, {"userCode", "AB12"}});
    EXPECT_EQ(linked["connected"], true);
    EXPECT_EQ(linked["info"]["userCode"], "AB12");
    // The first refresh of the whole sign-in: neither the waiting poll nor the one that failed to
    // store added one.
    EXPECT_EQ(refreshes, 1);

    smartLife->configured = false;
    Json info = answer("smartlife.signOut");
    EXPECT_EQ(info["connected"], false);
    EXPECT_EQ(smartLife->signOuts, 1);
    EXPECT_EQ(refreshes, 2);
}

}  // namespace
}  // namespace dispatchtest
