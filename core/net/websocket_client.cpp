/*
 * Runs one WebSocket over a plain or a TLS socket, with a single watchdog timer for its time
 * limits. connect() resolves, connects, checks the TLS server and upgrades, then hands the State
 * to a WebSocket; read(), write() and close() each work on their own shared pointer to that State.
 * Time limits and teardown act by closing the socket, which makes pending operations fail. The
 * flags timedOut, dropped and closing must therefore be set before the socket is touched, because
 * failSocket uses them to tell such a failure from a cancelled task.
 */
#include "core/net/websocket_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/net/transport.h"

namespace brindle::net {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// How long closeGracefully may wait for the peer's part of the close before the watchdog drops the
// connection.
constexpr auto kCloseGrace = std::chrono::seconds(10);

// The connection's layers. Their WebSocket teardown, which follows a close
// and a failure (a peer's frame over the size limit, say), closes the socket
// at once instead of first waiting for the peer to close its side, so a
// peer that never does holds no read past the failure: the read ends with
// the failure's own error. The TLS layer is dropped without a closing
// exchange for the same reason.
class PlainLayer : public tcp::socket {
public:
    using tcp::socket::basic_stream_socket;
};

// The inherited constructors let websocket::stream pass the executor and the TLS context through
// to this layer.
class SecureLayer : public ssl::stream<tcp::socket> {
public:
    using ssl::stream<tcp::socket>::stream;
};

// Errors are ignored because the socket may already be broken or closed, and the outcome wanted is
// the same.
void closeNow(tcp::socket& socket) {
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

// Found by argument-dependent lookup, before Beast's own for the base types
// (only the asynchronous operations are used).
template <class Handler>
void async_teardown(beast::role_type, PlainLayer& layer, Handler&& handler) {
    closeNow(layer);
    // The handler is posted, not called, so that it does not run inside the function that started
    // the teardown. The empty error code reports success, leaving the original failure as the
    // result.
    asio::post(layer.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), error_code{}));
}
template <class Handler>
void async_teardown(beast::role_type, SecureLayer& layer, Handler&& handler) {
    closeNow(layer.next_layer());
    asio::post(layer.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), error_code{}));
}

}  // namespace

// connect() fills exactly one of `plain` and `secure`, and socket() and with() rely on that.
// Running operations hold the State by shared pointer, while the watchdog holds it weakly, so a
// distant deadline does not keep a finished connection alive.
struct WebSocket::State : std::enable_shared_from_this<WebSocket::State> {
    explicit State(const Executor& executor) : executor(executor), resolver(executor), watchdog(executor) {}

    Executor executor;
    tcp::resolver resolver;
    std::unique_ptr<ssl::context> context;
    std::unique_ptr<websocket::stream<PlainLayer>> plain;
    std::unique_ptr<websocket::stream<SecureLayer>> secure;
    Timer watchdog;
    std::uint64_t armed = 0;  // which arm() the pending watchdog belongs to
    bool timedOut = false;
    bool dropped = false;
    bool closing = false;

    tcp::socket& socket() { return secure ? beast::get_lowest_layer(*secure) : plain->next_layer(); }

    // Both branches must give the same type, so an action returns something independent of the
    // stream, such as an awaitable or a bool.
    template <class Action>
    auto with(Action&& action) {
        return secure ? action(*secure) : action(*plain);
    }

    // May be called repeatedly. The resolver is cancelled too, because during connect() the name
    // lookup can be the one operation pending.
    void drop() {
        dropped = true;
        resolver.cancel();
        error_code ignored;
        socket().cancel(ignored);
        socket().close(ignored);
    }

    void arm(std::optional<Clock::time_point> deadline) {
        // Cancelling cannot recall a handler that is already queued with success. If watchdog 1
        // has expired and arm() runs before its handler, `armed` becomes 2, the handler finds 1
        // and does nothing. Disarming with no deadline counts up as well.
        std::uint64_t generation = ++armed;
        watchdog.cancel();
        if (!deadline) return;
        watchdog.expires_at(*deadline);
        watchdog.async_wait([weak = weak_from_this(), generation](const error_code& ec) {
            auto state = weak.lock();
            if (ec || !state || state->armed != generation) return;
            state->timedOut = true;
            state->drop();
        });
    }
};

namespace {

// Turns a failed step into the error it stands for. A cancellation of the
// calling task stays a cancellation.
[[noreturn]] void failSocket(const WebSocket::State& state, const error_code& ec, HttpErrc code) {
    // The order matters: a watchdog's drop also ends operations with operation_aborted, so the
    // time limit is tested first. An abort with neither `dropped` nor `closing` set came from the
    // calling task, and leaves as a system_error, not an HttpError.
    if (state.timedOut) throw HttpError(HttpErrc::timedOut);
    if (ec == asio::error::operation_aborted && !state.dropped && !state.closing) throw boost::system::system_error(ec);
    if (ec == websocket::error::message_too_big) throw HttpError(HttpErrc::responseTooLarge);
    if (ec == websocket::error::closed) throw HttpError(HttpErrc::connectionLost, "the peer closed the connection");
    // The peer broke the protocol (a bad frame, text that is no UTF-8): the
    // stream has closed the connection itself.
    if (ec == websocket::condition::protocol_violation) throw HttpError(HttpErrc::badResponse, ec.message());
    throw HttpError(code, ec.message());
}

// A failed read or write ends the connection.
[[noreturn]] void failAndDrop(WebSocket::State& state, const error_code& ec) {
    // The error is classified before drop(), which sets `dropped` and would make a task's
    // cancellation look like a lost connection. A cancellation is no HttpError, so it passes this
    // catch without dropping.
    try {
        failSocket(state, ec, HttpErrc::connectionLost);
    } catch (const HttpError&) {
        state.drop();
        throw;
    }
}

// Takes the State by value, so the close can finish after the WebSocket is gone. The result in
// `ec` is not examined: the connection is dropped whether or not the peer answered.
Task<void> closeGracefully(std::shared_ptr<WebSocket::State> state, std::uint16_t code) {
    error_code ec;
    co_await state->with([&](auto& stream) {
        return stream.async_close(websocket::close_reason(code), asio::redirect_error(asio::use_awaitable, ec));
    });
    state->arm(std::nullopt);
    state->drop();
}

}  // namespace

Task<std::shared_ptr<WebSocket>> WebSocket::connect(WebSocketRequest request) {
    for (const auto& header : request.headers) {
        if (!isToken(header.name) || !isFieldValue(header.value))
            throw HttpError(HttpErrc::invalidRequest, "a header name or value is not valid");
    }
    auto target = transport::parseTarget(request.url, transport::Schemes::webSocket);
    auto executor = co_await asio::this_coro::executor;
    auto state = std::make_shared<State>(executor);
    if (target.secure) {
        state->context = transport::clientContext();
        state->secure = std::make_unique<websocket::stream<SecureLayer>>(executor, *state->context);
    } else {
        state->plain = std::make_unique<websocket::stream<PlainLayer>>(executor);
    }
    auto deadline = Clock::now() + request.timeout;
    // A timeout of zero or less fails here, before any name is looked up.
    if (Clock::now() >= deadline) throw HttpError(HttpErrc::timedOut);
    state->arm(deadline);
    // Lifts the connect deadline on success and on every throw; otherwise it would later drop an
    // open connection. It holds its own pointer because `state` is moved into the WebSocket at the
    // end.
    struct Disarm {
        std::shared_ptr<State> state;
        ~Disarm() { state->arm(std::nullopt); }
    } disarm{state};

    error_code ec;
    auto endpoints =
        co_await state->resolver.async_resolve(target.host, target.port, asio::redirect_error(asio::use_awaitable, ec));
    // Failures in connect() need no drop(): the State goes with this frame, and its socket closes
    // with it.
    if (ec) failSocket(*state, ec, HttpErrc::resolveFailed);
    co_await asio::async_connect(state->socket(), endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) failSocket(*state, ec, HttpErrc::connectFailed);
    // A failure to set this option does not end the connection; the next step overwrites `ec`.
    state->socket().set_option(tcp::no_delay(true), ec);

    if (state->secure) {
        auto& stream = state->secure->next_layer();
        auto verdict = transport::watchChain(stream, target);
        co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) failSocket(*state, ec, HttpErrc::tlsFailed);
        transport::checkPeer(stream, target, *verdict, request.verifyTls);
    }

    auto headers = request.headers;
    std::size_t maxMessage = request.maxMessageBytes;
    co_await state->with([&](auto& stream) {
        stream.read_message_max(maxMessage);
        // The stream keeps the decorator, so the headers are captured by value. set() replaces a
        // header of the same name, so the later of two duplicates is sent.
        stream.set_option(websocket::stream_base::decorator([headers](websocket::request_type& upgrade) {
            for (const auto& header : headers) upgrade.set(header.name, header.value);
        }));
        return stream.async_handshake(target.hostHeader, target.resource,
                                      asio::redirect_error(asio::use_awaitable, ec));
    });
    if (ec) {
        // Comparing categories catches Beast's HTTP parsing errors as a group. Two of that group
        // mean that the connection ended early, not that the answer was malformed: an answer cut
        // off midway gives partial_message, and so connectionLost.
        bool refused = ec == websocket::error::upgrade_declined ||
                       (ec.category() == error_code(beast::http::error::bad_version).category() &&
                        ec != beast::http::error::end_of_stream && ec != beast::http::error::partial_message);
        failSocket(*state, ec, refused ? HttpErrc::badResponse : HttpErrc::connectionLost);
    }
    co_return std::shared_ptr<WebSocket>(new WebSocket(std::move(state)));
}

WebSocket::~WebSocket() {
    // After close(), closeGracefully owns the ending, and a drop here could cut off its close
    // frame. Without close(), this drop makes reads and writes still pending fail.
    if (!state_->closing) state_->drop();
}

Task<WebSocketMessage> WebSocket::read() {
    // The local pointer keeps the stream alive if the WebSocket is destroyed while this read
    // waits; after the await, members are not touched.
    auto state = state_;
    beast::flat_buffer buffer;
    error_code ec;
    co_await state->with(
        [&](auto& stream) { return stream.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec)); });
    if (ec) failAndDrop(*state, ec);
    WebSocketMessage message;
    // got_text() describes the message just received, so it is asked before another read can
    // start.
    message.binary = !state->with([](auto& stream) { return stream.got_text(); });
    message.data = beast::buffers_to_string(buffer.data());
    co_return message;
}

Task<void> WebSocket::write(std::string text) {
    auto state = state_;
    error_code ec;
    co_await state->with([&](auto& stream) {
        // The stream keeps its text or binary setting between messages, so it is set before each
        // write. `text` lives in this coroutine's frame, which keeps the buffer valid until the
        // write ends.
        stream.text(true);
        return stream.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    });
    if (ec) failAndDrop(*state, ec);
}

void WebSocket::expireAt(std::optional<Clock::time_point> deadline) { state_->arm(deadline); }

void WebSocket::close(std::uint16_t code) {
    auto state = state_;
    if (state->closing) return;
    // Set before the close begins, so that pending operations it aborts are reported as a lost
    // connection and not as a cancelled task.
    state->closing = true;
    // With no open stream there is nobody to exchange close frames with, so the socket is dropped
    // directly.
    if (state->dropped || !state->with([](auto& stream) { return stream.is_open(); })) {
        state->drop();
        return;
    }
    // Replaces a deadline set through expireAt: one a minute away gives way to the ten seconds
    // allowed here.
    state->arm(Clock::now() + kCloseGrace);
    // Nobody awaits this task, so an exception from it is discarded by the empty handler.
    spawn(state->executor, closeGracefully(state, code), [](std::exception_ptr) {});
}

}  // namespace brindle::net
