#pragma once
// What the cloud account needs of the machine: the vault account that keeps
// its credential, and the computer's name for the connect page.
//
// CloudVault is the credential's secret: read() is awaited and does its
// blocking vault call off the main thread; write() blocks the calling thread
// until the vault answers and leaves its failure in lastError(). VaultCloud
// is the standard one, on the vault account "cloud.account" (VaultHandle).
#include <boost/asio/thread_pool.hpp>
#include <optional>
#include <string>

#include "app/vault/vault_handle.h"
#include "core/runtime/executor.h"

namespace orvello {

class CloudVault {
public:
    virtual ~CloudVault() = default;
    // The stored bytes; nothing when the account is empty, awaits approval
    // or is being read already. Never fails.
    virtual brindle::Task<std::optional<std::string>> read() = 0;
    // Stores the bytes, or erases the account for nothing. Never throws.
    virtual void write(const std::optional<std::string>& value) = 0;
    // The sentence of the last failed write, nothing after a clean one.
    virtual std::optional<std::string> lastError() const = 0;
};

class VaultCloud : public CloudVault {
public:
    static constexpr const char* kAccount = "cloud.account";
    VaultCloud();
    ~VaultCloud() override;
    brindle::Task<std::optional<std::string>> read() override;
    void write(const std::optional<std::string>& value) override;
    std::optional<std::string> lastError() const override { return handle_.lastError(); }

private:
    VaultHandle handle_;
    boost::asio::thread_pool worker_{1};
};

// The computer's name for people: the pretty host name of /etc/machine-info
// ("PRETTY_HOSTNAME"), else the host name, else nothing.
std::optional<std::string> computerName();

}  // namespace orvello
