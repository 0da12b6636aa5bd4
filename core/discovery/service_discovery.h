#pragma once
// Finds Home Assistant servers and Philips Hue bridges on the local network
// for the connection pages: a DNS-SD browse of one service type for a fixed
// window, each found service resolved to an address and port by opening a TCP
// connection to it, and, for Hue, the Hue cloud discovery service when the
// local browse finds no bridge. Nothing fails and nothing is logged: an empty
// list is the only sign that nothing was found. No state survives a call.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/dnssd/dns_sd.h"
#include "core/runtime/clock.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace brindle {

// Where discovery looks and how long it waits for the cloud. The defaults are
// the real ones; tests point them at local fakes.
struct DiscoverySettings {
    // The Hue cloud discovery service's root; a GET there answers with a JSON
    // array of bridges.
    std::string hueCloudUrl = "https://discovery.meethue.com/";
    // Time limit of the whole cloud request.
    Clock::duration hueCloudTimeout = std::chrono::seconds(60);
    // Opens the DNS-SD session of one browse; empty means the Avahi daemon.
    dnssd::SessionFactory dnsSd;
};

namespace ServiceDiscovery {

inline constexpr std::string_view kHomeAssistantType = "_home-assistant._tcp";
inline constexpr std::string_view kHueType = "_hue._tcp";
inline constexpr double kDefaultWindowSeconds = 3;
// The longest one found service may take to resolve and accept a connection.
inline constexpr Clock::duration kResolveLimit = std::chrono::seconds(3);
// The largest cloud answer read; a list of bridges is a few hundred bytes.
inline constexpr std::size_t kCloudAnswerLimit = 1 << 20;

// One resolved service.
struct Found {
    std::string name;  // the service instance name as advertised
    // The resolved address: no interface scope, and an address holding ":"
    // enclosed in "[" and "]".
    std::string host;
    std::int64_t port = 0;
    std::map<std::string, std::string> txt;  // the TXT record; empty when none

    // {"name", "host", "port", "txt"}
    Json dictionary() const;
};

// Browses `type` in the default domain for `seconds` (a negative or invalid
// window counts as 0), then resolves what was found one service after
// another, each within kResolveLimit, dropping those that do not resolve.
// Sorted by name (plain byte order, so upper case first); services with equal
// names keep the order they were first seen in. Never fails.
Task<std::vector<Found>> browse(std::string type, double seconds = kDefaultWindowSeconds,
                                DiscoverySettings settings = {});

// Home Assistant candidates {"name", "url", "version"}, in browse order.
Task<std::vector<Json>> homeAssistants(DiscoverySettings settings = {});

// Hue bridge candidates {"name", "host", "bridgeId"}: the local ones, or when
// there are none, those the cloud discovery service answers.
Task<std::vector<Json>> hueBridges(DiscoverySettings settings = {});

// The mappings behind the two lists.
Json homeAssistantCandidate(const Found& found);
Json hueBridgeCandidate(const Found& found);
// The bridges of a cloud answer: empty unless the body is a JSON array of
// objects; objects without a text "internalipaddress" are skipped.
std::vector<Json> cloudBridges(std::string_view body);
// The host text of a resolved address: the interface scope after "%" cut,
// and an address holding ":" enclosed in brackets.
std::string hostText(std::string_view address);

}  // namespace ServiceDiscovery
}  // namespace brindle
