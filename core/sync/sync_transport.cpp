/*
 * Carries JSON objects over one TCP connection under TLS with a pre-shared key. start() spawns
 * Core::run, which waits or connects, shakes hands and then reads frames until the stream ends.
 * send() queues frames, and flush() spawns a single writer that drains them once the handshake is
 * done. The coroutines hold Core by shared pointer and can outlive the SyncChannel, so Core
 * reaches its channel through a raw owner pointer that the destructor clears. The closed flag is
 * what makes a resumed coroutine stop, so it is tested after the waits in run() before anything
 * else is touched.
 */
#include "core/sync/sync_transport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <deque>

#include "core/runtime/crypto.h"

namespace brindle {
namespace {

namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
// Asynchronous calls return their error code as the first tuple element instead of throwing, so
// each co_await made with this must be followed by a check of that code.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// The most a frame's body grows by for one read.
constexpr std::size_t kBodyPiece = 65536;

// Where a context keeps its SyncParameters (Asio holds the context's app
// data slot for its own verify callback).
int parametersSlot() {
    // The index is allocated once per process. The constructor stores under it and the key
    // callbacks read under it, so both must get it from here.
    static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

const SyncParameters* parametersOf(SSL* session) {
    return static_cast<const SyncParameters*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(session), parametersSlot()));
}

// Runs inside the client's handshake. Returning 0 means "no key" and makes the handshake fail, so
// nothing is copied unless both outputs fit. The identity goes out as a C string: its 7 characters
// need 8 bytes with the terminator.
unsigned int clientKey(SSL* session, const char*, char* identity, unsigned int maxIdentity, unsigned char* psk,
                       unsigned int maxPsk) noexcept {
    const auto* parameters = parametersOf(session);
    if (!parameters) return 0;
    const auto& key = parameters->preSharedKey();
    if (SyncTransport::identity.size() + 1 > maxIdentity || key.size() > maxPsk) return 0;
    std::memcpy(identity, SyncTransport::identity.data(), SyncTransport::identity.size());
    identity[SyncTransport::identity.size()] = '\0';
    std::memcpy(psk, key.data(), key.size());
    return static_cast<unsigned int>(key.size());
}

// The server's counterpart of clientKey. The null test must come first, because building a
// string_view from a null pointer is undefined.
unsigned int serverKey(SSL* session, const char* identity, unsigned char* psk, unsigned int maxPsk) noexcept {
    const auto* parameters = parametersOf(session);
    if (!parameters) return 0;
    const auto& key = parameters->preSharedKey();
    if (!identity || std::string_view(identity) != SyncTransport::identity || key.size() > maxPsk) return 0;
    std::memcpy(psk, key.data(), key.size());
    return static_cast<unsigned int>(key.size());
}

bool cleanEnd(const boost::system::error_code& error) {
    return error == asio::error::eof || error == ssl::error::stream_truncated ||
           error == asio::error::operation_aborted;
}

}  // namespace

// The context keeps a raw pointer to this object for the key callbacks, so the object must stay at
// one address for as long as the context is in use.
SyncParameters::SyncParameters(const std::vector<std::uint8_t>& pairingKey)
    : psk_(SyncTransport::preSharedKey(pairingKey)), tls_(std::make_unique<ssl::context>(ssl::context::tls)) {
    SSL_CTX* context = tls_->native_handle();
    SSL_CTX_set_ex_data(context, parametersSlot(), this);
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(context, "PSK-AES128-GCM-SHA256");
    // Without tickets and with the session cache off, no session is resumed, so each connection
    // proves the key again in a full handshake.
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    // The PSK suite involves no certificate that could be verified. An end is authenticated by
    // completing the handshake with the same key.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_psk_client_callback(context, &clientKey);
    SSL_CTX_set_psk_server_callback(context, &serverKey);
}

SyncParameters::~SyncParameters() {
    // The context goes first because its callbacks read psk_. The key bytes are then overwritten
    // with OPENSSL_cleanse, which the compiler does not drop as a dead store the way it may drop a
    // plain memset.
    tls_.reset();
    OPENSSL_cleanse(psk_.data(), psk_.size());
}

void SyncParameters::applyTo(tcp::socket& socket) const {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    // The socket option takes a plain int in seconds, so 20 is passed here.
    int idle = static_cast<int>(keepAliveIdle().count());
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
}

std::vector<std::uint8_t> SyncTransport::preSharedKey(const std::vector<std::uint8_t>& pairingKey) {
    return crypto::hmacSha256(crypto::view(pairingKey), label);
}

std::shared_ptr<const SyncParameters> SyncTransport::parameters(const std::vector<std::uint8_t>& pairingKey) {
    return std::make_shared<const SyncParameters>(pairingKey);
}

struct SyncChannel::Core : std::enable_shared_from_this<SyncChannel::Core> {
    // The stream is built from this->parameters because the argument of the same name has already
    // been moved from.
    Core(tcp::socket socket, std::shared_ptr<const SyncParameters> parameters, bool server,
         std::optional<SyncEndpoint> endpoint)
        : parameters(std::move(parameters)),
          stream(std::move(socket), this->parameters->tls()),
          deadline(stream.get_executor()),
          server(server),
          endpoint(std::move(endpoint)) {}

    // Must stay declared before stream: members are built in this order and destroyed in reverse,
    // so the TLS context and the key exist for the stream's whole life.
    std::shared_ptr<const SyncParameters> parameters;
    Stream stream;
    Timer deadline;
    bool server;
    std::optional<SyncEndpoint> endpoint;
    SyncChannel* owner = nullptr;  // cleared when the channel is destroyed
    bool started = false;
    bool heard = false;  // the peer sent a byte (or, client side, the connection is made)
    bool ready = false;
    // Set by close() before the socket is shut, so that the errors this causes in pending
    // operations are reported as a clean end.
    bool closing = false;
    bool closed = false;
    // Set by the deadline before it closes the socket, so that the aborted operation is reported
    // as a timeout and not as a network error.
    bool timedOut = false;
    // True while a write coroutine exists. Asio allows only one composed write on a stream at a
    // time, and overlapping ones would mix the bytes of two frames.
    bool writing = false;
    std::deque<std::string> frames;

    // Closing the socket makes pending operations complete with an error, which wakes the
    // coroutines so that they can finish. No TLS shutdown is sent, so the peer just sees the
    // stream end.
    void shutSocket() {
        boost::system::error_code ignored;
        stream.lowest_layer().cancel(ignored);
        stream.lowest_layer().close(ignored);
        deadline.cancel();
    }

    // The single place that calls onClose. Setting closed first makes later calls return at once,
    // which keeps the callback to one run.
    void finish(std::optional<SyncChannelError> error) {
        if (closed) return;
        closed = true;
        shutSocket();
        frames.clear();
        if (!owner) return;
        // Copied before the call because the callback may destroy the channel, and with it the
        // onClose member that would still be running.
        auto callback = owner->onClose;
        if (callback) callback(std::move(error));
    }

    // The order of the tests decides the report: a requested close wins, then a timeout, then the
    // kind of the code. A truncated stream, for example, is a TLS error during the handshake but a
    // clean end afterwards.
    void failWith(const boost::system::error_code& code, bool handshaking) {
        if (closing) return finish(std::nullopt);
        if (handshaking && timedOut) return finish(SyncChannelError{SyncChannelError::Kind::timeout, code});
        if (code.category() == ssl::error::get_stream_category() || code.category() == asio::error::get_ssl_category())
            return (handshaking || code != ssl::error::stream_truncated)
                       ? finish(SyncChannelError{SyncChannelError::Kind::tls, code})
                       : finish(std::nullopt);
        if (!handshaking && cleanEnd(code)) return finish(std::nullopt);
        finish(SyncChannelError{SyncChannelError::Kind::network, code});
    }

    // Until `at`, the connection may take its time; then it ends as timed out
    // (unless it is ready by then). A later call moves the time.
    void armDeadline(Clock::time_point at) {
        // Moving the expiry cancels the earlier wait, whose handler then gets an error and
        // returns. The handler holds only a weak pointer, so a running timer does not keep Core
        // alive.
        deadline.expires_at(at);
        deadline.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
            auto core = weak.lock();
            if (error || !core || core->ready || core->closed) return;
            core->timedOut = true;
            boost::system::error_code ignored;
            core->stream.lowest_layer().cancel(ignored);
            core->stream.lowest_layer().close(ignored);
        });
    }

    // Taking self by value keeps Core alive until the coroutine returns, even when the channel is
    // destroyed meanwhile.
    static Task<void> run(std::shared_ptr<Core> self) {
        auto executor = co_await asio::this_coro::executor;
        // Both limits count from this moment. A client that sends its first byte after 2 seconds
        // has 8 seconds left for the handshake, not 10.
        const auto started = Clock::now();
        if (self->server) {
            // A connection that says nothing holds a handshake slot: it must
            // send its first byte soon.
            self->armDeadline(started + SyncTransport::kFirstByteLimit);
            // Waits for readability without consuming anything, so the handshake still reads the
            // client's first bytes.
            auto [waitError] = co_await self->stream.next_layer().async_wait(tcp::socket::wait_read, kNoThrow);
            if (self->closed) co_return;
            if (waitError) co_return self->failWith(waitError, true);
            // A wait may succeed just as the deadline fires. The socket is then already closed, so
            // the success must not be taken as progress.
            if (self->timedOut) co_return self->failWith(asio::error::timed_out, true);
            self->heard = true;
        }
        self->armDeadline(started + SyncTransport::kHandshakeLimit);
        if (!self->server) {
            tcp::resolver resolver(executor);
            auto [resolveError, results] =
                co_await resolver.async_resolve(self->endpoint->host, std::to_string(self->endpoint->port), kNoThrow);
            if (self->closed) co_return;
            if (resolveError) co_return self->failWith(resolveError, true);
            if (self->timedOut) co_return self->failWith(asio::error::timed_out, true);
            // Tries the resolved addresses in turn until one connects, all under the one handshake
            // deadline.
            auto [connectError, where] = co_await asio::async_connect(self->stream.lowest_layer(), results, kNoThrow);
            (void)where;
            if (self->closed) co_return;
            if (connectError) co_return self->failWith(connectError, true);
            self->heard = true;
        }
        self->parameters->applyTo(self->stream.next_layer());
        auto [handshakeError] = co_await self->stream.async_handshake(
            self->server ? ssl::stream_base::server : ssl::stream_base::client, kNoThrow);
        if (self->closed) co_return;
        if (handshakeError) co_return self->failWith(handshakeError, true);
        if (self->timedOut) co_return self->failWith(asio::error::timed_out, true);
        // Set before the callback so that a send() made inside onReady can start the writer at
        // once.
        self->ready = true;
        self->deadline.cancel();
        if (self->owner) {
            auto callback = self->owner->onReady;
            if (callback) callback();
        }
        // onReady may have destroyed the channel, which sets closed.
        if (self->closed) co_return;
        // Sends what was queued before the handshake completed. If onReady already started the
        // writer, this does nothing.
        self->flush();
        std::array<std::uint8_t, 4> header{};
        std::string body;
        for (;;) {
            auto [headerError, headerBytes] = co_await asio::async_read(self->stream, asio::buffer(header), kNoThrow);
            if (self->closed) co_return;
            if (headerError || headerBytes != header.size()) co_return self->failWith(headerError, false);
            // The bytes are widened before shifting, most significant first: 00 00 01 2C gives
            // 300.
            std::uint32_t length = std::uint32_t(header[0]) << 24 | std::uint32_t(header[1]) << 16 |
                                   std::uint32_t(header[2]) << 8 | std::uint32_t(header[3]);
            if (length == 0 || length > SyncTransport::maxFrame) co_return self->finish(std::nullopt);
            // The body grows as its bytes arrive, not to its announced length
            // at once: a peer that announces a large frame and sends little
            // holds little.
            body.clear();
            while (body.size() < length) {
                std::size_t have = body.size();
                // A 150000-byte body is read in pieces of at most 65536 bytes; if each arrives in
                // full, they are 65536, 65536 and 18928.
                std::size_t piece = std::min<std::size_t>(length - have, kBodyPiece);
                body.resize(have + piece);
                auto [bodyError, got] =
                    co_await self->stream.async_read_some(asio::buffer(body.data() + have, piece), kNoThrow);
                if (self->closed) co_return;
                // One read may deliver less than was asked for. Cutting off the unfilled tail
                // keeps body.size() equal to the bytes received, which is the next write position.
                body.resize(have + got);
                if (bodyError || got == 0) co_return self->failWith(bodyError, false);
            }
            auto message = json::parseObject(body);
            body.clear();
            // Gives the buffer back while waiting for the next header, so one large frame does not
            // hold memory on an idle connection.
            body.shrink_to_fit();
            if (message && self->owner) {
                auto callback = self->owner->onMessage;
                if (callback) callback(std::move(*message));
                if (self->closed) co_return;
            }
        }
    }

    void flush() {
        if (writing || closed || !ready || frames.empty()) return;
        // Set before spawning, so that another flush() before the coroutine first runs does not
        // start a second writer.
        writing = true;
        spawn(stream.get_executor(), write(shared_from_this()));
    }

    static Task<void> write(std::shared_ptr<Core> self) {
        while (!self->closed && !self->frames.empty()) {
            // Moved into the coroutine because async_write only refers to the bytes, and finish()
            // may clear the queue during the write.
            std::string frame = std::move(self->frames.front());
            self->frames.pop_front();
            auto [error, written] = co_await asio::async_write(self->stream, asio::buffer(frame), kNoThrow);
            (void)written;
            if (error) break;  // the read side reports the failure
        }
        self->writing = false;
    }
};

SyncChannel::SyncChannel(tcp::socket accepted, std::shared_ptr<const SyncParameters> parameters)
    : core_(std::make_shared<Core>(std::move(accepted), std::move(parameters), true, std::nullopt)) {
    core_->owner = this;
}

SyncChannel::SyncChannel(Executor executor, SyncEndpoint endpoint, std::shared_ptr<const SyncParameters> parameters)
    : core_(
          std::make_shared<Core>(tcp::socket(std::move(executor)), std::move(parameters), false, std::move(endpoint))) {
    core_->owner = this;
}

SyncChannel::~SyncChannel() {
    // With owner cleared and closed set before the socket is shut, the coroutines woken by it
    // return without calling back into the destroyed channel.
    core_->owner = nullptr;
    if (!core_->closed) {
        core_->closed = true;
        core_->shutSocket();
    }
}

void SyncChannel::start() {
    if (core_->started || core_->closed) return;
    core_->started = true;
    spawn(core_->stream.get_executor(), Core::run(core_));
}

// True means the frame was queued, not that it was delivered. Before the handshake completes,
// frames wait in the queue.
bool SyncChannel::send(const Json& message) {
    if (core_->closed) return false;
    std::string body;
    try {
        body = message.dump();  // strict: text that is not UTF-8 throws
    } catch (const Json::exception&) {
        return false;
    }
    if (body.empty() || body.size() > SyncTransport::maxFrame) return false;
    std::string frame(4, '\0');
    auto length = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>(length >> (24 - 8 * i) & 0xFF);
    frame += body;
    core_->frames.push_back(std::move(frame));
    core_->flush();
    return true;
}

void SyncChannel::close() {
    if (core_->closed || core_->closing) return;
    core_->closing = true;
    core_->shutSocket();
    // Posted so that onClose does not run inside the caller's close(). If a woken coroutine
    // finishes first, this later call has no effect.
    asio::post(core_->stream.get_executor(), [core = core_] { core->finish(std::nullopt); });
}

bool SyncChannel::isReady() const { return core_->ready; }
bool SyncChannel::hasHeard() const { return core_->heard; }
bool SyncChannel::isClosed() const { return core_->closed || core_->closing; }

}  // namespace brindle
