// The built orvello and orvello-vault, installed into a test prefix, against
// the private keyring: "--vault-check" through the service, the service
// started on first use and ending when idle, and everything that is not this
// installation's Orvello refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "core/runtime/crypto.h"
#include "core/runtime/files.h"
#include "tests/support/child_process.h"
#include "tests/support/keyring_control.h"
#include "tests/support/test_support.h"
#include "tests/vault/service/end_to_end/signing_helpers.h"
#include "vault/common/code_signature.h"
#include "vault/common/installation.h"
#include "vault/common/vault_identity.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::EnvChanges;
using testsupport::ProcessResult;

// Stands for any program that is not Orvello; it runs the two scripts below, and a copy of it is
// given the application's signature file.
constexpr const char* kPython = "/usr/bin/python3";

// The tests compare the whole output with this text, so an extra line printed by the application
// fails them as well.
std::string passed(const std::string& action) {
    return "Orvello secure-storage check passed: " + action + ". No household connection was accessed.\n";
}
std::string failed(const std::string& sentence) { return "Orvello secure-storage check failed: " + sentence + "\n"; }

// A program that speaks the vault protocol without being Orvello: it
// connects, optionally sends something at once, then answers a hello with a
// read request. Prints its pid, then "closed" or "answered".
constexpr const char* kForeignClient = R"(import os, socket, struct, sys
path, mode = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(10)
s.connect(path)
print(os.getpid(), flush=True)
try:
    if mode == "oversize":
        s.sendall(struct.pack(">I", 0xfffffff0))
    elif mode == "garbage":
        s.sendall(struct.pack(">I", 5) + b"hello")
    head = s.recv(4)
    if len(head) < 4:
        print("closed"); sys.exit(0)
    hello = b""
    while len(hello) < struct.unpack(">I", head)[0]:
        more = s.recv(64)
        if not more: break
        hello += more
    account = b"provider.hue"
    request = bytes([2]) + hello[2:18] + bytes([0]) + struct.pack(">H", len(account)) + account
    s.sendall(struct.pack(">I", len(request)) + request)
    print("answered" if s.recv(65536) else "closed")
except (ConnectionResetError, BrokenPipeError):
    print("closed")
)";

// A program of the same user that takes the service's place on its socket:
// sends a hello and records how many bytes the application sends it.
constexpr const char* kImpostorService = R"(import os, socket, struct, sys
path, ready, result = sys.argv[1], sys.argv[2], sys.argv[3]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(path)
s.listen(4)
open(ready, "w").close()
c, _ = s.accept()
c.settimeout(10)
total = 0
try:
    c.sendall(struct.pack(">I", 18) + bytes([1, 1]) + b"n" * 16)
    while True:
        data = c.recv(65536)
        if not data: break
        total += len(data)
except OSError:
    pass
with open(result, "w") as f:
    f.write(str(total))
)";

// Gives each test its own installation, runtime folder and home below one temporary folder, so
// that its socket and its keyring item are its own. Tests run the installed application with
// check(), which starts the service on demand, or first start the service by hand when they need
// its log. Outcomes are then read from exit codes, output, the process list, the socket table and
// the keyring.
class InstalledVault : public ::testing::Test {
protected:
    void SetUp() override {
        ORVELLO_REQUIRE_TEST_KEYRING();
        // A skip returns from here before prefix_ is set, which is how TearDown knows that nothing
        // was installed.
        if (vaultipc::buildSigningKey().empty()) GTEST_SKIP() << "built without code signing";
        // Resolves symbolic links first, because paths built from this one are later compared as
        // text with the kernel's socket table.
        root_ = fs::canonical(dir_.path());
        prefix_ = root_ / "prefix";
        fs::path bin = fs::path(ORVELLO_BINARY_DIR) / "bin";
        // With true the signature file comes along as well: later tests copy or delete the ".sig"
        // beside these programs. The copies made with false start without one.
        vaulttest::copyExecutable(bin / "orvello", app(), true);
        // Whichever build of the service is under test, it is installed under the same name, so
        // the application finds it in the usual place.
        vaulttest::copyExecutable(serviceProgram_, service(), true);
        runtime_ = root_ / "run";
        fs::create_directory(runtime_);
        ::chmod(runtime_.c_str(), 0700);
        home_ = root_ / "home";
        writeScript("client.py", kForeignClient);
        writeScript("impostor.py", kImpostorService);
    }

    // Ends the service started by hand first, then any that the application started, which would
    // otherwise linger until its idle time is over. With an empty prefix_, service() would be a
    // relative path that belongs to no installation.
    void TearDown() override {
        byHand_.reset();
        if (!prefix_.empty()) testsupport::killAll(service());
    }

    fs::path app() const { return prefix_ / "bin" / "orvello"; }
    fs::path service() const { return prefix_ / "libexec" / "orvello" / "orvello-vault"; }
    // Must name the same folder the application derives from XDG_RUNTIME_DIR, or the tests would
    // watch a socket that nobody uses.
    vaultipc::ServiceEndpoint endpoint() const {
        return vaultipc::endpointIn(runtime_ / "orvello", vaultipc::Installation{prefix_});
    }

    // Built anew on each call, so a test that needs another idle time sets idleSeconds_ before its
    // first check() or start.
    EnvChanges env() const {
        return {{"XDG_RUNTIME_DIR", runtime_.string()},
                {"ORVELLO_APP_DATA", home_.string()},
                {"ORVELLO_VAULT_IDLE_SECONDS", std::to_string(idleSeconds_)}};
    }

    // An empty program stands for the installed application; tests pass a path to run an altered
    // copy with the same environment.
    ProcessResult check(const std::string& action, const fs::path& program = {}) const {
        return testsupport::runProcess({(program.empty() ? app() : program).string(), "--vault-check", action}, env());
    }

    void writeScript(const std::string& name, const char* text) {
        brindle::files::writeAtomic(root_ / name, text, 0644);
    }

    // The isolated name of the test item for this test's home folder.
    std::string fixtureAccount() const {
        auto digest = brindle::crypto::sha256(home_.string());
        // Eight bytes of the digest make the sixteen hexadecimal digits that an isolated account
        // name needs. As the home path differs from test to test, so does the item.
        digest.resize(8);
        return "isolated." + brindle::crypto::hex(digest) + ".selftest.persist";
    }
    // Asks the keyring itself instead of the application, so a false success message would show up
    // here.
    std::size_t fixtureItems() const {
        return testsupport::keyring::countItems(vaultipc::VaultIdentity::application(), fixtureAccount());
    }

    // Whether something listens on `path` (from the kernel's table, without
    // connecting, so the service logs nothing).
    static bool listening(const fs::path& path) {
        std::ifstream table("/proc/net/unix");
        std::string line;
        const std::string& name = path.native();
        while (std::getline(table, line)) {
            // A line must end with the path and have a space just before it, so that "/run/x" is
            // not found in "/tmp/run/x"; the size test keeps that index in range. The flags column
            // reads 00010000 for a socket that accepts connections, which leaves out connected
            // sockets of the same name.
            if (line.size() > name.size() && line.ends_with(name) && line[line.size() - name.size() - 1] == ' ' &&
                line.find(" 00010000 ") != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // Polls every 10 ms and tests the condition before the deadline, so a condition that already
    // holds succeeds even with a zero limit. The steady clock keeps changes of the system time out
    // of the wait.
    static bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // The service started by hand, its log (standard error) kept in a file.
    void startServiceByHand() {
        byHand_ = std::make_unique<testsupport::BackgroundProcess>(std::vector<std::string>{service().string()}, env(),
                                                                   serviceLog());
        // The script clients connect once and do not retry, so the socket has to be listening
        // before this returns.
        ASSERT_TRUE(waitUntil([this] { return listening(endpoint().socket); })) << "the service did not listen";
    }
    fs::path serviceLog() const { return root_ / "service.log"; }
    // A log that cannot be read counts as empty, so the test then fails on the missing text.
    std::string serviceLogText() const { return brindle::files::readFile(serviceLog()).value_or(""); }

    // The launcher is a word list and not one program, so that Python can be started through
    // setpriv as another user. The script gives up on a silent socket after 10 seconds, well
    // inside the 30 allowed here.
    ProcessResult foreignClient(const std::vector<std::string>& launcher, const fs::path& socket,
                                const std::string& mode) {
        std::vector<std::string> argv = launcher;
        argv.insert(argv.end(), {(root_ / "client.py").string(), socket.string(), mode});
        return testsupport::runProcess(argv, env(), 30s);
    }

    testsupport::TempDir dir_;
    fs::path root_;
    fs::path prefix_;
    fs::path runtime_;
    fs::path home_;
    // Long enough that the service started by a test's first call is still there for its later
    // ones.
    int idleSeconds_ = 60;
    // Null unless startServiceByHand() ran; most tests leave starting the service to the
    // application.
    std::unique_ptr<testsupport::BackgroundProcess> byHand_;
    // What is installed as the service.
    fs::path serviceProgram_ = fs::path(ORVELLO_BINARY_DIR) / "bin" / "orvello-vault";
};

// The refusals, with each way the service pins a caller while it checks it:
// the kernel's record of the connecting process (as this kernel runs the
// service), and a pidfd opened by pid (as kernels before 6.5 run it, here by
// the service built to always do so).
class ServiceRefusals : public InstalledVault, public ::testing::WithParamInterface<const char*> {
protected:
    // The program has to be chosen before the base SetUp runs, because that is where it is copied
    // into the installation.
    void SetUp() override {
        serviceProgram_ = GetParam();
        InstalledVault::SetUp();
    }
};

INSTANTIATE_TEST_SUITE_P(EachWayOfPinningTheCaller, ServiceRefusals,
                         ::testing::Values(ORVELLO_BINARY_DIR "/bin/orvello-vault", ORVELLO_VAULT_BY_PID),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // path itself cannot serve as one. The leading slash makes the whole
                             // file name count.
                             return std::string(info.param).ends_with("/orvello-vault") ? "KernelRecord"
                                                                                        : "OpenedByPid";
                         });

// Walks one item through its life, checking the keyring after the creation and the removal, then
// verifies once more to see that a missing item is an error with exit code 1.
TEST_F(InstalledVault, CreateVerifyAndRemoveGoThroughTheService) {
    auto create = check("create");
    EXPECT_EQ(create.exitCode, 0) << create.err;
    EXPECT_EQ(create.out, passed("create"));
    // The installation's service was started for it and keeps the item.
    auto services = testsupport::processesRunning(service());
    ASSERT_EQ(services.size(), 1u);
    EXPECT_TRUE(listening(endpoint().socket));
    EXPECT_EQ(fixtureItems(), 1u);

    auto verify = check("verify");
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    EXPECT_EQ(verify.out, passed("verify"));
    auto remove = check("remove");
    EXPECT_EQ(remove.exitCode, 0) << remove.err;
    EXPECT_EQ(remove.out, passed("remove"));
    EXPECT_EQ(fixtureItems(), 0u);
    auto again = check("verify");
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err, failed("The isolated fixture could not be read silently."));
    // Compares the process list with the one taken after the first call: an equal count alone
    // would not notice a service that ended and was replaced.
    EXPECT_EQ(testsupport::processesRunning(service()), services) << "one service served every call";
}

// All six calls may find no service running, so they compete to start it. The item was never
// created, which shows that removing a missing item counts as success.
TEST_F(InstalledVault, ClientsArrivingTogetherStartOneService) {
    std::vector<std::thread> callers;
    std::vector<ProcessResult> results(6);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Each thread writes its own element, and the vector is sized beforehand and never grows,
        // so the references stay valid. The results are read after every thread has been joined.
        callers.emplace_back([this, i, &results] { results[i] = check("remove"); });
    }
    for (auto& caller : callers) caller.join();
    for (const auto& result : results) EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(testsupport::processesRunning(service()).size(), 1u);
}

TEST_F(InstalledVault, AnIdleServiceEndsAndTheNextCallStartsAnother) {
    idleSeconds_ = 1;
    ASSERT_EQ(check("create").exitCode, 0);
    // Waits for the process to be gone before looking for the socket, so the next check sees the
    // state a finished service leaves behind.
    EXPECT_TRUE(waitUntil([this] { return testsupport::processesRunning(service()).empty(); }));
    EXPECT_FALSE(fs::exists(endpoint().socket)) << "an ending service removes its socket";
    // No service runs now: the next call starts one, which finds the item.
    auto verify = check("verify");
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
}

TEST_F(InstalledVault, AfterItsSocketIsRemovedTheVaultServesAgainWithinSeconds) {
    idleSeconds_ = 3600;  // the old service would otherwise linger for an hour
    ASSERT_EQ(check("create").exitCode, 0);
    auto before = testsupport::processesRunning(service());
    ASSERT_EQ(before.size(), 1u);
    // Removing the name leaves the old process running and listening, but no new caller can reach
    // it through that path. The next call therefore needs a new service at the same path.
    ASSERT_TRUE(fs::remove(endpoint().socket));

    auto verify = check("verify");
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    EXPECT_EQ(verify.out, passed("verify"));
    EXPECT_LT(verify.elapsed, 30s);
    EXPECT_TRUE(testsupport::waitGone(before.front(), 60s)) << "the orphaned service ends";
    // Counted after the old process has gone; until then both services may be running.
    EXPECT_EQ(testsupport::processesRunning(service()).size(), 1u);
}

TEST_F(InstalledVault, WithoutARuntimeFolderAFolderPlantedInTmpDoesNotDenyTheVault) {
    // Another user's folder under the name a shared-/tmp fallback would use.
    auto planted = fs::path("/tmp") / ("orvello-runtime-" + std::to_string(::geteuid()));
    bool plantedHere = false;
    // Only root can give a folder to another user. Without root, or when the name is already
    // taken, the test goes on without planting anything and still checks the fallback to the home
    // folder.
    if (::geteuid() == 0 && !fs::exists(planted)) {
        ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0);
        ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
        plantedHere = true;
    }
    // Removes the folder however the test ends, but only if this test made it: a folder that was
    // there before belongs to someone else.
    struct Cleanup {
        fs::path path;
        bool active;
        ~Cleanup() {
            if (active) fs::remove_all(path);
        }
    } cleanup{planted, plantedHere};

    auto userHome = root_ / "user-home";
    auto changes = env();
    // No value stands for a variable that is absent, which is different from one set to an empty
    // text.
    changes["XDG_RUNTIME_DIR"] = std::nullopt;
    changes["HOME"] = userHome.string();
    auto create = testsupport::runProcess({app().string(), "--vault-check", "create"}, changes);
    EXPECT_EQ(create.exitCode, 0) << create.err;
    auto folder = userHome / ".orvello-runtime";
    // The folder is made by the application's side, not by the test, and must be closed to other
    // users from the start because the socket lives in it.
    EXPECT_EQ(brindle::files::modeOf(folder), 0700u);
    EXPECT_TRUE(waitUntil([&] { return listening(vaultipc::endpointIn(folder, {prefix_}).socket); }))
        << "the service listens in the home's private folder";
}

TEST_P(ServiceRefusals, ForeignProgramsOfTheSameUserAreRefusedAndLogged) {
    startServiceByHand();
    // A renamed copy of another program, with the application's signature
    // file beside it.
    auto renamed = prefix_ / "bin" / "orvello-helper";
    vaulttest::copyExecutable(kPython, renamed, false);
    // The signature is genuine but was made for other bytes. This case therefore gets past "not
    // signed" and must fail on the comparison with the program.
    fs::copy_file(prefix_ / "bin" / "orvello.sig", prefix_ / "bin" / "orvello-helper.sig");
    struct Case {
        std::vector<std::string> launcher;
        std::string mode;
        const char* reason;
    };
    // The first three differ only in what the client sends, yet share one reason: the verdict
    // rests on who is calling, not on the message. The oversize client announces 0xfffffff0 bytes
    // and sends none of them.
    const std::vector<Case> cases = {
        {{kPython}, "protocol", "not signed"},
        {{kPython}, "oversize", "not signed"},
        {{kPython}, "garbage", "not signed"},
        {{renamed.string()}, "protocol", "signature does not match"},
    };
    for (const auto& c : cases) {
        auto result = foreignClient(c.launcher, endpoint().socket, c.mode);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        auto lines = result.out;
        // The script prints its pid on the first line before it waits for anything. Looking for
        // that number in the log ties the refusal to this client and not to an earlier one.
        auto pid = lines.substr(0, lines.find('\n'));
        EXPECT_THAT(lines, HasSubstr("closed")) << c.launcher[0] << " " << c.mode;
        EXPECT_THAT(serviceLogText(), HasSubstr("Orvello secure service rejected a caller that is not Orvello (pid " +
                                                pid + ": " + c.reason + ")."));
    }
    // With -u socat only copies from the socket to its output, so anything the service said to an
    // unknown caller, even a hello, would appear here.
    auto socat = testsupport::runProcess({"/usr/bin/socat", "-u", "UNIX-CONNECT:" + endpoint().socket.string(), "-"},
                                         env(), 30s);
    EXPECT_EQ(socat.out, "") << "socat gets nothing";
    auto log = serviceLogText();
    std::size_t refusals = 0;
    for (auto at = log.find("rejected a caller"); at != std::string::npos; at = log.find("rejected a caller", at + 1)) {
        ++refusals;
    }
    // Four cases and the socat call make five refusals. A higher count would mean that one
    // connection was logged twice, a lower one that a refusal went unrecorded.
    EXPECT_EQ(refusals, cases.size() + 1) << log;

    // The service is unharmed and still serves the application.
    EXPECT_TRUE(byHand_->running());
    auto create = check("create");
    EXPECT_EQ(create.exitCode, 0) << create.err;
    EXPECT_EQ(fixtureItems(), 1u);
}

TEST_P(ServiceRefusals, AnotherUserIsRefusedAndLogged) {
    // Switching to user 65534 takes root, and setpriv is the tool that does it.
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
    startServiceByHand();
    // The runtime folder keeps other users away from the socket; a second
    // name for it in an open folder (and an open socket mode) stands for that
    // protection failing, so that the service's own check is what is seen.
    auto open = root_ / "open";
    fs::create_directory(open);
    ::chmod(root_.c_str(), 0755);
    ::chmod(open.c_str(), 0755);
    auto link = open / "vault.sock";
    // A hard link is a second name for the same socket, so a connection through it reaches the
    // running service. It has to lie on the same file system, as it does here below root_.
    ASSERT_EQ(::link(endpoint().socket.c_str(), link.c_str()), 0);
    ASSERT_EQ(::chmod(link.c_str(), 0666), 0);
    auto result = foreignClient({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kPython}, link,
                                "protocol");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("closed"));
    EXPECT_THAT(serviceLogText(), HasSubstr("Orvello secure service rejected a different user."));
}

// The "denied" action succeeds when the caller is kept from the item. The real application can
// read it, so here the action must fail, which shows that it does not simply report success every
// time.
TEST_F(InstalledVault, DeniedFailsForTheAcceptedApplicationWhileTheFixtureExists) {
    ASSERT_EQ(check("create").exitCode, 0);
    auto denied = check("denied");
    EXPECT_EQ(denied.exitCode, 1);
    EXPECT_EQ(denied.err, failed("An unapproved signing identity accessed the fixture."));
}

TEST_P(ServiceRefusals, DeniedPassesForCopiesTheServiceDoesNotAccept) {
    startServiceByHand();
    // The item must exist first: otherwise a copy could fail to read it merely because there is
    // nothing to read.
    ASSERT_EQ(check("create").exitCode, 0);
    // Copies the application without its signature file; each case below then adds the signature
    // it needs, or none.
    auto copy = [this](const std::string& name) {
        auto path = prefix_ / "bin" / name;
        vaulttest::copyExecutable(app(), path, false);
        return path;
    };
    // Signed with this build's key, but as the service: it talks to the
    // service, which refuses it.
    auto otherIdentifier = copy("orvello-other-identifier");
    // The key is right and the identifier wrong, so this copy is refused for its name alone, which
    // the log check below looks for.
    vaulttest::signFile(otherIdentifier, vaultipc::VaultIdentity::service(), vaulttest::buildSigningKey());
    // Signed with another key, unsigned, and changed after signing: none of
    // them is this build's application, so none even asks the service.
    auto otherKey = copy("orvello-other-key");
    vaulttest::makeKey(root_ / "other.pem");
    // The reverse case: the right identifier under a key that this build does not know.
    vaulttest::signFile(otherKey, vaultipc::VaultIdentity::application(), root_ / "other.pem");
    auto unsignedCopy = copy("orvello-unsigned");
    auto patched = copy("orvello-patched");
    fs::copy_file(prefix_ / "bin" / "orvello.sig", prefix_ / "bin" / "orvello-patched.sig");
    {
        // The inner block closes the file before the program is run: Linux will not execute a file
        // that is still open for writing, and the added bytes might not have been written yet.
        std::ofstream append(patched, std::ios::app | std::ios::binary);
        append << "patched";
    }
    for (const auto& program : {otherIdentifier, otherKey, unsignedCopy, patched}) {
        auto denied = check("denied", program);
        EXPECT_EQ(denied.exitCode, 0) << program.filename() << ": " << denied.err;
        EXPECT_EQ(denied.out, passed("denied")) << program.filename();
    }
    EXPECT_THAT(serviceLogText(), HasSubstr("Orvello secure service rejected a caller that is not Orvello (pid "));
    EXPECT_THAT(serviceLogText(), HasSubstr(": other identifier)."));
    // The fixture is untouched.
    auto verify = check("verify");
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
}

// The whole error output is compared, so the connection message that an unsigned service causes
// must not appear here. The time limit shows that the application does not sit waiting for a
// service that cannot start.
TEST_F(InstalledVault, WithoutItsServiceExecutableEveryCallFailsAtOnce) {
    fs::remove(service());
    for (const auto& [action, sentence] : std::vector<std::pair<std::string, std::string>>{
             {"create", "Keychain could not save this connection."},
             {"verify", "The isolated fixture could not be read silently."},
             {"remove", "The test item could not be removed."}}) {
        auto result = check(action);
        EXPECT_EQ(result.exitCode, 1) << action;
        EXPECT_EQ(result.err, failed(sentence)) << "nothing is logged: " << action;
        EXPECT_LT(result.elapsed, 10s) << action;
    }
    EXPECT_FALSE(fs::exists(endpoint().socket));
}

TEST_F(InstalledVault, AnUnsignedServiceIsNotTrustedAndTrustsNobody) {
    // The program itself stays intact and can still be started; what is gone is the proof of what
    // it is.
    fs::remove(fs::path(service().string() + ".sig"));
    auto create = check("create");
    EXPECT_EQ(create.exitCode, 1);
    EXPECT_THAT(create.err, HasSubstr("Orvello secure-service connection failed (identity/"));
    EXPECT_THAT(create.err, HasSubstr(failed("Keychain could not save this connection.")));
    // Reads the keyring directly: the application must not fall back to saving the item some other
    // way.
    EXPECT_EQ(fixtureItems(), 0u);

    // Started by hand, it refuses every caller, each time with a log line.
    testsupport::killAll(service());
    // Whatever the failed call left running has to be ended first, or its socket could pass for
    // that of the service started here, whose log is the one being read.
    startServiceByHand();
    for (int i = 0; i < 2; ++i) {
        auto result = foreignClient({kPython}, endpoint().socket, "protocol");
        EXPECT_THAT(result.out, HasSubstr("closed"));
    }
    auto log = serviceLogText();
    auto first = log.find("Orvello secure service could not establish its signing identity.");
    ASSERT_NE(first, std::string::npos) << log;
    // Searching on from just behind the first match finds a second line, so the failure is
    // reported for the second caller too.
    EXPECT_NE(log.find("Orvello secure service could not establish its signing identity.", first + 1),
              std::string::npos);
}

TEST_F(InstalledVault, AProgramInTheServicesPlaceIsToldNothing) {
    auto ready = root_ / "impostor-ready";
    auto received = root_ / "impostor-received";
    // Made here because the other program has to bind its socket before any Orvello program has
    // run and created the folder.
    fs::create_directories(endpoint().folder);
    ::chmod(endpoint().folder.c_str(), 0700);
    testsupport::BackgroundProcess impostor(
        {kPython, (root_ / "impostor.py").string(), endpoint().socket.string(), ready.string(), received.string()},
        env(), root_ / "impostor.log");
    // The script creates this file after it has started to listen, so the application's first
    // connection already reaches it and not a service of its own.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(ready); }));
    auto create = check("create");
    EXPECT_EQ(create.exitCode, 1);
    EXPECT_THAT(create.err, HasSubstr("Orvello secure-service connection failed (identity/"));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(received); }));
    // The script sent a well-formed hello of 18 bytes: kind, version and a 16-byte nonce. A count
    // of "0" shows that the application checks who is on the other side before it sends its
    // request, even when the greeting looks right.
    EXPECT_EQ(brindle::files::readFile(received), "0") << "the application sent it nothing";
}

}  // namespace
