#pragma once
// MemoryKeychain: a keychain held in memory, the test double of the system
// keychain. It behaves like the Secret Service behind SecretServiceKeychain
// (one collection that can be locked, prompts that the "user" answers) and
// counts and records its calls so tests can see what reached the keychain.
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/platform/secrets/keychain.h"

namespace brindle::keychain {

class MemoryKeychain : public Keychain {
public:
    enum class Operation { Copy, Update, Add, Remove };

    // One call that reached the keychain.
    struct Call {
        Operation operation;
        ItemName item;
        bool interactive;         // copy's flag; true for the others
        bool interactionAllowed;  // the process-wide setting during the call
    };

    // What the "user" answers to an unlock prompt.
    enum class PromptAnswer { Unlock, Dismiss };

    CopyResult copy(const ItemName& item, bool interactive) override;
    Status update(const ItemName& item, std::string_view data) override;
    Status add(const ItemName& item, std::string_view data) override;
    Status remove(const ItemName& item) override;

    bool userInteractionAllowed() const override;
    void setUserInteractionAllowed(bool allowed) override;

    // A locked collection needs an unlock prompt before any call: without
    // one allowed the call answers kInteractionNotAllowed, with one the
    // answer below decides (kUserCanceled when dismissed).
    void setLocked(bool locked);
    bool locked() const;
    void setPromptAnswer(PromptAnswer answer);
    int prompts() const;

    // The next calls answer these statuses instead of acting, one each.
    void failNext(Status status);

    // Direct access to the stored items, bypassing lock and counters.
    std::optional<std::string> item(const ItemName& name) const;
    void putItem(const ItemName& name, std::string data);
    std::size_t itemCount() const;

    std::vector<Call> calls() const;
    void clearCalls();

private:
    // Records the call; a status other than success ends it.
    Status begin(Operation operation, const ItemName& item, bool interactive);

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
    std::vector<Call> calls_;
    std::deque<Status> failures_;
    bool interactionAllowed_ = true;
    bool locked_ = false;
    PromptAnswer answer_ = PromptAnswer::Unlock;
    int prompts_ = 0;
};

}  // namespace brindle::keychain
