#pragma once
// Code identity of the two deliverables.
//
// Every build folder has its own Ed25519 signing key. After each link the
// build signs `orvello` as the application identifier and `orvello-vault` as
// the service identifier: "<executable>.sig" beside the file holds
//
//   orvello-code-signature-v1
//   identifier <identifier>
//   signature <128 hex digits>
//
// the signature being over "orvello-code-signature-v1 <identifier> <SHA-256
// of the executable in lower-case hex>". The public half of the key is
// compiled into both deliverables. A process proves to be this build's
// application (or service) when the file it runs from — read through
// /proc/<pid>/exe, which names the very file the process executes, not a path
// that could be swapped — carries a valid signature for that identifier.
//
// A build made without signing has no key: it has no requirement for its
// peer, so it never talks to one.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vault/common/vault_socket.h"

namespace vaultipc {

// The raw 32-byte public key of this build; empty in an unsigned build.
std::string_view buildSigningKey();

// What one side demands of the other: the identifier the peer's executable is
// signed for, and the key it must be signed with (as the SHA-1 of the raw
// public key, 40 lower-case hex digits).
struct CodeRequirement {
    std::string identifier;
    std::string keyDigest;
    // `identifier "<identifier>" and signing key = H"<keyDigest>"`
    std::string text() const;
};

// The requirement for a peer carrying `identifier` (VaultIdentity's
// application or service identifier): nothing for any other identifier, and nothing when this process
// itself is not validly signed with this build's key (an unsigned build, or a
// copy whose file or signature was changed). The signature is examined at
// every call (the file's digest is remembered while the file is unchanged).
std::optional<CodeRequirement> requirementFor(std::string_view identifier);

enum class CodeVerdict {
    valid,
    unreadable,          // the executable could not be opened or read
    unsigned_,           // no signature file beside it
    malformedSignature,  // the signature file does not parse
    otherIdentifier,     // signed for another identifier
    otherKey,            // the requirement names a key this build does not have
    badSignature,        // the signature does not match the file
    replaced,            // the file the process runs is no longer at its path, or the process changed program
    gone,                // the process ended during the check
    tooLarge,            // the executable is larger than any build of Orvello (kMaxExecutableBytes)
    outOfTime,           // the check's budget ran out before it was done
};

// No build of the deliverables comes near this size; a larger "executable" is
// refused before a byte of it is read.
inline constexpr std::uint64_t kMaxExecutableBytes = 512ull << 20;

// What one check may spend: it gives up with outOfTime once the deadline has
// passed or `abandoned` (when given) turns true, so a slow or huge file holds
// nobody up for long.
struct CheckBudget {
    sock::Deadline deadline = sock::Deadline::max();
    const std::atomic<bool>* abandoned = nullptr;

    bool spent() const;
};

const char* describe(CodeVerdict verdict);

// Checks the executable open as `fd` (its signature read from "<path>.sig")
// against the requirement, with `publicKey` (raw 32 bytes) as the signing key.
// Only a regular file of at most kMaxExecutableBytes is read.
CodeVerdict checkExecutable(int fd, const std::filesystem::path& path, const CodeRequirement& requirement,
                            std::string_view publicKey, const CheckBudget& budget = {});

// Checks the program a peer process runs, against this build's key. The pid is
// re-checked afterwards, so a process that ended (and a pid taken over) or
// that started another program meanwhile is not taken for a valid one.
CodeVerdict checkProcess(const sock::Peer& peer, const CodeRequirement& requirement, const CheckBudget& budget = {});

// The text that a signature covers.
std::string signedText(std::string_view identifier, std::string_view digestHex);

}  // namespace vaultipc
