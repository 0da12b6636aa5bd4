#pragma once
// Pieces the HTTP and WebSocket clients share: where a URL points (scheme,
// host, port, resource) and the TLS check of the server, made after the
// handshake and before any byte of the request is sent.
//
// Certificate rule: with no verification hook the system's trust store and the
// host name decide; a hook alone decides when one is given. A failed check
// throws HttpError(certificateRejected).
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <memory>
#include <string>

#include "core/net/http_client.h"

namespace brindle::net::transport {

// Which URL schemes a client speaks: "http"/"https" or "ws"/"wss".
enum class Schemes { http, webSocket };

struct Target {
    bool secure = false;
    std::string host;  // for resolving, SNI and the certificate check (IPv6 without brackets)
    std::string port;
    std::string hostHeader;  // host and port as the Host header carries them
    std::string resource;    // path and query
    bool hostIsAddress = false;
};

// Throws HttpError(invalidRequest) for a URL that does not parse, has another
// scheme, no host, a host with control characters or a port outside 1 to
// 65535.
Target parseTarget(const std::string& text, Schemes schemes = Schemes::http);

// A client context: the system's trust store, TLS 1.2 or later, peer
// verification on (its verdict is collected by watchChain, not enforced by
// the handshake).
std::unique_ptr<boost::asio::ssl::context> clientContext();

// What OpenSSL made of the server's chain during the handshake.
struct ChainVerdict {
    bool chainTrusted = true;
    std::string error;
};

// Prepares a stream for its handshake: collects the chain verdict without
// failing the handshake, and names the host (SNI) unless it is an address.
std::shared_ptr<ChainVerdict> watchChain(boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream,
                                         const Target& target);

// What the handshake showed of the server.
TlsPeer inspectPeer(boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream, const Target& target,
                    const ChainVerdict& verdict);
// Accepts the server or throws (see above); a kept connection is judged again
// this way for each request, with that request's own hook.
void acceptPeer(const TlsPeer& peer, const TlsVerifyHook& hook);
// Decides after the handshake whether the server is accepted: both of the above.
void checkPeer(boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream, const Target& target,
               const ChainVerdict& verdict, const TlsVerifyHook& hook);

}  // namespace brindle::net::transport
