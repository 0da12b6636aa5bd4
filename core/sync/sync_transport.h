#pragma once
// The connection both sync ends speak: TCP carrying TLS 1.2 authenticated by
// a pre-shared key that both derive from their pairing key, and over it JSON
// objects in length-prefixed frames.
//
// Parameters (SyncTransport::parameters): the pre-shared key is HMAC-SHA256
// keyed with the 32-byte pairing key over a fixed 20-byte label; its identity
// is "quarrow"; the only suite is TLS_PSK_WITH_AES_128_GCM_SHA256 and TLS 1.2
// is both the lowest and the highest version, so an end holding another key,
// identity, suite or version fails the handshake. TCP: no-delay, keep-alive
// probes after 20 idle seconds (interval and count stay the system's). The
// server end refuses a client that names another identity.
//
// Frame, both directions: a 4-byte big-endian body length N, then N bytes of
// one JSON object in UTF-8 ("/" never escaped). A receiver accepts
// 1 <= N <= maxFrame; a length of 0 or above maxFrame, or a stream that ends,
// closes the channel without an error. A body that is not a JSON object (or
// nests deeper than the JSON reader allows) is skipped and the next frame is
// read.
//
// SyncChannel wraps one connection: one the server's listener accepted, or
// one it opens to a host and port. Its owner sets onReady, onMessage and
// onClose, then calls start(): the connection (client side) and the TLS
// handshake must complete within kHandshakeLimit (an accepted connection must
// also send its first byte within kFirstByteLimit), then onReady is called and
// frames are read one at a time; a body's buffer grows as its bytes arrive
// (never to the announced length ahead of them).
// onClose is called at most once, when the channel ends for any reason (after
// close() too, asynchronously), with the error that ended it or nothing for a
// clean end. send() writes one frame in one write, in order, and refuses a
// message that cannot be written as UTF-8 JSON or whose body passes maxFrame
// (false, nothing sent). Destroying a channel closes its connection quietly:
// no callback runs afterwards. Everything runs on the executor of the socket
// (the main thread); the callbacks may destroy the channel.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/clock.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace brindle {

// The TLS context and TCP options of one pairing key; shared by every
// connection of that key, and holding the derived key only in memory.
class SyncParameters {
public:
    explicit SyncParameters(const std::vector<std::uint8_t>& pairingKey);
    ~SyncParameters();
    SyncParameters(const SyncParameters&) = delete;
    SyncParameters& operator=(const SyncParameters&) = delete;

    boost::asio::ssl::context& tls() const { return *tls_; }
    std::chrono::seconds keepAliveIdle() const { return std::chrono::seconds(20); }
    // No-delay and keep-alive on a connected socket; failures are ignored (a
    // socket that lost its peer fails its handshake anyway).
    void applyTo(boost::asio::ip::tcp::socket& socket) const;

    // For the PSK callbacks.
    const std::vector<std::uint8_t>& preSharedKey() const { return psk_; }

private:
    std::vector<std::uint8_t> psk_;
    std::unique_ptr<boost::asio::ssl::context> tls_;
};

struct SyncTransport {
    static constexpr std::string_view serviceType = "_quarrow._tcp";
    static constexpr std::size_t maxFrame = 8'388'608;
    static constexpr std::string_view identity = "quarrow";
    // The 20 ASCII bytes both ends derive the pre-shared key over.
    static constexpr std::string_view label = "quarrow-sync-tls-psk";
    static constexpr Clock::duration kHandshakeLimit = std::chrono::seconds(10);
    // An accepted connection must send its first byte within this time.
    static constexpr Clock::duration kFirstByteLimit = std::chrono::seconds(3);

    static std::vector<std::uint8_t> preSharedKey(const std::vector<std::uint8_t>& pairingKey);
    static std::shared_ptr<const SyncParameters> parameters(const std::vector<std::uint8_t>& pairingKey);
};

// Why a channel ended.
struct SyncChannelError {
    enum class Kind {
        tls,      // the TLS layer refused (another key, identity, suite or version; a bad record)
        timeout,  // the connection or handshake took longer than kHandshakeLimit, or the
                  // accepted peer sent nothing within kFirstByteLimit
        network,  // the connection could not be made, or failed
    };
    Kind kind = Kind::network;
    boost::system::error_code code;
};

// Where a client connects: a host name or numeric address, and a port.
struct SyncEndpoint {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const SyncEndpoint&) const = default;
};

class SyncChannel {
public:
    using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

    // A connection the server's listener accepted (TLS server side).
    SyncChannel(boost::asio::ip::tcp::socket accepted, std::shared_ptr<const SyncParameters> parameters);
    // A connection to open to `endpoint` (TLS client side).
    SyncChannel(Executor executor, SyncEndpoint endpoint, std::shared_ptr<const SyncParameters> parameters);
    ~SyncChannel();
    SyncChannel(const SyncChannel&) = delete;
    SyncChannel& operator=(const SyncChannel&) = delete;

    std::function<void()> onReady;
    std::function<void(Json)> onMessage;
    std::function<void(std::optional<SyncChannelError>)> onClose;

    void start();
    bool send(const Json& message);
    void close();

    bool isReady() const;   // the handshake completed
    bool hasHeard() const;  // the peer has sent a byte (a client end: it is connected)
    bool isClosed() const;  // finished: onClose was or is about to be called

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace brindle
