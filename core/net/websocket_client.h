#pragma once
// WebSocket client over TCP and TLS (RFC 6455), run on the calling task's
// executor.
//
// Time limit: the connection, the TLS handshake and the upgrade together are
// bounded by the request's timeout on brindle::Clock. Afterwards reads and
// writes wait without limit unless the owner sets a deadline (expireAt), so a
// quiet peer is not a failure. A message over maxMessageBytes fails the read
// while it is being received (HttpErrc::responseTooLarge) and ends the
// connection. TLS is checked as the HTTP client checks it: the trust store and
// the host name, or the verification hook alone, decided after the handshake
// and before the upgrade request is sent. No ping is sent; pings of the peer
// are answered.
//
// Failures throw HttpError (core/net/http_client.h): resolveFailed,
// connectFailed, tlsFailed, certificateRejected, timedOut, badResponse (the
// upgrade was refused, or the peer broke the WebSocket protocol, such as a
// text message that is no UTF-8, and this side closed the connection),
// connectionLost (the peer closed or the connection broke),
// responseTooLarge. A cancelled task ends with the usual cancellation error.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/net/http_client.h"
#include "core/runtime/clock.h"
#include "core/runtime/executor.h"

namespace brindle::net {

struct WebSocketRequest {
    std::string url;                                     // "ws://..." or "wss://..."
    std::vector<HttpHeader> headers;                     // added to the upgrade request
    Clock::duration timeout = std::chrono::seconds(20);  // connect, TLS and upgrade together
    std::size_t maxMessageBytes = 16u << 20;             // the largest message accepted
    TlsVerifyHook verifyTls;                             // empty: trust store and host name
};

struct WebSocketMessage {
    bool binary = false;
    std::string data;
};

// One open WebSocket. At most one read and one write may be pending at a
// time; close() may be called at any time, also while they are.
class WebSocket {
public:
    // Connects and upgrades; throws HttpError.
    static Task<std::shared_ptr<WebSocket>> connect(WebSocketRequest request);
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // The next whole message.
    Task<WebSocketMessage> read();
    // Sends one text message.
    Task<void> write(std::string text);
    // A point in time after which pending and later reads and writes fail
    // with timedOut and the connection is dropped; nothing: no limit.
    void expireAt(std::optional<Clock::time_point> deadline);
    // Sends a close frame with `code` and no reason, then drops the
    // connection (at the latest 10 seconds later when the peer does not
    // answer). Returns at once; pending reads and writes fail. A second call
    // does nothing.
    void close(std::uint16_t code);

    struct State;

private:
    explicit WebSocket(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace brindle::net
