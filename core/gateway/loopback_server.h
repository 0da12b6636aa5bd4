#pragma once
// The loopback HTTP/1.1 server of the agent gateway.
//
// It listens on 127.0.0.1 only (address reuse through SO_REUSEADDR; never
// SO_REUSEPORT, which would let another process share the port), reads
// requests with HTTPRequestReader and hands each valid one to the handler,
// then writes the handler's response and keeps the connection for further
// requests when the client allows it. It does no routing, authentication or
// TLS: the handler decides everything about a request.
//
// Connections: requests of one connection are handled strictly one after
// another (pipelined bytes already received are parsed only after the previous
// response has been handed to the network, and are answered without waiting
// for new bytes); handlers of different connections interleave wherever they
// wait. Each receive takes at most 262,144 bytes. A request the parser
// refuses (HTTPRequestReader: 400, 413, 414, 431, 501 or 505) is answered with
// that status, "Bad request\n" and "Connection: close", and the connection
// closes: nothing after it on the connection is read, and the handler never
// sees it. A refusal decided by the head (a declared body over maxBody, say)
// goes out as soon as the head is read, before any body byte is waited for.
// A request whose client waits to be asked for its body (HTTPRequestReader::
// expectsContinue: "Expect: 100-continue") is answered "HTTP/1.1 100
// Continue" once its head is read and accepted, before the server waits for
// the body; the final response follows as for any request.
// A client that closes, a failed receive or a receive with no bytes ends the
// connection without a response.
//
// Limits a local process cannot exhaust (Limits), so that a well-behaved
// client is answered whatever other local processes hold:
//  - Time. A request head must complete within headTimeout of its first
//    byte; a body gets bodyTimeout from the end of its head plus one second
//    for every minBodyRate bytes received so far (so a body that keeps up
//    that average never runs out, and one that trickles ends after about
//    bodyTimeout); a connection waiting for a request with nothing received
//    may stay idle for idleTimeout. A connection past any of these is closed
//    without a response.
//  - Slots. At most maxConnections connections are open. When a connection
//    arrives while every slot is taken, the connection whose current wait
//    began longest ago (the start of its pending request, or of its idle
//    time) is closed to make room; a connection whose request is being
//    answered is never closed: when all are, the one that began longest ago
//    is told "Connection: close" with its response and the newcomer is taken
//    in its place meanwhile (so the count can pass maxConnections by the
//    number of connections so marked, never twice the limit). A newcomer
//    that finds no slot to take that way is closed at once.
//  - Memory. The bytes received and not yet answered on all connections
//    together (the requests being answered included; buffers may hold up to
//    twice that) stay within maxBufferedBytes: when an arrival passes it,
//    connections that are not being answered are closed, the one whose
//    current wait began longest ago first, until the total fits; when that
//    one is the connection that received the bytes, it is answered 503
//    "Server busy\n" with "Connection: close" instead. (A request larger
//    than the budget is therefore always refused with 503.)
// Time reads brindle::Clock.
//
// Responses: the status line is always "HTTP/1.1"; the answer to a HEAD
// request never carries a body, whatever its status: the server writes the
// head of HTTPResponse::answerToHead of the handler's response (its
// "Content-Length" the length of the body GET would get, none when the
// handler marked that length unknown). The server sets "Content-Length"
// (the body's length; a handler's own value is kept only when it matches the
// body or the body is empty, which is how a handler answers HEAD; an answer
// to any other method always has one), "Connection" ("close" or
// "keep-alive", replacing the handler's), "Cache-Control" ("no-store" unless the handler set one) and
// "X-Robots-Tag" ("noindex, nofollow", replacing the handler's). Field names
// compare exactly, letter case included. The fields go out sorted by name in
// byte order, head and body in one send.
//
// Lifecycle: start(preferredPort, ready) restarts a running server. When the
// preferred port cannot be bound it falls back once to a port the system
// chooses; ready then gets the port actually bound, or the error when no
// listener could be made at all. ready is called at most once per start, never
// inside start, and never for a listener stopped or replaced before it was
// reported. stop() closes the listener and every connection; destroying the
// server does the same, quietly. A handler still running when its connection
// closes completes without effect on the wire. Everything runs on the
// executor given at construction (the main thread); there is no lock.
#include <boost/system/result.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/gateway/http_message.h"
#include "core/runtime/clock.h"
#include "core/runtime/executor.h"

namespace brindle {

// The settings that bound what clients can hold of the server.
struct LoopbackHTTPLimits {
    std::size_t maxConnections = 256;                         // open at once (see the contract above)
    Clock::duration headTimeout = std::chrono::seconds(30);   // from a request's first byte to its head's end
    Clock::duration bodyTimeout = std::chrono::seconds(10);   // grace for a body, from its head's end ...
    std::size_t minBodyRate = 16'384;                         // ... plus a second for every this many bytes
    Clock::duration idleTimeout = std::chrono::seconds(120);  // waiting for a request with nothing received
    std::size_t maxBufferedBytes = 32u << 20;                 // received and not yet answered, all together
};

class LoopbackHTTPServer {
public:
    // Runs on the executor for every valid request, one at a time per
    // connection; whatever it returns is written. It must not throw: a handler
    // that throws has its connection closed without a response. The server
    // keeps the handler until the last request in progress has been answered,
    // so it should not own the server's owner.
    using Handler = std::function<Task<HTTPResponse>(HTTPRequest)>;
    // The bound port, or why no listener could be made.
    using Ready = std::function<void(boost::system::result<std::uint16_t>)>;

    using Limits = LoopbackHTTPLimits;

    static constexpr std::size_t kDefaultMaxBody = 4'194'304;
    static constexpr std::size_t kMaxReceive = 262'144;

    LoopbackHTTPServer(Executor executor, Handler handler, Limits limits = {});
    ~LoopbackHTTPServer();
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    void start(std::uint16_t preferredPort, Ready ready);
    void stop();

    // The listener's port, or nothing when there is no listener.
    std::optional<std::uint16_t> port() const;
    // True from start until stop or a failure of the listener.
    bool isRunning() const;
    // The largest request body accepted; read afresh for every request.
    std::size_t maxBody() const;
    void setMaxBody(std::size_t bytes);

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace brindle
