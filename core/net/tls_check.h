#pragma once
// The server-certificate check shared by the clients of this folder (the
// HTTP client and the event-stream reader).
//
// The chain is judged after the handshake, so that a verification hook sees
// the whole picture (trusted chain, host name, leaf certificate); the clients
// send nothing before the check has accepted the server. Every connection
// gets its own check: nothing is remembered between handshakes.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <memory>
#include <string>

#include "core/net/http_client.h"

namespace brindle::net::tls {

// What OpenSSL's chain verification said during one handshake.
struct ChainVerdict {
    bool trusted = true;
    std::string error;  // OpenSSL's reason for the first refusal
};

// Lets the handshake of `stream` finish whatever the chain is, and notes in
// the returned verdict whether the system's trust store accepted it.
std::shared_ptr<ChainVerdict> watchChain(boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream);

// After the handshake: shows the server to `hook` (or, without a hook, asks
// for a trusted chain that names `host`) and throws
// HttpError(certificateRejected) unless it is accepted. `host` is the URL's
// host (an IPv6 address without brackets).
void checkPeer(boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream, const std::string& host,
               bool hostIsAddress, const ChainVerdict& verdict, const TlsVerifyHook& hook);

}  // namespace brindle::net::tls
