#include "app/model/device_identifier.h"

#include <unordered_map>

#include "core/runtime/crypto.h"

namespace orvello {

namespace {

// Every refresh asks again for the ids of every listed device (twice): the
// answers are kept, up to a bound, so the digest runs once per device.
constexpr std::size_t kRemembered = 65536;

}  // namespace

std::string stableDeviceId(std::string_view service, std::string_view deviceId) {
    std::string identity;
    identity.reserve(service.size() + 1 + deviceId.size());
    identity.append(service).append(":").append(deviceId);
    thread_local std::unordered_map<std::string, std::string> remembered;
    if (auto found = remembered.find(identity); found != remembered.end()) return found->second;
    auto digest = brindle::crypto::sha256(identity);
    digest.resize(10);
    std::string id = "device_" + brindle::crypto::hex(digest);
    if (remembered.size() >= kRemembered) remembered.clear();
    remembered.emplace(std::move(identity), id);
    return id;
}

}  // namespace orvello
