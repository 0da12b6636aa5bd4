#pragma once
// The Home Assistant integration as the hub sees it: a device service with a
// connection that can be handed over as a plain dictionary.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/devices/device_service.h"

namespace brindle {

class SecretStore;

// id "homeassistant", title "Home Assistant". info() is {"connected": false}
// without a connection record, else "connected", "url", "name", "version";
// the token never appears in it.
//
// Requests: REST calls with the saved token as bearer token, 10 seconds for
// each whole exchange, answers up to 32 MiB, redirects followed only within
// the server's own scheme, host and port, or from http to https on the same
// host (on the port the server names): the token never leaves the host, and
// every other redirect is answered as it came ("Home Assistant answered 301
// ..."). A connect whose trial was moved to https that way, and only in
// scheme and port, saves that https address.
// Listing, readings and the service calls of a change follow
// home_assistant_rules.h; the unit of climate entities is asked of the server
// at most every 300 seconds.
// Listener: while a connection is saved, one WebSocket to "/api/websocket"
// ("wss" for an https address) authenticates with the token, subscribes to
// "state_changed" and calls onChange 0.4 seconds after the first change of a
// watched entity (later changes in that window add nothing). The 10-second
// limit covers connecting, the upgrade and the authentication exchange, not
// the quiet reads afterwards; messages over 16 MiB count as a failure. After
// any failure it reconnects 15 seconds later while the connection stays saved.
// Replacing the listener or disconnecting closes the socket with code 1001.
class HomeAssistantService : public DeviceService {
public:
    // The service on `vault`, which it keeps for its whole life and reads its
    // connection record from at once; with a saved connection it starts
    // listening for state changes on `executor` at once. Never fails.
    static std::shared_ptr<HomeAssistantService> create(Executor executor, std::shared_ptr<SecretStore> vault);

    // The base address kept for what the user typed: trimmed, "http://" put
    // in front when no scheme is given, trailing "/" removed, ":8123" added to
    // an http address without port whose host ends in ".local" or is
    // "homeassistant". Throws ServiceFailure for a blank address and for one
    // that is no http(s) address with a host; an address carrying a user name
    // or password is refused too, so no credential is ever kept or shown, and
    // so is a port outside 1 to 65535 (net::kAddressPortRule).
    static std::string normalize(std::string_view typed);

    // Tries the typed address and token against the server ("/api/config"),
    // then saves the connection (checked write) and restarts the listener.
    // Throws ServiceFailure with the sentence for the user; nothing changes
    // when the address, the token or the trial fails.
    virtual Task<void> connect(std::string url, std::string token) = 0;

    std::string id() const final { return "homeassistant"; }
    std::string title() const final { return "Home Assistant"; }

    // The connection as {"url", "token", "name", "version"}; nothing without
    // a connection record.
    virtual std::optional<Json> shareable() const = 0;
    // Takes a record of the shareable form as the connection; nothing, or a
    // record without "url" and "token" texts, disconnects. Never fails.
    virtual void adopt(const std::optional<Json>& record) = 0;
};

}  // namespace brindle
