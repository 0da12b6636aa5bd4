#pragma once
// What the home model needs of the cloud account client: its card for the
// pages, its recordings, its change callback and its periodic refresh, and
// what the pages ask of it through the model: the account's page actions and
// the playback and download of cloud clips.
//
// DisconnectedCloud stands in while the application has no cloud client: an
// account that is never connected, with no recordings, whose refresh does
// nothing.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/companions/companion_runtime.h"
#include "app/storage/home_error.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace orvello {

inline constexpr const char* kNoCloudAccount = "Connect your Orvello cloud account in Connections first.";

class CloudClient {
public:
    virtual ~CloudClient() = default;

    // The account's connection card: "connected", "linking", "name",
    // "expiresAt", "message". Never fails.
    virtual brindle::Json info() const = 0;
    // The cloud recordings, in the cloud's own order.
    virtual std::vector<brindle::Json> recordings() const = 0;
    // Reads the cloud's recording jobs (through `runtime`) and recordings.
    // Does nothing without a connected account or while a refresh runs, and,
    // unless `force`, within 25 seconds of its last read. Never fails.
    virtual brindle::Task<void> refresh(std::shared_ptr<CompanionRuntime> runtime, bool force) = 0;
    // Reads the saved credential again after the user approved access to
    // saved secrets. Never fails.
    virtual brindle::Task<void> retrySavedAccess() = 0;
    // Starts a browser sign-in and returns once its page is open; the
    // outcome arrives through onChange. Throws a sentence when it cannot.
    virtual void connect() = 0;
    // Signs out and forgets the credential.
    virtual brindle::Task<void> disconnect() = 0;
    // Records `seconds` of `cameraId`, one of `cameras` (the cameras the
    // pages may record), into the account through `runtime`.
    virtual brindle::Task<brindle::Json> startRecording(std::string cameraId, std::int64_t seconds,
                                                        std::vector<brindle::Json> cameras,
                                                        std::shared_ptr<CompanionRuntime> runtime) = 0;
    // Uploads a home backup ({"home", "floorPlan", "cameras"}); an existing
    // cloud home is replaced only when `replace`.
    virtual brindle::Task<brindle::Json> save(brindle::Json backup, bool replace) = 0;
    // The stored backup as a restore document {"version": 1, "home",
    // "floorPlan"}.
    virtual brindle::Task<brindle::Json> load() = 0;
    // The private https address of the cloud clip `id` (a UUID).
    // Standard: refused, as without an account.
    virtual brindle::Task<std::string> playback(std::string /*id*/) {
        throw HomeError(kNoCloudAccount);
        co_return std::string();
    }
    // Saves the cloud clip `id` to `destination`, replacing it whole or
    // leaving it untouched. Standard: refused, as without an account.
    virtual brindle::Task<void> download(std::string /*id*/, std::filesystem::path /*destination*/) {
        throw HomeError(kNoCloudAccount);
        co_return;
    }

    // Called when the account, its message or its recordings change, and at
    // the end of every refresh that ran; hold the owner weakly.
    std::function<void()> onChange;
};

class DisconnectedCloud : public CloudClient {
public:
    brindle::Json info() const override;
    std::vector<brindle::Json> recordings() const override { return {}; }
    brindle::Task<void> refresh(std::shared_ptr<CompanionRuntime>, bool) override { co_return; }
    brindle::Task<void> retrySavedAccess() override { co_return; }
    // Without an account every account operation is refused with the
    // sentence that asks for one; signing out has nothing to do.
    void connect() override;
    brindle::Task<void> disconnect() override { co_return; }
    brindle::Task<brindle::Json> startRecording(std::string, std::int64_t, std::vector<brindle::Json>,
                                                std::shared_ptr<CompanionRuntime>) override;
    brindle::Task<brindle::Json> save(brindle::Json, bool) override;
    brindle::Task<brindle::Json> load() override;
};

}  // namespace orvello
