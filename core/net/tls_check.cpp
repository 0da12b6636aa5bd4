/*
 * Splits the judging of a server's certificate around the TLS handshake. watchChain must run
 * before the handshake: its callback lets the chain through and notes the first refusal in a
 * verdict shared with the caller. checkPeer runs afterwards, builds a TlsPeer from that verdict
 * and the leaf certificate, and throws unless the hook or the default rule accepts it.
 */
#include "core/net/tls_check.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace brindle::net::tls {

namespace ssl = boost::asio::ssl;

std::shared_ptr<ChainVerdict> watchChain(ssl::stream<boost::asio::ip::tcp::socket>& stream) {
    auto verdict = std::make_shared<ChainVerdict>();
    stream.set_verify_mode(ssl::verify_peer);
    stream.set_verify_callback([verdict](bool preverified, ssl::verify_context& context) {
        if (!preverified && verdict->trusted) {
            verdict->trusted = false;
            int error = X509_STORE_CTX_get_error(context.native_handle());
            verdict->error = X509_verify_cert_error_string(error);
        }
        // Returning true keeps the handshake going after a refusal; with false it would end here,
        // before checkPeer could show a hook the server.
        return true;
    });
    return verdict;
}

void checkPeer(ssl::stream<boost::asio::ip::tcp::socket>& stream, const std::string& host, bool hostIsAddress,
               const ChainVerdict& verdict, const TlsVerifyHook& hook) {
    SSL* handle = stream.native_handle();
    X509* leaf = SSL_get1_peer_certificate(handle);
    if (!leaf) throw HttpError(HttpErrc::certificateRejected, "the server presented no certificate");
    TlsPeer peer;
    peer.host = host;
    // The first call, with null, measures the DER form; the second writes it and advances `out`, a
    // separate pointer.
    int length = i2d_X509(leaf, nullptr);
    if (length > 0) {
        peer.leafDer.resize(static_cast<std::size_t>(length));
        auto* out = reinterpret_cast<unsigned char*>(peer.leafDer.data());
        i2d_X509(leaf, &out);
    }
    peer.leafSha256 = crypto::sha256(peer.leafDer);
    peer.chainTrusted = verdict.trusted && SSL_get_verify_result(handle) == X509_V_OK;
    peer.verifyError = verdict.error;
    if (hostIsAddress) {
        peer.hostMatches = X509_check_ip_asc(leaf, host.c_str(), 0) == 1;
    } else {
        peer.hostMatches = X509_check_host(leaf, host.data(), host.size(), 0, nullptr) == 1;
    }
    // The get1 call gave us a reference of our own, returned before the hook runs, as the hook may
    // throw.
    X509_free(leaf);
    bool accepted = hook ? hook(peer) : (peer.chainTrusted && peer.hostMatches);
    if (!accepted) {
        std::string why = hook ? "the verification hook refused the certificate"
                               : (!peer.chainTrusted ? "untrusted chain: " + peer.verifyError
                                                     : std::string("the certificate does not name the host"));
        throw HttpError(HttpErrc::certificateRejected, why);
    }
}

}  // namespace brindle::net::tls
