/*
 * Plays a television that speaks the ADB protocol over TCP, well or badly as its behaviour asks.
 * The constructor binds the port and starts listen(), which runs one serveConnection() for each
 * host that connects. Connection::serve() reads packets in a loop, takes the host through the key
 * handshake and starts a separate shell() coroutine for each shell stream. Those coroutines answer
 * from one shared State, which holds the screen state, the foreground app, the accepted keys and
 * the event record. State has no lock, so the executor must not run its handlers in parallel.
 */
#include "tests/fakes/fake_fire_tv.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <fstream>
#include <optional>

#include "core/runtime/crypto.h"
#include "core/runtime/json.h"

namespace fakes {

namespace asio = boost::asio;
using asio::ip::tcp;
using brindle::Json;
using brindle::Task;

namespace {

// Each command is its four letters read as a little-endian number: 0x4e584e43 goes out as the
// bytes 43 4e 58 4e, "CNXN".
constexpr std::uint32_t kCnxn = 0x4e584e43, kAuth = 0x48545541, kOpen = 0x4e45504f, kOkay = 0x59414b4f,
                        kWrte = 0x45545257, kClse = 0x45534c43;
constexpr auto kTick = std::chrono::milliseconds(200);

// Lowest byte first, whatever the machine's own order: 4096 is written as 00 10 00 00.
void put(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
}
// The reverse of put(); the caller must have four bytes at this address. The top byte is cast
// before its shift so that a value from 0x80 up stays unsigned.
std::uint32_t word(const unsigned char* at) {
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Builds the 24-byte header of six words, then the payload. The fifth word is the plain sum of the
// payload bytes and the sixth the command with all bits flipped: for the payload "x" the length is
// 1 and the sum 120. The loop takes unsigned chars, as bytes above 127 would otherwise count as
// negative.
std::string packet(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1, const std::string& payload) {
    std::string out;
    std::uint32_t sum = 0;
    for (unsigned char c : payload) sum += c;
    put(out, command);
    put(out, arg0);
    put(out, arg1);
    put(out, static_cast<std::uint32_t>(payload.size()));
    put(out, sum);
    put(out, command ^ 0xffffffffu);
    return out + payload;
}

// Whether `signature` signs `token` under the Android RSA public key structure.
bool verifies(const std::string& keyBase64, const std::string& token, const std::string& signature) {
    auto structure = brindle::crypto::fromBase64(keyBase64);
    // The structure is two words (8 bytes), the modulus (256), a second 256-byte number and the
    // exponent (4), together 524. That puts the modulus at 8 and the exponent at 520, so the size
    // check must come before either is read.
    if (!structure || structure->size() != 524) return false;
    const unsigned char* raw = structure->data();
    // The modulus is stored lowest byte first, hence the little-endian reader.
    BIGNUM* n = BN_lebin2bn(raw + 8, 256, nullptr);
    BIGNUM* e = BN_new();
    BN_set_word(e, word(raw + 520));
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* make = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_fromdata_init(make);
    EVP_PKEY_fromdata(make, &pkey, EVP_PKEY_PUBLIC_KEY, params);
    bool ok = false;
    // If the numbers make no key, pkey is still null and the signature counts as not verified.
    if (pkey) {
        EVP_PKEY_CTX* check = EVP_PKEY_CTX_new(pkey, nullptr);
        // EVP_PKEY_verify takes a finished digest and does not hash. The 20-byte token has the
        // length of a SHA-1 digest and is passed as one, which is how ADB signs it.
        ok = EVP_PKEY_verify_init(check) > 0 && EVP_PKEY_CTX_set_rsa_padding(check, RSA_PKCS1_PADDING) > 0 &&
             EVP_PKEY_CTX_set_signature_md(check, EVP_sha1()) > 0 &&
             EVP_PKEY_verify(check, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(token.data()), token.size()) == 1;
        EVP_PKEY_CTX_free(check);
    }
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(make);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(n);
    BN_free(e);
    return ok;
}

Task<void> pause(brindle::Clock::duration delay) {
    if (delay > brindle::Clock::duration::zero()) co_await brindle::sleepFor(delay);
}

}  // namespace

// The accept loop, the connections and the shell streams all hold this through a shared_ptr, so it
// outlives the device object until the last of them has ended.
struct FakeFireTvDevice::State {
    explicit State(brindle::Executor executor) : acceptor(executor) {}

    tcp::acceptor acceptor;
    FireTvBehaviour behaviour;
    std::filesystem::path log;
    std::vector<Json> events;
    std::vector<std::string> acceptedKeys;  // Base64 of the public key structures
    // Weak, so that the list keeps no finished connection's socket alive; the destructor closes
    // those still in use.
    std::vector<std::weak_ptr<tcp::socket>> connections;
    bool awake = true;
    std::string app = "com.amazon.tv.launcher";

    void record(const Json& event) {
        events.push_back(event);
        // The file is opened and closed for each event, so a line can be read from outside as soon
        // as record() returns. With an empty path the events stay in memory.
        if (!log.empty()) std::ofstream(log, std::ios::app) << brindle::json::dump(event) << "\n";
    }

    std::string run(const std::string& command) {
        if (command.rfind("echo ", 0) == 0) return command.substr(5) + "\n";
        if (command.rfind("input keyevent ", 0) == 0) {
            // "input keyevent " is 15 characters, so the number starts there.
            int code = std::atoi(command.c_str() + 15);
            // Android's wake-up (224) and sleep (223) keys set the state, so repeating them
            // changes nothing, while the power key (26) flips it.
            if (code == 224) awake = true;
            if (code == 223) awake = false;
            if (code == 26) awake = !awake;
            return "";
        }
        if (command.rfind("monkey -p ", 0) == 0) {
            // The package name starts after the 10 characters of "monkey -p " and ends at the next
            // space, or at the end of the line. It then shows up in the mCurrentFocus answer
            // below.
            app = command.substr(10, command.find(' ', 10) - 10);
            return "  bash arg: -p\nEvents injected: 1\n";
        }
        if (command == "dumpsys power | grep mWakefulness=")
            return std::string("  mWakefulness=") + (awake ? "Awake" : "Asleep") + "\n";
        if (command == "dumpsys window | grep mCurrentFocus")
            return "  mCurrentFocus=Window{5c1f2a u0 " + app + "/" + app + ".MainActivity}\n";
        if (command == "pm list packages -3") return "package:com.netflix.ninja\npackage:com.amazon.firetv.youtube\n";
        // Anything else fails as in Android's shell, naming the first word: "foo bar" gives
        // "/system/bin/sh: foo: inaccessible or not found".
        return "/system/bin/sh: " + command.substr(0, command.find(' ')) + ": inaccessible or not found\n";
    }
};

namespace {

using State = FakeFireTvDevice::State;

struct Received {
    std::uint32_t command, arg0, arg1;
    std::string payload;
};

// serve() reads while several shell() coroutines write, all on this one object. It must be owned
// by a shared_ptr, since send() and serve() call shared_from_this().
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::shared_ptr<State> state, std::shared_ptr<tcp::socket> socket)
        : state_(std::move(state)), socket_(std::move(socket)) {}

    // Sends one packet after those queued before it, whole: the streams that
    // answer side by side never cut into each other's packets. False once
    // the connection has failed.
    Task<bool> send(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1, const std::string& payload) {
        outbox_.push_back(packet(command, arg0, arg1, payload));
        // The first caller becomes the writer and also sends what others queue meanwhile. A caller
        // that finds a writer at work returns at once, so true here means queued on a connection
        // that has not failed, not yet sent.
        if (writing_) co_return !broken_;
        writing_ = true;
        auto self = shared_from_this();
        while (!outbox_.empty() && !broken_) {
            // The bytes move into this coroutine's frame because async_write needs them in place
            // until it completes.
            std::string bytes = std::move(outbox_.front());
            outbox_.pop_front();
            auto [error, sent] =
                co_await asio::async_write(*socket_, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
            if (error) broken_ = true;
        }
        writing_ = false;
        co_return !broken_;
    }

    // Gives nothing for a closed connection, a bad header and an oversized payload alike; serve()
    // then ends the connection.
    Task<std::optional<Received>> next() {
        unsigned char head[24];
        auto [error, got] =
            co_await asio::async_read(*socket_, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
        if (error) co_return std::nullopt;
        Received packet{word(head), word(head + 4), word(head + 8), {}};
        std::uint32_t length = word(head + 12);
        // The last header word must be the command's complement. The length is checked before the
        // payload is allocated: exactly 1 MiB still passes, one byte more does not.
        if (word(head + 20) != (packet.command ^ 0xffffffffu) || length > (1u << 20)) co_return std::nullopt;
        packet.payload.assign(length, '\0');
        if (length) {
            auto [failed, read] =
                co_await asio::async_read(*socket_, asio::buffer(packet.payload), asio::as_tuple(asio::use_awaitable));
            if (failed) co_return std::nullopt;
        }
        co_return packet;
    }

    // Valid packets every 200 ms until the host hangs up.
    Task<void> keepTalking(std::uint32_t local, std::uint32_t remote) {
        for (;;) {
            co_await brindle::sleepFor(kTick);
            // Without a stream (remote 0) one OKAY goes out each tick. With one, a packet for a
            // stream the host did not open comes first, then one for its own: local 101 and remote
            // 1 give 1101 and 1001, then 101 and 1.
            if (remote == 0 && !co_await send(kOkay, 7, 0, "")) co_return;
            if (remote != 0 &&
                (!co_await send(kWrte, local + 1000, remote + 1000, "x") || !co_await send(kWrte, local, remote, "x")))
                co_return;
        }
    }

    // The bytes of a peer that speaks no ADB, then the connection held for a
    // while.
    Task<void> noAdb(const std::string& mode) {
        // Read as a header, these bytes give the command 0x5a5a5a5a and the same value where its
        // complement 0xa5a5a5a5 belongs, so a host can tell that this is not ADB.
        std::string bytes(64, '\x5a');
        if (mode == "oversized") {
            bytes.clear();
            // This header is well formed up to its complement, but announces a payload of 16 MiB
            // that does not follow.
            for (std::uint32_t value : {kCnxn, 0x01000001u, 4096u, 16u << 20, 0u, kCnxn ^ 0xffffffffu})
                put(bytes, value);
        }
        co_await asio::async_write(*socket_, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
        co_await brindle::sleepFor(std::chrono::seconds(2));
    }

    Task<void> serve() {
        // The mode is copied for the whole handshake, so a change through behaviour() reaches
        // later connections. The delays are read from the state each time and change at once.
        const std::string mode = state_->behaviour.mode;
        if (mode == "garbage" || mode == "oversized") co_return co_await noAdb(mode);
        // The closing zero byte is added as a counted string, since in a literal it would end the
        // text and be lost.
        const std::string banner = std::string("device::ro.product.name=mantis;ro.product.model=AFTMM;") +
                                   "ro.product.device=mantis;features=" + std::string(1, '\0');
        std::string token;
        std::uint32_t nextStream = 100;
        // Keeps the token it returns, because the host's next signature is checked against the
        // latest one sent.
        auto newToken = [&] {
            auto fresh = brindle::crypto::randomBytes(20);
            token.assign(fresh.begin(), fresh.end());
            return token;
        };
        for (;;) {
            auto received = co_await next();
            if (!received) break;
            const auto& behaviour = state_->behaviour;
            if (received->command == kCnxn && mode == "chatter") co_return co_await keepTalking(0, 0);
            if (received->command == kCnxn) {
                co_await pause(behaviour.handshakeDelay);
                // Mode "endless" connects without asking for a key; otherwise the host gets a
                // token to sign.
                bool sent = mode == "endless" ? co_await send(kCnxn, 0x01000001, 256 * 1024, banner)
                                              : co_await send(kAuth, 1, 0, newToken());
                if (!sent) break;
            } else if (received->command == kAuth && received->arg0 == 2) {
                bool known = false;
                for (const auto& key : state_->acceptedKeys)
                    if (verifies(key, token, received->payload)) known = true;
                state_->record({{"auth", known ? "signed" : "unknown-signature"}});
                co_await pause(behaviour.handshakeDelay);
                // An unknown signature is answered with a fresh token, so the host can try another
                // key or offer its public one.
                bool sent = known ? co_await send(kCnxn, 0x01000001, 256 * 1024, banner)
                                  : co_await send(kAuth, 1, 0, newToken());
                if (!sent) break;
            } else if (received->command == kAuth && received->arg0 == 3) {
                state_->record({{"auth", "key-offered"}});
                // In other modes the offer stays unanswered, like a prompt nobody confirms, and
                // the loop goes on reading.
                if (mode != "accept") continue;
                co_await pause(behaviour.approvalDelay);
                const std::string& offered = received->payload;
                // The key text ends at the first space or zero byte: "KEY user" is kept as "KEY".
                // The length 2 is needed for the zero byte to be among the separators. The key
                // lands in the shared state, so later connections can sign in with a signature
                // alone.
                state_->acceptedKeys.push_back(offered.substr(0, offered.find_first_of(std::string(" \0", 2))));
                state_->record({{"auth", "key-accepted"}});
                if (!co_await send(kCnxn, 0x01000001, 256 * 1024, banner)) break;
            } else if (received->command == kOpen) {
                std::string service = received->payload.substr(0, received->payload.find('\0'));
                // Both sides number their own streams: ours start at 101, and the host's number is
                // in arg0. Every answer carries ours first, then the host's.
                std::uint32_t local = ++nextStream, remote = received->arg0;
                if (service.rfind("shell:", 0) != 0) {
                    // A CLSE with 0 as our number is ADB's refusal of an OPEN.
                    if (!co_await send(kClse, 0, remote, "")) break;
                    continue;
                }
                std::string line = service.substr(6);
                state_->record({{"shell", line}});
                // Each stream runs on its own, as a device runs each shell
                // command in a process of its own.
                brindle::spawn(socket_->get_executor(), shell(shared_from_this(), line, local, remote));
            }
            // OKAY and CLSE of the host need no answer here.
        }
    }

private:
    // One shell stream: its command's answer after the device's delay.
    static Task<void> shell(std::shared_ptr<Connection> self, std::string line, std::uint32_t local,
                            std::uint32_t remote) {
        // The arguments are taken by value and self holds the connection, because this coroutine
        // runs on after serve() has moved to the next packet or ended.
        try {
            co_await pause(self->state_->behaviour.commandDelay);
            if (!co_await self->send(kOkay, local, remote, "")) co_return;
            if (self->state_->behaviour.mode == "endless") co_return co_await self->keepTalking(local, remote);
            // The command takes effect after the delay, so a state change shows up only then. One
            // without output, such as a key event, is answered with OKAY and CLSE alone.
            std::string output = self->state_->run(line);
            if (!output.empty() && !co_await self->send(kWrte, local, remote, output)) co_return;
            co_await self->send(kClse, local, remote, "");
        } catch (const std::exception&) {
            // The connection dropped while the command waited.
        }
    }

    std::shared_ptr<State> state_;
    std::shared_ptr<tcp::socket> socket_;
    std::deque<std::string> outbox_;
    bool writing_ = false, broken_ = false;
};

Task<void> serveConnection(std::shared_ptr<State> state, std::shared_ptr<tcp::socket> socket) {
    auto connection = std::make_shared<Connection>(state, socket);
    try {
        co_await connection->serve();
    } catch (const std::exception&) {
        // A connection dropped while the fake waited.
    }
    // Shell streams may still be waiting here; with the socket closed their next send fails and
    // they end.
    boost::system::error_code ignored;
    socket->close(ignored);
}

Task<void> listen(std::shared_ptr<State> state) {
    for (;;) {
        auto socket = std::make_shared<tcp::socket>(state->acceptor.get_executor());
        auto [error] = co_await state->acceptor.async_accept(*socket, asio::as_tuple(asio::use_awaitable));
        if (error) {
            // A closed acceptor means the device is gone and ends the loop; after any other error
            // it goes on accepting.
            if (!state->acceptor.is_open()) co_return;
            continue;
        }
        // One small packet a step: sent at once, as a device does.
        socket->set_option(tcp::no_delay(true), error);
        // Ended connections are dropped at each accept, which keeps the list from growing over a
        // long run.
        std::erase_if(state->connections, [](const auto& weak) { return weak.expired(); });
        state->connections.push_back(socket);
        brindle::spawn(state->acceptor.get_executor(), serveConnection(state, socket));
    }
}

}  // namespace

FakeFireTvDevice::FakeFireTvDevice(brindle::Executor executor, FireTvBehaviour behaviour, const std::string& address,
                                   std::uint16_t port, std::filesystem::path log)
    : state_(std::make_shared<State>(executor)) {
    // Behaviour and log are set before listen() is spawned, so the first connection already sees
    // them. Open, bind and listen throw on failure, for instance when the port is taken.
    state_->behaviour = std::move(behaviour);
    state_->log = std::move(log);
    tcp::endpoint endpoint(asio::ip::make_address(address), port);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.set_option(asio::socket_base::reuse_address(true));
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen(8);
    brindle::spawn(executor, listen(state_));
}

FakeFireTvDevice::~FakeFireTvDevice() {
    boost::system::error_code ignored;
    // Closing the acceptor ends listen(), and closing the sockets makes pending reads fail so that
    // serve() ends. Nothing is waited for: the coroutines finish later on the executor with their
    // own hold on the state.
    state_->acceptor.close(ignored);
    for (auto& weak : state_->connections)
        if (auto socket = weak.lock()) socket->close(ignored);
}

// Asks the socket, so it gives the real port even when the constructor was passed 0.
std::uint16_t FakeFireTvDevice::port() const { return state_->acceptor.local_endpoint().port(); }

FireTvBehaviour& FakeFireTvDevice::behaviour() { return state_->behaviour; }

// Picks the events that have this key, in the order they happened: "shell" gives the command
// lines, "auth" the handshake steps.
std::vector<std::string> FakeFireTvDevice::events(const std::string& key) const {
    std::vector<std::string> found;
    for (const Json& event : state_->events)
        if (auto value = brindle::json::text(event, key)) found.push_back(*value);
    return found;
}

}  // namespace fakes
