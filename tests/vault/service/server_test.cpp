// The socket transport between the vault client and the vault service, run in
// one process: the service side with a stand-in identity policy, the client
// side with a stand-in check of the service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "core/platform/secrets/memory_keychain.h"
#include "core/runtime/files.h"
#include "tests/support/test_support.h"
#include "vault/common/installation.h"
#include "vault/common/vault_connection.h"
#include "vault/service/vault_server.h"

namespace {

using namespace vaultipc;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds a message as it travels on the socket: the length in four bytes, highest first, then the
// payload. 300 bytes of payload begin with 00 00 01 2c.
std::string frame(std::string_view payload) {
    std::string out;
    auto length = static_cast<std::uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xff));
    out.append(payload);
    return out;
}

// MSG_NOSIGNAL makes writing to a closed connection an error here instead of a SIGPIPE that would
// end the whole test program.
void sendRaw(int fd, std::string_view bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Whether the other end closed the connection without sending anything more.
bool closedByPeer(int fd) {
    // The minute is an upper limit for slow machines. If it runs out the status is timeout, so a
    // connection left open counts as not closed.
    auto received = sock::readFrame(fd, wire::kMaxMessageBytes, sock::SteadyClock::now() + 60s);
    return received.status == sock::IoStatus::closed;
}

// Runs a real VaultServer on thread_ while the test body acts as the client. The tests steer the
// policy and the handler through the members below while the server runs, so most of those are
// atomic or guarded by lock_.
class VaultTransport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(brindle::files::ensurePrivateFolder(dir_ / "run", brindle::files::ExistingFolder::mustBePrivate));
        endpoint_ = endpointIn(dir_ / "run", Installation{dir_ / "prefix"});
    }

    // A thread that is still joinable when destroyed ends the program, so the server is stopped
    // and joined even after a failed test.
    void TearDown() override { stopServer(); }

    // The socket is listening before the thread starts, so a client may connect as soon as this
    // returns; its connection waits until the server accepts it.
    void startServer(VaultServer::Options options = {}, VaultServer::Handler handler = {}) {
        int error = 0;
        auto listener = sock::listenAt(endpoint_.socket, &error);
        ASSERT_TRUE(listener) << error;
        // The first function supplies the requirement callers must meet, or none; the second
        // judges a caller. Both read the fixture's members when they are called, so a test can
        // change the outcome after the server has started.
        VaultServer::Policy policy{
            [this]() -> std::optional<CodeRequirement> {
                if (!ownIdentity_) return std::nullopt;
                return CodeRequirement{"net.orvello.test", std::string(40, 'a')};
            },
            [this](const sock::Peer& peer, const CodeRequirement& requirement, const CheckBudget& budget) {
                checkedPid_ = peer.pid;
                checkedIdentifier_ = requirement.identifier;
                // The first test keeps ordinary checks from counting below zero. The second
                // decides between checks that race: with 1 left, both may pass the first, but the
                // decrement returns 1 to one and 0 to the other, so just one is slow.
                if (slowChecks_ > 0 && slowChecks_-- > 0) {
                    // An executable that takes for ever to read.
                    while (!budget.spent()) std::this_thread::sleep_for(5ms);
                    return CodeVerdict::outOfTime;
                }
                return callerVerdict_.load();
            }};
        // Used unless the test brings its own handler: a small store in items_.
        auto fake = [this](const wire::Request& request) {
            // Sleeps before taking the lock, so that the delays of several connections overlap
            // instead of adding up.
            if (handlerDelay_ > 0ms) std::this_thread::sleep_for(handlerDelay_);
            std::lock_guard guard(lock_);
            // Counts each request that got this far. The tests for refused callers expect it to
            // stay 0.
            ++handled_;
            if (request.operation == wire::Operation::write) {
                // A write without a value removes the item; removing one that isn't there succeeds
                // as well.
                if (request.value) {
                    items_[request.account] = *request.value;
                } else {
                    items_.erase(request.account);
                }
                // This account answers with an error status, to show that a write's status reaches
                // the client unchanged.
                return wire::Reply{request.account == "refused" ? -50 : 0, std::nullopt};
            }
            auto found = items_.find(request.account);
            // The status for a missing item, sent without a value so that it can be told from an
            // empty one.
            if (found == items_.end()) return wire::Reply{-25300, std::nullopt};
            return wire::Reply{0, found->second};
        };
        options.socketPath = endpoint_.socket;
        options.startLock = endpoint_.startLock;
        // Five minutes is taken as the default, meaning the test didn't choose a time, and becomes
        // 0, which turns idle exit off. A test that sets 200ms keeps it; one that really wanted
        // five minutes would have to choose a slightly different value.
        if (options.idleExit == std::chrono::milliseconds(std::chrono::minutes(5))) options.idleExit = 0ms;
        server_ = std::make_unique<VaultServer>(std::move(listener), std::move(policy),
                                                handler ? std::move(handler) : VaultServer::Handler(fake), options);
        // The lock is stored before runEnded_ is set, so whoever sees the flag knows run() has
        // returned. heldLock_ itself is read after joining the thread.
        thread_ = std::thread([this] {
            heldLock_ = server_->run();
            runEnded_ = true;
        });
    }

    // The thread uses server_, so the order is stop, join, then destroy. Tests that wait for the
    // server to end by itself join and reset it on their own, which makes this do nothing: joining
    // a second time would throw.
    void stopServer() {
        if (!server_) return;
        server_->stop();
        thread_.join();
        server_.reset();
    }

    // Makes one complete call as a client, with a fixed verdict on the service in place of a real
    // check. No executable has to be signed for these tests.
    CallResult call(wire::Request request, ClientOptions options = {},
                    CodeVerdict serviceVerdict = CodeVerdict::valid) {
        auto check = [serviceVerdict](const sock::Peer&) { return serviceVerdict; };
        return callService(endpoint_, check, std::move(request), options);
    }

    // The nonce stays empty because it isn't known before the service's hello arrives on the
    // connection.
    static wire::Request readOf(const std::string& account) {
        return wire::Request{wire::Operation::read, "", account, false, std::nullopt};
    }
    // Passing nullopt asks for removal.
    static wire::Request writeOf(const std::string& account, std::optional<std::string> value) {
        return wire::Request{wire::Operation::write, "", account, false, std::move(value)};
    }

    // A raw connection that has passed the identity checks and holds the
    // service's hello.
    std::pair<sock::UniqueFd, std::string> helloConnection() {
        // Uses EXPECT throughout because ASSERT can't be used in a function that returns a value.
        // If the hello can't be decoded, the test goes on with an empty nonce and an already
        // recorded failure.
        int error = 0;
        auto fd = sock::connectTo(endpoint_.socket, 60s, &error);
        EXPECT_TRUE(fd) << error;
        auto hello = sock::readFrame(fd.get(), wire::kMaxMessageBytes, sock::SteadyClock::now() + 60s);
        EXPECT_EQ(hello.status, sock::IoStatus::ok);
        auto decoded = wire::decodeHello(hello.payload);
        EXPECT_TRUE(decoded);
        return {std::move(fd), decoded ? decoded->nonce : std::string()};
    }

    int handled() {
        std::lock_guard guard(lock_);
        return handled_;
    }

    testsupport::TempDir dir_;
    ServiceEndpoint endpoint_;
    std::unique_ptr<VaultServer> server_;
    std::thread thread_;
    // What run() returned: the start lock, still held, when the service ended for idleness.
    sock::UniqueFd heldLock_;
    std::atomic<bool> ownIdentity_{true};
    std::atomic<CodeVerdict> callerVerdict_{CodeVerdict::valid};
    std::atomic<pid_t> checkedPid_{0};
    // How many of the next caller checks drag on until their budget is spent.
    std::atomic<int> slowChecks_{0};
    std::atomic<bool> runEnded_{false};
    // Not atomic, so it has to be set before the server starts.
    std::chrono::milliseconds handlerDelay_{0};
    std::string checkedIdentifier_;
    std::mutex lock_;
    // Filled by the server's handler under lock_, as is handled_.
    std::map<std::string, std::string> items_;
    int handled_ = 0;
};

TEST_F(VaultTransport, CarriesReadsAndWritesAndTheirStatuses) {
    startServer();
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once: one zero byte, five letters and 0xff make 7. A value must survive the trip as plain
    // bytes.
    std::string secret("\0token\xff", 7);
    auto written = call(writeOf("provider.hue", secret));
    ASSERT_TRUE(written.reply) << written.failure.domain << "/" << written.failure.code;
    EXPECT_EQ(written.reply->status, 0);
    EXPECT_EQ(checkedPid_.load(), ::getpid()) << "the caller checked is the process that connected";
    EXPECT_EQ(checkedIdentifier_, "net.orvello.test");

    auto read = call(readOf("provider.hue"));
    ASSERT_TRUE(read.reply);
    EXPECT_EQ(read.reply->status, 0);
    EXPECT_EQ(read.reply->value, secret);

    // After the removal the same account reads as missing, so the removal really reached the
    // store.
    EXPECT_EQ(call(writeOf("provider.hue", std::nullopt)).reply->status, 0);
    auto missing = call(readOf("provider.hue"));
    EXPECT_EQ(missing.reply->status, -25300);
    EXPECT_FALSE(missing.reply->value);
    EXPECT_EQ(call(writeOf("refused", std::string("x"))).reply->status, -50);
}

TEST_F(VaultTransport, TheServiceAnswersWhatItsStoreDecides) {
    // Kept by the test as well, so that the calls which reached it can be examined at the end.
    auto keychain = std::make_shared<brindle::keychain::MemoryKeychain>();
    VaultStorage storage(keychain);
    startServer({}, VaultServer::answeringFrom(storage));
    const std::string isolated = "isolated.0123456789abcdef.selftest.persist";
    struct Case {
        const char* what;
        wire::Request request;
        std::int32_t status;
    };
    // The order matters: the first two cases need the item to be missing, and the last one stores
    // the value that is read back after the loop.
    const std::vector<Case> cases = {
        {"removing a missing item", writeOf(isolated, std::nullopt), 0},
        {"reading a missing item", readOf(isolated), -25300},
        {"an account outside the allow-list", readOf("other-app"), -50},
        {"writing outside the allow-list", writeOf("selftest.persist", std::string("x")), -50},
        {"the largest value", writeOf(isolated, std::string(wire::kMaxValueBytes, 'v')), 0},
    };
    for (const auto& c : cases) {
        auto result = call(c.request);
        ASSERT_TRUE(result.reply) << c.what;
        EXPECT_EQ(result.reply->status, c.status) << c.what;
    }
    auto read = call(readOf(isolated));
    EXPECT_EQ(read.reply->value, std::string(wire::kMaxValueBytes, 'v'));
    // The refused accounts must not appear among the recorded calls, which shows that they were
    // turned away before the keychain was asked.
    for (const auto& made : keychain->calls()) {
        EXPECT_NE(made.item.account, "other-app") << "a refused account costs no keychain call";
        EXPECT_NE(made.item.account, "selftest.persist");
    }
}

TEST_F(VaultTransport, ConcurrentCallersEachGetTheirOwnAnswer) {
    startServer();
    std::vector<std::thread> callers;
    std::atomic<int> right{0};
    // Each caller has its own account, length and letter, so a mixed-up answer would show: caller
    // 3 writes 103 times the letter d.
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([this, i, &right] {
            auto account = "account." + std::to_string(i);
            auto value = std::string(100 + i, static_cast<char>('a' + i));
            // Leaving early keeps the count below 8, which fails the test after all threads have
            // been joined.
            if (call(writeOf(account, value)).reply->status != 0) return;
            auto read = call(readOf(account));
            if (read.reply && read.reply->value == value) ++right;
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(right.load(), 8);
}

TEST_F(VaultTransport, CallersThePolicyRejectsGetNothingAndAreLogged) {
    startServer();
    for (auto verdict : {CodeVerdict::unsigned_, CodeVerdict::otherIdentifier, CodeVerdict::badSignature}) {
        // Changed while the server runs; the next caller is judged by the new verdict.
        callerVerdict_ = verdict;
        ::testing::internal::CaptureStderr();
        auto result = call(writeOf("provider.hue", std::string("secret")));
        auto log = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(result.reply);
        EXPECT_STREQ(result.failure.domain, "transport");
        EXPECT_THAT(log, HasSubstr("Orvello secure service rejected a caller that is not Orvello (pid " +
                                   std::to_string(::getpid()) + ": " + describe(verdict) + ")."));
        // The refused value must not end up in the log either.
        EXPECT_THAT(log, Not(HasSubstr("secret")));
    }
    EXPECT_EQ(handled(), 0);
}

TEST_F(VaultTransport, AServiceWithoutItsOwnIdentityRefusesEveryCaller) {
    startServer();
    ownIdentity_ = false;
    // Asks twice, since the identity is looked up again for later callers and the first refusal
    // must not let a second one through.
    for (int i = 0; i < 2; ++i) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(call(readOf("provider.hue")).reply);
        EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                    HasSubstr("Orvello secure service could not establish its signing identity."));
    }
    EXPECT_EQ(handled(), 0);
    EXPECT_EQ(checkedPid_.load(), 0) << "no caller is examined without a requirement";
}

// Each case sends its own bytes on a fresh connection that has passed the identity check, and
// expects both a close and the matching log line. The server stays the same throughout, so one bad
// connection must not harm the next.
TEST_F(VaultTransport, OversizeMalformedAndStaleMessagesAreDroppedAndTheServiceGoesOn) {
    VaultServer::Options options;
    // Short, because the two cases that never finish their request have to wait it out.
    options.requestTimeout = 300ms;
    startServer(options);
    struct Case {
        const char* what;
        // Receives the nonce of the current connection, so a case can send a valid request with a
        // single thing wrong.
        std::function<std::string(const std::string& nonce)> bytes;
        const char* logged;
    };
    auto request = [](const std::string& nonce) {
        return *wire::encodeRequest(wire::Request{wire::Operation::read, nonce, "provider.hue", false, {}});
    };
    // The first two send just the four length bytes, so the refusal rests on the announced length:
    // ff ff ff f0 is 4,294,967,280. The trailing x is counted in its frame's length, so that frame
    // is complete and the payload is one byte too long. The zeroed nonce has the right size and
    // decodes, but isn't this connection's. Half a frame is the length and 5 bytes of payload.
    const std::vector<Case> cases = {
        {"length near 4 GiB", [](const std::string&) { return std::string("\xff\xff\xff\xf0", 4); },
         "(oversize message)"},
        {"one byte over the limit",
         [](const std::string&) { return frame(std::string(wire::kMaxMessageBytes + 1, 'x')).substr(0, 4); },
         "(oversize message)"},
        {"garbage", [](const std::string&) { return frame("not a vault request"); }, "(malformed message)"},
        {"trailing bytes", [&](const std::string& nonce) { return frame(request(nonce) + "x"); },
         "(malformed message)"},
        {"another connection's nonce",
         [&](const std::string& nonce) { return frame(request(std::string(nonce.size(), '\0'))); }, "(stale request)"},
        {"half a frame", [&](const std::string& nonce) { return frame(request(nonce)).substr(0, 9); }, "(timed out)"},
        {"nothing at all", [](const std::string&) { return std::string(); }, "(timed out)"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        auto [fd, nonce] = helloConnection();
        auto bytes = c.bytes(nonce);
        if (!bytes.empty()) sendRaw(fd.get(), bytes);
        EXPECT_TRUE(closedByPeer(fd.get())) << c.what;
        // Read after the close has been seen, so the service has to log before it closes the
        // connection.
        EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                    HasSubstr(std::string("Orvello secure service dropped a connection ") + c.logged))
            << c.what;
    }
    EXPECT_EQ(handled(), 0);
    // The service is still there and answers properly.
    auto read = call(readOf("provider.hue"));
    ASSERT_TRUE(read.reply);
    EXPECT_EQ(read.reply->status, -25300);
}

TEST_F(VaultTransport, ARequestWrittenByAnotherProcessIsRefused) {
    startServer();
    auto [fd, nonce] = helloConnection();
    // Encoded before the fork with the right nonce. The request is valid in every way except for
    // who writes it, and the child has nothing left to do but send.
    auto bytes = frame(*wire::encodeRequest(wire::Request{wire::Operation::read, nonce, "provider.hue", false, {}}));
    ::testing::internal::CaptureStderr();
    // The connecting process was checked; a child sharing its socket is not.
    pid_t child = ::fork();
    // The server thread doesn't exist in the child, and locks it held stay locked there, so the
    // child makes nothing but direct system calls. _exit also keeps it from running the
    // destructors and the test framework's ending.
    if (child == 0) {
        ssize_t sent = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::_exit(sent == static_cast<ssize_t>(bytes.size()) ? 0 : 1);
    }
    int status = 0;
    // Waiting shows that the bytes were really sent; the close expected next is then the service's
    // answer to them.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(closedByPeer(fd.get()));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("request written by another process"));
    EXPECT_EQ(handled(), 0);
}

TEST_F(VaultTransport, DescriptorsSlippedIntoARequestAreRefusedAndClosed) {
    startServer();
    auto [fd, nonce] = helloConnection();
    auto bytes = frame(*wire::encodeRequest(wire::Request{wire::Operation::read, nonce, "provider.hue", false, {}}));
    // Any open descriptor will do; a duplicate can be given away without touching standard input.
    int passed = ::dup(0);
    iovec piece{bytes.data(), bytes.size()};
    // The buffer has to be aligned for the header that is written into it. CMSG_SPACE includes the
    // padding after the data, while CMSG_LEN further down leaves it out, as the header field
    // requires.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &passed, sizeof(int));
    ::testing::internal::CaptureStderr();
    // The kernel takes its own reference to the descriptor while sending, so the local one can be
    // closed right afterwards. The request in the message is valid, which leaves the descriptor as
    // the reason for the refusal.
    ASSERT_GT(::sendmsg(fd.get(), &message, MSG_NOSIGNAL), 0);
    ::close(passed);
    EXPECT_TRUE(closedByPeer(fd.get()));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("(unexpected control data)"));
    EXPECT_EQ(handled(), 0);
}

TEST_F(VaultTransport, TheClientSendsNothingToAServiceThatFailsItsCheck) {
    startServer();
    auto result = call(writeOf("provider.hue", std::string("secret")), {}, CodeVerdict::otherIdentifier);
    EXPECT_FALSE(result.reply);
    EXPECT_STREQ(result.failure.domain, "identity");
    EXPECT_EQ(result.failure.code, static_cast<long>(CodeVerdict::otherIdentifier));
    // Stopped before counting, so that a request still on its way can't arrive after the count was
    // read.
    stopServer();
    EXPECT_EQ(handled(), 0);
}

TEST_F(VaultTransport, TheClientWaitsABoundedTimeForAServiceThatDoesNotAnswer) {
    // Something listens but never accepts: the connection is queued, and no
    // hello ever comes.
    auto listener = sock::listenAt(endpoint_.socket);
    ASSERT_TRUE(listener);
    ClientOptions options;
    // The one limit that applies here: the kernel completes the connection to a listening socket
    // by itself, so connecting succeeds and the wait is for the hello.
    options.helloTimeout = 300ms;
    auto started = std::chrono::steady_clock::now();
    auto result = call(readOf("provider.hue"), options);
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(result.reply);
    EXPECT_STREQ(result.failure.domain, "transport");
    EXPECT_EQ(result.failure.code, static_cast<long>(sock::IoStatus::timeout));
    // The lower bound shows that the client really waited; the upper one is generous, so that a
    // slow machine doesn't fail the test.
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 5s);
}

TEST_F(VaultTransport, TheClientRefusesAHelloFromAnotherProcess) {
    // However the client pins the listening process: by the kernel's record,
    // or (as before Linux 6.5) by a pidfd opened by pid.
    for (auto pinning : {sock::PeerPidfd::kernelRecord, sock::PeerPidfd::openedByPid}) {
        auto listener = sock::listenAt(endpoint_.socket);
        ASSERT_TRUE(listener);
        // Plays the service with plain sockets, because a real VaultServer would write its hello
        // itself.
        std::thread fake([&] {
            // Limits the wait to a minute, so the thread can be joined even if the client never
            // connects.
            pollfd entry{listener.get(), POLLIN, 0};
            ::poll(&entry, 1, 60'000);
            auto connection = sock::acceptFrom(listener.get());
            if (!connection) return;
            // A correct hello of the right nonce size, so the client has nothing to object to but
            // the process that wrote it.
            auto hello = frame(wire::encodeHello(wire::Hello{std::string(wire::kNonceBytes, 'n')}));
            // Written by a child that shares the listening process's socket.
            pid_t child = ::fork();
            // The child has its own pid while using the same socket, so the client sees a listener
            // and a writer that differ.
            if (child == 0) {
                ssize_t sent = ::send(connection.get(), hello.data(), hello.size(), MSG_NOSIGNAL);
                ::_exit(sent > 0 ? 0 : 1);
            }
            ::waitpid(child, nullptr, 0);
            // Keeps the connection open until the client has decided; closing it earlier could
            // look like a transport failure instead.
            char byte;
            ::recv(connection.get(), &byte, 1, 0);  // until the client closes
        });
        ClientOptions options;
        options.peerPidfd = pinning;
        auto result = call(writeOf("provider.hue", std::string("secret")), options);
        fake.join();
        EXPECT_FALSE(result.reply);
        EXPECT_STREQ(result.failure.domain, "protocol");
        // The next round listens at the same path, so the old socket file has to go first.
        listener.reset();
        std::filesystem::remove(endpoint_.socket);
    }
}

TEST_F(VaultTransport, AnIdleServiceEndsHoldingTheStartLockAndRemovesItsSocket) {
    VaultServer::Options options;
    options.idleExit = 200ms;
    startServer(options);
    ASSERT_TRUE(call(readOf("provider.hue")).reply);
    // Nobody calls stop: the join returns because the service ended by itself after 200ms without
    // callers.
    thread_.join();
    server_.reset();
    EXPECT_FALSE(std::filesystem::exists(endpoint_.socket));
    ASSERT_TRUE(heldLock_);
    // A flock belongs to the open file, not to the process, so this second opening conflicts with
    // the server's lock as another process's would.
    sock::UniqueFd other(openLockFile(endpoint_.startLock));
    // Even a shared lock is refused, which means that the service holds its own exclusively.
    EXPECT_NE(::flock(other.get(), LOCK_SH | LOCK_NB), 0) << "clients wait until the service is gone";
    // Closing the descriptor releases the lock, and the same attempt then succeeds.
    heldLock_.reset();
    EXPECT_EQ(::flock(other.get(), LOCK_SH | LOCK_NB), 0);
}

TEST_F(VaultTransport, AServiceStaysWhileAClientIsConnecting) {
    sock::UniqueFd client(openLockFile(endpoint_.startLock));
    // Taken before the server starts, as a client does while it is connecting. The service can't
    // get the exclusive lock it needs to end.
    ASSERT_EQ(::flock(client.get(), LOCK_SH), 0);
    VaultServer::Options options;
    options.idleExit = 100ms;
    startServer(options);
    // Four times the idle limit, so without the client's lock the service would be gone by now.
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(std::filesystem::exists(endpoint_.socket)) << "the service waits for the connecting client";
    ASSERT_EQ(::flock(client.get(), LOCK_UN), 0);
    thread_.join();
    server_.reset();
    EXPECT_FALSE(std::filesystem::exists(endpoint_.socket));
}

// With 2 connections at a time and 20ms for each answer, 24 callers need at least 240ms, so most
// of them have to wait in the queue. None may be turned away for that.
TEST_F(VaultTransport, ABurstOfCallersBeyondTheConnectionLimitIsQueuedAndEveryoneAnswered) {
    VaultServer::Options options;
    options.maxConnections = 2;
    handlerDelay_ = 20ms;
    startServer(options);
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    // The reasons are collected under a lock and printed with the count, since the number alone
    // wouldn't explain a failure.
    std::mutex failuresLock;
    std::vector<std::string> failures;
    for (int i = 0; i < 24; ++i) {
        callers.emplace_back([&, i] {
            auto account = "account." + std::to_string(i);
            auto result = call(writeOf(account, std::string("v")));
            if (result.reply && result.reply->status == 0) {
                ++answered;
            } else {
                std::lock_guard guard(failuresLock);
                failures.push_back(std::string(result.failure.domain) + "/" + std::to_string(result.failure.code));
            }
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(answered.load(), 24) << ::testing::PrintToString(failures);
}

TEST_F(VaultTransport, SilentCallersHoldingEverySlotDoNotKeepOthersOut) {
    VaultServer::Options options;
    options.maxConnections = 2;
    options.requestTimeout = 120s;  // the silent ones would hold their slots for minutes
    options.evictAfter = 100ms;
    startServer(options);
    std::vector<sock::UniqueFd> silent;
    // Six connections for two slots: two would fill the service and the others wait ahead of the
    // real caller. They are kept in the vector because dropping one would close it and free its
    // slot.
    for (int i = 0; i < 6; ++i) {
        int error = 0;
        // Succeeds before the service accepts, since the kernel queues connections to a listening
        // socket.
        silent.push_back(sock::connectTo(endpoint_.socket, 2s, &error));
        ASSERT_TRUE(silent.back()) << error;
    }
    ::testing::internal::CaptureStderr();
    // This caller gets its turn when silent ones are dropped after 100ms each, long before their
    // request timeout of two minutes.
    auto result = call(readOf("provider.hue"));
    auto log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.reply) << result.failure.domain << "/" << result.failure.code;
    EXPECT_EQ(result.reply->status, -25300);
    EXPECT_THAT(log, HasSubstr("Orvello secure service dropped a connection (service busy)."));
}

TEST_F(VaultTransport, CallersWhoseIdentityCheckDragsOnDoNotKeepOthersOut) {
    VaultServer::Options options;
    options.maxConnections = 2;
    options.requestTimeout = 120s;
    options.evictAfter = 100ms;
    startServer(options);
    // One for each of the connections below, which come first and so use up the slow checks; the
    // real caller is then checked at once.
    slowChecks_ = 4;
    std::vector<sock::UniqueFd> slow;
    for (int i = 0; i < 4; ++i) {
        int error = 0;
        slow.push_back(sock::connectTo(endpoint_.socket, 2s, &error));
        ASSERT_TRUE(slow.back()) << error;
    }
    // An answer needs the dragging checks to be cut short: they run until their budget is spent,
    // and nothing else in this test ends them early.
    auto result = call(writeOf("provider.hue", std::string("v")));
    ASSERT_TRUE(result.reply) << result.failure.domain << "/" << result.failure.code;
    EXPECT_EQ(result.reply->status, 0);
    // The slow callers never sent a request, so the one handled is the real one.
    EXPECT_EQ(handled(), 1);
}

TEST_F(VaultTransport, AServiceWhoseSocketWasRemovedEnds) {
    startServer();  // never ends for idleness
    ASSERT_TRUE(call(readOf("provider.hue")).reply);
    // Removes just the name. The listening socket itself stays open, so the service has to notice
    // that clients can no longer find it.
    ASSERT_EQ(::unlink(endpoint_.socket.c_str()), 0);
    // A limit for the failing case; normally the loop ends as soon as run() has returned.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!runEnded_ && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(runEnded_) << "the service still runs without its socket";
}

TEST_F(VaultTransport, NothingListeningAndNothingToStartFailsAtOnce) {
    auto started = std::chrono::steady_clock::now();
    // No server was started, and the installation's folder was never created, so there is neither
    // a socket to connect to nor a service program to start. The client has to report that without
    // using up its timeouts.
    auto result = call(readOf("provider.hue"));
    EXPECT_FALSE(result.reply);
    EXPECT_STREQ(result.failure.domain, "connect");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
