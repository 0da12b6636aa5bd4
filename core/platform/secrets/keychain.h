#pragma once
// A small keychain of generic-password items, each named by a service and an
// account, answering with keychain status codes. The system keychain is the
// desktop's Secret Service (gnome-keyring, KWallet) reached through libsecret;
// MemoryKeychain (memory_keychain.h) is an in-memory one for tests.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brindle::keychain {

using Status = std::int32_t;

// Status codes, with the values keychain callers know them by.
inline constexpr Status kSuccess = 0;
inline constexpr Status kUserCanceled = -128;             // the user dismissed a prompt
inline constexpr Status kParam = -50;                     // a bad argument
inline constexpr Status kAuthFailed = -25293;             // access refused
inline constexpr Status kNoSuchKeychain = -25294;         // no Secret Service on the session bus
inline constexpr Status kDuplicateItem = -25299;          // add: the item exists
inline constexpr Status kItemNotFound = -25300;           // no such item
inline constexpr Status kNoDefaultKeychain = -25307;      // add: no default collection
inline constexpr Status kInteractionNotAllowed = -25308;  // would need a prompt, and prompts are off
inline constexpr Status kInternalError = -26276;          // the service failed or did not answer in time

// One generic-password item.
struct ItemName {
    std::string service;
    std::string account;
    bool operator==(const ItemName&) const = default;
};

struct CopyResult {
    std::optional<std::string> data;  // the item's bytes, on success only
    Status status = kItemNotFound;
};

// The operations mirror a keychain's: copy, update, add, delete. Every call
// answers with a status and never throws. A call may show the user a prompt
// (to unlock the keychain) only when the process-wide user-interaction setting
// allows it, and a copy only when it is also asked to be interactive; where a
// prompt would be needed but is not allowed, the call answers
// kInteractionNotAllowed at once. A prompt that is shown is waited for a
// bounded time, never forever.
class Keychain {
public:
    virtual ~Keychain() = default;

    // The item's data.
    virtual CopyResult copy(const ItemName& item, bool interactive) = 0;
    // Replaces the data of the existing item; kItemNotFound when there is none.
    virtual Status update(const ItemName& item, std::string_view data) = 0;
    // Adds a new item to the default collection; kDuplicateItem when it exists.
    virtual Status add(const ItemName& item, std::string_view data) = 0;
    // Removes the item; kItemNotFound when there is none.
    virtual Status remove(const ItemName& item) = 0;

    // The process-wide user-interaction setting (allowed at the start).
    virtual bool userInteractionAllowed() const = 0;
    virtual void setUserInteractionAllowed(bool allowed) = 0;
};

// Stores `value` as the item's data: updates the existing item in place, else
// adds one; nothing removes the item, a missing item counting as success.
// Never deletes to replace, so a failed call leaves the previous item as it was.
Status storeItem(Keychain& keychain, const ItemName& item, const std::optional<std::string>& value);

// The user's keychain: the desktop's Secret Service through libsecret. One
// object for the process, safe to use from any thread.
std::shared_ptr<Keychain> systemKeychain();

}  // namespace brindle::keychain
