#pragma once
// HTTP/1.1 client over TCP and TLS, run on the calling task's executor.
//
// Every request has a time limit on brindle::Clock (so tests can drive it), a
// limit on the size of the answer's body that is enforced while the answer is
// read, and follows redirects only when the caller asks for them; the
// "Authorization" and "Cookie" headers never follow one to another origin
// (scheme, host and port), except where the caller lets an upgrade from http
// to https on the same host count as the same server. TLS checks
// the server's chain against the system's trust store and the host name,
// unless the caller gives a verification hook (certificate pinning), which
// then alone decides; either way the decision is made after the handshake and
// before any byte of the request is sent.
//
// Connections are kept alive and reused per origin (scheme, host and port) on
// the executor's io_context: a connection whose answer allows it is kept idle
// for up to 10 seconds (at most 4 per origin) and carries the next request to
// that origin; the TLS decision is made again, with that request's hook, for
// every request it carries. A kept connection that fails before any byte of
// the answer (the server closed it meanwhile) is replaced by a new one, once,
// for a method that may be repeated (GET, HEAD, PUT, DELETE, OPTIONS, TRACE);
// for any other method that failure is the request's. The system's trust
// store is loaded once per io_context, into the one TLS client context that
// every connection shares; kept connections close with their io_context. A
// request whose header "Connection" says "close" is not kept.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/clock.h"
#include "core/runtime/crypto.h"
#include "core/runtime/errors.h"
#include "core/runtime/executor.h"

namespace brindle::net {

enum class HttpErrc {
    invalidRequest,       // the URL, method or a header cannot form a request; nothing was sent
    resolveFailed,        // the host name could not be resolved
    connectFailed,        // nothing accepted the connection
    tlsFailed,            // the TLS handshake failed
    certificateRejected,  // the server's certificate was not accepted; nothing was sent
    timedOut,             // the request's time limit passed
    connectionLost,       // the connection broke before the whole answer was read
    responseTooLarge,     // the answer's body passed its limit (reading stopped there)
    badResponse,          // the answer was no valid HTTP
    tooManyRedirects,     // more redirects than the caller allowed
};

// Header names (and other ASCII words of HTTP) compare without letter case.
bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept;
// Whether `text` is an HTTP token (what a method or a header name must be).
bool isToken(std::string_view text) noexcept;
// Whether `text` may be a header value: no control character but tab.
bool isFieldValue(std::string_view text) noexcept;

// A short English sentence for each error ("The request timed out.").
std::string_view describe(HttpErrc code) noexcept;

// What every transport failure of request() throws. what() is the sentence of
// describe(code()); detail() adds a technical note for logs (never a secret:
// no header value or body is ever put there).
class HttpError : public SentenceError {
public:
    explicit HttpError(HttpErrc code, std::string detail = {});
    HttpErrc code() const noexcept { return code_; }
    const std::string& detail() const noexcept { return detail_; }

private:
    HttpErrc code_;
    std::string detail_;
};

// What a TLS verification hook is shown of the server, after the handshake.
struct TlsPeer {
    std::string host;           // the host of the URL
    crypto::Bytes leafSha256;   // SHA-256 of the leaf certificate's DER form
    std::string leafDer;        // the leaf certificate, DER
    bool chainTrusted = false;  // the system's trust store accepts the chain
    bool hostMatches = false;   // the leaf certificate names `host`
    std::string verifyError;    // OpenSSL's reason when chainTrusted is false
};

// Returns true to accept the server. When a request carries a hook, the hook
// alone decides (it may combine chainTrusted, hostMatches and a pin).
using TlsVerifyHook = std::function<bool(const TlsPeer&)>;

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;                  // "http://..." or "https://..."
    std::vector<HttpHeader> headers;  // set in this order; a later one replaces an earlier one of that name
    std::optional<std::string> body;  // sent with its Content-Length when present
    Clock::duration timeout = std::chrono::seconds(20);  // for the whole request, redirects included
    std::size_t maxBodyBytes = 8u << 20;                 // the largest body accepted; one byte more fails the request
    int maxRedirects = 0;                                // 0: a redirect is returned as the answer
    bool sameOriginRedirectsOnly = false;                // a redirect to another scheme, host or port is returned
    // A redirect from http to https on the same host (on any port) counts as
    // staying with the server: it is followed under sameOriginRedirectsOnly,
    // and the credentials go along (now encrypted).
    bool followHttpsUpgrade = false;
    TlsVerifyHook verifyTls;  // empty: trust store and host name
};

struct HttpResponse {
    unsigned status = 0;
    std::string reason;
    std::vector<HttpHeader> headers;
    std::string body;
    std::string url;  // the URL that gave this answer (differs after a redirect)

    // The first header of that name (compared without letter case).
    std::optional<std::string> header(std::string_view name) const;
    bool ok() const { return status >= 200 && status < 300; }
};

// Sends `request` and reads the whole answer. Throws HttpError for every
// transport failure; a cancelled task ends with the usual cancellation error.
// Any HTTP status (4xx and 5xx included) is an answer, not an error.
Task<HttpResponse> request(HttpRequest request);

// Whether the port an address names, when it names one, is one a connection
// can go to: 1 to 65535. An address that names no port fits; one that does
// not parse fits too (its other checks refuse it).
bool portFits(std::string_view url);
// What a person is told when a typed address names a port out of that range.
inline constexpr const char* kAddressPortRule = "Enter a port from 1 to 65535 in the address, or leave it out.";

}  // namespace brindle::net
