#pragma once
// What the home model needs of the cloud account client: its card for the
// pages, its recordings, its change callback and its periodic refresh.
//
// DisconnectedCloud stands in while the application has no cloud client: an
// account that is never connected, with no recordings, whose refresh does
// nothing.
#include <functional>
#include <memory>
#include <vector>

#include "app/companions/companion_runtime.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace orvello {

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

    // Called when the account, its message or its recordings change, and at
    // the end of every refresh that ran; hold the owner weakly.
    std::function<void()> onChange;
};

class DisconnectedCloud : public CloudClient {
public:
    brindle::Json info() const override;
    std::vector<brindle::Json> recordings() const override { return {}; }
    brindle::Task<void> refresh(std::shared_ptr<CompanionRuntime>, bool) override { co_return; }
};

}  // namespace orvello
