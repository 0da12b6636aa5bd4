// Browser sign-in with PKCE, and sign-out.
#include <boost/url/parse.hpp>

#include "tests/app/cloud/cloud_fixture.h"

namespace cloudtest {
namespace {

using orvello::CloudAccount;
using namespace std::chrono_literals;

// Follows a browser sign-in from `connect()` to the stored credential, and the ways it can be
// refused, replaced, timed out or ended by a sign-out. `connect()` opens a page whose query
// carries a challenge, a state, the device id and a name; the redirect's address then comes back
// through `DesktopSignIn`, and the account exchanges its code for a credential and writes that to
// the vault. `TestBrowser` does the browser's part unless `follow` is off, when the test delivers
// the callback itself or lets it wait. `linking()` is true in between, so tests wait for it to
// drop before they check the message, and `changes` counts the notifications. `queryOf` gives an
// empty map for an address it cannot parse and keeps the last value of a repeated key.
std::map<std::string, std::string> queryOf(const std::string& url) {
    std::map<std::string, std::string> found;
    auto parsed = boost::urls::parse_uri(url);
    if (parsed)
        for (auto param : parsed->params()) found[param.key] = param.value;
    return found;
}

// 32 bytes in base64url without padding take 43 characters: 256 bits at 6 bits each is 42.7,
// rounded up. A SHA-256 challenge has this length.
bool urlSafe43(const std::string& text) { return orvello::urlSafeText(text, 43); }

TEST_F(CloudTest, SigningInThroughTheBrowserStoresTheCredentialAndConnects) {
    // The name is longer than the page may carry: 100 characters go in and 80 are expected in the
    // address below.
    computer = std::string(100, 'k');
    auto account = make();
    account->connect();
    // This holds before the loop runs again, because the browser's visit is only queued by
    // `connect()`.
    EXPECT_TRUE(account->linking());
    EXPECT_EQ(account->message(), "Approve this Mac in the account window.");
    ASSERT_TRUE(runUntil([&] { return !account->linking(); }));

    EXPECT_TRUE(account->connected());
    EXPECT_EQ(account->message(), "Cloud account connected. Your local home is saved on this Mac.");
    // Restoring from an empty vault notifies nobody, so both notifications belong to the sign-in.
    EXPECT_EQ(changes, 2);
    auto stored = brindle::json::parseObject(vault->stored.value_or(""));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(CloudAccount::validToken(stored->value("token", "")));
    // The stored name is the one in the exchange answer, not the computer name sent with the page.
    EXPECT_EQ((*stored)["name"], "Test computer");
    EXPECT_EQ(account->info()["name"], "Test computer");

    ASSERT_EQ(browser->opened.size(), 1u);
    auto page = browser->opened[0];
    EXPECT_EQ(page.rfind(cloud.base() + "/desktop/connect?challenge=", 0), 0u) << page;
    auto query = queryOf(page);
    EXPECT_TRUE(urlSafe43(query["challenge"]));
    EXPECT_TRUE(urlSafe43(query["state"]));
    EXPECT_EQ(query["name"], std::string(80, 'k'));
    auto installation = database->read("installation");
    ASSERT_TRUE(installation);
    // The id on the page is the one kept in the database, so the next sign-in can send the same
    // one.
    EXPECT_EQ((*installation)["id"], query["deviceId"]);
    EXPECT_TRUE(orvello::isUuid(query["deviceId"]));
    auto id = query["deviceId"];
    // A newly made id has no lower-case letters. An id already stored keeps its case, as the next
    // test shows.
    for (char c : id) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << id;
    EXPECT_EQ(cloud.hits("/api/desktop/exchange"), 1u);
}

TEST_F(CloudTest, TheInstallationIdIsKeptWhenValidAndReplacedOtherwise) {
    struct Case {
        Json stored;
        bool kept;
    } cases[] = {
        {Json{{"id", "0f8fad5b-d9cb-469f-a165-70867728950e"}}, true},
        {Json{{"id", "not-a-uuid"}}, false},
        {Json{{"id", 7}}, false},
    };
    // Only the opened address matters here, so the sign-in is left waiting and no exchange takes
    // place.
    browser->follow = false;
    for (const auto& c : cases) {
        database->write("installation", c.stored);
        // Emptied so that `at(0)` is this case's page and not the one before.
        browser->opened.clear();
        auto account = make();
        account->connect();
        auto sent = queryOf(browser->opened.at(0))["deviceId"];
        // The valid id must be sent exactly as stored, lower case included. The number 7 is not
        // text and counts as invalid like the malformed string.
        EXPECT_EQ(c.stored["id"] == sent, c.kept) << c.stored;
        // Whether kept or replaced, the database must end up with the id that was sent.
        EXPECT_EQ((*database->read("installation"))["id"], sent);
    }
}

TEST_F(CloudTest, WithoutAComputerNameTheConnectPageNamesMyMac) {
    // An empty optional stands for a computer whose name cannot be found out.
    computer.reset();
    browser->follow = false;
    auto account = make();
    account->connect();
    EXPECT_EQ(queryOf(browser->opened.at(0))["name"], "My Mac");
}

TEST_F(CloudTest, ACallbackThatDoesNotMatchThisSignInEndsItWithoutAnExchange) {
    // Eight characters five times plus three give 43, so dropping one or adding one makes the
    // lengths just outside the accepted one.
    const std::string code = testsupport::repeated("AbC-_9xY", 5) + "abc";  // 43
    // Apart from the first, each callback differs in one respect from an acceptable one, which is
    // scheme `orvello-auth`, host `desktop`, path `/callback`, a 43-character code and this
    // sign-in's state. The first has two parameters, as expected, but both are the state and the
    // code is absent. The last shows that the scheme is compared with its case.
    struct Case {
        const char* what;
        std::function<std::string(const std::string& state)> callback;
    } cases[] = {
        {"repeated state",
         [&](const std::string& s) { return "orvello-auth://desktop/callback?state=" + s + "&state=" + s; }},
        {"third parameter",
         [&](const std::string& s) { return "orvello-auth://desktop/callback?code=" + code + "&state=" + s + "&x=1"; }},
        {"other state",
         [&](const std::string&) { return "orvello-auth://desktop/callback?code=" + code + "&state=zz"; }},
        {"code of 42",
         [&](const std::string& s) {
             return "orvello-auth://desktop/callback?code=" + code.substr(1) + "&state=" + s;
         }},
        {"code of 44",
         [&](const std::string& s) { return "orvello-auth://desktop/callback?code=" + code + "a&state=" + s; }},
        {"other host",
         [&](const std::string& s) { return "orvello-auth://laptop/callback?code=" + code + "&state=" + s; }},
        {"other path",
         [&](const std::string& s) { return "orvello-auth://desktop/done?code=" + code + "&state=" + s; }},
        {"other scheme",
         [&](const std::string& s) { return "Orvello-auth://desktop/callback?code=" + code + "&state=" + s; }},
    };
    browser->follow = false;
    // The account is already connected, so the loop can show that a failed new sign-in does not
    // cost the user the old credential.
    storeCredential();
    auto account = make();
    for (const auto& c : cases) {
        browser->opened.clear();
        account->connect();
        // The state is taken from the page just opened; with an old one, a case could fail for its
        // state instead of the flaw it names.
        auto state = queryOf(browser->opened.at(0))["state"];
        // Reset after `connect()`, so that the count covers only the end of the sign-in.
        changes = 0;
        signIn->deliver(c.callback(state));
        ASSERT_TRUE(runUntil([&] { return !account->linking(); })) << c.what;
        EXPECT_EQ(account->message(),
                  "Cloud connection was cancelled or did not match this Mac. Start again when you are ready.")
            << c.what;
        EXPECT_EQ(changes, 1) << c.what;
        EXPECT_TRUE(account->connected()) << c.what;  // the earlier credential stays
    }
    EXPECT_EQ(cloud.hits("/api/desktop/exchange"), 0u);
}

TEST_F(CloudTest, AnExchangeAnswerOutsideTheRulesStoresNothing) {
    const std::string token = "orv_" + testsupport::repeated("abcdEFGH", 8);
    auto now = orvello::cloudNow();
    // The first three cases use the same token and vary the expiry: too far ahead at 9 × 86,400 =
    // 777,600 seconds, already past, and a good time given as text instead of a number. The last
    // has a good expiry and a bad token.
    struct Case {
        const char* what;
        Json answer;
    } cases[] = {
        {"nine days ahead", {{"token", token}, {"expiresAt", now + 9 * 86400}}},
        {"in the past", {{"token", token}, {"expiresAt", now - 1}}},
        {"expiry as text", {{"token", token}, {"expiresAt", std::to_string(now + 3600)}}},
        {"short token", {{"token", "short"}, {"expiresAt", now + 3600}}},
    };
    auto account = make();
    for (const auto& c : cases) {
        cloud.answerNext("/api/desktop/exchange", {200, c.answer.dump()});
        account->connect();
        ASSERT_TRUE(runUntil([&] { return !account->linking(); })) << c.what;
        EXPECT_EQ(account->message(), "Cloud connection response was invalid.") << c.what;
        EXPECT_FALSE(account->connected()) << c.what;
        // The vault counts attempts, failed ones too, so zero means that no write was tried for
        // this or an earlier case.
        EXPECT_EQ(vault->writes, 0) << c.what;
    }
}

TEST_F(CloudTest, AnExchangeWithoutANameIsStoredAsMyMac) {
    // The fake's answer then has no name. "My Mac" is expected although the fixture's computer is
    // called "Kitchen computer", so the name sent with the page is not the fallback.
    cloud.setExchange(3600, std::nullopt);
    auto account = make();
    account->connect();
    ASSERT_TRUE(runUntil([&] { return !account->linking(); }));
    EXPECT_EQ(account->info()["name"], "My Mac");
}

TEST_F(CloudTest, AVaultThatCannotSaveLeavesTheSignInUnconnected) {
    // The exchange itself succeeds here. `write()` returns nothing, so a failure shows only in
    // `lastError()`, and the account must not count as connected on the strength of the answer
    // alone.
    vault->failWrites = true;
    auto account = make();
    account->connect();
    ASSERT_TRUE(runUntil([&] { return !account->linking(); }));
    EXPECT_EQ(account->message(), "Keychain could not save this connection.");
    EXPECT_FALSE(account->connected());
}

TEST_F(CloudTest, ACancelledSignInsLateCompletionLeavesTheNewerOneAlone) {
    std::vector<orvello::WebAuthSession::Completion> completions;
    std::vector<std::string> pages;
    // Since `cancel()` does nothing, the completion of a cancelled session stays callable, and the
    // test decides when it arrives.
    struct Manual : orvello::WebAuthSession {
        bool start() override { return true; }
        void cancel() override {}  // this platform reports back later, if at all
    };
    auto b = builders();
    // Pages and completions share an index, one for each `connect()`. Both vectors are declared
    // before the account and so outlive it.
    b.webAuth = [&](const std::string& url, const std::string&, orvello::WebAuthSession::Completion done) {
        pages.push_back(url);
        completions.push_back(std::move(done));
        return std::make_unique<Manual>();
    };
    auto account = CloudAccount::create(io.get_executor(), database, settings, b);
    account->onChange = [this] { ++changes; };
    testsupport::drain(io);

    account->connect();
    account->connect();  // the first is cancelled
    // This is a real callback with the first page's own state and a code, so nothing but its being
    // out of date can have it ignored.
    auto firstCallback = run(TestBrowser::callbackFor(pages[0], cloud.trust()));
    completions[0](firstCallback);
    // A late "no callback" must be ignored as well; taken for the current session, it would end
    // the newer sign-in as cancelled.
    completions[0](std::nullopt);
    // Lets work queued by the late completions run, so that the checks below would notice it.
    testsupport::drain(io);
    EXPECT_TRUE(account->linking());
    EXPECT_EQ(account->message(), "Approve this Mac in the account window.");
    EXPECT_EQ(cloud.hits("/api/desktop/exchange"), 0u);

    completions[1](run(TestBrowser::callbackFor(pages[1], cloud.trust())));
    ASSERT_TRUE(runUntil([&] { return !account->linking(); }));
    EXPECT_TRUE(account->connected());

    // A sign-in that ends without a callback (the window was closed).
    account->connect();
    // Index 2 belongs to the third `connect()`.
    completions[2](std::nullopt);
    ASSERT_TRUE(runUntil([&] { return !account->linking(); }));
    EXPECT_EQ(account->message(),
              "Cloud connection was cancelled or did not match this Mac. Start again when you are ready.");
    EXPECT_TRUE(account->connected());
}

TEST_F(CloudTest, ASignInWhoseWindowCannotOpenFails) {
    browser->refuse = true;
    auto account = make();
    // `connect()` is a plain call that throws, while `failure` takes a task, so a small coroutine
    // wraps it. The account is passed as a parameter and is therefore kept in the coroutine's
    // frame.
    EXPECT_EQ(failure([](std::shared_ptr<CloudAccount> a) -> Task<bool> {
                  a->connect();
                  co_return true;
              }(account)),
              "The secure account sign-in window could not open.");
    EXPECT_FALSE(account->linking());
    // No sign-in was waiting before, so there is nothing to tell the pages; the caller learns of
    // the failure from the exception.
    EXPECT_EQ(changes, 0);
}

TEST_F(CloudTest, SigningOutEndsTheSessionAndForgetsTheCredential) {
    // The token is kept to check that the sign-out request is authorised with the very credential
    // it ends.
    auto token = storeCredential();
    auto account = make();
    run(account->disconnect());
    EXPECT_EQ(apiRequests("/session").at(0).method, "DELETE");
    EXPECT_EQ(apiRequests("/session").at(0).header("Authorization"), "Bearer " + token);
    EXPECT_FALSE(vault->stored);
    // Without a credential the account falls back to a general name.
    EXPECT_EQ(account->info()["name"], "Orvello account");
    EXPECT_EQ(account->message(), "Cloud account disconnected.");
}

TEST_F(CloudTest, SigningOutAnExpiredCredentialSendsNothingAndStillForgetsIt) {
    // A negative lifetime puts the expiry one minute in the past.
    storeCredential(-60);
    auto account = make();
    run(account->disconnect());
    // An expired credential skips the DELETE, so signing out cannot be held up by the service.
    EXPECT_TRUE(cloud.requests().empty());
    EXPECT_FALSE(vault->stored);
    EXPECT_EQ(account->message(), "Cloud account disconnected.");
}

TEST_F(CloudTest, ASignOutTheServiceRefusesOrTheVaultCannotEraseKeepsTheAccount) {
    auto account = connectedAccount();
    // The service is asked before the credential is erased. Its refusal must leave the account
    // connected, so that the user can try again.
    cloud.answerNext("/api/desktop/session", {503, R"({"error":"Try later."})"});
    EXPECT_EQ(failure(account->disconnect()), "Try later.");
    EXPECT_TRUE(account->connected());
    // Now the service accepts, and erasing fails instead. The vault keeps its old value when a
    // write fails, and the account still shows the stored name "Desk".
    vault->failWrites = true;
    EXPECT_EQ(failure(account->disconnect()), "Keychain could not save this connection.");
    EXPECT_TRUE(account->info()["name"] == "Desk");
}

TEST_F(CloudTest, SigningOutWhileASignInWaitsEndsItForGood) {
    // The sign-in stays open until `disconnect()` ends it; the saved page address later plays the
    // late browser.
    browser->follow = false;
    auto account = connectedAccount();
    account->connect();
    auto page = browser->opened.at(0);
    run(account->disconnect());
    EXPECT_FALSE(account->linking());
    // The browser comes back late: nobody waits for it any more.
    EXPECT_FALSE(signIn->deliver(run(TestBrowser::callbackFor(page, cloud.trust()))));
    testsupport::drain(io);
    EXPECT_EQ(account->message(), "Cloud account disconnected.");
    EXPECT_FALSE(account->connected());
}

TEST_F(CloudTest, ASignInTheBrowserNeverFinishesEndsAsCancelledAfterTenMinutes) {
    browser->follow = false;
    auto account = make();
    account->connect();
    auto page = browser->opened.at(0);
    // Meanwhile the user allows the saved credential to be read: a waiting
    // sign-in keeps it from being taken.
    storeCredential();
    run(account->retrySavedAccess());
    EXPECT_FALSE(account->connected());
    // Taken after the retry, so that the later counts cover only the time limit.
    int before = changes;

    // Virtual time moves in 10-second steps to one second short of the limit, 599 of 600 seconds.
    // The next advance of 2 seconds crosses it at 601.
    testsupport::advance(io, CloudAccount::kSignInLimit - 1s, 10s);
    EXPECT_TRUE(account->linking());
    EXPECT_EQ(changes, before);

    testsupport::advance(io, 2s);
    EXPECT_FALSE(account->linking());
    EXPECT_EQ(account->info()["linking"], false);
    EXPECT_EQ(account->message(),
              "Cloud connection was cancelled or did not match this Mac. Start again when you are ready.");
    EXPECT_EQ(changes, before + 1) << "the pages were not told";

    // The browser comes back late: nobody waits for it any more.
    EXPECT_FALSE(signIn->deliver(run(TestBrowser::callbackFor(page, cloud.trust()))));
    testsupport::drain(io);
    EXPECT_EQ(cloud.hits("/api/desktop/exchange"), 0u);
    EXPECT_EQ(changes, before + 1);

    // Reading the saved credential works again.
    run(account->retrySavedAccess());
    // The credential stored during the wait is taken now that no sign-in is open.
    EXPECT_TRUE(account->connected());
}

TEST_F(CloudTest, ASignInTheBrowserFinishesInTimeIsNotEndedByTheLimit) {
    auto account = make();
    account->connect();
    ASSERT_TRUE(runUntil([&] { return !account->linking(); }));
    ASSERT_TRUE(account->connected());
    int before = changes;
    // Goes one minute past the limit. If the limit still acted on a finished sign-in, it would
    // replace the message and notify the pages again.
    testsupport::advance(io, CloudAccount::kSignInLimit + 1min, 10s);
    EXPECT_EQ(account->message(), "Cloud account connected. Your local home is saved on this Mac.");
    EXPECT_EQ(changes, before);
}

TEST_F(CloudTest, ConnectAndDisconnectTellThePagesWhenTheyEndAWaitingSignInAndThenFail) {
    // Each case starts with a sign-in waiting for the browser and a connected
    // account; the call ends that sign-in and then fails.
    bool failRandom = false;
    // `prepare` sets up the failure after the first sign-in is already waiting; earlier, it would
    // make that first `connect()` fail instead.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool connect;  // else disconnect
        const char* sentence;
    } cases[] = {
        {"connect without random bytes", [&] { failRandom = true; }, true,
         "A private app session could not be created."},
        {"connect whose window cannot open", [&] { browser->refuse = true; }, true,
         "The secure account sign-in window could not open."},
        {"disconnect the service refuses",
         [&] {
             cloud.answerNext("/api/desktop/session", {503, R"({"error":"Try later."})"});
         },
         false, "Try later."},
        {"disconnect the vault cannot erase", [&] { vault->failWrites = true; }, false,
         "Keychain could not save this connection."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The failure switches outlive a case, so each round turns them off before it builds a
        // fresh account.
        failRandom = false;
        browser->refuse = false;
        browser->follow = false;
        vault->failWrites = false;
        storeCredential();
        auto b = builders();
        // `failRandom` is captured by reference, so a case can make an account that already exists
        // run out of random bytes. Otherwise the result is the letter r repeated `count` times.
        b.random = [&failRandom](std::size_t count) {
            if (failRandom) throw orvello::HomeError("A private app session could not be created.");
            return std::string(count, 'r');
        };
        auto account = CloudAccount::create(io.get_executor(), database, settings, b);
        account->onChange = [this] { ++changes; };
        testsupport::drain(io);
        account->connect();
        ASSERT_TRUE(account->linking());
        c.prepare();
        // Starting the first sign-in notified too, so the count begins again here; the single
        // change expected below is the end of that sign-in.
        changes = 0;
        if (c.connect) {
            EXPECT_EQ(failure([](std::shared_ptr<CloudAccount> a) -> Task<bool> {
                          a->connect();
                          co_return true;
                      }(account)),
                      c.sentence);
        } else {
            EXPECT_EQ(failure(account->disconnect()), c.sentence);
        }
        EXPECT_FALSE(account->linking());
        EXPECT_EQ(changes, 1) << "the pages were not told that the sign-in ended";
    }
}

}  // namespace
}  // namespace cloudtest
