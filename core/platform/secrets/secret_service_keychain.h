#pragma once
// The keychain on the desktop's Secret Service (org.freedesktop.secrets on the
// session bus), through libsecret's synchronous calls.
#include <chrono>

#include "core/platform/secrets/keychain.h"

namespace brindle::keychain {

// Items live in the default collection (the user's "login" keyring) under a
// schema of this library with the attributes "service" and "account". Every
// call is bounded in time: a service that does not answer within callLimit,
// or an unlock prompt that the user does not answer within promptLimit, ends
// the call with a status (the prompt is dismissed: kUserCanceled). Each call
// runs on a worker thread of its own, so the caller is answered in time even
// when the service itself hangs (the worker is then left to finish alone).
// The process-wide user-interaction setting is shared by every object of this
// class.
class SecretServiceKeychain : public Keychain {
public:
    struct Limits {
        std::chrono::milliseconds callLimit{std::chrono::seconds(20)};
        std::chrono::milliseconds promptLimit{std::chrono::minutes(2)};
    };

    SecretServiceKeychain() = default;
    explicit SecretServiceKeychain(Limits limits) : limits_(limits) {}

    CopyResult copy(const ItemName& item, bool interactive) override;
    Status update(const ItemName& item, std::string_view data) override;
    Status add(const ItemName& item, std::string_view data) override;
    Status remove(const ItemName& item) override;

    bool userInteractionAllowed() const override;
    void setUserInteractionAllowed(bool allowed) override;

    // The libsecret schema name of the items.
    static constexpr const char* kSchemaName = "org.orvello.GenericPassword";

private:
    Limits limits_;
};

}  // namespace brindle::keychain
