// "--vault-check" of the built application, run as its own process against
// the private keyring of the test launcher (tests/support/with-keyring.sh).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/vault/vault_handle.h"
#include "core/runtime/crypto.h"
#include "tests/support/child_process.h"
#include "tests/support/keyring_control.h"
#include "tests/support/test_support.h"
#include "vault/common/vault_identity.h"

namespace keyring = testsupport::keyring;

namespace {

// One finished run: its exit status and everything it wrote to each stream. The -1 stands for no
// status at all, so an unfilled Outcome cannot pass for 0 or 1.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs build/bin/orvello with `args`; `home` nothing leaves ORVELLO_APP_DATA
// out of its environment.
Outcome orvello(const std::vector<std::string>& args, const std::optional<std::string>& home) {
    std::vector<std::string> argv{std::string(ORVELLO_BINARY_DIR) + "/bin/orvello"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The limit turns a run that hangs, such as one waiting on a prompt, into a failed expectation
    // instead of a stalled suite.
    auto result = testsupport::runProcess(argv, {{"ORVELLO_APP_DATA", home}}, std::chrono::seconds(30));
    EXPECT_FALSE(result.timedOut);
    // A negative exit code is folded above 128, so -9 becomes 137 and cannot be taken for the 0 or
    // 1 that the tests expect.
    return {result.exitCode < 0 ? 128 - result.exitCode : result.exitCode, result.out, result.err};
}

// Compared for equality with all of standard output, final newline included, so one extra printed
// line fails a passing check.
std::string passed(const std::string& action) {
    return "Orvello secure-storage check passed: " + action + ". No household connection was accessed.\n";
}
// What the application says when it would start, as the test launcher gives
// it no display.
const char* kNoDisplay = "orvello: the desktop's display could not be opened.\n";

// Searched for inside standard error rather than compared with it, so other messages may stand
// around this line.
std::string failed(const std::string& sentence) { return "Orvello secure-storage check failed: " + sentence + "\n"; }

class VaultCheckProcessTest : public ::testing::Test {
protected:
    // Guards each test before it starts, because the tests write to the default keyring and one of
    // them locks it.
    void SetUp() override { ORVELLO_REQUIRE_TEST_KEYRING(); }

    Outcome check(const std::string& action, const std::optional<std::string>& home) {
        return orvello({"--vault-check", action}, home);
    }
    // Counts in the keyring from the test's own process, without asking the application. The
    // account name is derived from `home`, so two homes are counted apart.
    static std::size_t items(const std::string& home) {
        return keyring::countItems(vaultipc::VaultIdentity::application(),
                                   orvello::VaultHandle::accountName("selftest.persist", home));
    }
    void expectPassed(const Outcome& o, const std::string& action) {
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, passed(action));
    }
    // A failed check must leave standard output empty as well, so a script reading it never sees a
    // passed line next to status 1.
    void expectFailed(const Outcome& o, const std::string& sentence) {
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find(failed(sentence)), std::string::npos) << o.err;
    }

    // Must stay declared before the two homes, whose initialisers use it. The fixture only forms
    // their paths and creates neither folder.
    testsupport::TempDir dir;
    std::string homeA = (dir / "home-a").string();
    std::string homeB = (dir / "home-b").string();
};

TEST_F(VaultCheckProcessTest, CreateVerifyRemoveVerifyAcrossProcesses) {
    expectPassed(check("create", homeA), "create");
    EXPECT_EQ(items(homeA), 1u);
    // The plain account name must stay unused: a run with a home of its own may write under the
    // derived name only.
    EXPECT_EQ(keyring::countItems(vaultipc::VaultIdentity::application(), "selftest.persist"), 0u);
    expectPassed(check("verify", homeA), "verify");
    expectPassed(check("create", homeA), "create");
    EXPECT_EQ(items(homeA), 1u) << "a second create replaces the one item";

    // "denied" turns the result round: it passes when the read is refused. Here the keyring is
    // open and the item readable, so it has to fail.
    expectFailed(check("denied", homeA), "An unapproved signing identity accessed the fixture.");
    expectPassed(check("remove", homeA), "remove");
    EXPECT_EQ(items(homeA), 0u);
    expectFailed(check("verify", homeA), "The isolated fixture could not be read silently.");
    // Removing an item that is already gone counts as success, so cleaning up twice does no harm.
    expectPassed(check("remove", homeA), "remove");
    // A missing item is not a refusal either, so "denied" fails here just as it did with a
    // readable one.
    expectFailed(check("denied", homeA), "An unapproved signing identity accessed the fixture.");
}

TEST_F(VaultCheckProcessTest, EachHomeFolderHasItsOwnTestItem) {
    expectPassed(check("create", homeA), "create");
    // Home A's item exists at this point; an account name shared between homes would make this
    // pass.
    expectFailed(check("verify", homeB), "The isolated fixture could not be read silently.");
    expectPassed(check("create", homeB), "create");
    expectPassed(check("remove", homeA), "remove");
    expectPassed(check("verify", homeB), "verify");
    EXPECT_EQ(items(homeA), 0u);
    EXPECT_EQ(items(homeB), 1u);
    expectPassed(check("remove", homeB), "remove");
}

TEST_F(VaultCheckProcessTest, WithoutAnIsolatedHomeNothingIsTouched) {
    const std::string sentence = "Vault checks require an isolated test directory and an explicit action.";
    expectPassed(check("create", homeA), "create");
    expectFailed(check("verify", std::nullopt), sentence);
    expectFailed(check("remove", std::nullopt), sentence);
    // Still one item after a "remove" without a home: the refusal comes instead of the deletion.
    EXPECT_EQ(items(homeA), 1u);
    // Action names are matched with their case, so "Create" is as unknown as no action.
    expectFailed(check("Create", homeA), sentence);
    expectPassed(check("remove", homeA), "remove");
}

TEST_F(VaultCheckProcessTest, CommandLineHandling) {
    // A trailing "--vault-check" is no check: the application goes on (and,
    // without a display here, says so).
    Outcome trailing = orvello({"--vault-check"}, homeA);
    EXPECT_EQ(trailing.status, 1);
    EXPECT_EQ(trailing.out.find("secure-storage"), std::string::npos);
    EXPECT_EQ(trailing.err, kNoDisplay);

    // The word after the flag is taken as the action even when it looks like an option, so this
    // asks for an unknown action and runs no self-test.
    expectFailed(orvello({"--vault-check", "--self-test"}, homeA),
                 "Vault checks require an isolated test directory and an explicit action.");
    expectPassed(orvello({"--vault-check", "create", "--self-test"}, homeA), "create");
    // The first pair decides: "verify" runs and the later "remove" is ignored, which leaves the
    // item for the next line to remove.
    expectPassed(orvello({"--vault-check", "verify", "--vault-check", "remove"}, homeA), "verify");
    expectPassed(orvello({"extra", "--vault-check", "remove", "--vault-check"}, homeA), "remove");
    EXPECT_EQ(items(homeA), 0u);
}

TEST_F(VaultCheckProcessTest, LockedKeyringRefusesAtOnceWithoutAPrompt) {
    // The unlock below opens a Secret Service session on the process's shared
    // bus connection; hold that connection so the session outlives each call.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    // g_bus_get_sync hands over a reference, which this releases on every way out of the test,
    // failed assertions included.
    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> hold(bus, g_object_unref);

    expectPassed(check("create", homeA), "create");
    keyring::lockDefault();
    // A prompt would hold its call until the run's limit, which fails it.
    expectFailed(check("verify", homeA), "The isolated fixture could not be read silently.");
    // The same locked item that "verify" cannot read is what "denied" wants to see, so the two
    // results swap.
    expectPassed(check("denied", homeA), "denied");
    expectFailed(check("create", homeA), "Keychain could not save this connection.");
    expectFailed(check("remove", homeA), "The test item could not be removed.");
    // Has to come before the cleanup, since "remove" was just refused while locked.
    keyring::unlockDefault();
    // Also shows that the refused "create" and "remove" left the stored item as it was.
    expectPassed(check("verify", homeA), "verify");
    expectPassed(check("remove", homeA), "remove");
}

// Arguments the entry does not know start the application like none (here
// without a display, which it says).
TEST(OrvelloCommandLine, UnknownArgumentsStartTheApplication) {
    // "--selftest" is a near miss of "--self-test" and must not start the checks.
    for (const char* argument : {"extra", "--help", "--selftest"}) {
        Outcome outcome = orvello({argument}, std::nullopt);
        EXPECT_EQ(outcome.status, 1) << argument;
        EXPECT_EQ(outcome.out, "") << argument;
        EXPECT_EQ(outcome.err, kNoDisplay) << argument;
    }
}

}  // namespace
