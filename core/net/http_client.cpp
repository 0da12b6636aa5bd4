#include "core/net/http_client.h"

#include "core/net/transport.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>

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
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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

bool isFieldValue(std::string_view text) noexcept {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

namespace {

using transport::parseTarget;
using transport::Target;

// A connection to one origin, which may carry one request after another.
struct Connection {
    explicit Connection(const Executor& executor) : plain(executor) {}

    tcp::socket plain;
    std::shared_ptr<ssl::context> context;  // the shared context the stream uses
    std::unique_ptr<ssl::stream<tcp::socket>> secure;
    TlsPeer peer;  // what the TLS handshake showed of the server
    Clock::time_point idleSince{};

    tcp::socket& socket() { return secure ? secure->next_layer() : plain; }

    void close() {
        error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
    }

    // Whether an idle connection can carry another request: the server has
    // neither closed it nor sent anything unasked.
    bool quiet() {
        if (!socket().is_open()) return false;
        pollfd entry{socket().native_handle(), POLLIN, 0};
        return ::poll(&entry, 1, 0) == 0;
    }
};

// What every request on one io_context shares: the TLS client context, with
// the system's trust store loaded once, and the idle connections by origin.
// It ends with its io_context, closing what it keeps.
class ConnectionPool : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    // An idle connection is kept this long, and this many per origin.
    static constexpr auto kIdleLimit = std::chrono::seconds(10);
    static constexpr std::size_t kIdlePerOrigin = 4;

    explicit ConnectionPool(asio::execution_context& context) : service(context) {}

    static ConnectionPool& of(const Executor& executor) {
        return asio::use_service<ConnectionPool>(asio::query(executor, asio::execution::context));
    }

    std::shared_ptr<ssl::context> tlsContext() {
        std::lock_guard guard(lock_);
        if (!tls_) tls_ = transport::clientContext();
        return tls_;
    }

    // The most recently used idle connection to `origin` still fit for use.
    std::unique_ptr<Connection> take(const std::string& origin) {
        std::lock_guard guard(lock_);
        auto found = idle_.find(origin);
        if (found == idle_.end()) return nullptr;
        auto& connections = found->second;
        while (!connections.empty()) {
            auto connection = std::move(connections.back());
            connections.pop_back();
            if (Clock::now() - connection->idleSince <= kIdleLimit && connection->quiet()) return connection;
            connection->close();
        }
        idle_.erase(found);
        return nullptr;
    }

    void give(const std::string& origin, std::unique_ptr<Connection> connection) {
        std::lock_guard guard(lock_);
        connection->idleSince = Clock::now();
        auto& connections = idle_[origin];
        std::erase_if(connections, [](const auto& idle) { return Clock::now() - idle->idleSince > kIdleLimit; });
        if (connections.size() >= kIdlePerOrigin) {
            connections.front()->close();
            connections.erase(connections.begin());
        }
        connections.push_back(std::move(connection));
    }

private:
    void shutdown() override {
        std::lock_guard guard(lock_);
        idle_.clear();
    }

    std::mutex lock_;
    std::shared_ptr<ssl::context> tls_;
    std::map<std::string, std::vector<std::unique_ptr<Connection>>> idle_;
};

// One request's hold on its connection and resolver, shared with the
// time-limit watchdog.
struct Link {
    std::optional<tcp::resolver> resolver;  // only while a new connection is made
    std::unique_ptr<Connection> connection;
    bool timedOut = false;

    void abort() {
        timedOut = true;
        if (resolver) resolver->cancel();
        if (connection) {
            error_code ignored;
            connection->socket().cancel(ignored);
            connection->socket().close(ignored);
        }
    }
};

// Turns a failed step into the error it stands for. A cancellation of the
// calling task stays a cancellation.
[[noreturn]] void fail(const Link& link, const error_code& ec, HttpErrc code) {
    if (link.timedOut) throw HttpError(HttpErrc::timedOut);
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    throw HttpError(code, ec.message());
}

struct Exchanged {
    std::optional<HttpResponse> response;  // nothing: the connection failed before any answer byte
    error_code error;                      // why, when there is no response
    bool reusable = false;                 // the connection may carry another request
};

constexpr std::size_t kFirstRead = 16 * 1024;

template <class Stream>
Task<Exchanged> exchange(Stream& stream, Link& link, const http::request<http::string_body>& message,
                         std::size_t maxBodyBytes, bool head) {
    Exchanged result;
    error_code ec;
    co_await http::async_write(stream, message, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        if (link.timedOut || ec == asio::error::operation_aborted) fail(link, ec, HttpErrc::connectionLost);
        result.error = ec;
        co_return result;
    }

    // Room for a typical answer from the start, so that its head and a small
    // body come in one read rather than in pieces of 512 bytes.
    beast::flat_buffer buffer;
    buffer.reserve(kFirstRead);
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
        if (ec != asio::error::operation_aborted && !parser.got_some() && buffer.size() == 0) {
            result.error = ec;
            co_return result;
        }
        fail(link, ec, HttpErrc::connectionLost);
    }
    auto& answer = parser.get();
    result.reusable = answer.keep_alive() && message.keep_alive() && !parser.need_eof() && buffer.size() == 0;
    HttpResponse response;
    response.status = answer.result_int();
    response.reason = std::string(answer.reason());
    for (const auto& field : answer.base())
        response.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    response.body = std::move(answer.body());
    result.response = std::move(response);
    co_return result;
}

// A new connection to the target, TLS handshake included; the server is not
// yet judged.
Task<void> connect(Link& link, const Executor& executor, ConnectionPool& pool, const Target& target) {
    error_code ec;
    link.resolver.emplace(executor);
    auto endpoints =
        co_await link.resolver->async_resolve(target.host, target.port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) fail(link, ec, HttpErrc::resolveFailed);

    link.connection = std::make_unique<Connection>(executor);
    Connection& connection = *link.connection;
    if (target.secure) {
        connection.context = pool.tlsContext();
        connection.secure = std::make_unique<ssl::stream<tcp::socket>>(executor, *connection.context);
    }
    co_await asio::async_connect(connection.socket(), endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) fail(link, ec, HttpErrc::connectFailed);
    connection.socket().set_option(tcp::no_delay(true), ec);
    if (!connection.secure) co_return;

    auto& stream = *connection.secure;
    // The chain is judged after the handshake, so that a verification hook
    // sees the whole picture; nothing is sent before it decides.
    auto verdict = transport::watchChain(stream, target);
    co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) fail(link, ec, HttpErrc::tlsFailed);
    connection.peer = transport::inspectPeer(stream, target, *verdict);
}

// Methods a server may receive twice without harm.
bool idempotent(const std::string& method) {
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS" ||
           method == "TRACE";
}

// One request, on a kept connection to the origin when there is one, within
// the watchdog's time limit. A kept connection that fails before any answer
// byte (the server closed it meanwhile) is replaced by a new one once, for a
// method that may be repeated.
Task<HttpResponse> once(const HttpRequest& request, const std::string& url, Target target, const std::string& method,
                        const std::optional<std::string>& body, Clock::time_point deadline) {
    http::request<http::string_body> message;
    message.version(11);
    message.method_string(method);
    message.target(target.resource);
    for (const auto& header : request.headers) message.set(header.name, header.value);
    message.set(http::field::host, target.hostHeader);
    if (body) message.body() = *body;
    message.prepare_payload();

    auto executor = co_await asio::this_coro::executor;
    auto& pool = ConnectionPool::of(executor);
    std::string origin = (target.secure ? "https://" : "http://") + target.host + "|" + target.port;
    auto link = std::make_shared<Link>();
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

    bool head = method == "HEAD";
    for (int attempt = 0;; ++attempt) {
        link->connection = pool.take(origin);
        bool kept = link->connection != nullptr;
        if (!kept) co_await connect(*link, executor, pool, target);
        Connection& connection = *link->connection;
        if (connection.secure) transport::acceptPeer(connection.peer, request.verifyTls);

        Exchanged exchanged;
        if (connection.secure) {
            exchanged = co_await exchange(*connection.secure, *link, message, request.maxBodyBytes, head);
        } else {
            exchanged = co_await exchange(connection.plain, *link, message, request.maxBodyBytes, head);
        }
        if (!exchanged.response) {
            link->connection->close();
            if (kept && attempt == 0 && idempotent(method)) continue;
            fail(*link, exchanged.error, HttpErrc::connectionLost);
        }
        if (exchanged.reusable && !link->timedOut) {
            pool.give(origin, std::move(link->connection));
        } else {
            link->connection->close();
        }
        HttpResponse response = std::move(*exchanged.response);
        response.url = url;
        co_return response;
    }
}

bool isRedirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string origin(const std::string& url) {
    auto parsed = urls::parse_uri(url);
    if (!parsed) return {};
    return std::string(parsed->scheme()) + "://" + std::string(parsed->encoded_host_and_port());
}

// A move from http to https on the same host, whatever the port, with no
// user information.
bool httpsUpgrade(const std::string& from, const std::string& to) {
    auto before = urls::parse_uri(from);
    auto after = urls::parse_uri(to);
    if (!before || !after) return false;
    return before->scheme() == "http" && after->scheme() == "https" && !after->has_userinfo() &&
           !after->encoded_host().empty() && equalsIgnoringCase(before->encoded_host(), after->encoded_host());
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
    // A bad URL is refused before anything happens; a good one is parsed
    // only this once (a redirect's location is parsed when it is followed).
    Target target = parseTarget(request.url);

    auto deadline = Clock::now() + request.timeout;
    std::string url = request.url;
    std::string method = request.method;
    std::optional<std::string> body = request.body;
    for (int redirects = 0;; ++redirects) {
        HttpResponse response = co_await once(request, url, std::move(target), method, body, deadline);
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
        bool sameServer = origin(nextUrl) == origin(url) || (request.followHttpsUpgrade && httpsUpgrade(url, nextUrl));
        if (request.sameOriginRedirectsOnly && !sameServer) co_return response;
        // Credentials never follow a redirect to another server.
        if (!sameServer) {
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
        target = parseTarget(url);
    }
}

bool portFits(std::string_view url) {
    auto parsed = urls::parse_uri(url);
    if (!parsed || !parsed->has_port()) return true;
    // Read from the text: the parser's own number wraps past 65535 unseen
    // ("123456" reads as 57920).
    std::string_view port = parsed->port();
    if (port.empty() || port.size() > 5) return false;
    unsigned number = 0;
    for (char c : port) number = number * 10 + static_cast<unsigned>(c - '0');
    return number >= 1 && number <= 65535;
}

}  // namespace brindle::net
