#pragma once
// The Hue integration as the hub sees it: one paired Philips Hue bridge,
// reached over HTTPS with the application key it issued at pairing, whose
// lights and temperature sensors are listed, read and commanded through the
// bridge's CLIP v2 resources.
//
// id "hue", title "Philips Hue". info() is exactly {"connected": false}
// without a bridge record, else "connected" true, "host", "name" (the
// record's, or "Hue Bridge") and "bridgeId" (the record's, or ""); the
// application key and the certificate never appear there. The record is kept
// whole in the service's SecretStore as one JSON object (Config).
//
// Certificates: the bridge is accepted by the SHA-256 fingerprint of its leaf
// certificate pinned for its host (BridgeTrust); a record without a
// fingerprint trusts the first certificate met and saves it into the record.
// A host that was never pinned gets the system's trust store and a host-name
// check. The decision is taken before any byte of a request (and so the key)
// is sent.
//
// Requests: every resource request carries the header "hue-application-key"
// and may take 8 seconds; failures are ServiceFailure sentences ("Pair a Hue
// Bridge first", "The Hue Bridge at <host> did not answer: <reason>", "The
// Hue Bridge no longer accepts this Mac’s key. Pair it again.", "Hue: <the
// bridge's description>" or "Hue: status <code>"). Answers are size-limited
// while read and parsed with the nesting limit.
//
// While paired, the service follows the bridge's event stream
// ("/eventstream/clip/v2") and calls onChange for each "data:" line that
// names a watched id; it reconnects 10 seconds after the stream ends or
// fails, until disconnect(), a new pairing or the service's end.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/devices/device_service.h"

namespace brindle {

class SecretStore;

class HueService : public DeviceService {
public:
    // The saved bridge record. Stored and shared as a JSON object with
    // "host" and "key" (texts, required) and "bridgeId", "name" and
    // "certificate" (texts; absent or null means none). Other keys are
    // ignored; any other value type under these five keys, or data that is no
    // JSON object, makes the whole record unusable.
    struct Config {
        std::string host;  // as it follows "https://": a name or an address ([IPv6]), maybe ":port"
        std::string key;   // the application key
        std::optional<std::string> bridgeId;
        std::optional<std::string> name;
        std::optional<std::string> certificate;  // 64 lower-case hexadecimal digits

        static std::optional<Config> decode(std::string_view data);
        // The record's own encoding: absent fields are left out.
        Json toJson() const;
        bool operator==(const Config&) const = default;
    };

    // The pairing error of a bridge whose link button was not pressed.
    class ButtonNotPressed : public SentenceError {
    public:
        ButtonNotPressed() : SentenceError("Press the round button on the Hue Bridge.") {}
    };

    // The service on `vault`, which it keeps for its whole life and reads its
    // bridge record from at once; with a usable record it pins the bridge and
    // opens the bridge's event stream on `executor` at once. A missing or
    // unusable record leaves the service unpaired, silently, and the stored
    // data untouched. Never fails.
    static std::shared_ptr<HueService> create(Executor executor, std::shared_ptr<SecretStore> vault);

    std::string id() const final { return "hue"; }
    std::string title() const final { return "Philips Hue"; }

    // The bridge record in its own encoding; nothing without one.
    virtual std::optional<Json> shareable() const = 0;
    // Takes a bridge record of the shareable form. Nothing, or a dictionary
    // that is no usable record, disconnects (when paired). A record with the
    // loaded host and key changes nothing; any other becomes the pairing: the
    // dictionary is stored as received (plain write), the host pinned and the
    // event stream restarted. Never fails.
    virtual void adopt(const std::optional<Json>& record) = 0;

    // Pairs the bridge at `host` (as typed or discovered: white space, a
    // leading "https://" or "http://" and surrounding "/" are removed) by its
    // link button: asks for an application key, pins the certificate of that
    // very connection, looks up the bridge's id and name (the given ones stay
    // when the look-up finds nothing), saves the record with a read-back
    // check and restarts the event stream. Throws ButtonNotPressed when the
    // bridge's button was not pressed, else ServiceFailure ("Enter the
    // bridge’s address", net::kAddressPortRule for a port outside 1 to
    // 65535, "No Hue Bridge answered at <address>: <reason>",
    // "The bridge said: <description>", "The bridge at <address> did not
    // answer like a Hue Bridge", or the store's sentence when the save fails,
    // which restores the previous record).
    virtual Task<void> pair(std::string host, std::optional<std::string> bridgeId, std::optional<std::string> name) = 0;
};

}  // namespace brindle
