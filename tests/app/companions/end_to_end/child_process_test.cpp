#include "app/companions/child_process.h"

#include "app/companions/port_owner.h"
#include "tests/app/companions/end_to_end/runtime_fixture.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/support/scoped_env.h"

namespace {

using namespace runtimetest;
using orvello::ChildProcess;
using orvello::PortOwner;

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
    ASSERT_TRUE(eventually([&] { return processState(pid) == 'Z'; }));
    // A zombie is not running; asking reaps it.
    EXPECT_FALSE(child->running());
    EXPECT_EQ(processState(pid), 0);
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
    auto child =
        ChildProcess::spawn({.executable = "/bin/sh",
                             .arguments = {"-c", "{ pwd; cat; echo; env | sort; ls /proc/self/fd; } > \"$OUT\""},
                             .workingFolder = temp.path(),
                             .environment = {"OUT=" + out.string(), "ONLY=1"}});
    EXPECT_TRUE(child->writeInputAndClose("hello"));
    ASSERT_TRUE(eventually([&] { return !child->running(); }));
    auto text = brindle::files::readFile(out).value_or("");
    EXPECT_EQ(text.substr(0, text.find('\n')), temp.path().string());
    EXPECT_NE(text.find("\nhello\n"), std::string::npos);
    EXPECT_NE(text.find("ONLY=1"), std::string::npos);
    EXPECT_EQ(text.find("HOME="), std::string::npos);
    // ls sees its own 0, 1, 2 and the folder it reads (3): nothing of ours.
    EXPECT_NE(text.find("\n0\n1\n2\n3\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n4\n"), std::string::npos) << text;
}

TEST(ChildProcessTest, AMissingProgramIsAnError) {
    EXPECT_THROW(ChildProcess::spawn({.executable = "/no/such/program", .workingFolder = "/"}), std::system_error);
    EXPECT_THROW(ChildProcess::spawn({.executable = "/bin/true", .workingFolder = "/no/such/folder"}),
                 std::system_error);
}

TEST(ChildProcessTest, InheritedEnvironmentKeepsOnlyTheListedVariables) {
    testsupport::ScopedEnv env;
    env.set("ORVELLO_TEST_SECRET", "1");
    env.set("LANG", "C.UTF-8");
    env.set("LC_ALL", std::nullopt);
    auto entries = orvello::inheritedEnvironment();
    std::set<std::string> names;
    for (const auto& entry : entries) names.insert(entry.substr(0, entry.find('=')));
    EXPECT_TRUE(names.count("LANG"));
    EXPECT_FALSE(names.count("LC_ALL"));
    EXPECT_FALSE(names.count("ORVELLO_TEST_SECRET"));
    for (const auto& name : names) {
        EXPECT_TRUE((std::set<std::string>{"HOME", "USER", "LOGNAME", "TMPDIR", "PATH", "LANG", "LC_ALL"}.count(name)))
            << name;
    }
}

TEST(PortOwnerTest, TellsOurChildAndItsDescendantsFromOtherListeners) {
    testsupport::TempDir temp;
    std::uint16_t port = fakes::freePort();
    fs::path runtime = temp / "Runtime";
    fs::create_directories(runtime);
    brindle::files::writeAtomic(runtime / "fake-cameras.json",
                                "{\"modes\":[\"ok\"],\"port\":" + std::to_string(port) + "}");
    std::vector<std::string> environment = {"ORVELLO_PRIVATE_DIR=" + temp.path().string(),
                                            "ORVELLO_MEDIAMTX=" + (runtime / "mediamtx").string()};

    EXPECT_EQ(orvello::listenerOwner(port, std::nullopt), PortOwner::nobody);
    EXPECT_EQ(orvello::listenerOwner(port, ::getpid()), PortOwner::nobody);

    // The companion listens through a grandchild: the shell starts it in the
    // background (handing on its input) and waits.
    auto shell = ChildProcess::spawn({.executable = "/bin/sh",
                                      .arguments = {"-c", "\"$0\" 0<&0 & wait", ORVELLO_FAKE_COMPANION},
                                      .workingFolder = temp.path(),
                                      .environment = environment});
    ASSERT_TRUE(shell->writeInputAndClose("{\"session\":\"s\",\"key\":\"k\"}"));
    ASSERT_TRUE(eventually([&] { return !orvello::loopbackListeners(port).empty(); }));
    EXPECT_EQ(orvello::listenerOwner(port, shell->pid()), PortOwner::child);
    EXPECT_GE(orvello::processTree(shell->pid()).size(), 2u);
    // Someone else's process (here: the test itself, not below the shell).
    auto self = ChildProcess::spawn({.executable = "/bin/sleep", .arguments = {"5"}, .workingFolder = "/"});
    EXPECT_EQ(orvello::listenerOwner(port, self->pid()), PortOwner::foreign);
    EXPECT_EQ(orvello::listenerOwner(port, std::nullopt), PortOwner::foreign);
    self->kill();
    for (pid_t pid : orvello::processTree(shell->pid()))
        if (pid != shell->pid()) ::kill(pid, SIGKILL);
    ASSERT_TRUE(eventually([&] { return !shell->running(); }));

    // A listener of the test process itself is foreign to any child.
    fakes::FakeHttpServer squatter([](const fakes::Received&, fakes::Reply& reply) { reply.send(200, "{}"); },
                                   {.port = port, .tls = std::nullopt});
    auto other = ChildProcess::spawn({.executable = "/bin/sleep", .arguments = {"5"}, .workingFolder = "/"});
    EXPECT_EQ(orvello::listenerOwner(port, other->pid()), PortOwner::foreign);
    other->kill();
    eventually([&] { return !other->running(); });
    eventually([&] { return !self->running(); });
}

}  // namespace
