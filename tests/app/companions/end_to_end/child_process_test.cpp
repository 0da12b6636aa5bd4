/*
 * Runs real child processes and real sockets to check how children are started, fed, reaped and
 * signalled, and how the listener on a loopback port is attributed to a child, to someone else or
 * to nobody. Children and their sockets change state in their own time, so the tests poll with
 * eventually() before they assert. Polling running() also reaps a child that has ended, which is
 * why several tests finish with it. The port tests start a shell with a fake camera helper below
 * it, so that the process holding the socket is not the child that was spawned.
 */
#include "app/companions/child_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "app/companions/port_owner.h"
#include "tests/app/companions/end_to_end/runtime_fixture.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/support/scoped_env.h"

namespace {

using namespace runtimetest;
using orvello::ChildProcess;
using orvello::PortOwner;

// Polls every 5 ms and gives up after 60 seconds, returning false. The condition is tested before
// the deadline, so one that already holds succeeds without sleeping. It is called repeatedly and
// may have side effects, as running() does when it reaps.
bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(ChildProcessTest, AnExitedChildIsReapedAndAWriteToItFailsQuietly) {
    orvello::ignoreBrokenPipes();
    auto child = ChildProcess::spawn({.executable = "/bin/true", .workingFolder = "/"});
    pid_t pid = child->pid();
    // The state is watched from outside because running() would reap the child, and the zombie
    // this test needs would be gone.
    ASSERT_TRUE(eventually([&] { return processState(pid) == 'Z'; }));
    // A zombie is not running; asking reaps it.
    EXPECT_FALSE(child->running());
    EXPECT_EQ(processState(pid), 0);
    // The kernel hands out an exit status only once, so the child object has to keep the one that
    // running() collected.
    ASSERT_TRUE(child->waitStatus());
    EXPECT_TRUE(WIFEXITED(*child->waitStatus()));
    // Its standard input has no reader any more: the write fails, the test
    // process lives on.
    EXPECT_FALSE(child->writeInputAndClose(std::string(1 << 20, 'x')));
    // A reaped child is never signalled.
    child->terminate();
    EXPECT_EQ(child->terminations(), 0);
}

TEST(ChildProcessTest, StartsWithTheGivenEnvironmentFolderAndInput) {
    testsupport::TempDir temp;
    auto out = temp / "out";
    // The braces send the output of all the commands to one file. cat copies standard input to its
    // end, and echo adds the newline that "hello" lacks, so the input can be found as a line of
    // its own.
    auto child =
        ChildProcess::spawn({.executable = "/bin/sh",
                             .arguments = {"-c", "{ pwd; cat; echo; env | sort; ls /proc/self/fd; } > \"$OUT\""},
                             .workingFolder = temp.path(),
                             .environment = {"OUT=" + out.string(), "ONLY=1"}});
    // Closing matters as much as writing: cat waits for end of input, and without it the shell
    // would never finish.
    EXPECT_TRUE(child->writeInputAndClose("hello"));
    ASSERT_TRUE(eventually([&] { return !child->running(); }));
    auto text = brindle::files::readFile(out).value_or("");
    EXPECT_EQ(text.substr(0, text.find('\n')), temp.path().string());
    EXPECT_NE(text.find("\nhello\n"), std::string::npos);
    EXPECT_NE(text.find("ONLY=1"), std::string::npos);
    // The given environment replaces the test's own instead of adding to it, so a HOME set for the
    // test does not show up in the child.
    EXPECT_EQ(text.find("HOME="), std::string::npos);
    // ls sees its own 0, 1, 2 and the folder it reads (3): nothing of ours.
    EXPECT_NE(text.find("\n0\n1\n2\n3\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n4\n"), std::string::npos) << text;
}

TEST(ChildProcessTest, AMissingProgramIsAnError) {
    // A program that cannot be executed and a working folder that cannot be entered both surface
    // as an exception from spawn itself, not as a child that exits early.
    EXPECT_THROW(ChildProcess::spawn({.executable = "/no/such/program", .workingFolder = "/"}), std::system_error);
    EXPECT_THROW(ChildProcess::spawn({.executable = "/bin/true", .workingFolder = "/no/such/folder"}),
                 std::system_error);
}

TEST(ChildProcessTest, InheritedEnvironmentKeepsOnlyTheListedVariables) {
    testsupport::ScopedEnv env;
    env.set("ORVELLO_TEST_SECRET", "1");
    env.set("LANG", "C.UTF-8");
    // LC_ALL is a listed variable but unset here, so it must yield no entry at all rather than an
    // empty one.
    env.set("LC_ALL", std::nullopt);
    auto entries = orvello::inheritedEnvironment();
    std::set<std::string> names;
    for (const auto& entry : entries) names.insert(entry.substr(0, entry.find('=')));
    EXPECT_TRUE(names.count("LANG"));
    EXPECT_FALSE(names.count("LC_ALL"));
    EXPECT_FALSE(names.count("ORVELLO_TEST_SECRET"));
    // Which of the listed variables exist depends on the machine, so the test checks that nothing
    // outside the list appears instead of expecting an exact set.
    for (const auto& name : names) {
        EXPECT_TRUE((std::set<std::string>{"HOME", "USER", "LOGNAME", "TMPDIR", "PATH", "LANG", "LC_ALL"}.count(name)))
            << name;
    }
}

// The fake camera helper serving `port`, started by a shell running `script`
// ("$0" being the helper), handed its start message.
std::unique_ptr<ChildProcess> shellWithCompanion(const testsupport::TempDir& temp, std::uint16_t port,
                                                 const std::string& script) {
    fs::path runtime = temp / "Runtime";
    fs::create_directories(runtime);
    // Written before the shell starts, so the port is in place by the time the helper runs.
    brindle::files::writeAtomic(runtime / "fake-cameras.json",
                                "{\"modes\":[\"ok\"],\"port\":" + std::to_string(port) + "}");
    auto shell = ChildProcess::spawn({.executable = "/bin/sh",
                                      .arguments = {"-c", script, ORVELLO_FAKE_COMPANION},
                                      .workingFolder = temp.path(),
                                      .environment = {"ORVELLO_PRIVATE_DIR=" + temp.path().string(),
                                                      "ORVELLO_MEDIAMTX=" + (runtime / "mediamtx").string()}});
    EXPECT_TRUE(shell->writeInputAndClose("{\"session\":\"s\",\"key\":\"k\"}"));
    return shell;
}

TEST(PortOwnerTest, TellsOurChildAndItsDescendantsFromOtherListeners) {
    testsupport::TempDir temp;
    std::uint16_t port = fakes::freePort();

    // With no listener the answer is nobody, whether or not a child is named.
    EXPECT_EQ(orvello::listenerOwner(port, std::nullopt), PortOwner::nobody);
    EXPECT_EQ(orvello::listenerOwner(port, ::getpid()), PortOwner::nobody);

    // The companion listens through a grandchild: the shell starts it in the
    // background (handing on its input) and waits.
    auto shell = shellWithCompanion(temp, port, "\"$0\" 0<&0 & wait");
    ASSERT_TRUE(eventually([&] { return !orvello::loopbackListeners(port).empty(); }));
    // The shell itself does not hold the socket; it counts as the owner because the process that
    // does descends from it.
    EXPECT_EQ(orvello::listenerOwner(port, shell->pid()), PortOwner::child);
    EXPECT_GE(orvello::processTree(shell->pid()).size(), 2u);
    // Someone else's process (here: the test itself, not below the shell).
    auto self = ChildProcess::spawn({.executable = "/bin/sleep", .arguments = {"5"}, .workingFolder = "/"});
    // Naming a live child is not enough: this one is a sibling of the shell, so the companion is
    // not below it.
    EXPECT_EQ(orvello::listenerOwner(port, self->pid()), PortOwner::foreign);
    EXPECT_EQ(orvello::listenerOwner(port, std::nullopt), PortOwner::foreign);
    self->kill();
    // Only the descendants are killed. The shell's wait then returns and the shell ends by itself,
    // which leaves the port free for the server below.
    for (pid_t pid : orvello::processTree(shell->pid()))
        if (pid != shell->pid()) ::kill(pid, SIGKILL);
    ASSERT_TRUE(eventually([&] { return !shell->running(); }));

    // A listener of the test process itself is foreign to any child.
    fakes::FakeHttpServer squatter([](const fakes::Received&, fakes::Reply& reply) { reply.send(200, "{}"); },
                                   {.port = port, .tls = std::nullopt});
    // The listener is now the parent of this child. Ownership is followed downwards only, so a
    // parent's socket does not count as the child's.
    auto other = ChildProcess::spawn({.executable = "/bin/sleep", .arguments = {"5"}, .workingFolder = "/"});
    EXPECT_EQ(orvello::listenerOwner(port, other->pid()), PortOwner::foreign);
    other->kill();
    // Asking running() until it says no reaps the killed children, so no zombies are left for
    // later tests.
    eventually([&] { return !other->running(); });
    eventually([&] { return !self->running(); });
}

// A TCP socket of `family` bound to `address`:`port` (IPv6 only for IPv6),
// listening when `listen` says so; -1 when it cannot be made.
int boundSocket(int family, const char* address, std::uint16_t port, bool listen) {
    // Close-on-exec keeps a child started meanwhile from inheriting the socket and showing up as
    // another holder of it.
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int bound = -1;
    if (family == AF_INET) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        inet_pton(AF_INET, address, &at.sin_addr);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    } else {
        // IPv6 only, unless bound to an IPv4 address in IPv6 form.
        if (std::string_view(address).rfind("::ffff:", 0) != 0)
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 at{};
        at.sin6_family = AF_INET6;
        at.sin6_port = htons(port);
        inet_pton(AF_INET6, address, &at.sin6_addr);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    }
    // listen() is called only when asked for, so a socket that is merely bound still comes back as
    // a valid descriptor. On failure the descriptor is closed here, and the caller has nothing to
    // release.
    if (bound != 0 || (listen && ::listen(fd, 4) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(PortOwnerTest, TheKernelsAnswerForOnePortNamesTheSameListenersAsTheTables) {
    struct Case {
        const char* what;
        int family;
        const char* address;
        bool listen;
        bool counted;
    } cases[] = {
        {"IPv4 loopback", AF_INET, "127.0.0.1", true, true},
        {"IPv4 wildcard", AF_INET, "0.0.0.0", true, true},
        {"IPv6 wildcard", AF_INET6, "::", true, true},
        {"IPv4 loopback in IPv6 form", AF_INET6, "::ffff:127.0.0.1", true, true},
        {"IPv6 loopback (not where 127.0.0.1 goes)", AF_INET6, "::1", true, false},
        {"another loopback address", AF_INET, "127.0.0.2", true, false},
        {"bound, not listening", AF_INET, "127.0.0.1", false, false},
    };
    for (const auto& c : cases) {
        // Each case takes a fresh port, so a socket from an earlier case cannot affect the count.
        std::uint16_t port = fakes::freePort();
        int fd = boundSocket(c.family, c.address, port, c.listen);
        // Only the IPv6 cases may be skipped; an IPv4 socket that cannot be made fails the test.
        if (fd < 0 && c.family == AF_INET6) continue;  // no IPv6 here
        ASSERT_GE(fd, 0) << c.what;
        // An empty optional means the kernel query gave no answer, which differs from an empty set
        // of listeners, so it is checked before being dereferenced.
        auto kernel = orvello::loopbackListenersFromKernel(port);
        ASSERT_TRUE(kernel) << "the socket diagnostics did not answer";
        EXPECT_EQ(*kernel, orvello::loopbackListenersFromTables(port)) << c.what;
        // Agreement alone would also hold if both sources missed the socket, so the number found
        // is checked as well.
        EXPECT_EQ(kernel->size(), c.counted ? 1u : 0u) << c.what;
        EXPECT_EQ(orvello::loopbackListeners(port), *kernel) << c.what;
        ::close(fd);
    }

    // Several listeners on one port (both families) and others beside it.
    std::uint16_t port = fakes::freePort();
    int v4 = boundSocket(AF_INET, "127.0.0.1", port, true);
    // Both sockets can share the port because boundSocket makes this one IPv6 only; otherwise the
    // wildcard would claim the IPv4 side too and the bind would collide. Without IPv6 it is -1,
    // and one listener is expected instead of two.
    int v6 = boundSocket(AF_INET6, "::", port, true);
    // A listener on another port, which must not appear in the answer for this one.
    int beside = boundSocket(AF_INET, "127.0.0.1", fakes::freePort(), true);
    ASSERT_GE(v4, 0);
    auto kernel = orvello::loopbackListenersFromKernel(port);
    ASSERT_TRUE(kernel);
    EXPECT_EQ(*kernel, orvello::loopbackListenersFromTables(port));
    EXPECT_EQ(kernel->size(), v6 >= 0 ? 2u : 1u);
    for (int fd : {v4, v6, beside})
        if (fd >= 0) ::close(fd);
}

TEST(PortOwnerTest, ARememberedListenerStandsOnlyWhileTheSameChildHoldsTheSameSocket) {
    testsupport::TempDir temp;
    std::uint16_t port = fakes::freePort();
    // The sleep keeps the shell alive after its wait returns, so the companion can die later while
    // the child's pid stays valid.
    auto shell = shellWithCompanion(temp, port, "\"$0\" 0<&0 & wait; sleep 30");
    ASSERT_TRUE(eventually([&] { return !orvello::loopbackListeners(port).empty(); }));

    // The first call finds the memo empty and fills it; the repeated call below starts from the
    // filled memo and must give the same answer.
    std::optional<orvello::VerifiedListener> memo;
    EXPECT_EQ(orvello::listenerOwner(port, shell->pid(), memo), PortOwner::child);
    ASSERT_TRUE(memo);
    EXPECT_EQ(memo->child, shell->pid());
    ASSERT_EQ(memo->holders.size(), 1u);
    pid_t companion = memo->holders.begin()->second.pid;
    EXPECT_NE(companion, shell->pid()) << "the socket is held by the companion below the shell";
    EXPECT_EQ(orvello::listenerOwner(port, shell->pid(), memo), PortOwner::child);

    // Another child never inherits the memo.
    auto other = ChildProcess::spawn({.executable = "/bin/sleep", .arguments = {"5"}, .workingFolder = "/"});
    // The memo was made for the shell, so asking about another child must work out the owner anew,
    // and it drops the memo because the answer is not child.
    EXPECT_EQ(orvello::listenerOwner(port, other->pid(), memo), PortOwner::foreign);
    EXPECT_FALSE(memo);
    // Fills the memo again. Without this the last check would start from an empty one and prove
    // nothing about a stale memo.
    ASSERT_EQ(orvello::listenerOwner(port, shell->pid(), memo), PortOwner::child);

    // The companion dies while the child (the shell) lives on, and another
    // program takes the port: the memo does not hide it.
    ::kill(companion, SIGKILL);
    // The port has to be free before the server below can bind it.
    ASSERT_TRUE(eventually([&] { return orvello::loopbackListeners(port).empty(); }));
    fakes::FakeHttpServer squatter([](const fakes::Received&, fakes::Reply& reply) { reply.send(200, "{}"); },
                                   {.port = port, .tls = std::nullopt});
    // The child's pid still matches the remembered one, but the socket is a different one held by
    // the test process, so the memo must be discarded.
    EXPECT_EQ(orvello::listenerOwner(port, shell->pid(), memo), PortOwner::foreign);
    EXPECT_FALSE(memo);
    other->kill();
    shell->kill();
    eventually([&] { return !other->running() && !shell->running(); });
}

}  // namespace
