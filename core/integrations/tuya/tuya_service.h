#pragma once
// A Tuya developer project as a data-point cloud, reached over Tuya's cloud
// OpenAPI with the project's access id, access secret and data-centre region.
//
// Credentials: one JSON record {"accessId", "accessSecret", "region"} (all
// text) in the credential store (the desktop keychain). While the store holds
// nothing, "tuya.json" in the hub's folder is read instead; a record found
// there is moved into the store (written and read back) and the file is then
// deleted, so the secret no longer sits in clear text on disk; when the move
// fails the file is kept and its record used. save() writes the store the same
// checked way and then deletes the file.
//
// Requests: every call is signed with HMAC-SHA256 keyed with the access
// secret over the access id, the access token (none for the token request),
// the time in milliseconds, the method, the SHA-256 of the body, and the path
// with its query pairs sorted by key and not percent-encoded; the signature
// travels in upper-case hexadecimal in "sign", with "client_id", "t",
// "sign_method" and "access_token". Each request has a 12-second limit and
// follows no redirect (it would carry the signed headers elsewhere). Values
// placed in a path or query (device ids, row keys) must not hold "&", "=",
// "#", "?", "%", "/" or white space, else "Bad request URL". The access token
// is reused while it has more than 60 seconds left; an answer with code 1010
// or 1011 to a request that carried it drops it and repeats the request once.
// Listing pages 50 devices at a time and stops when a row key repeats or after
// 1,000 pages, keeping what it has; status asks for 20 devices a request.
//
// Failures: Failure with the sentences below, or with Tuya's "msg" and
// " (code N)" (code N), kNotJson (a SentenceError) for an answer that is no
// JSON, net::HttpError for transport failures. Everything runs on the main
// executor.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/integrations/tuya/device_cloud.h"
#include "core/runtime/clock.h"

namespace brindle {

class SecretStore;

class TuyaService : public DeviceCloud {
public:
    struct Credentials {
        std::string accessId;
        std::string accessSecret;
        std::string region;
        bool operator==(const Credentials&) const = default;
    };

    // The Tuya client's error.
    class Failure : public CloudFailure {
    public:
        using CloudFailure::CloudFailure;
    };

    struct Settings {
        // Where the credentials record lives.
        std::shared_ptr<SecretStore> store;
        // When set, the origin ("http://127.0.0.1:port") that every region's
        // requests go to instead of the region's Tuya host.
        std::optional<std::string> origin;
        // The limit of every request.
        Clock::duration timeout = std::chrono::seconds(12);

        // The keychain item "org.orvello.tuya" / "project", Tuya's hosts, 12 s.
        static Settings standard();
    };

    // The service on the folder that holds "tuya.json"; loads the
    // credentials at once (see above). Never fails.
    static std::shared_ptr<TuyaService> create(const std::filesystem::path& directory);
    static std::shared_ptr<TuyaService> create(const std::filesystem::path& directory, Settings settings);

    // The region codes ("eu", "eu-w", "us", "us-e", "cn", "in", "sg") and
    // their OpenAPI hosts; nothing for any other text (compared exactly).
    static std::optional<std::string> hostOf(const std::string& region);

    // The held credentials, if any. isConfigured() is true when they are held
    // with a non-empty access id and secret and a region of the table.
    virtual std::optional<Credentials> credentials() const = 0;
    // Makes `credentials` current and forgets the cached access token at
    // once, then stores them (nothing removes the stored record) with a
    // checked write and deletes "tuya.json". Throws the store's
    // ServiceFailure, keeping the file.
    virtual void save(std::optional<Credentials> credentials) = 0;

    // {"configured", "accessId", "region" ("eu" when none), "hasSecret"}; the
    // secret itself is never included.
    Json publicInfo() const;
};

}  // namespace brindle
