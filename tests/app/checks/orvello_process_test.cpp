// "--vault-check" of the built application, run as its own process against
// the private keyring of the test launcher (tests/support/with-keyring.sh).
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/vault/mac_vault.h"
#include "core/runtime/crypto.h"
#include "tests/support/keyring_control.h"
#include "tests/support/test_support.h"
#include "vault/ipc/vault_identity.h"

// POSIX leaves this declaration to the program; the spawn helper reads the launcher's environment
// through it.
extern char** environ;

namespace keyring = testsupport::keyring;

namespace {

// What one run left behind. The defaults are what a caller gets when the program could not be
// started: status -1, which matches neither 0 nor 1, and no text.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs build/bin/orvello with `args`; `home` nothing leaves ORVELLO_APP_DATA
// out of its environment.
Outcome orvello(const std::vector<std::string>& args, const std::optional<std::string>& home) {
    // The child gets a copy of the launcher's environment, with any inherited ORVELLO_APP_DATA
    // dropped first. Without that, an empty `home` would not unset it, and a given one would
    // appear twice.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // The "=" belongs to the comparison: a longer name that merely begins the same way is
        // kept.
        if (std::string_view(*e).starts_with("ORVELLO_APP_DATA=")) continue;
        env.emplace_back(*e);
    }
    if (home) env.push_back("ORVELLO_APP_DATA=" + *home);
    std::string program = std::string(ORVELLO_BINARY_DIR) + "/bin/orvello";
    std::vector<char*> argv{program.data()}, envp;
    // posix_spawn wants writable char pointers, so the arguments are copied. Neither this vector
    // nor `env` may change once pointers into their strings have been taken.
    std::vector<std::string> argStore = args;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    // Close-on-exec keeps the pipe descriptors themselves out of the application. The copies made
    // by dup2 below do not carry the flag, so it still has its streams 1 and 2.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    Outcome outcome;
    // posix_spawn returns its error number instead of setting errno, so the result itself is
    // tested.
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program;
        ::close(out[0]);
        ::close(err[0]);
        return outcome;
    }
    // Both pipes are watched together: reading one to its end first could block the application on
    // the other once that was full. The write ends are closed above because a pipe reports its end
    // only when no writer is left.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // Same order as `fds`, so index 0 is standard output and 1 standard error in both.
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open = 2;
    while (open > 0) {
        // The 30 seconds limit one silence, not the whole run: each event starts the wait anew.
        if (::poll(fds, 2, 30'000) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            // A closed entry has descriptor -1, which poll ignores. POLLHUP counts as readable
            // because it can arrive alone, and the read is what then finds the end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                // Reached at end of file (0) and on a read error (-1) alike; either one ends this
                // stream, and the loop stops when both have ended.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Closes what is still open when the loop was left early; after a normal end both entries are
    // already -1.
    for (auto& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A run that exits with 1 gives 1, while one killed by signal 9 gives 137, so a crash is not
    // mistaken for a failed check.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

std::string passed(const std::string& action) {
    return "Orvello secure-storage check passed: " + action + ". No household connection was accessed.\n";
}
// Looked up within standard error, so other messages may surround it.
std::string failed(const std::string& sentence) { return "Orvello secure-storage check failed: " + sentence + "\n"; }

class VaultCheckProcessTest : public ::testing::Test {
protected:
    // Keeps the tests away from a keyring that is not the launcher's: they add, remove and lock
    // real items.
    void SetUp() override { ORVELLO_REQUIRE_TEST_KEYRING(); }

    Outcome check(const std::string& action, const std::optional<std::string>& home) {
        return orvello({"--vault-check", action}, home);
    }
    // Asks the keyring directly, so the count does not depend on what the application says about
    // its own work.
    static std::size_t items(const std::string& home) {
        return keyring::countItems(vaultipc::VaultIdentity::application(),
                                   orvello::MacVault::accountName("selftest.persist", home));
    }
    void expectPassed(const Outcome& o, const std::string& action) {
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, passed(action));
    }
    // Expects an empty standard output too: a failing check may not print part of a passed line.
    void expectFailed(const Outcome& o, const std::string& sentence) {
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find(failed(sentence)), std::string::npos) << o.err;
    }

    // The two home paths below are built from this member, so it has to be declared first.
    testsupport::TempDir dir;
    std::string homeA = (dir / "home-a").string();
    std::string homeB = (dir / "home-b").string();
};

TEST_F(VaultCheckProcessTest, CreateVerifyRemoveVerifyAcrossProcesses) {
    expectPassed(check("create", homeA), "create");
    EXPECT_EQ(items(homeA), 1u);
    // Nothing may be stored under the bare name when a home is given.
    EXPECT_EQ(keyring::countItems(vaultipc::VaultIdentity::application(), "selftest.persist"), 0u);
    expectPassed(check("verify", homeA), "verify");
    expectPassed(check("create", homeA), "create");
    EXPECT_EQ(items(homeA), 1u) << "a second create replaces the one item";

    // "denied" succeeds on a refused read only, and this item can be read.
    expectFailed(check("denied", homeA), "An unapproved signing identity accessed the fixture.");
    expectPassed(check("remove", homeA), "remove");
    EXPECT_EQ(items(homeA), 0u);
    expectFailed(check("verify", homeA), "The isolated fixture could not be read silently.");
    expectPassed(check("remove", homeA), "remove");
    // With the item gone there is nothing to refuse, and that does not count as a refusal.
    expectFailed(check("denied", homeA), "An unapproved signing identity accessed the fixture.");
}

TEST_F(VaultCheckProcessTest, EachHomeFolderHasItsOwnTestItem) {
    expectPassed(check("create", homeA), "create");
    // Would pass if both homes shared one account, as home A's item is already stored.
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
    // Neither call without a home may have deleted home A's item.
    EXPECT_EQ(items(homeA), 1u);
    expectFailed(check("Create", homeA), sentence);
    expectPassed(check("remove", homeA), "remove");
}

TEST_F(VaultCheckProcessTest, CommandLineHandling) {
    // A trailing "--vault-check" is no check: the application goes on.
    Outcome trailing = orvello({"--vault-check"}, homeA);
    // Here the application is expected to start, end normally and write nothing to standard error.
    EXPECT_EQ(trailing.status, 0);
    EXPECT_EQ(trailing.out.find("secure-storage"), std::string::npos);
    EXPECT_EQ(trailing.err, "");

    // The flag takes whatever follows as its action, so "--self-test" is judged as an unknown one.
    expectFailed(orvello({"--vault-check", "--self-test"}, homeA),
                 "Vault checks require an isolated test directory and an explicit action.");
    expectPassed(orvello({"--vault-check", "create", "--self-test"}, homeA), "create");
    // Only the first flag and its action count, so the item outlives this call and is removed by
    // the next.
    expectPassed(orvello({"--vault-check", "verify", "--vault-check", "remove"}, homeA), "verify");
    expectPassed(orvello({"extra", "--vault-check", "remove", "--vault-check"}, homeA), "remove");
    EXPECT_EQ(items(homeA), 0u);
}

TEST_F(VaultCheckProcessTest, LockedKeyringRefusesAtOnceWithoutAPrompt) {
    // The unlock below opens a Secret Service session on the process's shared
    // bus connection; hold that connection so the session outlives each call.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The later steps rely on the connection being held, so the test stops here without one.
    ASSERT_NE(bus, nullptr);
    // Gives the reference back at the end of the test or at an early return.
    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> hold(bus, g_object_unref);

    expectPassed(check("create", homeA), "create");
    keyring::lockDefault();
    // Started after the lock, so the measured time covers just the four runs that meet a locked
    // keyring.
    auto started = std::chrono::steady_clock::now();
    expectFailed(check("verify", homeA), "The isolated fixture could not be read silently.");
    expectPassed(check("denied", homeA), "denied");
    expectFailed(check("create", homeA), "Keychain could not save this connection.");
    expectFailed(check("remove", homeA), "The test item could not be removed.");
    // Four runs share these 20 seconds, less than the 30 that the helper waits through a single
    // silence, so one run stuck at a prompt is enough to fail this.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // Without the unlock the cleanup would be refused like the "remove" above.
    keyring::unlockDefault();
    // The item has survived the refused "create" and "remove" unchanged.
    expectPassed(check("verify", homeA), "verify");
    expectPassed(check("remove", homeA), "remove");
}

}  // namespace
