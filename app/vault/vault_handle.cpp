/*
 * Reads and writes vault secrets through a cache shared by the whole process. A read answers from
 * the cache when it can; otherwise it marks the account as being read, asks the vault without
 * holding the table lock, and records the outcome as a value, missing or blocked. A write goes to
 * the vault first and updates the cache only on success. Blocked entries stay until a retry or a
 * successful write replaces them, and a retry also grants the next read one prompt.
 */
#include "app/vault/vault_handle.h"

#include <map>
#include <mutex>
#include <set>

#include "app/storage/home_directory.h"
#include "app/storage/home_error.h"
#include "app/vault/vault_client.h"
#include "core/runtime/crypto.h"
#include "vault/common/vault_status.h"

namespace orvello {
namespace {

struct Cached {
    enum class Kind { value, missing, blocked } kind;
    brindle::SecretBytes bytes;
};

// The tables every handle of the process shares. `lock` guards the three
// tables and is never held while the vault is asked; `operations` is held
// across a whole write so writes of all accounts run one at a time. The only
// nesting is `operations`, then `lock`.
struct Shared {
    std::mutex lock;
    std::recursive_mutex operations;
    std::map<std::string, Cached> cache;
    // Accounts with a vault read in flight; a second reader gets kReadInProgress at once instead
    // of waiting.
    std::set<std::string> reading;
    // Accounts whose next vault read may prompt; filled by retryBlockedAccess() and used up by
    // read().
    std::set<std::string> interactive;
};

Shared& shared() {
    // Never destroyed: handles may still be used by threads while the
    // process exits.
    static Shared* tables = new Shared();
    return *tables;
}

}  // namespace

std::string VaultHandle::accountName(const std::string& account, const std::optional<std::string>& selectedPath) {
    if (!selectedPath) return account;
    // The raw text is hashed, so "/srv/home" and "/srv/home/" lead to different vault accounts.
    brindle::crypto::Bytes digest = brindle::crypto::sha256(*selectedPath);
    digest.resize(8);
    return "isolated." + brindle::crypto::hex(digest) + "." + account;
}

// The selection is looked up once, here; a handle keeps its account name even if the selection
// changes later.
VaultHandle::VaultHandle(const std::string& account) : account_(accountName(account, HomeDirectory::selectedPath())) {}

std::optional<brindle::SecretBytes> VaultHandle::read() const {
    Shared& tables = shared();
    bool interactive = false;
    {
        std::lock_guard guard(tables.lock);
        lastError_.reset();
        if (auto it = tables.cache.find(account_); it != tables.cache.end()) {
            switch (it->second.kind) {
                case Cached::Kind::value: return it->second.bytes;
                case Cached::Kind::missing: return std::nullopt;
                case Cached::Kind::blocked: lastError_ = kApprovalNeeded; return std::nullopt;
            }
        }
        if (tables.reading.count(account_)) {
            lastError_ = kReadInProgress;
            return std::nullopt;
        }
        tables.reading.insert(account_);
        // The permission to prompt is used up by this read.
        interactive = tables.interactive.erase(account_) > 0;
    }

    // Asked without the lock, so a slow prompt for one account does not hold up cached reads of
    // others. Failures come back as a status, not an exception, so the in-flight mark is removed
    // below.
    VaultAnswer answer = VaultClient::read(account_, interactive);

    std::lock_guard guard(tables.lock);
    tables.reading.erase(account_);
    if (answer.status == vaultipc::kVaultSuccess && answer.value) {
        tables.cache[account_] = Cached{Cached::Kind::value, *answer.value};
        return answer.value;
    }
    if (answer.status == vaultipc::kVaultItemNotFound) {
        tables.cache[account_] = Cached{Cached::Kind::missing, {}};
        return std::nullopt;
    }
    // Any other outcome counts as blocked, including an unreachable service or a success without
    // bytes, so the vault is not asked again on every read.
    tables.cache[account_] = Cached{Cached::Kind::blocked, {}};
    lastError_ = kApprovalNeeded;
    return std::nullopt;
}

void VaultHandle::write(const std::optional<brindle::SecretBytes>& value) {
    Shared& tables = shared();
    // Held across both the vault call and the cache update, so two writes cannot reach the cache
    // in a different order than the vault.
    std::lock_guard operations(tables.operations);
    lastError_.reset();
    if (VaultClient::write(account_, value) != vaultipc::kVaultSuccess) {
        lastError_ = kWriteFailed;
        return;
    }
    std::lock_guard guard(tables.lock);
    // A removal is cached as missing, so the next read returns nothing without asking the vault.
    tables.cache[account_] = value ? Cached{Cached::Kind::value, *value} : Cached{Cached::Kind::missing, {}};
}

void VaultHandle::checkedWrite(const brindle::SecretBytes& value) {
    write(value);
    // write() clears lastError_ at its start, so a sentence found here comes from this write.
    if (lastError_) throw HomeError(*lastError_);
}

bool VaultHandle::needsApproval() {
    Shared& tables = shared();
    std::lock_guard guard(tables.lock);
    for (const auto& [account, cached] : tables.cache) {
        if (cached.kind == Cached::Kind::blocked) return true;
    }
    return false;
}

void VaultHandle::retryBlockedAccess() {
    Shared& tables = shared();
    std::lock_guard guard(tables.lock);
    for (auto it = tables.cache.begin(); it != tables.cache.end();) {
        if (it->second.kind == Cached::Kind::blocked) {
            // For a blocked "cloud.account", the entry goes and the name is noted here; the next
            // read finds no entry and asks with a prompt allowed. Another refusal blocks it again
            // until the next retry.
            tables.interactive.insert(it->first);
            it = tables.cache.erase(it);
        } else {
            ++it;
        }
    }
}

brindle::SecretBytes VaultHandle::random(std::size_t count) {
    if (count == 0) throw HomeError("A private app session could not be created.");
    // The generator stops the process rather than hand out unfilled bytes.
    brindle::crypto::Bytes bytes = brindle::crypto::randomBytes(count);
    return brindle::SecretBytes(bytes.begin(), bytes.end());
}

void VaultHandle::resetForTesting() {
    Shared& tables = shared();
    std::lock_guard operations(tables.operations);
    std::lock_guard guard(tables.lock);
    tables.cache.clear();
    tables.reading.clear();
    tables.interactive.clear();
}

}  // namespace orvello
