// The diagnosis with the standard hub and Smart Life client: the saved sign-in
// comes from an in-memory store, the cloud is the fake Smart Life cloud on
// loopback, which checks every signature and encryption with its own crypto.
#include <gtest/gtest.h>

#include <sstream>

#include "core/hub/self_test.h"
#include "core/integrations/tuya/smart_life_service.h"
#include "core/platform/secrets/secret_store.h"
#include "tests/fakes/fake_smart_life.h"
#include "tests/support/test_support.h"

namespace {

using namespace brindle;

TEST(SelfTestDiagnosis, PrintsTheCloudsReportForTheSavedSignInWithItsSecretsRedacted) {
    testsupport::TempDir temp;
    // Takes the client id from the standard settings, so the fake expects the same id that the
    // real client uses.
    fakes::FakeSmartLifeCloud cloud(SmartLifeService::Settings::standard().clientId);
    cloud.with([](auto& state) {
        // The local_key must not show up in the report at all, while the devToken set further down
        // shows up as redacted.
        state.devices["lamp1"] = Json{{"id", "lamp1"},
                                      {"name", "Desk lamp"},
                                      {"category", "dj"},
                                      {"product_name", "Bulb"},
                                      {"online", true},
                                      {"local_key", "0123456789abcdef"},
                                      {"status", {{{"code", "switch_led"}, {"value", true}}}}};
        state.schemas["lamp1"] = Json{{"functions", {{{"code", "switch_led"}, {"values", "{}"}}}}};
        state.strategies["lamp1"] =
            Json{{"dpStatusRelationDTOS", {{{"dpCode", "switch_led"}, {"dpId", 20}}}}, {"devToken", "dt-1"}};
    });
    // Milliseconds since the epoch, one hour ahead (3600e3 ms), so the saved access token has not
    // yet expired.
    double expiresAt =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count() + 3600e3;
    // The endpoint saved with the session is what leads the real client to the loopback cloud.
    std::string session = json::dump(Json{{"userCode", "ABC123"},
                                          {"accessToken", "access-1"},
                                          {"refreshToken", "refresh-1"},
                                          {"expiresAt", expiresAt},
                                          {"uid", "uid-1"},
                                          {"endpoint", cloud.baseUrl()},
                                          {"username", "ana@example.com"}});

    // Only the folder and the secret stores are replaced; the other builders keep their defaults.
    SelfTest::Builders builders;
    builders.directory = [&] { return temp / "Quarrow"; };
    std::vector<std::string> stores;
    // Notes the names in the order they are asked for, and gives a saved session to smartlife
    // alone.
    builders.secret = [&](const std::string& name) -> std::shared_ptr<SecretStore> {
        stores.push_back(name);
        // Both branches of the conditional need a common type, so the session is wrapped in an
        // optional explicitly.
        return std::make_shared<MemorySecretStore>(name == "smartlife" ? std::optional<SecretBytes>(session)
                                                                       : std::nullopt);
    };
    std::ostringstream out, errors;
    // The first argument is the program's name, then come the flag and the device id. The
    // diagnosis has finished by the time this returns, as the test drives no loop of its own.
    auto status = SelfTest::runIfRequested({"orvello", "--diagnose", "lamp1"}, out, errors, std::move(builders));

    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors.str(), "");
    // Compared byte for byte, with the last line break included. Object keys come out in
    // alphabetical order whatever order they were set in, and sub is printed as null rather than
    // dropped.
    EXPECT_EQ(out.str(), R"({
  "lamp1": {
    "category": "dj",
    "name": "Desk lamp",
    "online": true,
    "product_name": "Bulb",
    "specification": {
      "functions": [
        {
          "code": "switch_led",
          "values": "{}"
        }
      ]
    },
    "status": [
      {
        "code": "switch_led",
        "value": true
      }
    ],
    "strategy": {
      "devToken": "[redacted]",
      "dpStatusRelationDTOS": [
        {
          "dpCode": "switch_led",
          "dpId": 20
        }
      ]
    },
    "sub": null
  }
}
)");
    // The whole hub is built, so the stores of services that play no part in the diagnosis are
    // opened too, and in this order.
    EXPECT_EQ(stores, (std::vector<std::string>{"smartlife", "homeassistant", "hue"}));
    // One details request is enough for the one device asked about.
    ASSERT_EQ(cloud.calls("details").size(), 1u);
    EXPECT_EQ(cloud.calls("details")[0].query, (Json{{"devIds", "lamp1"}}));
    EXPECT_EQ(cloud.problems(), std::vector<std::string>{}) << "every request was signed and sealed right";
}

}  // namespace
