// The Tuya developer-project client against the fake Tuya OpenAPI, which
// checks every signature with its own crypto.
#include "core/integrations/tuya/tuya_service.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/integrations/tuya/smart_life_service.h"
#include "core/net/http_client.h"
#include "tests/core/integrations/tuya/smart_life_fixture.h"
#include "tests/fakes/fake_tuya_api.h"

namespace {

using namespace brindle;
using namespace std::chrono_literals;
using smartlifetest::Outcome;
using smartlifetest::RefusingStore;
using Credentials = TuyaService::Credentials;

// The fake API is constructed with this pair and the default store record holds it too, so the two
// sides agree on the signature until a test stores something else.
constexpr const char* kId = "id-1";
constexpr const char* kSecret = "secret-1";

// Builds a device entry for the fake's state, with one status item of value true per code. It has
// no product field, which is why the listing test expects "product" to come back as an empty
// string.
Json device(const std::string& id, std::vector<std::string> codes = {"switch_led"}) {
    Json status = Json::array();
    for (const auto& code : codes) status.push_back({{"code", code}, {"value", true}});
    return Json{{"id", id}, {"name", "Lamp " + id}, {"category", "dj"}, {"online", true}, {"status", status}};
}

// The same text serves as a store record and as the content of tuya.json. Tests also compare it
// character for character with what the service stored, so key names and formatting have to match
// what the service writes.
std::string recordOf(const Credentials& held) {
    return Json{{"accessId", held.accessId}, {"accessSecret", held.accessSecret}, {"region", held.region}}.dump();
}

class TuyaTest : public ::testing::Test, protected smartlifetest::CloudTasks<TuyaService::Failure> {
protected:
    // Members are constructed in the order of declaration, so the virtual clock is in place before
    // the fake API and the service exist, and it goes away after them.
    testsupport::VirtualClock clock;
    testsupport::TempDir dir;
    fakes::FakeTuyaApi api{kId, kSecret};
    // Starts with a complete record that matches the fake's id and secret, so a test that changes
    // nothing has a configured service.
    std::shared_ptr<RefusingStore> store = std::make_shared<RefusingStore>(recordOf({kId, kSecret, "eu"}));
    std::shared_ptr<TuyaService> tuya;

    void SetUp() override { make(); }
    // Replaces the service with a new one over the same directory, store and fake. Tests call it
    // again after changing the store or the file, and also to start without a token: those that
    // count token requests rely on the new instance having to fetch its own.
    void make() { tuya = TuyaService::create(dir.path(), TuyaService::Settings{store, api.baseUrl(), 12s}); }
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before a following make() or save() runs.
    void writeFile(const std::string& text) { std::ofstream(dir / "tuya.json") << text; }
    bool fileExists() const { return std::filesystem::exists(dir / "tuya.json"); }

    // Counts the calls recorded since state.calls was last cleared, not since the last make(); a
    // new service does not reset the fake.
    std::size_t callsOf(const std::string& route) const { return api.calls(route).size(); }
    // Appends d0 to d(count-1) to whatever the fake already holds.
    void seed(std::size_t count) {
        api.with([&](auto& state) {
            for (std::size_t i = 0; i < count; ++i) state.devices.push_back(device("d" + std::to_string(i)));
        });
    }
};

TEST_F(TuyaTest, TheFakeCloudsRefuseASignedTimeThatIsNotNowInMilliseconds) {
    // Both fakes check the time before the signature, as the clouds do: a
    // time in seconds, or one more than five minutes away, is refused with
    // the clouds' own answer; the time of now gets as far as the (here
    // wrong) signature.
    fakes::FakeSmartLifeCloud smartLife{smartlifetest::kClientId};
    // Taken once, so that the seven times below are measured from the same instant.
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::wallNow().time_since_epoch()).count();
    struct Case {
        std::string time;
        std::int64_t code;
    };
    // The limit is 300,000 ms to either side: 301,000 is refused and 299,000 passes. A time in
    // seconds, say 1,700,000,000, reads as milliseconds about twenty days after the start of 1970
    // and is far outside. Code 1013 means the time was refused, 1004 that the check went on to the
    // signature.
    const Case cases[] = {
        {std::to_string(now / 1000), 1013},    {std::to_string(now - 301'000), 1013},
        {std::to_string(now + 301'000), 1013}, {"", 1013},
        {std::to_string(now) + "x", 1013},     {std::to_string(now - 299'000), 1004},
        {std::to_string(now), 1004},
    };
    for (const auto& c : cases) {
        net::HttpRequest tuyaRequest;
        tuyaRequest.url = api.baseUrl() + "/v1.0/token?grant_type=1";
        // The signature "00" is wrong on purpose: a request with an acceptable time must end in
        // 1004, which shows that the time check let it through.
        tuyaRequest.headers = {{"client_id", kId}, {"sign", "00"}, {"t", c.time}, {"sign_method", "HMAC-SHA256"}};
        net::HttpRequest smartLifeRequest;
        smartLifeRequest.url = smartLife.baseUrl() + "/v1.0/m/life/users/homes";
        smartLifeRequest.headers = {{"X-appKey", smartlifetest::kClientId},
                                    {"X-requestId", "9e2b8f0e-2c57-4a43-8f4e-3b7c3c1d2e4f"},
                                    {"X-time", c.time},
                                    {"X-token", "access-1"},
                                    {"X-sign", "00"}};
        for (auto* request : {&tuyaRequest, &smartLifeRequest}) {
            auto answered = run(net::request(*request));
            // The fakes' refusal comes back as an ordinary answer with the code in its JSON body,
            // so a value is expected here even for the refused times.
            ASSERT_TRUE(answered.value) << answered.error;
            auto body = json::parse(answered.value->body).value_or(Json());
            EXPECT_EQ(json::integer(body, "code"), c.code) << request->url << " t=" << c.time;
            if (c.code == 1013) {
                EXPECT_EQ(json::text(body, "msg"), "request time is invalid");
            }
        }
    }
    // Seven cases send one request to each fake and none is accepted, so each fake has noted seven
    // problems.
    EXPECT_EQ(api.problems().size(), std::size(cases));
    EXPECT_EQ(smartLife.problems().size(), std::size(cases));
}

TEST_F(TuyaTest, EveryRequestIsSignedSoTheFakeVerifiesItAndTheSecondPageSortsItsQuery) {
    // With a page size of 50, sixty devices need two pages, of 50 and 10.
    seed(60);
    auto listed = run(tuya->listDevices());
    ASSERT_EQ(listed.error, "");
    ASSERT_EQ(listed.value->size(), 60u);
    // The listing keeps the codes of a device's status and leaves out their values.
    EXPECT_EQ(listed.value->front(), (Json{{"id", "d0"},
                                           {"name", "Lamp d0"},
                                           {"category", "dj"},
                                           {"product", ""},
                                           {"online", true},
                                           {"codes", {"switch_led"}}}));

    auto token = api.calls("token");
    // One token request serves both pages.
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].target, "/v1.0/token?grant_type=1");
    auto pages = api.calls("devices");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].target, "/v1.0/iot-01/associated-users/devices?size=50");
    // The parameters go out in alphabetical order, so the row key stands before the size although
    // it is what the second page adds.
    EXPECT_EQ(pages[1].target, "/v1.0/iot-01/associated-users/devices?last_row_key=row-50&size=50");

    auto sent = run(tuya->send({Json{{"code", "switch_led"}, {"value", false}}}, "d0"));
    EXPECT_EQ(sent.error, "");
    auto commands = api.calls("commands");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].body, R"({"commands":[{"code":"switch_led","value":false}]})");
    EXPECT_EQ(commands[0].method, "POST");

    // Every request verified: signature, headers, Content-Type only with a body.
    EXPECT_EQ(api.problems(), std::vector<std::string>{});
    // The lambda returns the calls by value, so the loop walks a copy and not the fake's own list.
    for (const auto& call : api.with([](auto& state) { return state.calls; })) {
        EXPECT_TRUE(call.verified) << call.target;
        std::set<std::string> names;
        for (const auto& [name, value] : call.headers) names.insert(name);
        // These four headers belong on all requests. The token request has no access_token because
        // it is the one that obtains it, and only the command request has a body and so a
        // Content-Type.
        std::set<std::string> expected{"client_id", "sign", "t", "sign_method"};
        if (call.route != "token") expected.insert("access_token");
        if (call.route == "commands") expected.insert("Content-Type");
        for (const auto& name : expected) EXPECT_TRUE(names.count(name)) << call.route << " lacks " << name;
        if (call.route == "token") {
            EXPECT_FALSE(names.count("access_token"));
        }
        if (call.method == "GET") {
            EXPECT_FALSE(names.count("Content-Type"));
        }
    }
}

TEST_F(TuyaTest, ASignatureMadeWithAnotherSecretIsRefusedWithTuyasSentence) {
    // The id stays right and only the secret differs, so the fake recognises the client and the
    // refusal comes from the signature. The make() after it lets a service start from this record.
    store->write(recordOf({kId, "another-secret", "eu"}));
    make();
    auto listed = run(tuya->listDevices());
    // A refusal is reported as the message of the answer followed by its code in brackets; the
    // code is also available by itself, as text.
    EXPECT_EQ(listed.error, "sign invalid (code 1004)");
    EXPECT_EQ(listed.code, "1004");
    EXPECT_TRUE(listed.isFailure);
    EXPECT_FALSE(api.problems().empty());
}

TEST_F(TuyaTest, TheTokenIsRenewedSixtySecondsBeforeItsExpiryAndReusedBefore) {
    struct Case {
        // With no value the service assumes 3600 s. After 3540 s there are 3600 - 3540 = 60 s
        // left, which is already too few, while after 3539 s the remaining 61 s are enough.
        std::optional<std::int64_t> expireTime;
        Clock::duration wait;
        std::size_t tokenRequests;
    };
    const Case cases[] = {
        {120, 60s, 2},             // expires exactly 60 s from now: renewed
        {120, 59s, 1},             // 61 s left: reused
        {std::nullopt, 3540s, 2},  // no "expire_time": one hour
        {std::nullopt, 3539s, 1},
    };
    for (const auto& c : cases) {
        api.with([&](auto& state) {
            state.expireTime = c.expireTime;
            state.calls.clear();
        });
        // Without a new service the token of the previous case would carry over, and the counts
        // below would be off.
        make();
        ASSERT_EQ(run(tuya->status({"d0"})).error, "");
        // The wait has to come after the first status call, because the token's lifetime starts
        // when it is fetched.
        Clock::advance(c.wait);
        ASSERT_EQ(run(tuya->status({"d0"})).error, "");
        // The first status call accounts for one token request; a count of 2 therefore means that
        // the second call renewed the token.
        EXPECT_EQ(callsOf("token"), c.tokenRequests) << "after " << c.wait.count();
        EXPECT_EQ(callsOf("status"), 2u);
    }
}

TEST_F(TuyaTest, CodesTenTenAndTenElevenDropTheTokenAndRepeatTheRequestExactlyOnce) {
    for (std::int64_t code : {1010, 1011}) {
        api.with([&](auto& state) {
            state.calls.clear();
            // The list is used up one refusal per request: the first status call is refused and
            // its repeat gets a normal answer.
            state.refusals["status"] = {code};
        });
        make();
        auto once = run(tuya->status({"d0"}));
        EXPECT_EQ(once.error, "") << code;
        EXPECT_EQ(callsOf("status"), 2u);
        EXPECT_EQ(callsOf("token"), 2u);  // the repeat fetched a fresh token

        api.with([&](auto& state) {
            state.calls.clear();
            // Three refusals are queued though only two can be used. A client that repeated more
            // than once would show up as a third status call.
            state.refusals["status"] = {code, code, code};
        });
        auto twice = run(tuya->status({"d0"}));
        EXPECT_EQ(twice.error, "token invalid (code " + std::to_string(code) + ")");
        EXPECT_EQ(twice.code, std::to_string(code));
        EXPECT_EQ(callsOf("status"), 2u);

        // The token request itself is never repeated.
        api.with([&](auto& state) {
            state.calls.clear();
            // Drops the refusal left over from the step above, so that a failure can come only
            // from the token request.
            state.refusals["status"].clear();
            state.refusals["token"] = {code};
        });
        // The service must start without a token here, or it might not ask for one and the refusal
        // would go unused.
        make();
        EXPECT_EQ(run(tuya->status({"d0"})).code, std::to_string(code));
        EXPECT_EQ(callsOf("token"), 1u);
        // Without a token the status request is not attempted.
        EXPECT_EQ(callsOf("status"), 0u);
    }
}

TEST_F(TuyaTest, BadAnswersFailWithTheirSentences) {
    struct Case {
        const char* route;
        unsigned status;
        std::string body;
        std::string error;
        std::string code;
    };
    // The JSON body decides, not the HTTP status: the 500 answer fails with the sentence used when
    // "msg" is missing. Types count as well: the text "true" is not success, and the text "1010"
    // gives code 0. Answers of the wrong shape have no code at all, which is an empty string and
    // not "0".
    const Case cases[] = {
        {"status", 200, R"({"success":false,"code":2008,"msg":"command or value not support"})",
         "command or value not support (code 2008)", "2008"},
        {"status", 500, R"({"success":false})", "Tuya request failed (code 0)", "0"},
        {"status", 200, R"({"success":"true","code":"1010","msg":"m"})", "m (code 0)", "0"},
        {"status", 200, "[1]", "Unexpected response from Tuya", ""},
        {"status", 200, "<html>", kNotJson, ""},
        {"token", 200, R"({"success":true,"result":{"expire_time":60}})", "Tuya did not return an access token", ""},
        {"token", 200, R"({"success":true,"result":"token"})", "Tuya did not return an access token", ""},
        // A redirect is not followed: its empty body is no JSON.
        {"status", 302, "", kNotJson, ""},
    };
    for (const auto& c : cases) {
        api.with([&](auto& state) {
            state.calls.clear();
            // Answers set by earlier cases are removed, so exactly one route misbehaves per case.
            state.rawAnswers.clear();
            state.rawAnswers[c.route] = {c.status, c.body};
        });
        make();
        auto outcome = run(tuya->status({"d0"}));
        EXPECT_EQ(outcome.error, c.error) << c.body;
        EXPECT_EQ(outcome.code, c.code) << c.body;
        EXPECT_EQ(callsOf("other"), 0u);
    }
}

TEST_F(TuyaTest, StatusAsksForTwentyDevicesARequestAndReplacesTheirKnownCodes) {
    seed(45);
    // One device gets other codes than the default, so that the checks on d44 cannot be met by
    // another device's status.
    api.with([](auto& state) { state.devices[44] = device("d44", {"temp_set", "mode"}); });
    std::vector<std::string> ids;
    for (int i = 0; i < 45; ++i) ids.push_back("d" + std::to_string(i));
    ids.push_back("unknown");
    // 46 ids at twenty a request make chunks of 20, 20 and 6.
    auto read = run(tuya->status(ids));
    ASSERT_EQ(read.error, "");
    // An id the cloud does not know is asked for like the others and is merely absent from the
    // result; it does not fail the call.
    EXPECT_EQ(read.value->size(), 45u);
    EXPECT_EQ(read.value->at("d44"), device("d44", {"temp_set", "mode"})["status"]);
    // The known codes form a set, so the order in which the status lists them does not matter.
    EXPECT_EQ(tuya->knownCodes().at("d44"), (CodeSet{"mode", "temp_set"}));
    auto chunks = api.calls("status");
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[2].query["device_ids"], "d40,d41,d42,d43,d44,unknown");
    EXPECT_EQ(api.problems(), std::vector<std::string>{});
}

TEST_F(TuyaTest, PagingStopsWhenARowKeyRepeatsOrAfterAThousandPages) {
    seed(3);
    api.with([](auto& state) {
        // The fake now offers a next page after each one, with "row-0" as its key every time. The
        // client asks without a key, then with row-0, is given row-0 again and stops.
        state.endlessPages = true;
        state.fixedRowKey = "row-0";
    });
    auto repeated = run(tuya->listDevices());
    ASSERT_EQ(repeated.error, "");
    // Three devices from each of the two pages; the client does not remove duplicates.
    EXPECT_EQ(repeated.value->size(), 6u);  // the first page, and the page of the key once
    EXPECT_EQ(callsOf("devices"), 2u);

    api.with([](auto& state) {
        // Without the fixed key the row keys no longer repeat, so only the limit on the number of
        // pages can end the listing. Reaching it is not an error: what was collected is returned.
        state.fixedRowKey.reset();
        state.calls.clear();
    });
    // A thousand real requests on loopback: some ten seconds on a quiet
    // machine, several times that on a loaded one.
    auto endless = run(tuya->listDevices(), 240s);
    ASSERT_EQ(endless.error, "");
    EXPECT_EQ(endless.value->size(), 3u);  // later pages are empty
    EXPECT_EQ(callsOf("devices"), 1000u);
}

TEST_F(TuyaTest, ValuesThatWouldChangeTheAddressAreRefusedBeforeAnythingIsSent) {
    // Each of these characters has a meaning in a URL or is not allowed there, so an id containing
    // one could end up as another path or query.
    const std::string bad[] = {"a&b", "a=b", "a#b", "a?b", "a%b", "a/b", "a b"};
    const std::vector<Json> commands{Json{{"code", "switch_led"}, {"value", true}}};
    for (const auto& id : bad) {
        // The valid d0 stands first to show that one bad id refuses the whole call and that no
        // request goes out for the good one.
        EXPECT_EQ(run(tuya->status({"d0", id})).error, "Bad request URL") << id;
        EXPECT_EQ(run(tuya->send(commands, id)).error, "Bad request URL") << id;
    }
    // Zero token requests too: the ids are checked before a token is fetched.
    EXPECT_EQ(callsOf("status") + callsOf("commands") + callsOf("token"), 0u);
    EXPECT_EQ(run(tuya->status({"d0,d1"})).error, "");  // ids joined by "," stay allowed
}

TEST_F(TuyaTest, WithoutUsableCredentialsNothingIsSent) {
    // No record at all, an empty id, an empty secret, and two unknown regions. Region names are
    // matched by case, so "EU" is as unknown as "mars".
    const std::optional<Credentials> cases[] = {
        std::nullopt,
        Credentials{"", kSecret, "eu"},
        Credentials{kId, "", "eu"},
        Credentials{kId, kSecret, "EU"},
        Credentials{kId, kSecret, "mars"},
    };
    for (const auto& held : cases) {
        store->write(held ? std::optional<std::string>(recordOf(*held)) : std::nullopt);
        make();
        EXPECT_FALSE(tuya->isConfigured());
        auto listed = run(tuya->listDevices());
        EXPECT_EQ(listed.error, "Tuya credentials are not set");
        EXPECT_TRUE(listed.isFailure);
        // An empty list of ids or commands succeeds even without credentials, since there is
        // nothing to ask or send.
        EXPECT_EQ(run(tuya->status({})).error, "");
        EXPECT_EQ(run(tuya->send({}, "d0")).error, "");
    }
    EXPECT_TRUE(api.with([](auto& state) { return state.calls.empty(); }));
}

TEST_F(TuyaTest, PublicInfoDescribesTheCredentialsWithoutTheSecret) {
    struct Case {
        std::optional<Credentials> held;
        Json info;
    };
    // An incomplete record still shows its id and region, and only "configured" and "hasSecret"
    // tell that it cannot be used. With no record the region reads "eu".
    const Case cases[] = {
        {std::nullopt, {{"configured", false}, {"accessId", ""}, {"region", "eu"}, {"hasSecret", false}}},
        {Credentials{kId, "", "us"},
         {{"configured", false}, {"accessId", kId}, {"region", "us"}, {"hasSecret", false}}},
        {Credentials{kId, kSecret, "sg"},
         {{"configured", true}, {"accessId", kId}, {"region", "sg"}, {"hasSecret", true}}},
    };
    for (const auto& c : cases) {
        store->write(c.held ? std::optional<std::string>(recordOf(*c.held)) : std::nullopt);
        make();
        EXPECT_EQ(tuya->publicInfo(), c.info);
        // Searches the whole text, so the secret would be found under any key. The last case is
        // the one that holds it.
        EXPECT_EQ(tuya->publicInfo().dump().find(kSecret), std::string::npos);
    }
    for (const char* region : {"eu", "eu-w", "us", "us-e", "cn", "in", "sg"}) EXPECT_TRUE(TuyaService::hostOf(region));
    EXPECT_EQ(TuyaService::hostOf("eu"), "openapi.tuyaeu.com");
}

TEST_F(TuyaTest, CredentialsFileIsMovedIntoTheStoreAndDeletedOnlyAfterAVerifiedWrite) {
    const Credentials fromFile{"file-id", "file-secret", "us"};
    // The order matters twice: the store is emptied while it still accepts writes, and the
    // refusing pass comes last so that its file is still there for the checks after the loop.
    for (bool refuse : {false, true}) {
        store->write(std::nullopt);
        store->refuse = refuse;
        writeFile(recordOf(fromFile));
        make();
        // The credentials from the file are in force in both passes; only the fate of the file
        // depends on whether the store took them.
        EXPECT_EQ(tuya->credentials(), fromFile) << refuse;
        EXPECT_EQ(fileExists(), refuse);
        EXPECT_EQ(store->read(), refuse ? std::nullopt : std::optional<std::string>(recordOf(fromFile)));
    }
    // A stored record wins; one that does not decode leaves no credentials
    // and the file unread.
    store->refuse = false;
    // The id is a number where text is expected, so the record exists but cannot be decoded. The
    // file could supply valid credentials, yet it is not used as a fallback.
    store->write(std::string("{\"accessId\":1}"));
    make();
    EXPECT_FALSE(tuya->credentials());
    EXPECT_TRUE(fileExists());
}

TEST_F(TuyaTest, SavingStoresTheRecordDropsTheTokenAndDeletesTheFile) {
    // Fetches the first token, which the save below has to discard.
    ASSERT_EQ(run(tuya->status({"d0"})).error, "");
    writeFile(recordOf({"old", "old", "eu"}));
    // Only the region changes. Requests still reach the fake, because its base URL was given in
    // the settings.
    tuya->save(Credentials{kId, kSecret, "us"});
    EXPECT_EQ(store->read(), recordOf({kId, kSecret, "us"}));
    EXPECT_FALSE(fileExists());
    ASSERT_EQ(run(tuya->status({"d0"})).error, "");
    EXPECT_EQ(callsOf("token"), 2u);  // the saved credentials fetched a new token

    // A refused write: the credentials are in force for this run, the file stays.
    writeFile(recordOf({"old", "old", "eu"}));
    store->refuse = true;
    try {
        tuya->save(Credentials{"new", kSecret, "cn"});
        ADD_FAILURE() << "the refused write was not reported";
    } catch (const ServiceFailure& e) {
        EXPECT_STREQ(e.what(), kSecretNotSavedMessage);
    }
    // The new credentials are already in use although save() threw; the exception tells only that
    // they were not stored.
    EXPECT_EQ(tuya->credentials()->accessId, "new");
    EXPECT_TRUE(fileExists());

    store->refuse = false;
    // Saving no credentials removes the record from the store.
    tuya->save(std::nullopt);
    EXPECT_FALSE(store->read());
    EXPECT_FALSE(tuya->isConfigured());
}

}  // namespace
