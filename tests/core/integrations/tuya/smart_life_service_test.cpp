// The Smart Life account: sign-in, the stored record, the signed requests'
// answers and the token renewal, against the fake Smart Life cloud.
#include "tests/core/integrations/tuya/smart_life_fixture.h"

namespace smartlifetest {
namespace {

using SignInTest = SmartLifeTest;
using TransportTest = SmartLifeTest;
using RenewalTest = SmartLifeTest;

// A sign-in has two steps: beginLogin obtains the QR token, and finishLogin is called with that
// token until the account has been confirmed. Both receive the same padded code here, so both have
// to trim it themselves: " ab c \n" becomes "ab c", with the inner space kept and sent as %20.
TEST_F(SignInTest, SignsInWithTheTrimmedUserCodeOnceTheQrCodeIsScanned) {
    auto begun = run(service->beginLogin(" ab c \n"));
    ASSERT_EQ(begun.error, "");
    EXPECT_EQ(begun.value->token, "qr-token-1");
    EXPECT_EQ(begun.value->qrContent, "tuyaSmart--qrLogin?token=qr-token-1");

    auto pending = run(service->finishLogin("qr-token-1", " ab c \n"));
    // An unscanned code is an ordinary answer of false without an error, so a caller can tell "not
    // yet" from a failure. Nothing may be written to the store at this point.
    EXPECT_EQ(pending.value, false);
    EXPECT_FALSE(service->isConfigured());
    EXPECT_EQ(store->writes, 0);

    cloud.with([](auto& state) {
        state.scanned = true;
        state.issuedAt = 500;
        state.expireTime = 60;
    });
    auto finished = run(service->finishLogin("qr-token-1", " ab c \n"));
    EXPECT_EQ(finished.value, true);
    // One entry comes from beginLogin and two from the finishLogin calls. Each request carries the
    // trimmed and percent-encoded code.
    EXPECT_EQ(cloud.with([](auto& state) { return state.userCodes; }),
              (std::vector<std::string>{"ab%20c", "ab%20c", "ab%20c"}));
    auto held = stored();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->userCode, "ab c");
    // The issue time is in milliseconds and the lifetime in seconds: 500 + 60 * 1000 = 60'500. The
    // expiry is counted from the cloud's own issue time, not from the local clock.
    EXPECT_EQ(held->expiresAt, 60'500);
    EXPECT_EQ(held->endpoint, cloud.baseUrl());
    EXPECT_EQ(held->accessToken, "access-1");
    // The parentheses around the braced Json are needed because the preprocessor would otherwise
    // split the macro's arguments at the commas inside the braces. The public view holds the user
    // code and account name but no token.
    EXPECT_EQ(service->publicInfo(), (Json{{"connected", true}, {"userCode", "ab c"}, {"account", "ana@example.com"}}));
    EXPECT_EQ(cloud.problems(), std::vector<std::string>{});
}

// The fake cloud is given neither an issue time nor a lifetime here, so the service falls back to
// its own clock and 2 * 3600 * 1000 = 7'200'000 ms.
TEST_F(SignInTest, ATokenAnswerWithoutTimesLastsTwoHoursFromNow) {
    cloud.with([](auto& state) { state.scanned = true; });
    double before = nowMilliseconds();
    ASSERT_EQ(run(service->finishLogin("qr-token-1", "code")).value, true);
    EXPECT_NEAR(stored()->expiresAt, before + 7'200'000, 1);
}

// Walks beginLogin through a blank code and through answers that carry no usable QR text. The
// cloud's msg is used when there is one, with the code appended, as in "invalid (code 42)"; code
// 2001 replaces the msg by the offline sentence, and an object without either gets the general
// sentence. Success counts only as a JSON true, not as the text "true".
TEST_F(SignInTest, EachRefusalOfTheFirstStepHasItsSentence) {
    struct Case {
        const char* what;
        std::optional<std::string> raw;  // the gateway's answer
        std::string userCode;
        std::string sentence;
        // Tells whether a request may reach the gateway. Only the blank code is stopped locally,
        // since it is empty after trimming.
        bool sent;
    } cases[] = {
        {"blank code", std::nullopt, " \n\t ", "Enter the User Code from the Smart Life app first.", false},
        {"msg and numeric code", R"({"success":false,"msg":"invalid","code":42})", "c", "invalid (code 42)", true},
        {"nothing but success false", R"({"success":false})", "c", "Tuya did not accept this User Code.", true},
        {"no qrcode text", R"({"success":true,"result":{"qrcode":7}})", "c", "Tuya did not accept this User Code.",
         true},
        {"success as text", R"({"success":"true","result":{"qrcode":"t"}})", "c", "Tuya did not accept this User Code.",
         true},
        {"offline code", R"({"success":false,"code":"2001","msg":"x"})", "c",
         "device is offline \u2014 Smart Life cannot reach it over Wi-Fi (code 2001)", true},
        {"a JSON array", "[1]", "c", "Unexpected response from Tuya", true},
        {"no JSON", "<html>", "c", kNotJson, true},
    };
    for (const auto& c : cases) {
        // The targets are cleared in each round so that the count below belongs to one case alone.
        // A raw answer stays set until it is replaced, which is why the case without one has to
        // come first.
        cloud.with([&](auto& state) {
            state.gatewayTargets.clear();
            if (c.raw) state.rawAnswers["qr-issue"] = *c.raw;
        });
        auto outcome = run(service->beginLogin(c.userCode));
        EXPECT_EQ(outcome.error, c.sentence) << c.what;
        // The code appears only inside the sentence for this step; the separate code member stays
        // empty even for 42 and 2001.
        EXPECT_EQ(outcome.code, "") << c.what;
        EXPECT_EQ(cloud.with([](auto& state) { return state.gatewayTargets.size(); }), c.sent ? 1u : 0u) << c.what;
    }
}

// Each answer fails in a different way: the first lacks the endpoint, the second has all three
// values but success is false, and the third has text in place of the result object. None of them
// is an error; finishLogin reports false, as for an unscanned code, and stores nothing.
TEST_F(SignInTest, TheSecondStepAnswersFalseUntilTheAnswerIsComplete) {
    const char* answers[] = {
        R"({"success":true,"result":{"access_token":"a","refresh_token":"r"}})",
        R"({"success":false,"msg":"expired","result":{"access_token":"a","refresh_token":"r","endpoint":"e"}})",
        R"({"success":true,"result":"text"})",
    };
    for (const char* answer : answers) {
        cloud.with([&](auto& state) { state.rawAnswers["qr-poll"] = answer; });
        auto outcome = run(service->finishLogin("qr-token-1", "c"));
        EXPECT_EQ(outcome.error, "") << answer;
        EXPECT_EQ(outcome.value, false) << answer;
    }
    EXPECT_EQ(store->writes, 0);
    EXPECT_FALSE(service->isConfigured());
}

// The QR token becomes part of the request's path, so a slash, a question mark, a hash, dot
// segments or an empty value would change which address is requested. The check comes before any
// traffic.
TEST_F(SignInTest, AQrTokenThatCannotStandInAPathIsRefusedUnsent) {
    for (std::string token : {"a/b", "..", "", "x?y=1", "t#k"}) {
        auto outcome = run(service->finishLogin(token, "c"));
        EXPECT_EQ(outcome.error, "Bad request URL") << token;
    }
    // The targets are not cleared between the rounds, so this zero covers all five tokens.
    EXPECT_EQ(cloud.with([](auto& state) { return state.gatewayTargets.size(); }), 0u);
}

// The cloud's answer is complete here and only the save fails. The service must then stay signed
// out, because an account held only in memory would be gone after a restart although the user was
// told it was connected.
TEST_F(SignInTest, ASignInTheStoreRefusesLeavesTheServiceSignedOut) {
    cloud.with([](auto& state) { state.scanned = true; });
    store->refuse = true;
    auto outcome = run(service->finishLogin("qr-token-1", "c"));
    EXPECT_EQ(outcome.error, kSecretNotSavedMessage);
    EXPECT_FALSE(service->isConfigured());
}

// Sign-out follows the store: while the stored record cannot be deleted, the account stays
// connected. Otherwise the service would look signed out and the record would come back at the
// next start.
TEST_F(SignInTest, SignOutForgetsTheAccountUnlessTheStoreRefuses) {
    signedIn();
    store->refuse = true;
    service->signOut();
    EXPECT_TRUE(service->isConfigured()) << "a refused deletion keeps the account";
    store->refuse = false;
    service->signOut();
    EXPECT_FALSE(service->isConfigured());
    EXPECT_FALSE(store->read());
    EXPECT_EQ(service->publicInfo(), (Json{{"connected", false}, {"userCode", ""}, {"account", ""}}));
}

// A record needs seven members, each of the right type. Empty text is accepted, as the uid in this
// session shows, so the check is for presence and type. Each key is removed once and mistyped
// once, which proves that no single member is optional.
TEST_F(SignInTest, OnlyACompleteRecordCountsAsASignIn) {
    SmartLifeService::Session session{"u", "a", "r", 1.5, "", "https://x", "n"};
    Json whole = Json::parse(SmartLifeClient::encode(session));
    EXPECT_EQ(whole.size(), 7u);
    EXPECT_TRUE(SmartLifeClient::decode(whole.dump()));
    Json extra = whole;
    extra["more"] = 1;
    EXPECT_TRUE(SmartLifeClient::decode(extra.dump())) << "further members are ignored";
    for (const char* key : {"userCode", "accessToken", "refreshToken", "expiresAt", "uid", "endpoint", "username"}) {
        Json missing = whole;
        missing.erase(key);
        EXPECT_FALSE(SmartLifeClient::decode(missing.dump())) << key;
        Json mistyped = whole;
        // The wrong type depends on the key: expiresAt is a number and therefore gets text, while
        // the other members are text and get a number.
        mistyped[key] = std::string(key) == "expiresAt" ? Json("1") : Json(1);
        EXPECT_FALSE(SmartLifeClient::decode(mistyped.dump())) << key;
    }
    EXPECT_FALSE(SmartLifeClient::decode("not json"));
}

TEST_F(SignInTest, AFileStoreIsReadAgainWhenItChangesAndNotAfterItsOwnWrite) {
    testsupport::TempDir folder;
    auto file = std::make_shared<FileSecretStore>(folder / "smartlife.json");
    // The expiry lies an hour ahead, so the listing further down needs no renewal, which would
    // write to the file itself.
    SmartLifeService::Session first{"u", "access-1",      "refresh-1", nowMilliseconds() + 3'600'000,
                                    "",  cloud.baseUrl(), "first"};
    file->write(SmartLifeClient::encode(first));
    service = SmartLifeService::create(file, SmartLifeService::Settings{kClientId, cloud.baseUrl(), 12s});
    EXPECT_EQ(service->session()->username, "first");

    SmartLifeService::Session second = first;
    second.username = "second";
    file->write(SmartLifeClient::encode(second));
    // Two writes in quick succession can carry the same modification time on a coarse file system
    // clock. Moving the stamp five seconds on makes the change certain to be noticed.
    std::filesystem::last_write_time(folder / "smartlife.json",
                                     std::filesystem::last_write_time(folder / "smartlife.json") + 5s);
    EXPECT_EQ(service->session()->username, "first") << "read again only by the next account request";
    run(service->listDevices());
    EXPECT_EQ(service->session()->username, "second");
    // The mask keeps only the nine permission bits. The record holds tokens, so nobody but the
    // owner may read or write the file (0600).
    EXPECT_EQ(std::filesystem::status(folder / "smartlife.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// ---------------------------------------------------------------------------
// Requests

TEST_F(TransportTest, RequestsAreSignedEncryptedAndAnsweredInTheClear) {
    // One listing makes two kinds of request: first the homes, then the devices of each home, with
    // the home's ownerId sent as homeId.
    signedIn();
    cloud.with([](auto& state) {
        state.homes = Json::array({{{"ownerId", "h1"}, {"name", "Home"}}});
        state.homeDevices["h1"] = Json::array({{{"id", "d1"}, {"name", "Lamp/1"}}});
    });
    auto listed = run(service->listDevices());
    ASSERT_EQ(listed.error, "");
    EXPECT_EQ(cloud.problems(), std::vector<std::string>{});

    auto homes = cloud.calls("homes");
    ASSERT_EQ(homes.size(), 1u);
    EXPECT_EQ(homes[0].rawTarget, "/v1.0/m/life/users/homes") << "no query: no question mark";
    EXPECT_EQ(homes[0].rawBody, "");
    std::vector<std::string> names;
    // Collects the names in the order they were sent. X-sign comes last because it is computed
    // over the others, X-sid is sent although it can be empty, and a request without a body has no
    // Content-Type.
    for (const auto& [name, value] : homes[0].headers)
        if (name.starts_with("X-") || name == "Content-Type") names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"X-appKey", "X-requestId", "X-sid", "X-time", "X-token", "X-sign"}));

    auto devices = cloud.calls("devices");
    ASSERT_EQ(devices.size(), 1u);
    // The query is compared in its decrypted form, while the raw target shows that only encdata
    // travels in the address.
    EXPECT_EQ(devices[0].query, (Json{{"homeId", "h1"}}));
    EXPECT_TRUE(devices[0].rawTarget.starts_with("/v1.0/m/life/ha/home/devices?encdata=")) << devices[0].rawTarget;
    // The 8 skips the length of "encdata=" itself, leaving just the encoded value.
    std::string encoded = devices[0].rawTarget.substr(devices[0].rawTarget.find("encdata=") + 8);
    EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos) << "base64 marks are percent-encoded";

    ASSERT_EQ(run(service->send({Json{{"code", "switch_led"}, {"value", true}}}, "d1")).error, "");
    auto commands = cloud.calls("commands");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].body, (Json{{"commands", {{{"code", "switch_led"}, {"value", true}}}}}));
    EXPECT_EQ(commands[0].rawTarget, "/v1.1/m/thing/d1/commands");
    EXPECT_EQ(cloud.problems(), std::vector<std::string>{});
}

// Sets one fault at a time on the homes request and checks the sentence, the code and isFailure.
// The flag separates two kinds of error: a refusal, a wrong shape or undecodable base64 is a
// Failure, whereas text that is no JSON, a redirect or a wrong tag is not. Code 2001 gives the
// same outcome as a number and as text.
TEST_F(TransportTest, EachFaultyAnswerHasItsOutcome) {
    signedIn();
    struct Case {
        Fault fault;
        std::string error;  // "" when the listing succeeds (empty)
        std::string code;
        bool isFailure;
    } cases[] = {
        {Fault::refused2001Number, "device is offline \u2014 Smart Life cannot reach it over Wi-Fi (code 2001)", "2001",
         true},
        {Fault::refused2001Text, "device is offline \u2014 Smart Life cannot reach it over Wi-Fi (code 2001)", "2001",
         true},
        {Fault::successAsText, "Smart Life request failed", "", true},
        {Fault::notJson, kNotJson, "", false},
        {Fault::redirect, kNotJson, "", false},
        {Fault::jsonArray, "Unexpected response from Tuya", "", true},
        {Fault::badBase64, "Could not decode the response from Smart Life", "", true},
        {Fault::short28, "Could not decode the response from Smart Life", "", true},
        {Fault::badTag, smartlife::kIntegrityFailure, "", false},
        {Fault::nonUtf8, "", "", false},
        {Fault::plainWord, "", "", false},
    };
    for (const auto& c : cases) {
        cloud.with([&](auto& state) { state.faults["homes"] = c.fault; });
        auto outcome = run(service->listDevices());
        EXPECT_EQ(outcome.error, c.error) << int(c.fault);
        EXPECT_EQ(outcome.code, c.code) << int(c.fault);
        EXPECT_EQ(outcome.isFailure, c.isFailure) << int(c.fault);
        if (c.error.empty()) {
            // An answer whose decrypted content is unusable counts as an empty list, not as a
            // missing value.
            EXPECT_EQ(outcome.value, std::vector<Json>{}) << int(c.fault);
        }
    }
    // Unlike in the sign-in step, the code is also returned on its own here, as text: 1106 becomes
    // "1106".
    cloud.with([](auto& state) { state.rawAnswers["homes"] = R"({"success":false,"msg":"no access","code":1106})"; });
    auto refused = run(service->listDevices());
    EXPECT_EQ(refused.error, "no access (code 1106)");
    EXPECT_EQ(refused.code, "1106");
    cloud.with([](auto& state) { state.rawAnswers["homes"] = R"({"success":false})"; });
    EXPECT_EQ(run(service->listDevices()).error, "Smart Life request failed");
}

// The request is started without waiting because its answer is held back. The clock moves only
// after the request has arrived; 11 s is still short of the limit, and 11 + 2 = 13 s is past it.
TEST_F(TransportTest, ASlowAnswerEndsAfterTwelveSeconds) {
    signedIn();
    cloud.with([](auto& state) { state.faults["homes"] = Fault::hold; });
    auto outcome = start(service->listDevices());
    waitFor([&] { return callsOf("homes") == 1; }, "the request");
    testsupport::advance(io, 11s);
    EXPECT_FALSE(outcome->done);
    testsupport::advance(io, 2s);
    waitFor([&] { return outcome->done; }, "the time-out");
    EXPECT_EQ(outcome->error, net::describe(net::HttpErrc::timedOut));
}

TEST_F(TransportTest, WithoutASignInNothingIsSent) {
    auto outcome = run(service->listDevices());
    EXPECT_EQ(outcome.error, "Not signed in to Smart Life");
    EXPECT_EQ(callsOf("homes"), 0u);
}

// ---------------------------------------------------------------------------
// Renewal

TEST_F(RenewalTest, RenewsOnlyWhenLessThanSixtySecondsRemain) {
    // The argument is the remaining lifetime in milliseconds. The limit is strict: 60'000 left
    // sends no renewal, 59'999 does.
    signedIn(60'000);
    ASSERT_EQ(run(service->listDevices()).error, "");
    EXPECT_EQ(callsOf("token"), 0u) << "exactly 60 s left";

    signedIn(59'999);
    double before = nowMilliseconds();
    ASSERT_EQ(run(service->listDevices()).error, "");
    ASSERT_EQ(callsOf("token"), 1u);
    EXPECT_EQ(cloud.calls("token")[0].rawTarget, "/v1.0/m/token/refresh-1");
    auto held = stored();
    EXPECT_EQ(held->accessToken, "access-2");
    EXPECT_EQ(held->refreshToken, "refresh-2");
    EXPECT_EQ(held->uid, "uid-2");
    // The renewal answer gives no lifetime of its own here, so the same two-hour default applies
    // as at sign-in.
    EXPECT_NEAR(held->expiresAt, before + 7'200'000, 1);
    // The last homes call is the one that matters, since the listing before the renewal made one
    // too.
    EXPECT_EQ(cloud.calls("homes").back().accessToken, "access-2") << "the request waits for the renewal";
    EXPECT_EQ(cloud.problems(), std::vector<std::string>{});
}

// The old access token still has a second to live, so the listing goes on with it when the renewal
// is refused or answers without a result. The stored record must stay as it was; a partial update
// could lose the only refresh token.
TEST_F(RenewalTest, AnIncompleteOrRefusedRenewalChangesNothing) {
    for (const char* raw : {R"({"success":true})", R"({"success":false,"code":1010})"}) {
        signedIn(1'000);
        cloud.with([&](auto& state) { state.rawAnswers["token"] = raw; });
        EXPECT_EQ(run(service->listDevices()).error, "") << raw;
        EXPECT_EQ(stored()->accessToken, "access-1") << raw;
    }
    // Renewal is tried again at the next request: nothing stays stuck.
    EXPECT_EQ(callsOf("token"), 2u);
    // The refusal from the last round is still set, so this renewal fails too. The third call
    // shows that a failed attempt does not block the next one.
    ASSERT_EQ(run(service->listDevices()).error, "");
    EXPECT_EQ(callsOf("token"), 3u);
}

// The request that starts the renewal waits for it, while one that arrives meanwhile neither waits
// nor starts another. A second renewal would use the same refresh token twice.
TEST_F(RenewalTest, OneRenewalAtATimeAndOthersGoOnWithTheOldTokens) {
    signedIn(1'000);
    cloud.with([](auto& state) { state.holdRenewal = true; });
    auto first = start(service->listDevices());
    waitFor([&] { return callsOf("token") == 1; }, "the renewal");
    auto second = run(service->listDevices());
    EXPECT_EQ(second.error, "");
    // The first listing is still waiting and has sent no homes request, so the last one belongs to
    // the second listing.
    EXPECT_EQ(cloud.calls("homes").back().accessToken, "access-1");
    EXPECT_FALSE(first->done);
    cloud.releaseRenewal();
    waitFor([&] { return first->done; }, "the first listing");
    EXPECT_EQ(first->error, "");
    EXPECT_EQ(callsOf("token"), 1u);
    EXPECT_EQ(cloud.calls("homes").back().accessToken, "access-2");
}

// A renewal can finish after the account it belongs to has gone. Its result may be stored only if
// the sign-in it started from is still the current one; this holds for a sign-out as well as for
// another account.
TEST_F(RenewalTest, ARenewalThatEndsAfterASignOutOrANewSignInStoresNothing) {
    // Signed out meanwhile.
    signedIn(1'000);
    cloud.with([](auto& state) { state.holdRenewal = true; });
    auto listing = start(service->listDevices());
    waitFor([&] { return callsOf("token") == 1; }, "the renewal");
    service->signOut();
    cloud.releaseRenewal();
    waitFor([&] { return listing->done; }, "the listing");
    EXPECT_FALSE(service->isConfigured());
    EXPECT_FALSE(store->read()) << "the old account is not stored again";

    // Signed in anew meanwhile, as another account.
    cloud.with([](auto& state) {
        // Gives the fake cloud the token pair that signedIn stores, so that the second half starts
        // from the same point as the first.
        state.accessToken = "access-1";
        state.refreshToken = "refresh-1";
        state.holdRenewal = true;
    });
    signedIn(1'000);
    listing = start(service->listDevices());
    waitFor([&] { return callsOf("token") == 2; }, "the second renewal");
    cloud.with([](auto& state) {
        state.scanned = true;
        state.username = "bo@example.com";
        // A refresh token of its own makes the new account's record distinguishable from whatever
        // the late renewal would store.
        state.refreshToken = "refresh-9";
    });
    ASSERT_EQ(run(service->finishLogin("qr-token-1", "c")).value, true);
    // The held renewal carries refresh-1 in its path, so the cloud gets that value back before the
    // release. A rejected renewal would store nothing in any case and prove nothing here.
    cloud.with([](auto& state) { state.refreshToken = "refresh-1"; });
    cloud.releaseRenewal();
    waitFor([&] { return listing->done; }, "the listing");
    EXPECT_EQ(stored()->username, "bo@example.com");
    EXPECT_EQ(stored()->refreshToken, "refresh-9");
}

}  // namespace
}  // namespace smartlifetest
