/*
 * Storing tries update first and adds only on kItemNotFound, so an add racing another writer can
 * still return kDuplicateItem; other failures pass through.
 */
#include "core/platform/secrets/keychain.h"

namespace brindle::keychain {

Status storeItem(Keychain& keychain, const ItemName& item, const std::optional<std::string>& value) {
    if (!value) {
        Status status = keychain.remove(item);
        return status == kItemNotFound ? kSuccess : status;
    }
    Status status = keychain.update(item, *value);
    if (status != kItemNotFound) return status;
    return keychain.add(item, *value);
}

}  // namespace brindle::keychain
