#pragma once
// The Home Assistant integration as the hub sees it: a device service with a
// connection that can be handed over as a plain dictionary.
#include <memory>
#include <optional>

#include "core/devices/device_service.h"

namespace brindle {

class SecretStore;

// id "homeassistant", title "Home Assistant". info() is {"connected": false}
// without a connection record, else "connected", "url", "name", "version".
class HomeAssistantService : public DeviceService {
public:
    // The service on `vault`, which it keeps for its whole life and reads its
    // connection record from at once; with a saved connection it starts
    // listening for state changes on `executor` at once. Never fails.
    static std::shared_ptr<HomeAssistantService> create(Executor executor, std::shared_ptr<SecretStore> vault);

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
