#include "core/net/http_client.h"

#include "core/net/transport.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <cctype>
#include <memory>

namespace brindle::net {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::string_view describe(HttpErrc code) noexcept {
    switch (code) {
        case HttpErrc::invalidRequest: return "The request could not be formed.";
        case HttpErrc::resolveFailed: return "The server could not be found.";
        case HttpErrc::connectFailed: return "Could not connect to the server.";
        case HttpErrc::tlsFailed: return "A secure connection to the server could not be made.";
        case HttpErrc::certificateRejected: return "The server's certificate was not accepted.";
        case HttpErrc::timedOut: return "The request timed out.";
        case HttpErrc::connectionLost: return "The network connection was lost.";
        case HttpErrc::responseTooLarge: return "The server's answer was too large.";
        case HttpErrc::badResponse: return "The server sent an answer that could not be read.";
        case HttpErrc::tooManyRedirects: return "The server redirected the request too many times.";
    }
    return "The request failed.";
}

HttpError::HttpError(HttpErrc code, std::string detail)
    : SentenceError(std::string(describe(code))), code_(code), detail_(std::move(detail)) {}

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// RFC 9110 token characters.
bool isToken(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (std::isalnum(c)) continue;
        if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
    }
    return true;
}

// A header value may hold no line break and no other control character but tab.
bool isFieldValue(std::string_view text) noexcept {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

namespace {

using transport::parseTarget;
using transport::Target;

// The sockets of one exchange, shared with the time-limit watchdog.
struct Link {
    explicit Link(const Executor& executor) : resolver(executor), plain(executor) {}

    tcp::resolver resolver;
    tcp::socket plain;
    std::unique_ptr<ssl::context> context;
    std::unique_ptr<ssl::stream<tcp::socket>> secure;
    bool timedOut = false;

    tcp::socket& socket() { return secure ? secure->next_layer() : plain; }

    void abort() {
        timedOut = true;
        resolver.cancel();
        error_code ignored;
        socket().cancel(ignored);
        socket().close(ignored);
    }
};

// Turns a failed step into the error it stands for. A cancellation of the
// calling task stays a cancellation.
[[noreturn]] void fail(const Link& link, const error_code& ec, HttpErrc code) {
    if (link.timedOut) throw HttpError(HttpErrc::timedOut);
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    throw HttpError(code, ec.message());
}

template <class Stream>
Task<HttpResponse> exchange(Stream& stream, Link& link, const http::request<http::string_body>& message,
                            std::size_t maxBodyBytes, bool head) {
    error_code ec;
    co_await http::async_write(stream, message, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) fail(link, ec, HttpErrc::connectionLost);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(maxBodyBytes);
    if (head) parser.skip(true);
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == ssl::error::stream_truncated && parser.is_header_done() && !parser.is_done()) {
        // A server that ends its body by closing without TLS close_notify.
        error_code eofError;
        parser.put_eof(eofError);
        if (!eofError && parser.is_done()) ec = {};
    } else if (ec == ssl::error::stream_truncated && parser.is_done()) {
        ec = {};
    }
    if (ec) {
        if (link.timedOut) throw HttpError(HttpErrc::timedOut);
        if (ec == http::error::body_limit) throw HttpError(HttpErrc::responseTooLarge);
        if (ec == http::error::header_limit) throw HttpError(HttpErrc::responseTooLarge, "header too large");
        bool cut =
            ec == http::error::end_of_stream || ec == http::error::partial_message || ec == http::error::short_read;
        if (!cut && ec.category() == error_code(http::error::end_of_stream).category())
            throw HttpError(HttpErrc::badResponse, ec.message());
        fail(link, ec, HttpErrc::connectionLost);
    }
    auto& answer = parser.get();
    HttpResponse response;
    response.status = answer.result_int();
    response.reason = std::string(answer.reason());
    for (const auto& field : answer.base())
        response.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    response.body = std::move(answer.body());
    co_return response;
}

// One request on one new connection, within the watchdog's time limit.
Task<HttpResponse> once(const HttpRequest& request, const std::string& url, const std::string& method,
                        const std::optional<std::string>& body, Clock::time_point deadline) {
    Target target = parseTarget(url);

    http::request<http::string_body> message;
    message.version(11);
    message.method_string(method);
    message.target(target.resource);
    for (const auto& header : request.headers) message.set(header.name, header.value);
    message.set(http::field::host, target.hostHeader);
    message.set(http::field::connection, "close");
    if (body) message.body() = *body;
    message.prepare_payload();

    auto executor = co_await asio::this_coro::executor;
    auto link = std::make_shared<Link>(executor);
    auto watchdog = std::make_shared<Timer>(executor);
    watchdog->expires_at(deadline);
    watchdog->async_wait([link](const error_code& ec) {
        if (!ec) link->abort();
    });
    struct Disarm {
        std::shared_ptr<Timer> timer;
        ~Disarm() { timer->cancel(); }
    } disarm{watchdog};

    if (Clock::now() >= deadline) throw HttpError(HttpErrc::timedOut);

    error_code ec;
    auto endpoints =
        co_await link->resolver.async_resolve(target.host, target.port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) fail(*link, ec, HttpErrc::resolveFailed);

    if (target.secure) {
        link->context = transport::clientContext();
        link->secure = std::make_unique<ssl::stream<tcp::socket>>(executor, *link->context);
    }

    co_await asio::async_connect(link->socket(), endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) fail(*link, ec, HttpErrc::connectFailed);
    link->socket().set_option(tcp::no_delay(true), ec);

    bool head = method == "HEAD";
    HttpResponse response;
    if (link->secure) {
        auto& stream = *link->secure;
        auto verdict = transport::watchChain(stream, target);
        co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) fail(*link, ec, HttpErrc::tlsFailed);
        transport::checkPeer(stream, target, *verdict, request.verifyTls);
        response = co_await exchange(stream, *link, message, request.maxBodyBytes, head);
    } else {
        response = co_await exchange(link->plain, *link, message, request.maxBodyBytes, head);
    }
    error_code ignored;
    link->socket().shutdown(tcp::socket::shutdown_both, ignored);
    link->socket().close(ignored);
    response.url = url;
    co_return response;
}

bool isRedirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string origin(const std::string& url) {
    auto parsed = urls::parse_uri(url);
    if (!parsed) return {};
    return std::string(parsed->scheme()) + "://" + std::string(parsed->encoded_host_and_port());
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& header : headers)
        if (equalsIgnoringCase(header.name, name)) return header.value;
    return std::nullopt;
}

Task<HttpResponse> request(HttpRequest request) {
    if (!isToken(request.method)) throw HttpError(HttpErrc::invalidRequest, "the method is not a token");
    for (const auto& header : request.headers) {
        if (!isToken(header.name) || !isFieldValue(header.value))
            throw HttpError(HttpErrc::invalidRequest, "a header name or value is not valid");
    }
    parseTarget(request.url);  // refuse a bad URL before anything happens

    auto deadline = Clock::now() + request.timeout;
    std::string url = request.url;
    std::string method = request.method;
    std::optional<std::string> body = request.body;
    for (int redirects = 0;; ++redirects) {
        HttpResponse response = co_await once(request, url, method, body, deadline);
        if (request.maxRedirects <= 0 || !isRedirect(response.status)) co_return response;
        auto location = response.header("Location");
        if (!location) co_return response;
        if (redirects >= request.maxRedirects) throw HttpError(HttpErrc::tooManyRedirects);

        auto reference = urls::parse_uri_reference(*location);
        auto base = urls::parse_uri(url);
        if (!reference || !base) throw HttpError(HttpErrc::badResponse, "the redirect's location does not parse");
        urls::url next;
        if (urls::resolve(*base, *reference, next).has_error()) throw HttpError(HttpErrc::badResponse, "bad redirect");
        next.remove_fragment();
        std::string nextUrl(next.buffer());
        if (request.sameOriginRedirectsOnly && origin(nextUrl) != origin(url)) co_return response;
        // Credentials never follow a redirect to another origin.
        if (origin(nextUrl) != origin(url)) {
            std::erase_if(request.headers, [](const HttpHeader& header) {
                return equalsIgnoringCase(header.name, "Authorization") || equalsIgnoringCase(header.name, "Cookie");
            });
        }
        if (response.status == 303 || ((response.status == 301 || response.status == 302) && method == "POST")) {
            if (method != "HEAD") method = "GET";
            body.reset();
            std::erase_if(request.headers,
                          [](const HttpHeader& header) { return equalsIgnoringCase(header.name, "Content-Type"); });
        }
        url = std::move(nextUrl);
    }
}

}  // namespace brindle::net
