/*
 * Takes the place of the real backend behind VaultClient, answering from a map unless a test has
 * set a status for the account. One mutex guards the maps, the logs and the hold flag, and one
 * condition variable serves both sides: a read announces that it has arrived, and a release wakes
 * it. Writes ignore the hold. They count themselves outside the mutex, so overlapping callers are
 * noticed instead of being lined up by the fake's own lock.
 */
#pragma once
// An in-memory vault for tests of the vault's users: programmable answers,
// a log of every call, and a gate that holds reads until released.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/vault/vault_client.h"
#include "vault/common/vault_status.h"

namespace vaulttest {

class FakeVault : public orvello::VaultBackend {
public:
    struct Read {
        std::string account;
        bool interactive;
    };

    // A set status wins over a stored item and comes without a value, even when that status is
    // success. The maps are looked up after the hold ends, so a held read sees what the vault
    // contains at that moment.
    orvello::VaultAnswer read(const std::string& account, bool interactive) override {
        std::unique_lock guard(mutex_);
        reads_.push_back({account, interactive});
        ++waiting_;
        changed_.notify_all();
        // Waiting gives up the mutex, so writes and the test's own calls still get through. The
        // condition is checked again on each wake-up, since an arriving read notifies the same
        // variable.
        changed_.wait(guard, [&] { return !held_; });
        --waiting_;
        if (auto it = readStatus_.find(account); it != readStatus_.end()) return {std::nullopt, it->second};
        if (auto it = items_.find(account); it != items_.end()) return {it->second, vaultipc::kVaultSuccess};
        return {std::nullopt, vaultipc::kVaultItemNotFound};
    }

    std::int32_t write(const std::string& account, const std::optional<std::string>& value) override {
        // Counted before the lock is taken; inside it the count could never pass 1. If a second
        // write enters while the first is unfinished, the count becomes 2 and the flag stays set.
        if (++writing_ > 1) overlapped_ = true;
        std::int32_t status = vaultipc::kVaultSuccess;
        {
            std::lock_guard guard(mutex_);
            // Refused writes are logged too, but leave the stored item as it was.
            writes_.push_back(account);
            if (auto it = writeStatus_.find(account); it != writeStatus_.end()) {
                status = it->second;
            } else if (value) {
                items_[account] = *value;
            } else {
                items_.erase(account);
            }
        }
        --writing_;
        return status;
    }

    // The vault's own content and answers.
    void put(const std::string& account, const std::string& bytes) {
        std::lock_guard guard(mutex_);
        items_[account] = bytes;
    }
    std::optional<std::string> item(const std::string& account) {
        std::lock_guard guard(mutex_);
        auto it = items_.find(account);
        return it == items_.end() ? std::nullopt : std::optional(it->second);
    }
    // Stays in force until `allowReads`, whatever is stored or written for the account meanwhile.
    void refuseReads(const std::string& account, std::int32_t status) {
        std::lock_guard guard(mutex_);
        readStatus_[account] = status;
    }
    void allowReads(const std::string& account) {
        std::lock_guard guard(mutex_);
        readStatus_.erase(account);
    }
    void refuseWrites(const std::string& account, std::int32_t status) {
        std::lock_guard guard(mutex_);
        writeStatus_[account] = status;
    }

    // Holds every read until release(); waitForHeldRead() returns true once
    // one read is waiting, false when none came within a minute.
    void hold() {
        std::lock_guard guard(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard guard(mutex_);
        held_ = false;
        // Wakes all waiters, because several reads and a `waitForHeldRead` may be waiting on the
        // same variable.
        changed_.notify_all();
    }
    bool waitForHeldRead() {
        std::unique_lock guard(mutex_);
        // Without a hold, a read raises and lowers `waiting_` under one lock, so a read that
        // merely passes through is not seen here.
        return changed_.wait_for(guard, std::chrono::minutes(1), [&] { return waiting_ > 0; });
    }

    // Returns a copy, as other threads may add to the log while the caller looks at it.
    std::vector<Read> reads() {
        std::lock_guard guard(mutex_);
        return reads_;
    }
    std::size_t readCount() { return reads().size(); }
    std::vector<std::string> writes() {
        std::lock_guard guard(mutex_);
        return writes_;
    }
    bool writesOverlapped() const { return overlapped_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int waiting_ = 0;
    std::map<std::string, std::string> items_;
    // An account without an entry gets the normal answer from `items_`.
    std::map<std::string, std::int32_t> readStatus_, writeStatus_;
    std::vector<Read> reads_;
    std::vector<std::string> writes_;
    std::atomic<int> writing_{0};
    std::atomic<bool> overlapped_{false};
};

}  // namespace vaulttest
