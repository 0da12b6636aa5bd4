/*
 * Keeps items in a map and plays the lock, the prompts and queued failures in front of it. The
 * four keychain operations take mutex_ and then go through begin(), which records the call and
 * decides whether it may proceed; only on kSuccess do they touch items_. The setters and direct
 * accessors skip begin(), so they leave no record and use up no queued failure. One mutex guards
 * the whole state, which makes each call atomic to other threads.
 */
#include "core/platform/secrets/memory_keychain.h"

namespace brindle::keychain {
namespace {
std::pair<std::string, std::string> key(const ItemName& name) { return {name.service, name.account}; }
}  // namespace

// The caller must hold mutex_; locking it again here would deadlock, as std::mutex is not
// recursive. With a locked collection and a missing item, storeItem() gets kItemNotFound from
// update without a prompt, then add prompts: prompts_ goes from 0 to 1 and, if the answer is
// Unlock, locked_ becomes false.
Status MemoryKeychain::begin(Operation operation, const ItemName& item, bool interactive) {
    calls_.push_back({operation, item, interactive, interactionAllowed_});
    // Queued statuses come before the lock check, so a call failed this way is recorded yet counts
    // no prompt.
    if (!failures_.empty()) {
        Status status = failures_.front();
        failures_.pop_front();
        return status;
    }
    // Whether an item exists is known without unlocking, as with the Secret
    // Service; only touching one (or adding one) needs the collection open.
    bool needsUnlock = operation == Operation::Add || items_.count(key(item)) > 0;
    if (!locked_ || !needsUnlock) return kSuccess;
    if (!interactive || !interactionAllowed_) return kInteractionNotAllowed;
    // Counted before the answer is looked at, so dismissed prompts count too.
    ++prompts_;
    if (answer_ == PromptAnswer::Dismiss) return kUserCanceled;
    locked_ = false;
    return kSuccess;
}

CopyResult MemoryKeychain::copy(const ItemName& item, bool interactive) {
    std::lock_guard lock(mutex_);
    if (Status status = begin(Operation::Copy, item, interactive); status != kSuccess) return {std::nullopt, status};
    auto found = items_.find(key(item));
    if (found == items_.end()) return {std::nullopt, kItemNotFound};
    return {found->second, kSuccess};
}

Status MemoryKeychain::update(const ItemName& item, std::string_view data) {
    std::lock_guard lock(mutex_);
    if (Status status = begin(Operation::Update, item, true); status != kSuccess) return status;
    auto found = items_.find(key(item));
    if (found == items_.end()) return kItemNotFound;
    found->second = std::string(data);
    return kSuccess;
}

Status MemoryKeychain::add(const ItemName& item, std::string_view data) {
    std::lock_guard lock(mutex_);
    if (Status status = begin(Operation::Add, item, true); status != kSuccess) return status;
    // try_emplace leaves the data of an existing item untouched.
    auto [where, added] = items_.try_emplace(key(item), std::string(data));
    (void)where;
    return added ? kSuccess : kDuplicateItem;
}

Status MemoryKeychain::remove(const ItemName& item) {
    std::lock_guard lock(mutex_);
    if (Status status = begin(Operation::Remove, item, true); status != kSuccess) return status;
    return items_.erase(key(item)) ? kSuccess : kItemNotFound;
}

bool MemoryKeychain::userInteractionAllowed() const {
    std::lock_guard lock(mutex_);
    return interactionAllowed_;
}

void MemoryKeychain::setUserInteractionAllowed(bool allowed) {
    std::lock_guard lock(mutex_);
    interactionAllowed_ = allowed;
}

void MemoryKeychain::setLocked(bool locked) {
    std::lock_guard lock(mutex_);
    locked_ = locked;
}

bool MemoryKeychain::locked() const {
    std::lock_guard lock(mutex_);
    return locked_;
}

void MemoryKeychain::setPromptAnswer(PromptAnswer answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
}

int MemoryKeychain::prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
}

void MemoryKeychain::failNext(Status status) {
    std::lock_guard lock(mutex_);
    failures_.push_back(status);
}

std::optional<std::string> MemoryKeychain::item(const ItemName& name) const {
    std::lock_guard lock(mutex_);
    auto found = items_.find(key(name));
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

void MemoryKeychain::putItem(const ItemName& name, std::string data) {
    std::lock_guard lock(mutex_);
    // Overwrites an existing item, unlike add().
    items_[key(name)] = std::move(data);
}

std::size_t MemoryKeychain::itemCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::vector<MemoryKeychain::Call> MemoryKeychain::calls() const {
    std::lock_guard lock(mutex_);
    // A copy, so the caller can read it while other threads go on recording calls.
    return calls_;
}

void MemoryKeychain::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

}  // namespace brindle::keychain
