/*
 * Gives the sync tests both ends of a conversation they can inspect. frame() builds
 * length-prefixed bytes for RawPeer::write, and framesIn() takes the peer's received bytes apart
 * again, while a ChannelLog attached to the channel under test records what it reports. The peer's
 * coroutine, its write chain and its accessors share one reference-counted State, which moves from
 * connected to ready or failed, and from ready to ended. Nothing progresses unless the test runs
 * the io_context.
 */
#pragma once
// Helpers of the sync tests: a log of one channel's callbacks, and a raw TLS
// peer on 127.0.0.1 speaking the sync parameters that writes whatever bytes a
// test gives it and keeps every byte it reads.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/executor.h"
#include "core/sync/sync_transport.h"
#include "tests/support/test_support.h"

namespace synctest {

using brindle::Json;
using tcp = boost::asio::ip::tcp;
namespace asio = boost::asio;

// Makes a repeatable 32-byte key whose first byte is the seed, so different seeds give different
// keys. The cast wraps modulo 256: with seed 200, byte 18 is 254 and byte 19 is 257 - 256 = 1.
inline std::vector<std::uint8_t> keyOf(std::uint8_t seed) {
    std::vector<std::uint8_t> key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + 3 * i);
    return key;
}

// A frame as the wire carries it.
inline std::string frame(const std::string& body, std::optional<std::uint32_t> announced = std::nullopt) {
    // A test can announce a length that does not match the body: "ab" announced as 5 gives the
    // bytes 0, 0, 0, 5, "a", "b". The prefix is big-endian.
    std::uint32_t length = announced.value_or(static_cast<std::uint32_t>(body.size()));
    std::string out{static_cast<char>(length >> 24), static_cast<char>(length >> 16 & 0xFF),
                    static_cast<char>(length >> 8 & 0xFF), static_cast<char>(length & 0xFF)};
    return out + body;
}

// The frames in a byte string, bodies parsed (bodies that are not JSON give
// a null value).
inline std::vector<Json> framesIn(const std::string& bytes) {
    std::vector<Json> out;
    std::size_t at = 0;
    while (at + 4 <= bytes.size()) {
        // Each byte goes through unsigned char first; a signed char of 0x80 or more would
        // otherwise spread its sign over the upper bits of the length.
        std::uint32_t length = std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24 |
                               std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16 |
                               std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8 |
                               std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
        // An incomplete last frame is left out. With 10 bytes, a first frame of length 2 uses 6; a
        // second announcing 3 would need 6 + 4 + 3 = 13, so one frame is returned.
        if (at + 4 + length > bytes.size()) break;
        out.push_back(brindle::json::parse(bytes.substr(at + 4, length)).value_or(Json()));
        at += 4 + length;
    }
    return out;
}

// What one channel reported, in order.
struct ChannelLog {
    int ready = 0;
    std::vector<Json> messages;
    std::vector<std::optional<brindle::SyncChannelError>> closes;
    bool messageBeforeReady = false;

    // The callbacks hold this log by address, so it must stay in place for as long as the channel
    // can call them.
    void attach(brindle::SyncChannel& channel) {
        channel.onReady = [this] { ++ready; };
        channel.onMessage = [this](Json message) {
            if (ready == 0) messageBeforeReady = true;
            messages.push_back(std::move(message));
        };
        channel.onClose = [this](std::optional<brindle::SyncChannelError> error) { closes.push_back(error); };
    }
    // Requires exactly one close, so a channel that reports its end twice fails this as well as
    // closedBy().
    bool closedCleanly() const { return closes.size() == 1 && !closes[0]; }
    bool closedBy(brindle::SyncChannelError::Kind kind) const {
        return closes.size() == 1 && closes[0] && closes[0]->kind == kind;
    }
};

// Accepts one TCP connection on 127.0.0.1 and, unless told to stay silent,
// runs the TLS server handshake with the given parameters; then keeps
// reading.
class RawPeer {
public:
    // Binding and listening happen here, and port 0 lets the system choose a free port, so
    // endpoint() can be used as soon as the constructor returns. The accept itself waits in
    // serve().
    RawPeer(asio::io_context& io, std::shared_ptr<const brindle::SyncParameters> parameters, bool tls = true)
        : state_(std::make_shared<State>(io, std::move(parameters))) {
        state_->acceptor.open(tcp::v4());
        state_->acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
        state_->acceptor.listen();
        brindle::spawn(io.get_executor(), serve(state_, tls));
    }
    ~RawPeer() { close(); }

    std::uint16_t port() const { return state_->acceptor.local_endpoint().port(); }
    brindle::SyncEndpoint endpoint() const { return {"127.0.0.1", port()}; }
    bool connected() const { return state_->connected; }
    bool ready() const { return state_->ready; }
    bool failed() const { return state_->failed; }
    bool ended() const { return state_->ended; }
    const std::string& received() const { return state_->received; }

    // Writes the bytes in one write once the handshake is done.
    void write(std::string bytes) {
        // Bytes given before the handshake is done wait in the queue, and serve() starts sending
        // them once it sets ready.
        state_->pending.push_back(std::move(bytes));
        if (state_->ready) pump(state_);
    }
    void close() {
        boost::system::error_code ignored;
        state_->acceptor.close(ignored);
        // Closes the TCP socket without a TLS shutdown, so the other side sees the stream cut off.
        // Pending operations then finish with an error, and they hold their own reference to the
        // State.
        if (state_->stream) state_->stream->lowest_layer().close(ignored);
    }

private:
    // The flags and queues have no lock, so the test must use the peer on the thread that runs the
    // io_context.
    struct State {
        State(asio::io_context& io, std::shared_ptr<const brindle::SyncParameters> parameters)
            : acceptor(io), parameters(std::move(parameters)) {}
        tcp::acceptor acceptor;
        std::shared_ptr<const brindle::SyncParameters> parameters;
        std::unique_ptr<asio::ssl::stream<tcp::socket>> stream;
        bool connected = false, ready = false, failed = false, ended = false, writing = false;
        std::vector<std::string> pending;
        std::string received;
    };

    static brindle::Task<void> serve(std::shared_ptr<State> state, bool tls) {
        constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);
        auto [acceptError, socket] = co_await state->acceptor.async_accept(noThrow);
        if (acceptError) co_return;
        state->connected = true;
        state->stream = std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(socket), state->parameters->tls());
        // The silent peer leaves here with the socket still open in the State, so the other side's
        // handshake gets no answer.
        if (!tls) co_return;
        auto [handshakeError] = co_await state->stream->async_handshake(asio::ssl::stream_base::server, noThrow);
        if (handshakeError) {
            state->failed = true;
            co_return;
        }
        state->ready = true;
        pump(state);
        char buffer[65536];
        for (;;) {
            auto [error, n] = co_await state->stream->async_read_some(asio::buffer(buffer), noThrow);
            // The append comes before the error check so that bytes delivered together with an
            // error are kept.
            state->received.append(buffer, n);
            if (error) break;
        }
        state->ended = true;
    }

    static void pump(std::shared_ptr<State> state) {
        // A TLS stream allows one composed write at a time, so the flag makes writes follow one
        // another in queue order.
        if (state->writing || state->pending.empty()) return;
        state->writing = true;
        // The completion handler shares ownership of this string because async_write does not copy
        // the buffer it sends from.
        auto bytes = std::make_shared<std::string>(std::move(state->pending.front()));
        state->pending.erase(state->pending.begin());
        asio::async_write(*state->stream, asio::buffer(*bytes), [state, bytes](boost::system::error_code, std::size_t) {
            state->writing = false;
            pump(state);
        });
    }

    std::shared_ptr<State> state_;
};

}  // namespace synctest
