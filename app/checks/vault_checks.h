#pragma once
// "--vault-check": writes, reads and removes one test secret through the same
// vault handle and vault as the real connection secrets, touching no other
// item. It runs only for an explicitly selected (isolated) home folder, so the
// test secret always lives under an isolated account name.
#include <iostream>
#include <string>

namespace orvello {

struct VaultChecks {
    // The vault account of the test secret (isolated by the vault handle).
    static constexpr const char* kAccount = "selftest.persist";
    // The test secret.
    static constexpr const char* kFixture = "Orvello secure-storage update fixture, version 1";

    // Performs "create", "verify", "remove" or "denied". On success writes one
    // line to `out` and returns; on failure throws HomeError and writes
    // nothing.
    static void run(const std::string& action, std::ostream& out = std::cout);
};

}  // namespace orvello
