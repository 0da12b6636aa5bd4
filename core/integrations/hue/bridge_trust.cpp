/*
 * Decides whether a bridge's certificate is acceptable, from a table of pins and a table of latest
 * seen fingerprints behind one lock. Callers with a URL-form host reach the key through bare();
 * judge() and remember() use the host as given, so both sides must arrive at the same text to meet
 * in the tables.
 */
#include "core/integrations/hue/bridge_trust.h"

#include <vector>

#include "core/runtime/crypto.h"

namespace brindle {

std::string BridgeTrust::bare(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        if (close != std::string_view::npos) return std::string(host.substr(1, close - 1));
    }
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= host.size()) {
        auto colon = host.find(':', start);
        auto end = colon == std::string_view::npos ? host.size() : colon;
        if (end > start) pieces.push_back(host.substr(start, end - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (pieces.size() == 2) return std::string(pieces.front());
    return std::string(host);
}

void BridgeTrust::pin(std::string_view host, std::optional<std::string> fingerprint) {
    std::lock_guard guard(lock_);
    pins_[bare(host)] = std::move(fingerprint);
}

std::optional<std::string> BridgeTrust::fingerprint(std::string_view host) const {
    std::lock_guard guard(lock_);
    auto found = seen_.find(bare(host));
    if (found == seen_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> BridgeTrust::pinned(std::string_view host) const {
    std::lock_guard guard(lock_);
    auto found = pins_.find(bare(host));
    if (found == pins_.end()) return std::nullopt;
    return found->second;
}

BridgeTrust::Decision BridgeTrust::judge(const std::string& host, const std::string& fingerprint) {
    std::lock_guard guard(lock_);
    // Recorded before the decision, so a refused certificate also shows up in fingerprint().
    seen_[host] = fingerprint;
    auto found = pins_.find(host);
    if (found == pins_.end()) return Decision::systemTrust;
    if (!found->second) {
        // Look-up and first pin share one lock hold: of two connections racing on an empty pin,
        // one sets it and the other is compared with it.
        found->second = fingerprint;
        return Decision::accept;
    }
    return *found->second == fingerprint ? Decision::accept : Decision::refuse;
}

void BridgeTrust::remember(const std::string& host, const std::string& fingerprint) {
    std::lock_guard guard(lock_);
    seen_[host] = fingerprint;
}

std::string BridgeTrust::fingerprintOf(const net::TlsPeer& peer) { return crypto::hex(peer.leafSha256); }

}  // namespace brindle
