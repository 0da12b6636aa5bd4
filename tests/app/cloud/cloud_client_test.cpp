// The credential, its restore, the connection card and the request channel.
#include "tests/app/cloud/cloud_fixture.h"

namespace cloudtest {
namespace {

using orvello::CloudAccount;

// Eight characters repeated eight times make 64, with lower and upper case, digits, underscore and
// hyphen all present.
const std::string k64 = testsupport::repeated("aZ0_-x9Q", 8);

TEST(CloudTokenTest, OnlyThePrefixAnUnderscoreAnd64UrlSafeCharactersFormAToken) {
    // Each refused token breaks the form in one respect where possible. Taking substr(1) leaves 63
    // characters, so adding "+" or "=" restores the length of 64 and only the alphabet can refuse
    // it. The "x" in front and the newline at the end check that the whole string must match, not
    // just a part of it.
    struct Case {
        std::string token;
        bool valid;
    } cases[] = {
        {"orv_" + k64, true},
        {"short", false},
        {"abc_" + k64, false},
        {"ORV_" + k64, false},
        {"orv_" + k64.substr(1), false},
        {"orv_" + k64 + "a", false},
        {"orv_" + k64.substr(1) + "+", false},
        {"orv_" + k64.substr(1) + "=", false},
        {"orv-" + k64, false},
        {"xorv_" + k64, false},
        {"orv_" + k64 + "\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CloudAccount::validToken(c.token), c.valid) << c.token;
}

// The challenge is the SHA-256 of the verifier in unpadded base64url, so its 32 bytes become 43
// characters. A published pair catches a wrong alphabet or leftover padding, which a value
// computed by the same code would not.
TEST(CloudTokenTest, TheChallengeOfTheRfc7636VerifierIsTheAppendixValue) {
    EXPECT_EQ(CloudAccount::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST_F(CloudTest, BeforeAnyRestoreTheCardShowsNoAccount) {
    // Holding the vault before the account is created keeps the start-up restore from finishing
    // before the card is looked at.
    vault->holdReads = true;
    auto account = CloudAccount::create(io.get_executor(), database, settings, builders());
    EXPECT_EQ(
        account->info(),
        (Json{
            {"connected", false}, {"linking", false}, {"name", "Orvello account"}, {"expiresAt", 0}, {"message", ""}}));
    vault->holdReads = false;
    testsupport::drain(io);
}

TEST_F(CloudTest, AnAccountEndedWhileItsVaultReadsIsNotKeptByTheReadNorTouchedWhenTheReadEnds) {
    storeCredential();
    vault->holdReads = true;
    auto account = CloudAccount::create(io.get_executor(), database, settings, builders());
    account->onChange = [this] { ++changes; };
    // Wait until the read has really begun. Ending the account earlier would not exercise a read
    // in progress.
    ASSERT_TRUE(testsupport::runUntil(
        io, [&] { return vault->reads == 1; }, std::chrono::seconds(30)))
        << "the start-up restore did not ask the vault";
    // The vault's own worker reads off the main thread; an account the read
    // kept would keep that worker past the end of the main loop.
    std::weak_ptr<CloudAccount> weak = account;
    // This drops the test's own reference, so the weak pointer expires only if the pending read
    // holds no owning reference either.
    account.reset();
    EXPECT_TRUE(weak.expired()) << "the start-up restore kept the account while its vault read";
    vault->holdReads = false;
    ASSERT_TRUE(testsupport::runUntil(
        io, [&] { return vault->readsDone == 1; }, std::chrono::seconds(30)))
        << "the held vault read did not end";
    // The end of the vault read and its handling on the main loop are separate steps, so the loop
    // is drained before the change count is judged.
    testsupport::drain(io);
    EXPECT_EQ(changes, 0) << "an ended account took the credential";
}

// Every object here carries the same expiry, which the first case shows to be acceptable, so the
// token alone decides. The last two are an array and text that is not JSON. A refused credential
// is passed over silently: no change is reported and the message stays empty.
TEST_F(CloudTest, AStoredCredentialIsRestoredOnlyWithAValidToken) {
    struct Case {
        std::string stored;
        bool restored;
    } cases[] = {
        {Json{{"token", "orv_" + k64}, {"expiresAt", 4e9}, {"name", "Desk"}, {"extra", 1}}.dump(), true},
        {Json{{"token", "abc_" + k64}, {"expiresAt", 4e9}}.dump(), false},
        {Json{{"token", "orv_" + k64.substr(1)}, {"expiresAt", 4e9}}.dump(), false},
        {Json{{"token", "orv_" + k64 + "a"}, {"expiresAt", 4e9}}.dump(), false},
        {Json{{"token", "orv_" + k64.substr(1) + "!"}, {"expiresAt", 4e9}}.dump(), false},
        {Json{{"token", 5}, {"expiresAt", 4e9}}.dump(), false},
        {"[1,2]", false},
        {"not json", false},
    };
    for (const auto& c : cases) {
        vault->stored = c.stored;
        changes = 0;
        auto account = make();
        EXPECT_EQ(account->connected(), c.restored) << c.stored;
        EXPECT_EQ(changes, c.restored ? 1 : 0) << c.stored;
        EXPECT_EQ(account->message(), "") << c.stored;
    }
}

TEST_F(CloudTest, AnExpiredOrUndatedCredentialIsKeptButNotConnectedAndSendsNothing) {
    // One expiry lies ten before the current time, the other is a string of digits, which does not
    // count as a time. Both leave the name and the expiry on the card exactly as stored, while
    // connected stays false.
    for (Json expiresAt : {Json(orvello::cloudNow() - 10), Json("4000000000")}) {
        vault->stored = Json{{"token", cloud.issueToken()}, {"expiresAt", expiresAt}, {"name", "Desk"}}.dump();
        auto account = make();
        auto card = account->info();
        EXPECT_FALSE(card["connected"]);
        EXPECT_EQ(card["name"], "Desk");
        EXPECT_EQ(card["expiresAt"], expiresAt);
        // The refusal is made locally, before anything is sent, as the empty request list at the
        // end confirms.
        EXPECT_EQ(failure(account->request("/home")), "Connect your Orvello cloud account in Connections first.");
    }
    EXPECT_TRUE(cloud.requests().empty());
}

// The order matters: the read starts, then the sign-in or sign-out, and only then may the read
// finish. Its result is outdated by that point and must be dropped, although the vault hands over
// a valid credential.
TEST_F(CloudTest, ARestoreThatEndsAfterASignInOrSignOutStartedChangesNothing) {
    for (bool signIn : {true, false}) {
        storeCredential();
        vault->holdReads = true;
        // With the browser not following, the sign-in stays unfinished, so a connected account
        // could only come from the late read.
        browser->follow = false;
        auto account = CloudAccount::create(io.get_executor(), database, settings, builders());
        // Both rounds share one vault and its counters run on, so the wait is for a rise and not
        // for a fixed number.
        auto started = vault->reads;
        ASSERT_TRUE(runUntil([&] { return vault->reads > started; }));
        account->onChange = [this] { ++changes; };
        if (signIn) {
            account->connect();
        } else {
            run(account->disconnect());
            storeCredential();  // as if it had been read before the erase
        }
        // Signing in or out may report changes of its own; counting starts afresh so that only the
        // late read can add to it.
        changes = 0;
        vault->holdReads = false;
        auto done = vault->readsDone;
        ASSERT_TRUE(runUntil([&] { return vault->readsDone > done; }));
        testsupport::drain(io);
        EXPECT_FALSE(account->connected()) << signIn;
        EXPECT_EQ(changes, 0) << signIn;
    }
}

TEST_F(CloudTest, RetryingSavedAccessReadsTheVaultAgain) {
    auto account = make();
    EXPECT_FALSE(account->connected());
    // The credential is stored after the account found the vault empty, so only a second read can
    // connect it.
    storeCredential();
    run(account->retrySavedAccess());
    EXPECT_TRUE(account->connected());
    EXPECT_EQ(changes, 1);
}

TEST_F(CloudTest, OnlyTheFiveOperationsMayBeRequestedAndNothingElseIsSent) {
    auto account = make();
    // Passing false as the last argument waives the need for a connected account, so the path
    // itself is what gets refused. A query, a trailing slash, another case or a longer path all
    // fail, which means that paths are compared whole.
    for (std::string path : {"/recordings/x", "/home?x=1", "/admin", "", "/exchange/", "/HOME"})
        EXPECT_EQ(failure(account->request(path, "GET", std::nullopt, false)), "Unknown cloud operation.") << path;
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(CloudTest, ARequestCarriesItsJsonTypeAndTokenAndAGetHasNoBody) {
    auto token = storeCredential();
    auto account = make();
    run(account->request("/home"));
    run(account->request("/cameras", "PUT", Json{{"cameras", Json::array()}}));
    auto get = apiRequests("/home").at(0);
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.header("Content-Type"), "application/json");
    EXPECT_EQ(get.header("Authorization"), "Bearer " + token);
    EXPECT_EQ(get.header("Cookie"), std::nullopt);
    EXPECT_EQ(get.body, "");
    EXPECT_EQ(apiRequests("/cameras").at(0).body, R"({"cameras":[]})");
}

TEST_F(CloudTest, AnswersAreJudgedBySizeShapeAndStatus) {
    // The text around the filler takes 8 bytes, 6 before it and 2 after, so the answer is exactly
    // at the limit. The one space added in a later case keeps it valid JSON, so only its size can
    // refuse it.
    const std::string exactly = "{\"a\":\"" + std::string(CloudAccount::kAnswerLimit - 8, 'x') + "\"}";
    struct Case {
        const char* what;
        fakes::FakeCloud::Answer answer;
        std::string failure;  // empty: success
        // The shape is judged before the status: a 401 costs the credential only when its body is
        // a JSON object, so an HTML page from something in between does not sign the user out. An
        // error that is not a string, such as 3, gives the general text.
        bool keepsCredential;
    } cases[] = {
        {"401 with error", {401, R"({"error":"Token revoked."})"}, "Token revoked.", false},
        {"401 without error", {401, "{}"}, "Cloud request could not complete.", false},
        {"401 not JSON", {401, "<html>"}, "Cloud service returned an invalid response.", true},
        {"302 with JSON", {302, R"({"error":"Moved."})", {{"Location", "/api/desktop/cameras"}}}, "Moved.", true},
        {"302 not JSON",
         {302, "", {{"Location", "/api/desktop/cameras"}}},
         "Cloud service returned an invalid response.",
         true},
        {"200 empty", {200, ""}, "Cloud service returned an invalid response.", true},
        {"200 array", {200, "[]"}, "Cloud service returned an invalid response.", true},
        {"500 with error", {500, R"({"error":"Busy."})"}, "Busy.", true},
        {"409 without error", {409, R"({"error":3})"}, "Cloud request could not complete.", true},
        {"200 of exactly 1 MiB", {200, exactly}, "", true},
        {"200 one byte over 1 MiB", {200, exactly + " "}, "Cloud service returned an invalid response.", true},
    };
    ASSERT_EQ(exactly.size(), CloudAccount::kAnswerLimit);
    for (auto& c : cases) {
        // A 401 in an earlier round erased the vault, so each round stores a fresh credential.
        storeCredential();
        auto account = make();
        changes = 0;
        cloud.answerNext("/api/desktop/home", c.answer);
        std::string outcome;
        // A failed request arrives here as an exception, so an outcome left empty means success.
        try {
            run(account->request("/home"));
        } catch (const std::exception& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.failure) << c.what;
        EXPECT_EQ(account->connected(), c.keepsCredential) << c.what;
        EXPECT_EQ(vault->stored.has_value(), c.keepsCredential) << c.what;
        EXPECT_EQ(changes, c.keepsCredential ? 0 : 1) << c.what;
        EXPECT_EQ(account->message(), c.keepsCredential
                                          ? ""
                                          : "This Mac\u2019s cloud connection expired or was disconnected. "
                                            "Connect again.")
            << c.what;
    }
    EXPECT_EQ(cloud.hits("/api/desktop/cameras"), 0u) << "a redirect was followed";
}

TEST_F(CloudTest, A401ToTheCodeExchangeKeepsEverything) {
    storeCredential();
    auto account = make();
    cloud.answerNext("/api/desktop/exchange", {401, R"({"error":"Code used."})"});
    // Sent without a token, as the absent Authorization header shows, the exchange gets a 401 that
    // says nothing about the stored credential, which is therefore kept.
    EXPECT_EQ(failure(account->request("/exchange", "POST", Json::object(), false)), "Code used.");
    EXPECT_TRUE(account->connected());
    EXPECT_EQ(apiRequests("/exchange").at(0).header("Authorization"), std::nullopt);
}

}  // namespace
}  // namespace cloudtest
