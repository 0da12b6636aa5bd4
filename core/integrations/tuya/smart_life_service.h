#pragma once
// The Smart Life consumer account as a data-point cloud, with its QR sign-in.
//
// The sign-in is two steps against the login gateway (Settings::loginHost):
// beginLogin asks for a QR login token for the User Code the Smart Life app
// shows; finishLogin is asked again and again until the gateway, once the
// code has been scanned, releases the account's tokens, which are kept as one
// JSON record (Session) in the SecretStore given at construction, written
// through writeChecked. Account requests then go to the session's endpoint,
// keyed, encrypted and signed (smart_life_transport.h), with the tokens
// renewed first when less than 60 seconds of validity remain (one renewal at
// a time). Every request has the Settings::timeout limit and follows no
// redirect: a redirect is judged like any answer that is not JSON. Values
// placed in a request path (device ids, the refresh token, the QR token) must
// be a run of URL-unreserved characters, else "Bad request URL".
//
// status() reads the devices' details 20 to a request, one request after
// another, then the data-point schema of each device it has not asked about
// since the sign-in (its ranges and more codes): side by side, at most eight
// requests at once, and all of them within one Settings::timeout, so a first
// read of a large home waits one limit for them, not one a device. A device
// not asked about by then, or whose answer had not come, is asked about at
// the next read; a schema refused or failed is not asked for again until a
// sign-out.
//
// Failures: Failure with the gateway's or the account API's sentence and code
// (see explain), "Unexpected response from Tuya" for an answer that is JSON
// but no object, kNotJson (a SentenceError) for one that is no JSON at all,
// and the network's HttpError. Everything runs on the main executor.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/integrations/tuya/device_cloud.h"
#include "core/runtime/clock.h"

namespace brindle {

// The sentence of an answer whose body is not JSON.
inline constexpr const char* kNotJson = "The data couldn't be read because it isn't in the correct format.";

class SecretStore;

class SmartLifeService : public DeviceCloud {
public:
    // The held sign-in.
    struct Session {
        std::string userCode;
        std::string accessToken;
        std::string refreshToken;
        double expiresAt = 0;  // milliseconds since 1970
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

    // Where and as whom the service signs in.
    struct Settings {
        // The application key the login gateway and the account API know
        // this application by (a build setting).
        std::string clientId;
        // The login gateway's origin ("https://host", no trailing "/").
        std::string loginHost;
        // The limit of every request.
        Clock::duration timeout = std::chrono::seconds(12);

        // The build's client id and login gateway, 12 seconds.
        static Settings standard();
    };

    // The service on `vault`, which it keeps for its whole life and reads its
    // saved sign-in from at once. Never fails.
    static std::shared_ptr<SmartLifeService> create(std::shared_ptr<SecretStore> vault);
    static std::shared_ptr<SmartLifeService> create(std::shared_ptr<SecretStore> vault, Settings settings);

    // "data:image/png;base64," and the PNG of the text's QR code at the
    // default scale; nothing when the text does not fit a QR code.
    static std::optional<std::string> qrImageDataURL(std::string_view text);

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
    // A transcript of each device's details, data-point schema and strategy.
    // Never fails.
    virtual Task<Json> diagnostics(std::vector<std::string> ids) = 0;
};

}  // namespace brindle
