#pragma once
// Keys and signatures for the tests, made with the openssl tool the same way
// the build makes them.
#include <filesystem>
#include <string>

namespace vaulttest {

// The build folder's signing key (what signs orvello and orvello-vault).
std::filesystem::path buildSigningKey();
// A new Ed25519 key in `pem`; returns its raw 32-byte public key.
std::string makeKey(const std::filesystem::path& pem);
// Writes "<file>.sig" for `identifier`, signed with `keyPem`.
void signFile(const std::filesystem::path& file, const std::string& identifier, const std::filesystem::path& keyPem);
// Copies a file with its permissions (and its signature file, if asked).
void copyExecutable(const std::filesystem::path& from, const std::filesystem::path& to, bool withSignature);

}  // namespace vaulttest
