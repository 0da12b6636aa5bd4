/*
 * Turns a URL into the parts a connection needs, and judges the TLS server behind it. A client
 * parses the URL into a Target, makes its stream from clientContext, calls watchChain before the
 * handshake and checkPeer after it. The Target is used in both halves: it decides whether SNI is
 * sent and whether the certificate is matched by name or by address. The verdict is shared between
 * the stream's callback and the caller, so what the handshake notes is there for inspectPeer to
 * read.
 */
#include "core/net/transport.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace brindle::net::transport {

namespace ssl = asio::ssl;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;

Target parseTarget(const std::string& text, Schemes schemes) {
    auto parsed = urls::parse_uri(text);
    if (!parsed) throw HttpError(HttpErrc::invalidRequest, "the URL does not parse");
    const urls::url_view& url = *parsed;
    Target target;
    if (schemes == Schemes::http) {
        if (url.scheme_id() == urls::scheme::https) {
            target.secure = true;
        } else if (url.scheme_id() != urls::scheme::http) {
            throw HttpError(HttpErrc::invalidRequest, "only http and https URLs are supported");
        }
    } else {
        if (url.scheme_id() == urls::scheme::wss) {
            target.secure = true;
        } else if (url.scheme_id() != urls::scheme::ws) {
            throw HttpError(HttpErrc::invalidRequest, "only ws and wss URLs are supported");
        }
    }
    target.host = url.host_address();
    if (target.host.empty()) throw HttpError(HttpErrc::invalidRequest, "the URL has no host");
    // A name is decoded from its percent escapes before it is resolved and
    // sent as SNI, both of which stop at a NUL: "localhost%00.example" must
    // not reach localhost.
    for (unsigned char c : target.host)
        if (c <= 0x20 || c == 0x7f) throw HttpError(HttpErrc::invalidRequest, "the URL's host is not valid");
    target.hostIsAddress = url.host_type() == urls::host_type::ipv4 || url.host_type() == urls::host_type::ipv6;
    if (url.has_port()) {
        // Checked on the text before the number is used, because port_number() gives 0 for a port
        // too large to represent.
        if (!portFits(text)) throw HttpError(HttpErrc::invalidRequest, "the URL's port is not valid");
        target.port = std::to_string(url.port_number());
    } else {
        target.port = target.secure ? "443" : "80";
    }
    target.hostHeader = std::string(url.encoded_host_and_port());
    target.resource = std::string(url.encoded_path());
    if (target.resource.empty()) target.resource = "/";
    if (url.has_query()) target.resource += "?" + std::string(url.encoded_query());
    return target;
}

std::unique_ptr<ssl::context> clientContext() {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    // A failure to load the trust store is not reported here; chains then come out untrusted, and
    // acceptPeer refuses them when there is no hook.
    boost::system::error_code ignored;
    context->set_default_verify_paths(ignored);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    // Streams made from this context inherit the mode; watchChain below sets the callback and
    // leaves the mode as it is.
    context->set_verify_mode(ssl::verify_peer);
    return context;
}

std::shared_ptr<ChainVerdict> watchChain(ssl::stream<tcp::socket>& stream, const Target& target) {
    // The chain is judged after the handshake, so that a verification hook
    // sees the whole picture; nothing is sent before it decides.
    auto verdict = std::make_shared<ChainVerdict>();
    stream.set_verify_callback([verdict](bool preverified, ssl::verify_context& context) {
        // OpenSSL may call this several times for one chain. Keeping the first refusal stops a
        // later one from replacing the reason that ends up in the error's detail.
        if (!preverified && verdict->chainTrusted) {
            verdict->chainTrusted = false;
            int error = X509_STORE_CTX_get_error(context.native_handle());
            verdict->error = X509_verify_cert_error_string(error);
        }
        return true;
    });
    // Must be set before the handshake, since the name travels in its first message. SNI carries
    // host names, not literal addresses.
    if (!target.hostIsAddress) SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str());
    return verdict;
}

TlsPeer inspectPeer(ssl::stream<tcp::socket>& stream, const Target& target, const ChainVerdict& verdict) {
    SSL* handle = stream.native_handle();
    X509* leaf = SSL_get1_peer_certificate(handle);
    if (!leaf) throw HttpError(HttpErrc::certificateRejected, "the server presented no certificate");
    TlsPeer peer;
    peer.host = target.host;
    int length = i2d_X509(leaf, nullptr);
    if (length > 0) {
        peer.leafDer.resize(static_cast<std::size_t>(length));
        auto* out = reinterpret_cast<unsigned char*>(peer.leafDer.data());
        i2d_X509(leaf, &out);
    }
    peer.leafSha256 = crypto::sha256(peer.leafDer);
    // Both sources have to agree: the callback saw no refusal, and OpenSSL's own stored result is
    // X509_V_OK.
    peer.chainTrusted = verdict.chainTrusted && SSL_get_verify_result(handle) == X509_V_OK;
    peer.verifyError = verdict.error;
    if (target.hostIsAddress) {
        // An address is compared with the certificate's IP entries, a name with its DNS names,
        // wildcards included; neither check stands in for the other.
        peer.hostMatches = X509_check_ip_asc(leaf, target.host.c_str(), 0) == 1;
    } else {
        peer.hostMatches = X509_check_host(leaf, target.host.data(), target.host.size(), 0, nullptr) == 1;
    }
    X509_free(leaf);
    return peer;
}

// Needs no stream, just a TlsPeer, so one inspection can be judged repeatedly with different
// hooks. Without a hook both flags must hold, and an untrusted chain is reported ahead of a wrong
// name.
void acceptPeer(const TlsPeer& peer, const TlsVerifyHook& hook) {
    bool accepted = hook ? hook(peer) : (peer.chainTrusted && peer.hostMatches);
    if (!accepted) {
        std::string why = hook ? "the verification hook refused the certificate"
                               : (!peer.chainTrusted ? "untrusted chain: " + peer.verifyError
                                                     : std::string("the certificate does not name the host"));
        throw HttpError(HttpErrc::certificateRejected, why);
    }
}

void checkPeer(ssl::stream<tcp::socket>& stream, const Target& target, const ChainVerdict& verdict,
               const TlsVerifyHook& hook) {
    acceptPeer(inspectPeer(stream, target, verdict), hook);
}

}  // namespace brindle::net::transport
