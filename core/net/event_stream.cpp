/*
 * Fetches one URL over a fresh TCP or TLS connection and hands the body to a callback line by line
 * while it arrives. The public coroutine checks the request, then resolves, connects and, for
 * https, shakes hands and checks the peer before a shared body reader sends the GET. That reader
 * passes raw chunks through a splitter that keeps unfinished lines between reads. A single
 * watchdog timer enforces both time limits by closing the socket, and the flag it sets lets later
 * error handling tell a timeout from a cancelled task.
 */
#include "core/net/event_stream.h"

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <memory>
#include <optional>

#include "core/net/transport.h"

namespace brindle::net {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// State lives in the members, so a line may span several calls. "a\r" followed by "\nb\n" in the
// next call gives "a" and "b", with no empty line between them.
void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& onLine) {
    for (char c : bytes) {
        if (c == '\n' && afterCr_) {
            afterCr_ = false;
            continue;
        }
        afterCr_ = c == '\r';
        if (c == '\n' || c == '\r') {
            // The view points into `line_`, which is cleared next, so a callback must copy what it
            // wants to keep.
            if (!dropping_) onLine(line_);
            line_.clear();
            dropping_ = false;
            continue;
        }
        if (dropping_) continue;
        // A line of exactly the limit passes. With a limit of 4, "abcd" is delivered, while
        // "abcde" is discarded at the "e" and skipped up to its line ending.
        if (line_.size() >= maxLineBytes_) {
            line_.clear();
            line_.shrink_to_fit();
            dropping_ = true;
            continue;
        }
        line_.push_back(c);
    }
}

// An empty remainder is not reported, so input ending in "\n" yields no extra line. Resetting the
// state leaves the splitter ready for new input.
void LineSplitter::finish(const std::function<void(std::string_view)>& onLine) {
    if (!line_.empty() && !dropping_) onLine(line_);
    line_.clear();
    dropping_ = false;
    afterCr_ = false;
}

namespace {

using transport::Target;

// The connection of one stream and the watchdog of its time limits.
struct StreamConnection {
    explicit StreamConnection(const Executor& executor) : resolver(executor), plain(executor), watchdog(executor) {}

    tcp::resolver resolver;
    tcp::socket plain;
    // Declared before `secure`, which is built on it, so that it is destroyed after it.
    std::unique_ptr<ssl::context> context;
    std::unique_ptr<ssl::stream<tcp::socket>> secure;
    Timer watchdog;
    bool timedOut = false;

    tcp::socket& socket() { return secure ? secure->next_layer() : plain; }

    // Closes the connection at `deadline` unless armed again before.
    static void arm(const std::shared_ptr<StreamConnection>& self, Clock::time_point deadline) {
        // Setting a new expiry cancels the pending wait, whose handler then sees an error and
        // returns. The weak pointer keeps a waiting timer from prolonging the connection's life.
        self->watchdog.expires_at(deadline);
        self->watchdog.async_wait([weak = std::weak_ptr<StreamConnection>(self)](const error_code& ec) {
            auto link = weak.lock();
            if (ec || !link) return;
            link->timedOut = true;
            link->resolver.cancel();
            error_code ignored;
            link->socket().cancel(ignored);
            link->socket().close(ignored);
        });
    }

    // The flag is tested first because the watchdog's own cancelling also surfaces as
    // operation_aborted, which would otherwise pass for a cancellation of the task.
    [[noreturn]] void fail(const error_code& ec, HttpErrc code) const {
        if (timedOut) throw HttpError(HttpErrc::timedOut);
        if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
        throw HttpError(code, ec.message());
    }
};

// The peer may end at an HTTP message boundary, by closing TCP, or by closing TLS without
// close_notify.
bool isEndOfInput(const error_code& ec) {
    return ec == http::error::end_of_stream || ec == asio::error::eof || ec == ssl::error::stream_truncated;
}

template <class Stream>
Task<void> readBody(Stream& stream, const std::shared_ptr<StreamConnection>& link, const LineStreamRequest& request,
                    const http::request<http::empty_body>& message,
                    const std::function<void(const LineStreamHead&)>& onOpen,
                    const std::function<void(std::string_view)>& onLine) {
    error_code ec;
    co_await http::async_write(stream, message, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) link->fail(ec, HttpErrc::connectionLost);

    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    parser.header_limit(64 * 1024);
    // Beast's default body limit would cut off a long-lived stream.
    parser.body_limit(boost::none);
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        if (link->timedOut) throw HttpError(HttpErrc::timedOut);
        if (ec == http::error::header_limit) throw HttpError(HttpErrc::responseTooLarge, "header too large");
        // Other errors of Beast's HTTP category concern the answer itself; socket and TLS errors
        // fall through to connectionLost.
        if (!isEndOfInput(ec) && ec.category() == error_code(http::error::end_of_stream).category())
            throw HttpError(HttpErrc::badResponse, ec.message());
        link->fail(ec, HttpErrc::connectionLost);
    }
    LineStreamHead head;
    head.status = parser.get().result_int();
    for (const auto& field : parser.get().base())
        head.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    if (onOpen) onOpen(head);

    LineSplitter splitter(request.maxLineBytes);
    std::vector<char> chunk(16 * 1024);
    while (!parser.is_done()) {
        // The first pass replaces the open deadline with the idle one; each later pass restarts
        // the silence limit.
        StreamConnection::arm(link, Clock::now() + request.idleTimeout);
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        co_await http::async_read_some(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        // need_buffer only says that the chunk is full. The parser leaves the unused room in
        // `size`, so 16384 - 16084 means 300 new bytes.
        if (ec == http::error::need_buffer) ec = {};
        std::size_t got = chunk.size() - parser.get().body().size;
        // Feeding comes before the error check, so bytes that arrived together with an error still
        // reach the splitter.
        splitter.feed(std::string_view(chunk.data(), got), onLine);
        if (!ec) continue;
        if (link->timedOut) throw HttpError(HttpErrc::timedOut);
        if (isEndOfInput(ec) && !parser.is_done()) {
            // A body that ends with the connection.
            error_code eofError;
            // Succeeds only for a body delimited by the connection's end. An unfinished chunked or
            // Content-Length body reports an error here and becomes connectionLost.
            parser.put_eof(eofError);
            if (!eofError && parser.is_done()) break;
        }
        link->fail(ec, HttpErrc::connectionLost);
    }
    // Reached only after a complete body; a failure throws earlier, and the unfinished line is not
    // delivered.
    splitter.finish(onLine);
}

}  // namespace

// The parameters are taken by value so that they live in the coroutine's frame across suspensions;
// the body reader only borrows them.
Task<void> readLines(LineStreamRequest request, std::function<void(const LineStreamHead&)> onOpen,
                     std::function<void(std::string_view)> onLine) {
    for (const auto& header : request.headers) {
        if (!isToken(header.name)) throw HttpError(HttpErrc::invalidRequest, "a header name is not valid");
        for (unsigned char c : header.value)
            if ((c < 0x20 && c != '\t') || c == 0x7f)
                throw HttpError(HttpErrc::invalidRequest, "a header value is not valid");
    }
    Target endpoint = transport::parseTarget(request.url);

    http::request<http::empty_body> message;
    message.version(11);
    message.method(http::verb::get);
    message.target(endpoint.resource);
    for (const auto& header : request.headers) message.set(header.name, header.value);
    // Set after the caller's headers, so it replaces any Host among them.
    message.set(http::field::host, endpoint.hostHeader);

    auto executor = co_await asio::this_coro::executor;
    auto link = std::make_shared<StreamConnection>(executor);
    // Stops the timer on every way out, exceptions included.
    struct Disarm {
        std::shared_ptr<StreamConnection> link;
        ~Disarm() { link->watchdog.cancel(); }
    } disarm{link};
    // One deadline spans resolving, connecting, the handshake, sending the request and reading the
    // header.
    StreamConnection::arm(link, Clock::now() + request.openTimeout);

    error_code ec;
    auto endpoints = co_await link->resolver.async_resolve(endpoint.host, endpoint.port,
                                                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec) link->fail(ec, HttpErrc::resolveFailed);

    if (endpoint.secure) {
        link->context = std::make_unique<ssl::context>(ssl::context::tls_client);
        link->context->set_default_verify_paths(ec);
        SSL_CTX* context = link->context->native_handle();
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
        // Created before connecting, because from here on `socket()` returns the stream's inner
        // socket instead of `plain`.
        link->secure = std::make_unique<ssl::stream<tcp::socket>>(executor, *link->context);
    }
    co_await asio::async_connect(link->socket(), endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) link->fail(ec, HttpErrc::connectFailed);
    link->socket().set_option(tcp::no_delay(true), ec);

    if (link->secure) {
        auto& stream = *link->secure;
        // Must be attached before the handshake, since `checkPeer` uses its verdict afterwards.
        auto verdict = transport::watchChain(stream, endpoint);
        co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) link->fail(ec, HttpErrc::tlsFailed);
        transport::checkPeer(stream, endpoint, *verdict, request.verifyTls);
        co_await readBody(stream, link, request, message, onOpen, onLine);
    } else {
        co_await readBody(link->plain, link, request, message, onOpen, onLine);
    }
    error_code ignored;
    link->socket().shutdown(tcp::socket::shutdown_both, ignored);
    link->socket().close(ignored);
}

}  // namespace brindle::net
