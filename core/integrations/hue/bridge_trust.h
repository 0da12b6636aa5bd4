#pragma once
// Certificate pinning of Hue bridges: a bridge is accepted by the SHA-256
// fingerprint of its leaf certificate (64 lower-case hexadecimal digits)
// pinned for its host, not by the system's trusted roots.
//
// Per host (the key form: a name or an address, an IPv6 address without
// brackets, never a port):
// - pinned with a fingerprint: only a certificate with exactly that
//   fingerprint is accepted (a case-sensitive comparison);
// - pinned without one (a record that has no fingerprint yet): the first
//   certificate met is accepted and becomes the host's pin (trust on first
//   use);
// - not pinned: the system's trust store and a host-name check decide.
// Every certificate met is remembered as the host's latest seen fingerprint.
// Entries are never removed; a pin replaces its host's entry. The tables are
// guarded by one lock, so checks may run on any thread.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/http_client.h"

namespace brindle {

class BridgeTrust {
public:
    enum class Decision { systemTrust, accept, refuse };

    // The key form of a host as written in a bridge URL: "[fe80::1]:443"
    // gives "fe80::1"; a text of exactly two ":"-separated pieces (empty
    // pieces dropped) gives the first ("192.168.1.20:443", but also
    // "fe80::1"); anything else stays as it is.
    static std::string bare(std::string_view host);

    // Pins `host` (URL form) to `fingerprint`, or to the first certificate
    // met when there is none.
    void pin(std::string_view host, std::optional<std::string> fingerprint);
    // The fingerprint of the latest certificate met for `host` (URL form).
    std::optional<std::string> fingerprint(std::string_view host) const;
    // The fingerprint `host` (URL form) is pinned to now, if any.
    std::optional<std::string> pinned(std::string_view host) const;

    // Judges a certificate with `fingerprint` presented by `host` (key form,
    // as the connection names the server) and remembers it as seen.
    Decision judge(const std::string& host, const std::string& fingerprint);
    // Remembers a certificate as seen without judging it.
    void remember(const std::string& host, const std::string& fingerprint);

    // The fingerprint of a presented certificate.
    static std::string fingerprintOf(const net::TlsPeer& peer);

private:
    mutable std::mutex lock_;
    // host → pinned fingerprint; an entry without one trusts on first use
    std::map<std::string, std::optional<std::string>> pins_;
    std::map<std::string, std::string> seen_;
};

}  // namespace brindle
