#pragma once
// The Hue integration as the hub sees it: a device service with a bridge
// pairing that can be handed over as a plain dictionary.
#include <memory>
#include <optional>

#include "core/devices/device_service.h"

namespace brindle {

class SecretStore;

// id "hue", title "Philips Hue". info() is {"connected": false} without a
// bridge record, else "connected", "host", "name", "bridgeId". send() refuses
// every kind but light with "Hue has no air conditioners".
class HueService : public DeviceService {
public:
    // The service on `vault`, which it keeps for its whole life and reads its
    // bridge record from at once; with a saved bridge it starts the bridge's
    // event stream on `executor` at once. Never fails.
    static std::shared_ptr<HueService> create(Executor executor, std::shared_ptr<SecretStore> vault);

    std::string id() const final { return "hue"; }
    std::string title() const final { return "Philips Hue"; }

    // The bridge record as {"host", "key", "bridgeId", "name",
    // "certificate"}; nothing without one.
    virtual std::optional<Json> shareable() const = 0;
    // Takes a bridge record of the shareable form as the pairing; nothing, or
    // a dictionary that is no bridge record, disconnects. Never fails.
    virtual void adopt(const std::optional<Json>& record) = 0;
};

}  // namespace brindle
