#pragma once
// A Tuya developer project as a data-point cloud; its credentials file is
// "tuya.json" in the hub's folder.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/integrations/tuya/device_cloud.h"

namespace brindle {

class TuyaService : public DeviceCloud {
public:
    struct Credentials {
        std::string accessId;
        std::string accessSecret;
        std::string region;
    };

    // The Tuya client's error.
    class Failure : public CloudFailure {
    public:
        using CloudFailure::CloudFailure;
    };

    // The service on the folder that holds "tuya.json", whose credentials it
    // reads at once. Never fails.
    static std::shared_ptr<TuyaService> create(const std::filesystem::path& directory);

    // The held credentials, if any.
    virtual std::optional<Credentials> credentials() const = 0;
    // Makes `credentials` current, forgets the cached access token and stores
    // them; nothing removes the stored credentials. Throws on a storage
    // failure.
    virtual void save(std::optional<Credentials> credentials) = 0;

    // {"configured", "accessId", "region" ("eu" when none), "hasSecret"}; the
    // secret itself is never included.
    Json publicInfo() const;
};

}  // namespace brindle
