#pragma once
// The Smart Life consumer account as a data-point cloud, with its QR sign-in.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/integrations/tuya/device_cloud.h"

namespace brindle {

class SecretStore;

class SmartLifeService : public DeviceCloud {
public:
    // The held sign-in.
    struct Session {
        std::string userCode;
        std::string accessToken;
        std::string refreshToken;
        std::int64_t expiresAt = 0;  // milliseconds since 1970
        std::string uid;
        std::string endpoint;
        std::string username;
    };

    // The Smart Life client's error.
    class Failure : public CloudFailure {
    public:
        using CloudFailure::CloudFailure;
    };

    // The first step of the sign-in: the login token and the QR content the
    // Smart Life app scans ("tuyaSmart--qrLogin?token=" and the token).
    struct LoginStart {
        std::string token;
        std::string qrContent;
    };

    // The service on `vault`, which it keeps for its whole life and reads its
    // saved sign-in from at once. Never fails.
    static std::shared_ptr<SmartLifeService> create(std::shared_ptr<SecretStore> vault);

    // The held sign-in, if any. isConfigured() is true exactly while one is
    // held.
    virtual std::optional<Session> session() const = 0;

    // {"connected", "userCode", "account"}: the sign-in's user code and user
    // name, empty texts when signed out.
    Json publicInfo() const;

    // Asks for a QR login token for the user code (trimmed). Throws Failure
    // "Enter the User Code from the Smart Life app first." for an empty code
    // and "Tuya did not accept this User Code." when it is refused.
    virtual Task<LoginStart> beginLogin(std::string userCode) = 0;
    // False while the QR code has not been scanned; true once the sign-in is
    // stored. Request and storage failures are thrown.
    virtual Task<bool> finishLogin(std::string token, std::string userCode) = 0;
    // Stores no sign-in and forgets the learned codes and ranges. Never fails.
    virtual void signOut() = 0;
    // A transcript of each device's details, specification and strategy.
    // Never fails.
    virtual Task<Json> diagnostics(std::vector<std::string> ids) = 0;
};

}  // namespace brindle
