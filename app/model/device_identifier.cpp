#include "app/model/device_identifier.h"

#include "core/runtime/crypto.h"

namespace orvello {

std::string stableDeviceId(std::string_view service, std::string_view deviceId) {
    std::string identity;
    identity.reserve(service.size() + 1 + deviceId.size());
    identity.append(service).append(":").append(deviceId);
    auto digest = brindle::crypto::sha256(identity);
    digest.resize(10);
    return "device_" + brindle::crypto::hex(digest);
}

}  // namespace orvello
