// The client's REST side against the fake server: connecting, the request
// sentences, the listing with its unit check and areas, readings and the
// posting of service calls.
#include "tests/core/integrations/homeassistant/ha_fixture.h"

#include "core/devices/conversions.h"
#include "core/runtime/files.h"
#include "tests/support/scoped_env.h"

namespace hatest {
namespace {

Json fixtureStates() {
    return Json::parse(R"([
      {"entity_id": "sensor.attic", "state": "19.5",
       "attributes": {"friendly_name": "Attic", "device_class": "temperature", "unit_of_measurement": "°C"}},
      {"entity_id": "sensor.humidity", "state": "40",
       "attributes": {"device_class": "humidity", "unit_of_measurement": "%"}},
      {"entity_id": "light.arc", "state": "on",
       "attributes": {"friendly_name": "Arc", "supported_color_modes": ["color_temp", "hs"],
                      "min_color_temp_kelvin": 2000, "max_color_temp_kelvin": 6500}},
      {"entity_id": "switch.bed", "state": "unavailable", "attributes": {"friendly_name": "bed"}},
      {"entity_id": "climate.zone", "state": "cool",
       "attributes": {"friendly_name": "Zone", "hvac_modes": ["off", "cool"], "min_temp": 16, "max_temp": 30}},
      {"entity_id": "fan.ceiling", "state": "on", "attributes": {}},
      {"state": "on"}
    ])");
}

TEST_F(HomeAssistantTest, ListingMapsEveryDomainWithRoomsInItsOrderAndAsksTheUnitOnce) {
    server.setStates(fixtureStates());
    server.setAreas({{"light.arc", "Living room"}, {"climate.zone", "Hall"}});
    server.setConfig(Json{{"unit_system", {{"temperature", "°F"}}}});
    makeConnected();  // from the saved record: the unit was never asked

    auto listed = run(service->devices());
    ASSERT_TRUE(listed.value) << listed.error.value_or("");
    std::vector<Json> records;
    for (const auto& device : *listed.value) records.push_back(device.dictionary("homeassistant"));
    auto expected = Json::parse(R"([
      {"service": "homeassistant", "id": "climate.zone", "name": "Zone", "kind": "ac", "online": true,
       "capabilities": [], "detail": "climate · off, cool", "room": "Hall", "min": 16.0, "max": 30.0,
       "temperatureUnit": "°F"},
      {"service": "homeassistant", "id": "light.arc", "name": "Arc", "kind": "light", "online": true,
       "capabilities": ["brightness", "temp", "color"], "detail": "light · color_temp, hs", "room": "Living room",
       "kelvinMin": 2000.0, "kelvinMax": 6500.0},
      {"service": "homeassistant", "id": "switch.bed", "name": "bed", "kind": "light", "online": false,
       "capabilities": [], "detail": "switch · on/off"},
      {"service": "homeassistant", "id": "sensor.attic", "name": "Attic", "kind": "sensor", "online": true,
       "capabilities": [], "detail": "temperature sensor"}
    ])");
    EXPECT_EQ(Json(records), expected);

    auto asked = server.requests();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].method + " " + asked[0].target, "GET /api/states");
    EXPECT_EQ(asked[1].method + " " + asked[1].target, "GET /api/config");
    EXPECT_EQ(asked[2].method + " " + asked[2].target, "POST /api/template");
    EXPECT_EQ(asked[0].header("Authorization"), "Bearer test-token");
    EXPECT_FALSE(asked[0].header("Content-Type"));
    EXPECT_EQ(asked[2].header("Content-Type"), "application/json");
    EXPECT_EQ(Json::parse(asked[2].body), (Json{{"template", std::string(homeassistant::kAreaTemplate)}}));
    // The accepted unit is saved with the record.
    EXPECT_EQ(homeassistant::decode(store->read())->temperatureUnit, "°F");

    // Asked again only once more than 300 seconds have passed.
    testsupport::advance(io, 300s, 5s);
    run(service->devices());
    EXPECT_EQ(server.requests("/api/config").size(), 1u);
    testsupport::advance(io, 1ms);
    run(service->devices());
    EXPECT_EQ(server.requests("/api/config").size(), 2u);
}

TEST_F(HomeAssistantTest, AUnitTheListingCannotUseIsAskedAgainNextTime) {
    server.setStates(fixtureStates());
    server.setConfig(Json{{"unit_system", {{"temperature", "K"}}}});
    makeConnected();
    auto first = run(service->devices());
    ASSERT_TRUE(first.value);
    EXPECT_FALSE(first.value->front().temperatureUnit);
    server.fail("/api/template", {.status = 500});
    auto second = run(service->devices());
    ASSERT_TRUE(second.value) << "a failing area request only loses the rooms";
    EXPECT_FALSE(second.value->front().room);
    EXPECT_EQ(server.requests("/api/config").size(), 2u);
    EXPECT_EQ(store->writes, 0);
}

TEST_F(HomeAssistantTest, EveryFailedRequestHasItsSentence) {
    makeConnected();
    const std::string base = server.baseUrl();
    std::string longBody(1000, 'x');
    struct Case {
        const char* what;
        fakes::HaFailure failure;
        std::string sentence;
    } cases[] = {
        {"401",
         {.status = 401, .body = "401: Unauthorized"},
         "Home Assistant refused the token. Create a new long-lived access token and connect again."},
        {"403",
         {.status = 403},
         "Home Assistant refused the token. Create a new long-lived access token and connect again."},
        {"404", {.status = 404}, "Home Assistant does not know /api/states. Is the API enabled?"},
        {"500 empty", {.status = 500}, "Home Assistant answered 500 "},
        {"500 long", {.status = 500, .body = longBody}, "Home Assistant answered 500 " + longBody.substr(0, 200)},
        {"500 accents",
         {.status = 502, .body = std::string(199, 'a') + "\u00e9\u00e9"},
         "Home Assistant answered 502 " + std::string(199, 'a') + "\u00e9"},
        {"500 not UTF-8", {.status = 500, .body = "bad \xff"}, "Home Assistant answered 500 "},
        {"redirect elsewhere",
         {.status = 302, .body = "moved", .headers = {{"Location", "http://localhost:1/api/states"}}},
         "Home Assistant answered 302 moved"},
        {"reset", {.reset = true}, "Home Assistant at " + base + " did not answer: "},
    };
    for (const auto& c : cases) {
        server.fail("/api/states", c.failure);
        auto outcome = run(service->read({"light.a"}));
        ASSERT_TRUE(outcome.error) << c.what;
        if (std::string(c.what) == "reset") {
            EXPECT_TRUE(outcome.error->starts_with(c.sentence)) << *outcome.error;
        } else {
            EXPECT_EQ(*outcome.error, c.sentence) << c.what;
        }
    }
    // The token went only to the server itself.
    for (const auto& request : server.requests()) EXPECT_EQ(request.header("Host"), base.substr(7));
    EXPECT_EQ(store->writes, 0) << "a refused token keeps the saved record";
}

TEST_F(HomeAssistantTest, AnAnswerThatTakesLongerThanTenSecondsIsATransportFailure) {
    makeConnected();
    server.fail("/api/states", {.hold = true});
    auto outcome = start(service->devices());
    waitFor([&] { return server.requests().size() == 1; }, "the request");
    testsupport::advance(io, 9900ms);
    EXPECT_FALSE(outcome->done);
    testsupport::advance(io, 200ms);
    waitFor([&] { return outcome->done; }, "the time limit");
    EXPECT_EQ(outcome->error, "Home Assistant at " + server.baseUrl() + " did not answer: The request timed out.");
}

TEST_F(HomeAssistantTest, AnswersOverThirtyTwoMebibytesAreRefusedWhileReading) {
    makeConnected();
    server.fail("/api/states", {.status = 200, .body = std::string((32u << 20) + 1, ' ')});
    auto outcome = run(service->read({"light.a"}));
    EXPECT_EQ(outcome.error,
              "Home Assistant at " + server.baseUrl() + " did not answer: The server's answer was too large.");
}

TEST_F(HomeAssistantTest, RedirectsWithinTheServerAreFollowedWithTheToken) {
    makeService(record(server.baseUrl() + "/old"));
    server.setStates(Json::parse(R"([{"entity_id": "switch.a", "state": "on"}])"));
    server.fail("/old/api/states", {.status = 307, .headers = {{"Location", "/api/states"}}});
    auto outcome = run(service->read({"switch.a"}));
    ASSERT_TRUE(outcome.value) << outcome.error.value_or("");
    EXPECT_EQ(*outcome.value->at("switch.a").light, (Json{{"on", true}}));
    ASSERT_EQ(server.requests("/old/api/states").size(), 1u);
    auto followed = server.requests("/api/states");
    ASSERT_EQ(followed.size(), 1u);
    EXPECT_EQ(followed[0].header("Authorization"), "Bearer test-token");
}

TEST_F(HomeAssistantTest, AnswersThatAreNoJsonOrNoListGiveNothing) {
    makeConnected();
    for (std::string body : {"", "not json", R"({"a": 1})", R"([1, {"entity_id": "switch.a"}])"}) {
        server.fail("/api/states", {.status = 200, .body = body});
        auto outcome = run(service->read({"switch.a"}));
        ASSERT_TRUE(outcome.value) << body;
        EXPECT_TRUE(outcome.value->empty()) << body;
    }
    server.clearFailures();
    server.setStates(Json::parse(R"([{"entity_id": "light.a", "state": "on"}])"));
    server.setTemplateAnswer("light.a\tKitchen \xff\n");
    auto listed = run(service->devices());
    ASSERT_TRUE(listed.value);
    EXPECT_FALSE(listed.value->at(0).room) << "an area answer that is not UTF-8 gives no rooms";
}

TEST_F(HomeAssistantTest, WithoutAConnectionNothingIsSent) {
    makeService(std::nullopt);
    EXPECT_EQ(run(service->devices()).error, "Connect Home Assistant first");
    EXPECT_EQ(run(service->send(DeviceKind::light, "light.a", Json{{"on", true}}, Json::object())).error,
              "Connect Home Assistant first");
    EXPECT_TRUE(run(service->read({})).value->empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HomeAssistantTest, ConnectTriesTheServerThenSavesTheRecordAndListens) {
    makeService(std::nullopt);
    EXPECT_EQ(run(service->connect(" \n", "")).error,
              "Enter the address of your Home Assistant, for example http://homeassistant.local:8123");
    std::string typed = "127.0.0.1:" + std::to_string(server.port()) + "/";
    EXPECT_EQ(run(service->connect(typed, " \n ")).error,
              "Paste a long-lived access token (your profile in Home Assistant → Security).");
    EXPECT_TRUE(server.requests().empty());

    EXPECT_EQ(run(service->connect(typed, "wrong")).error,
              "Home Assistant refused the token. Create a new long-lived access token and connect again.");
    EXPECT_FALSE(service->isConnected());
    EXPECT_EQ(store->writes, 0);

    server.setConfig(Json{{"location_name", ""}, {"version", "2024.6.0"}, {"unit_system", {{"temperature", "°C"}}}});
    auto connected = run(service->connect(typed, " test-token\n"));
    ASSERT_TRUE(connected.value) << connected.error.value_or("");
    EXPECT_EQ(homeassistant::decode(store->read()),
              (homeassistant::Config{server.baseUrl(), "test-token", "", "2024.6.0", "°C"}));
    EXPECT_EQ(service->info(),
              (Json{{"connected", true}, {"url", server.baseUrl()}, {"name", ""}, {"version", "2024.6.0"}}));
    waitSubscribed();
    // Connecting read the configuration: the listing does not ask again.
    run(service->devices());
    EXPECT_EQ(server.requests("/api/config").size(), 2u);
}

// A server whose plain side sends every request to its TLS side, the way a
// Home Assistant behind an https-only proxy answers an http address.
class UpgradingServer {
public:
    UpgradingServer()
        : identity_(fakes::TlsIdentity::selfSigned("localhost")),
          trust_("SSL_CERT_FILE", trustFile(temp_, identity_)),
          secure({.tls = identity_}),
          plain([this](const fakes::Received& request, fakes::Reply& reply) {
              reply.send(301, "", {{"Location", location(request.target)}});
          }) {}

    std::string plainBase() const { return "http://127.0.0.1:" + std::to_string(plain.port()); }
    std::string secureBase(const std::string& host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(secure.port());
    }

    // Where the plain side sends a request for `target`; standard: the same
    // target on the TLS side of this host.
    std::function<std::string(const std::string& target)> location = [this](const std::string& target) {
        return secureBase() + target;
    };

private:
    static std::string trustFile(const testsupport::TempDir& temp, const fakes::TlsIdentity& identity) {
        files::writeAtomic(temp / "trust.pem", identity.certificatePem);
        return (temp / "trust.pem").string();
    }
    testsupport::TempDir temp_;
    fakes::TlsIdentity identity_;
    testsupport::ScopedEnv trust_;

public:
    fakes::FakeHomeAssistant secure;
    fakes::FakeHttpServer plain;
};

TEST_F(HomeAssistantTest, AnHttpAddressTheServerMovesToHttpsOnTheSameHostConnectsAndStaysOnHttps) {
    UpgradingServer upgrading;
    upgrading.secure.setConfig(Json{{"location_name", "Cabin"}, {"version", "2024.6.0"}});
    makeService(std::nullopt);
    auto connected = run(service->connect(upgrading.plainBase(), "test-token"));
    ASSERT_TRUE(connected.value) << connected.error.value_or("");

    auto tried = upgrading.secure.requests("/api/config");
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_EQ(tried[0].header("Authorization"), "Bearer test-token");
    // The https address is what is kept, so the token travels encrypted from
    // now on: the listener and the listing go there directly.
    EXPECT_EQ(service->info(),
              (Json{{"connected", true}, {"url", upgrading.secureBase()}, {"name", "Cabin"}, {"version", "2024.6.0"}}));
    EXPECT_EQ(homeassistant::decode(store->read())->url, upgrading.secureBase());
    waitFor([&] { return upgrading.secure.subscribedSockets() == 1; }, "the listener on the TLS side");
    auto listed = run(service->devices());
    ASSERT_TRUE(listed.value) << listed.error.value_or("");
    EXPECT_EQ(upgrading.plain.requests().size(), 1u);
    EXPECT_EQ(upgrading.secure.requests("/api/states").size(), 1u);
}

TEST_F(HomeAssistantTest, EveryOtherRedirectToAnotherServerIsStillRefused) {
    UpgradingServer upgrading;
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> location;  // for the plain side
        bool fromHttps;
    } cases[] = {
        {"to https on another host name",
         [&](const std::string& target) { return upgrading.secureBase("localhost") + target; }, false},
        {"to http on another port", [&](const std::string& target) { return server.baseUrl() + target; }, false},
        {"from https down to http", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeService(std::nullopt);
        std::string address = upgrading.plainBase();
        if (c.fromHttps) {
            address = upgrading.secureBase();
            upgrading.secure.fail("/api/config",
                                  {.status = 301, .headers = {{"Location", upgrading.plainBase() + "/api/config"}}});
        } else {
            upgrading.location = c.location;
        }
        auto secureBefore = upgrading.secure.requests().size();
        auto plainBefore = upgrading.plain.requests().size();
        auto outcome = run(service->connect(address, "test-token"));
        EXPECT_EQ(outcome.error, "Home Assistant answered 301 ");
        EXPECT_FALSE(service->isConnected());
        EXPECT_EQ(store->writes, 0);
        EXPECT_EQ(upgrading.secure.requests().size(), secureBefore + (c.fromHttps ? 1 : 0));
        EXPECT_EQ(upgrading.plain.requests().size(), plainBefore + (c.fromHttps ? 0 : 1));
    }
    EXPECT_TRUE(server.requests().empty()) << "the token went to another port";
}

TEST_F(HomeAssistantTest, AFailedSaveLeavesTheServiceAsItWas) {
    class RefusingStore : public CountingStore {
    public:
        using CountingStore::CountingStore;
        std::optional<SecretBytes> read() const override { return std::nullopt; }
    };
    auto refusing = std::make_shared<RefusingStore>(std::nullopt);
    service = HomeAssistantService::create(io.get_executor(), refusing);
    auto outcome = run(service->connect(server.baseUrl(), "test-token"));
    EXPECT_EQ(outcome.error, "The connection could not be saved securely. Unlock your Mac and retry.");
    EXPECT_FALSE(service->isConnected());
}

TEST_F(HomeAssistantTest, ReadingsFillTheTablesThatCommandsUse) {
    server.setStates(Json::parse(R"([
      {"entity_id": "climate.a", "state": "off",
       "attributes": {"hvac_modes": ["off", "heat_cool"], "fan_modes": ["Auto", "Quiet", "Strong"]}},
      {"entity_id": "light.other", "state": "on"}
    ])"));
    makeConnected();
    auto readings = run(service->read({"climate.a", "light.missing"}));
    ASSERT_TRUE(readings.value);
    EXPECT_EQ(readings.value->size(), 1u);
    auto sent =
        run(service->send(DeviceKind::ac, "climate.a", Json{{"mode", "auto"}, {"fan", "turbo"}}, Json::object()));
    ASSERT_TRUE(sent.value) << sent.error.value_or("");
    auto posts = server.requests("/api/services/");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].target, "/api/services/climate/set_hvac_mode");
    EXPECT_EQ(Json::parse(posts[0].body), (Json{{"entity_id", "climate.a"}, {"hvac_mode", "heat_cool"}}));
    EXPECT_EQ(posts[1].target, "/api/services/climate/set_fan_mode");
    EXPECT_EQ(Json::parse(posts[1].body), (Json{{"entity_id", "climate.a"}, {"fan_mode", "Strong"}}));
}

TEST_F(HomeAssistantTest, AColourComesBackAsEachKindOfLightKeepsItAndCountsAsTheColourSent) {
    server.setStates(Json::parse(R"([
      {"entity_id": "light.hs", "state": "on", "attributes": {"supported_color_modes": ["color_temp", "hs"]}},
      {"entity_id": "light.xy", "state": "on", "attributes": {"supported_color_modes": ["xy"]}},
      {"entity_id": "light.rgb", "state": "on", "attributes": {"supported_color_modes": ["rgb"]}}
    ])"));
    makeConnected();
    struct Case {
        const char* light;
        const char* sent;
        const char* back;
    } cases[] = {
        {"light.hs", "#804020", "#ff8040"},  {"light.hs", "#3366cc", "#407fff"}, {"light.hs", "#ff00ff", "#ff00ff"},
        {"light.xy", "#804020", "#ff874b"},  {"light.xy", "#3366cc", "#4784ff"}, {"light.xy", "#ff00ff", "#fe0bff"},
        {"light.rgb", "#804020", "#804020"},
    };
    for (const auto& c : cases) {
        auto sent = run(service->send(DeviceKind::light, c.light, Json{{"color", c.sent}}, Json::object()));
        ASSERT_TRUE(sent.value) << sent.error.value_or("");
        auto readings = run(service->read({c.light}));
        ASSERT_TRUE(readings.value && readings.value->count(c.light)) << c.light;
        Json reported = readings.value->at(c.light).light.value_or(Json::object()).value("color", Json());
        EXPECT_EQ(reported, c.back) << c.light << " sent " << c.sent;
        EXPECT_TRUE(reported.is_string() && ColorMath::holdsColor(c.sent, reported.get<std::string>()))
            << c.light << " sent " << c.sent << " came back " << reported;
    }
}

TEST_F(HomeAssistantTest, CallsArePostedOneAfterAnotherAndStopAtTheFirstFailure) {
    makeConnected();
    server.fail("/api/services/climate/set_temperature", {.status = 500, .body = "boom"});
    auto outcome = run(service->send(DeviceKind::ac, "climate.a", Json{{"target", 21}, {"swing", "off"}, {"eco", true}},
                                     Json::object()));
    EXPECT_EQ(outcome.error, "Home Assistant answered 500 boom");
    auto posts = server.requests("/api/services/");
    ASSERT_EQ(posts.size(), 1u);

    server.clearFailures();
    server.fail("/api/services/climate/set_swing_mode", {.status = 500, .body = "boom"});
    run(service->send(DeviceKind::ac, "climate.a", Json{{"target", 21}, {"swing", "off"}, {"eco", true}},
                      Json::object()));
    posts = server.requests("/api/services/");
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[1].target, "/api/services/climate/set_temperature");
    EXPECT_EQ(posts[2].target, "/api/services/climate/set_swing_mode");

    auto refused = run(service->send(DeviceKind::light, "light.a", Json{{"brightness", 1e300}}, Json::object()));
    EXPECT_EQ(refused.error, homeassistant::kBrightnessRefused);
    EXPECT_EQ(server.requests("/api/services/").size(), 3u);
}

}  // namespace
}  // namespace hatest
