#include "core/gateway/loopback_server.h"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/gateway/http_parser.h"

namespace brindle {
namespace {

using asio::ip::tcp;
using boost::system::error_code;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct Listener {
    explicit Listener(Executor executor) : acceptor(std::move(executor)) {}
    tcp::acceptor acceptor;
    std::uint16_t preferredPort = 0;
    std::uint16_t port = 0;
    bool reported = false;
};

struct Connection {
    Connection(tcp::socket socket, Executor executor, std::uint64_t id)
        : socket(std::move(socket)), watchdog(std::move(executor)), id(id) {}

    // Closes the socket, which ends a pending receive or send, and the watchdog.
    void close() {
        if (!open) return;
        open = false;
        error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        watchdog.cancel();
    }

    // The time by which the pending receive must bring bytes. The watchdog
    // sleeps until the deadline it armed; an earlier one wakes it.
    void waitUntil(Clock::time_point deadline) {
        this->deadline = deadline;
        waiting = true;
        if (deadline < armed) watchdog.cancel();
    }

    // Whether this connection's current wait began before `other`'s (ties go
    // to the one accepted first).
    bool waitingLonger(const Connection& other) const {
        return since != other.since ? since < other.since : id < other.id;
    }

    tcp::socket socket;
    Timer watchdog;
    std::uint64_t id;
    Clock::time_point deadline = Clock::time_point::max();
    Clock::time_point armed = Clock::time_point::max();
    // When the current wait began: the first byte of the pending request, or
    // the start of the idle time before it.
    Clock::time_point since = Clock::now();
    std::string head;                 // the head of the response being sent; its storage serves the next
    std::size_t held = 0;             // bytes counted against the buffer budget
    bool waiting = false;             // a receive is watched by the deadline
    bool watched = false;             // the watchdog runs (from the first wait on)
    bool answering = false;           // the handler runs for its request
    bool closeAfterResponse = false;  // its slot is promised to a newcomer
    bool released = false;            // closed and no longer counted
    bool open = true;
};

// Binds 127.0.0.1:port with address reuse and starts listening.
std::shared_ptr<Listener> makeListener(const Executor& executor, std::uint16_t port, error_code& error) {
    auto listener = std::make_shared<Listener>(executor);
    auto& acceptor = listener->acceptor;
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) listener->port = acceptor.local_endpoint(error).port();
    if (error) return nullptr;
    return listener;
}

// The head of a response as it goes out into `head`: the status line, the
// handler's fields merged with the server's own in name order (the handler's
// map is sorted the same way), and the empty line.
void writeHead(const HTTPResponse& response, bool close, std::string& head) {
    std::string length = std::to_string(response.body.size());
    // The server's fields, sorted by name as the handler's are, each with its
    // line when the handler has not set the field.
    struct Own {
        std::string_view name;
        std::string_view line;
    };
    const Own own[] = {
        {"Cache-Control", "Cache-Control: no-store\r\n"},
        {"Connection", close ? "Connection: close\r\n" : "Connection: keep-alive\r\n"},
        {"Content-Length", {}},  // written with the body's length
        {"X-Robots-Tag", "X-Robots-Tag: noindex, nofollow\r\n"},
    };
    auto field = [&head](std::string_view name, std::string_view value) {
        head.append(name).append(": ").append(value).append("\r\n");
    };
    auto ownLine = [&](const Own& field) {
        if (!field.line.empty())
            head.append(field.line);
        else if (!response.lengthUnknown)
            head.append("Content-Length: ").append(length).append("\r\n");
    };
    head.clear();
    head.append("HTTP/1.1 ").append(std::to_string(response.status)).append(" ");
    head.append(HTTPResponse::reason(response.status)).append("\r\n");
    std::size_t next = 0;  // the first of the server's fields not written yet
    for (const auto& [name, value] : response.headers) {
        for (; next < std::size(own) && own[next].name < name; ++next) ownLine(own[next]);
        if (next == std::size(own) || own[next].name != name) {
            field(name, value);
            continue;
        }
        // A field the server sets. The handler's Cache-Control stands; its
        // Content-Length only when it matches the body or the body is empty
        // (the answer to HEAD), since another would break the connection's
        // framing; its Connection and X-Robots-Tag give way.
        if (name == "Cache-Control" || (name == "Content-Length" && (response.body.empty() || value == length)))
            field(name, value);
        else
            ownLine(own[next]);
        ++next;
    }
    for (; next < std::size(own); ++next) ownLine(own[next]);
    head.append("\r\n");
}

bool outOfDescriptors(const error_code& error) {
    int value = error.value();
    return error.category() == boost::system::system_category() &&
           (value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM);
}

bool passingAcceptError(const error_code& error) {
    return error == asio::error::connection_aborted || error == asio::error::interrupted ||
           error == asio::error::would_block || error == asio::error::try_again;
}

}  // namespace

struct LoopbackHTTPServer::Core : std::enable_shared_from_this<Core> {
    Core(Executor executor, Handler handler, Limits limits)
        : executor(std::move(executor)), handler(std::move(handler)), limits(limits) {}

    void start(std::uint16_t preferredPort, Ready ready);
    void stop();
    void install(std::shared_ptr<Listener> listener, Ready ready);
    void listenerFailed(const std::shared_ptr<Listener>& listener, error_code error, const Ready& ready);
    void accept(tcp::socket socket);
    bool makeRoom();
    void evict(Connection& connection);
    void hold(Connection& connection, std::size_t bytes);
    bool fitBudget(Connection& receiver);
    void forget(Connection& connection);

    static Task<void> acceptLoop(std::weak_ptr<Core> weak, std::shared_ptr<Listener> listener, Ready ready);
    static Task<void> connectionLoop(std::shared_ptr<Core> core, std::uint64_t id,
                                     std::shared_ptr<Connection> connection);
    static Task<void> watch(std::shared_ptr<Connection> connection);
    static Task<bool> receive(std::shared_ptr<Core> core, std::shared_ptr<Connection> connection, std::string& buffer,
                              Clock::time_point deadline);
    static Task<void> send(Connection& connection, HTTPResponse response, bool close);
    static Task<void> sendContinue(Connection& connection);

    Executor executor;
    Handler handler;
    Limits limits;
    std::size_t maxBody = kDefaultMaxBody;
    bool dropped = false;  // the owner is gone: no more callbacks
    std::shared_ptr<Listener> listener;
    std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> connections;
    std::uint64_t nextId = 0;
    std::size_t heldTotal = 0;  // the sum of `held` over the open connections
    // Every receive lands here first: only bytes actually received are kept per
    // connection, so idle connections hold no receive buffer.
    std::unique_ptr<char[]> scratch = std::make_unique<char[]>(kMaxReceive);
};

void LoopbackHTTPServer::Core::start(std::uint16_t preferredPort, Ready ready) {
    stop();
    error_code error;
    auto made = makeListener(executor, preferredPort, error);
    if (!made && preferredPort != 0) {
        start(0, std::move(ready));
        return;
    }
    if (!made) {
        asio::post(executor, [weak = weak_from_this(), ready = std::move(ready), error] {
            auto core = weak.lock();
            if (core && !core->dropped && ready) ready(error);
        });
        return;
    }
    made->preferredPort = preferredPort;
    install(std::move(made), std::move(ready));
}

void LoopbackHTTPServer::Core::install(std::shared_ptr<Listener> made, Ready ready) {
    listener = made;
    // A listener is ready once it listens; it is reported from the executor,
    // unless it was stopped or replaced meanwhile.
    asio::post(executor, [weak = weak_from_this(), made, ready] {
        auto core = weak.lock();
        if (!core || core->dropped || core->listener != made || made->reported) return;
        made->reported = true;
        if (ready) ready(made->port);
    });
    spawn(executor, acceptLoop(weak_from_this(), made, std::move(ready)));
}

void LoopbackHTTPServer::Core::listenerFailed(const std::shared_ptr<Listener>& failed, error_code error,
                                              const Ready& ready) {
    stop();
    if (failed->reported || dropped) return;
    failed->reported = true;
    if (failed->preferredPort != 0)
        start(0, ready);
    else if (ready)
        ready(error);
}

void LoopbackHTTPServer::Core::stop() {
    if (listener) {
        error_code ignored;
        listener->acceptor.close(ignored);
        listener.reset();
    }
    auto open = std::move(connections);
    connections.clear();
    for (auto& [id, connection] : open) forget(*connection);
}

void LoopbackHTTPServer::Core::accept(tcp::socket socket) {
    error_code ignored;
    if (connections.size() >= limits.maxConnections && !makeRoom()) {
        socket.close(ignored);
        return;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    auto id = nextId++;
    auto connection = std::make_shared<Connection>(std::move(socket), executor, id);
    connections.emplace(id, connection);
    spawn(executor, connectionLoop(shared_from_this(), id, connection));
}

// Every slot is taken: the connection waiting longest that is not being
// answered goes; when all are being answered, the one waiting longest is
// promised to close after its response and the newcomer comes in meanwhile.
bool LoopbackHTTPServer::Core::makeRoom() {
    Connection* idle = nullptr;
    Connection* answering = nullptr;
    std::size_t promised = 0;
    for (auto& [id, connection] : connections) {
        Connection& candidate = *connection;
        if (candidate.closeAfterResponse) {
            ++promised;
        } else if (candidate.answering) {
            if (!answering || candidate.waitingLonger(*answering)) answering = &candidate;
        } else if (!idle || candidate.waitingLonger(*idle)) {
            idle = &candidate;
        }
    }
    if (idle) {
        evict(*idle);
        return true;
    }
    if (connections.size() >= 2 * limits.maxConnections) return false;
    if (connections.size() - promised < limits.maxConnections) return true;  // a promised slot is free
    if (!answering) return false;
    answering->closeAfterResponse = true;
    return true;
}

// Closes a connection and forgets it at once (its loop ends on its own).
void LoopbackHTTPServer::Core::evict(Connection& connection) {
    const std::uint64_t id = connection.id;
    forget(connection);
    connections.erase(id);
}

void LoopbackHTTPServer::Core::forget(Connection& connection) {
    hold(connection, 0);
    connection.released = true;
    connection.close();
}

void LoopbackHTTPServer::Core::hold(Connection& connection, std::size_t bytes) {
    if (connection.released) return;
    heldTotal = heldTotal - connection.held + bytes;
    connection.held = bytes;
}

// After bytes arrived on `receiver`: closes connections not being answered,
// the one whose request began first first, until the total held fits the
// budget. False when `receiver` itself is the one to go.
bool LoopbackHTTPServer::Core::fitBudget(Connection& receiver) {
    while (heldTotal > limits.maxBufferedBytes) {
        Connection* oldest = nullptr;
        for (auto& [id, connection] : connections) {
            Connection& candidate = *connection;
            if (!candidate.open) {
                forget(candidate);  // closed by its deadline: its bytes are as good as gone
                continue;
            }
            if (candidate.answering || candidate.held == 0) continue;
            if (!oldest || candidate.waitingLonger(*oldest)) oldest = &candidate;
        }
        if (heldTotal <= limits.maxBufferedBytes) break;
        if (!oldest || oldest == &receiver) return false;
        evict(*oldest);
    }
    return true;
}

Task<void> LoopbackHTTPServer::Core::acceptLoop(std::weak_ptr<Core> weak, std::shared_ptr<Listener> listener,
                                                Ready ready) {
    for (;;) {
        auto [error, socket] = co_await listener->acceptor.async_accept(kTuple);
        auto core = weak.lock();
        if (!core || core->listener != listener) co_return;  // stopped, replaced or dropped
        if (!error) {
            core->accept(std::move(socket));
        } else if (outOfDescriptors(error)) {
            // The connection stays queued and would be offered again at once:
            // give open connections a moment to end instead of spinning.
            core.reset();
            co_await sleepFor(std::chrono::milliseconds(100));
        } else if (!passingAcceptError(error)) {
            core->listenerFailed(listener, error, ready);
            co_return;
        }
    }
}

Task<void> LoopbackHTTPServer::Core::watch(std::shared_ptr<Connection> connection) {
    while (connection->open) {
        connection->armed = connection->waiting ? connection->deadline : Clock::time_point::max();
        connection->watchdog.expires_at(connection->armed);
        co_await connection->watchdog.async_wait(kTuple);
        if (connection->waiting && Clock::now() >= connection->deadline) connection->close();
    }
}

Task<bool> LoopbackHTTPServer::Core::receive(std::shared_ptr<Core> core, std::shared_ptr<Connection> connection,
                                             std::string& buffer, Clock::time_point deadline) {
    for (;;) {
        // Bytes that are already there are taken at once; only a wait for
        // more is watched by the deadline. No suspension between the read and
        // the append: the scratch buffer is shared by every connection.
        error_code error;
        std::size_t got = connection->socket.read_some(asio::buffer(core->scratch.get(), kMaxReceive), error);
        if (!error && got > 0) {
            buffer.append(core->scratch.get(), got);
            co_return true;
        }
        if (error != asio::error::would_block && error != asio::error::try_again) co_return false;
        connection->waitUntil(deadline);
        if (!connection->watched) {
            connection->watched = true;
            spawn(core->executor, watch(connection));
        }
        auto [waited] = co_await connection->socket.async_wait(tcp::socket::wait_read, kTuple);
        connection->waiting = false;
        if (waited || !connection->open) co_return false;
    }
}

Task<void> LoopbackHTTPServer::Core::send(Connection& connection, HTTPResponse response, bool close) {
    writeHead(response, close, connection.head);
    std::array<asio::const_buffer, 2> message{asio::buffer(connection.head), asio::buffer(response.body)};
    // What the socket takes at once goes without a wait (the usual case); the
    // rest as it drains. A failed send is not looked at: the next receive on
    // the connection fails.
    error_code error;
    std::size_t sent = connection.socket.write_some(message, error);
    bool blocked = error == asio::error::would_block || error == asio::error::try_again;
    if (blocked) sent = 0;
    if (!blocked && (error || sent == asio::buffer_size(message))) {
        // The other connections take their turn before this one goes on, as
        // after a wait (which also lets the client's next request arrive).
        co_await asio::post(connection.socket.get_executor(), asio::use_awaitable);
        co_return;
    }
    std::size_t headSent = std::min(sent, connection.head.size());
    std::array<asio::const_buffer, 2> rest{message[0] + headSent, message[1] + (sent - headSent)};
    co_await asio::async_write(connection.socket, rest, kTuple);
}

Task<void> LoopbackHTTPServer::Core::sendContinue(Connection& connection) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    error_code error;
    std::size_t sent = connection.socket.write_some(asio::buffer(kContinue), error);
    bool blocked = error == asio::error::would_block || error == asio::error::try_again;
    // A failed send is not looked at: the next receive on the connection fails.
    if (error && !blocked) co_return;
    if (blocked) sent = 0;
    if (sent < kContinue.size())
        co_await asio::async_write(connection.socket, asio::buffer(kContinue.substr(sent)), kTuple);
}

Task<void> LoopbackHTTPServer::Core::connectionLoop(std::shared_ptr<Core> core, std::uint64_t id,
                                                    std::shared_ptr<Connection> connection) {
    error_code ignored;
    connection->socket.non_blocking(true, ignored);
    std::string buffer;
    std::size_t start = 0;  // where the unconsumed bytes begin
    HTTPRequestReader reader;
    // Where the pending body began, in time and in the buffer.
    std::optional<Clock::time_point> bodyStarted;
    std::size_t bodyFrom = 0;
    // The pending request's client was told to send its body.
    bool continued = false;
    while (connection->open) {
        auto result = reader.read(std::string_view(buffer).substr(start), core->maxBody);
        if (auto* refused = std::get_if<HTTPParser::Invalid>(&result)) {
            co_await send(*connection, HTTPResponse::text("Bad request\n", refused->status), true);
            break;
        }
        if (auto* request = std::get_if<HTTPParser::Request>(&result)) {
            start += reader.consumed();
            bool close = !request->keepAlive;
            bool head = request->request.method == "HEAD";
            std::optional<HTTPResponse> response;
            connection->answering = true;
            core->hold(*connection, buffer.size() + request->request.body.size());
            try {
                response.emplace(co_await core->handler(std::move(request->request)));
            } catch (...) {
                break;
            }
            connection->answering = false;
            core->hold(*connection, buffer.size());
            if (!connection->open) break;
            close = close || connection->closeAfterResponse;
            // An answer to HEAD never carries content, whatever its status;
            // only its head may leave the length out.
            if (head)
                *response = HTTPResponse::answerToHead(std::move(*response));
            else
                response->lengthUnknown = false;
            co_await send(*connection, std::move(*response), close);
            if (close) break;
            connection->since = Clock::now();
            bodyStarted.reset();
            continued = false;
            continue;
        }
        // The head is accepted and the body not all here: a client that
        // waits to be asked for its body is asked now, once.
        if (reader.expectsContinue() && !continued) {
            continued = true;
            co_await sendContinue(*connection);
            if (!connection->open) break;
        }
        if (start > 0) {
            buffer.erase(0, start);
            start = 0;
            // A large request answered leaves no large buffer behind.
            if (buffer.empty() && buffer.capacity() > kMaxReceive) buffer = std::string();
            core->hold(*connection, buffer.size());
        }
        // Nothing received of the next request: the idle limit; part of a
        // head: the head limit from its first byte; a body: its grace from
        // the head's end, extended by what has arrived.
        Clock::time_point deadline = Clock::time_point::max();
        if (buffer.empty()) {
            deadline = Clock::now() + core->limits.idleTimeout;
        } else if (reader.readingHead()) {
            deadline = connection->since + core->limits.headTimeout;
        } else {
            if (!bodyStarted) {
                bodyStarted = Clock::now();
                bodyFrom = buffer.size();
            }
            auto rate = std::max<std::size_t>(core->limits.minBodyRate, 1);
            auto earned = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(static_cast<double>(buffer.size() - bodyFrom) / rate));
            deadline = *bodyStarted + core->limits.bodyTimeout + earned;
        }
        bool wasEmpty = buffer.empty();
        if (!co_await receive(core, connection, buffer, deadline)) break;
        if (wasEmpty) connection->since = Clock::now();
        core->hold(*connection, buffer.size());
        if (!core->fitBudget(*connection)) {
            co_await send(*connection, HTTPResponse::text("Server busy\n", 503), true);
            break;
        }
    }
    connection->answering = false;
    auto found = core->connections.find(id);
    if (found != core->connections.end() && found->second == connection) core->connections.erase(found);
    core->forget(*connection);
}

LoopbackHTTPServer::LoopbackHTTPServer(Executor executor, Handler handler, Limits limits)
    : core_(std::make_shared<Core>(std::move(executor), std::move(handler), limits)) {}

LoopbackHTTPServer::~LoopbackHTTPServer() {
    core_->dropped = true;
    core_->stop();
}

void LoopbackHTTPServer::start(std::uint16_t preferredPort, Ready ready) {
    core_->start(preferredPort, std::move(ready));
}

void LoopbackHTTPServer::stop() { core_->stop(); }

std::optional<std::uint16_t> LoopbackHTTPServer::port() const {
    if (!core_->listener) return std::nullopt;
    return core_->listener->port;
}

bool LoopbackHTTPServer::isRunning() const { return core_->listener != nullptr; }

std::size_t LoopbackHTTPServer::maxBody() const { return core_->maxBody; }

void LoopbackHTTPServer::setMaxBody(std::size_t bytes) { core_->maxBody = bytes; }

}  // namespace brindle
