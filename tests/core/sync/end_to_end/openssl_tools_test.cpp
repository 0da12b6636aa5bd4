// The sync channel against OpenSSL's own TLS-PSK tools: s_client against the
// server end (through sync-test-host) and s_server against the client end.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <sstream>

#include "core/runtime/crypto.h"
#include "core/sync/sync_state.h"
#include "core/sync/sync_transport.h"
#include "tests/core/sync/end_to_end/spawned.h"
#include "tests/core/sync/sync_test_peers.h"

namespace {

using namespace synctest;
using brindle::SyncTransport;
namespace crypto = brindle::crypto;

// The tools are given the pre-shared key derived from the pairing key, never the pairing key
// itself, and in hexadecimal, as OpenSSL's -psk option expects.
std::string pskHex(std::uint8_t seed) { return crypto::hex(SyncTransport::preSharedKey(keyOf(seed))); }

// Runs the server end in a process of its own with key 5. It prints its port on one line and its
// pre-shared key on the next; if either fails to come, `port` stays empty, which the tests check
// before they connect.
struct Host {
    Host() : process({ORVELLO_SYNC_TEST_HOST, "--key", crypto::hex(keyOf(5))}) {
        if (!process.waitFor("\n") || !process.waitFor("\n", std::chrono::seconds(60))) return;
        std::istringstream lines(process.output());
        std::getline(lines, port);
        std::getline(lines, psk);
    }
    Spawned process;
    std::string port, psk;
};

TEST(SyncWithOpenSslTools, TheServerAnswersSClientWithTheSuiteAndVersionItRequires) {
    Host host;
    ASSERT_FALSE(host.port.empty()) << host.process.output();
    // Both sides must derive the same pre-shared key from key 5, or the handshake below couldn't
    // succeed.
    EXPECT_EQ(host.psk, pskHex(5));

    // Offers exactly one suite and one version, so a connection proves the server takes them.
    // Without -nocommands, s_client would read some input lines, such as one starting with Q, as
    // commands of its own.
    Spawned client({"openssl", "s_client", "-connect", "127.0.0.1:" + host.port, "-psk", host.psk, "-psk_identity",
                    "quarrow", "-cipher", "PSK-AES128-GCM-SHA256", "-tls1_2", "-nocommands"});
    // s_client only carries bytes, so the test has to frame the message itself.
    client.write(frame(R"({"type":"hello","device":"s_client"})"));
    ASSERT_TRUE(client.waitFor(R"("type":"state")")) << client.output();
    // The plan travels as a text that holds JSON, which is why its inner quotes appear escaped.
    ASSERT_TRUE(client.waitFor(R"("plan":"{\"rooms\":[]}")")) << client.output();
    EXPECT_NE(client.output().find("Cipher is PSK-AES128-GCM-SHA256"), std::string::npos) << client.output();
    EXPECT_NE(client.output().find("Protocol  : TLSv1.2"), std::string::npos) << client.output();
}

TEST(SyncWithOpenSslTools, TheServerRefusesAnotherKeyIdentitySuiteOrVersion) {
    Host host;
    ASSERT_FALSE(host.port.empty()) << host.process.output();
    struct Case {
        const char* what;
        std::vector<std::string> options;
    };
    // Each row departs from the accepted options in one respect, such as seed 6 in place of 5. The
    // version row names no suite because -cipher governs only TLS 1.2 and below.
    const std::vector<Case> cases = {
        {"another key", {"-psk", pskHex(6), "-psk_identity", "quarrow", "-cipher", "PSK-AES128-GCM-SHA256", "-tls1_2"}},
        {"another identity",
         {"-psk", pskHex(5), "-psk_identity", "orvello", "-cipher", "PSK-AES128-GCM-SHA256", "-tls1_2"}},
        {"another suite",
         {"-psk", pskHex(5), "-psk_identity", "quarrow", "-cipher", "PSK-AES256-GCM-SHA384", "-tls1_2"}},
        {"another version", {"-psk", pskHex(5), "-psk_identity", "quarrow", "-tls1_3"}},
    };
    for (auto& c : cases) {
        std::vector<std::string> argv{"openssl", "s_client", "-connect", "127.0.0.1:" + host.port, "-nocommands"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        Spawned client(argv);
        client.write(frame(R"({"type":"hello","device":"s_client"})"));
        client.waitForEnd();
        EXPECT_EQ(client.output().find(R"("type":"state")"), std::string::npos) << c.what << client.output();
        // A missing state alone could also mean that s_client never got going, so its output must
        // show an OpenSSL error as well.
        EXPECT_NE(client.output().find(":error:"), std::string::npos) << c.what << client.output();
    }
}

// Listening on port 0 lets the system pick a free port, which is then read from the ACCEPT line.
// `port` stays 0 if that line never comes.
struct SServer {
    explicit SServer(std::uint8_t seed)
        : process({"openssl", "s_server", "-accept", "127.0.0.1:0", "-psk", pskHex(seed), "-psk_identity", "quarrow",
                   "-cipher", "PSK-AES128-GCM-SHA256", "-tls1_2", "-nocert"}) {
        // Waiting for the line's end as well makes sure that all digits of the port have arrived.
        if (!process.waitFor("ACCEPT 127.0.0.1:") || !process.waitFor("\n")) return;
        auto at = process.output().find("ACCEPT 127.0.0.1:") + 17;
        port = static_cast<std::uint16_t>(std::stoi(process.output().substr(at)));
    }
    Spawned process;
    std::uint16_t port = 0;
};

// A sync channel, holding key 5, connecting to s_server holding `seed`.
struct ChannelToSServer {
    explicit ChannelToSServer(std::uint8_t seed)
        : server(seed), channel(io.get_executor(), {"127.0.0.1", server.port}, SyncTransport::parameters(keyOf(5))) {
        log.attach(channel);
    }
    // The order of these members matters: the channel is built from the server's port and the io
    // context, so both must come before it. Destruction runs in reverse, so the channel goes while
    // its io context still exists.
    SServer server;
    boost::asio::io_context io;
    brindle::SyncChannel channel;
    ChannelLog log;
};

TEST(SyncWithOpenSslTools, TheClientEndTalksToSServer) {
    ChannelToSServer test(5);
    ASSERT_NE(test.server.port, 0) << test.server.process.output();
    // Assigned after the log was attached, this handler is the one that runs, so it counts the
    // ready event itself before sending. It must be in place before the channel starts.
    test.channel.onReady = [&] {
        ++test.log.ready;
        test.channel.send(Json{{"type", "hello"}, {"device", "channel"}});
    };
    test.channel.start();
    auto& output = test.server.process;
    // The channel makes progress only while its io context runs, so the wait has to drive that
    // context and look at the tool's output in between.
    ASSERT_TRUE(testsupport::runUntil(test.io, [&] { return output.shows(R"("device":"channel")"); }))
        << output.output();
    EXPECT_TRUE(output.shows("CIPHER is PSK-AES128-GCM-SHA256")) << output.output();
    brindle::SyncState state{"s_server", "9", std::nullopt, "", true, std::nullopt};
    // s_server passes its standard input on to the connected client, so the frame written here
    // reaches the channel as a message from its peer.
    output.write(frame(state.message(false).dump()));
    ASSERT_TRUE(testsupport::runUntil(test.io, [&] { return !test.log.messages.empty(); }));
    EXPECT_EQ(brindle::SyncState::fromMessage(test.log.messages[0]), state);
    EXPECT_TRUE(test.log.closes.empty());
}

TEST(SyncWithOpenSslTools, TheClientEndFailsAsTlsAgainstSServerWithAnotherKey) {
    // s_server holds key 6 and the channel key 5, so the handshake can't complete: the channel
    // must close with a TLS error and never report that it is ready.
    ChannelToSServer test(6);
    ASSERT_NE(test.server.port, 0) << test.server.process.output();
    test.channel.start();
    ASSERT_TRUE(testsupport::runUntil(test.io, [&] { return !test.log.closes.empty(); }));
    EXPECT_TRUE(test.log.closedBy(brindle::SyncChannelError::Kind::tls));
    EXPECT_EQ(test.log.ready, 0);
}

}  // namespace
