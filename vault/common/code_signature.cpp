#include "vault/common/code_signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "core/runtime/crypto.h"
#include "core/runtime/files.h"
#include "vault/common/vault_identity.h"

namespace vaultipc {

namespace build {
extern const unsigned char kSigningPublicKey[];
extern const std::size_t kSigningPublicKeySize;
}  // namespace build

namespace {

constexpr std::string_view kSignatureTag = "orvello-code-signature-v1";
constexpr std::size_t kMaxSignatureFile = 4096;
constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SignatureBytes = 64;

struct SignatureFile {
    std::string identifier;
    std::string signature;  // raw bytes
};

std::optional<SignatureFile> parseSignature(std::string_view text) {
    auto line = [&text]() -> std::optional<std::string_view> {
        auto end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        auto value = text.substr(0, end);
        text.remove_prefix(end + 1);
        return value;
    };
    auto tag = line();
    auto identifier = line();
    auto signature = line();
    if (!tag || *tag != kSignatureTag || !identifier || !signature || !text.empty()) return std::nullopt;
    constexpr std::string_view kIdentifier = "identifier ";
    constexpr std::string_view kSignature = "signature ";
    if (!identifier->starts_with(kIdentifier) || !signature->starts_with(kSignature)) return std::nullopt;
    SignatureFile file;
    file.identifier = std::string(identifier->substr(kIdentifier.size()));
    auto raw = brindle::crypto::fromHex(signature->substr(kSignature.size()));
    if (file.identifier.empty() || !raw || raw->size() != kEd25519SignatureBytes) return std::nullopt;
    file.signature = std::string(brindle::crypto::view(*raw));
    return file;
}

bool verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature) {
    if (publicKey.size() != kEd25519KeyBytes || signature.size() != kEd25519SignatureBytes) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
                                    publicKey.size()),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!key || !context) return false;
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// SHA-256 of a whole file, read through the descriptor; nothing when it cannot
// be read or the budget runs out (then `outOfTime` is set).
std::optional<std::string> digestOf(int fd, const CheckBudget& budget, bool& outOfTime) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::string buffer(1 << 16, '\0');
    off_t offset = 0;
    for (;;) {
        if (budget.spent()) {
            outOfTime = true;
            return std::nullopt;
        }
        ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) return std::nullopt;
        offset += got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) return std::nullopt;
    return brindle::crypto::hex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

// Whether a file's last change lies far enough back for its identity (device,
// inode, size and times) to name its content. File systems keep times at a
// coarse grain (a clock tick, or whole seconds), so a file rewritten within the
// same grain as the change before, its modification time set back, would keep
// its identity with other content; a change that old can no longer be matched
// by a new one.
bool changeSettled(const struct stat& info) {
    constexpr std::int64_t kSettledAfterNs = 2'000'000'000;
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return ns(now) - ns(info.st_ctim) >= kSettledAfterNs;
}

// Digests of executables already read, by file identity. Any change to a file
// moves its change time, so an entry never outlives the content it describes;
// and the executable of a running process cannot be written at all. A file
// changed moments ago is hashed afresh at every check until its change time
// has settled.
std::optional<std::string> cachedDigestOf(int fd, const struct stat& info, const CheckBudget& budget, bool& outOfTime) {
    using Key = std::tuple<dev_t, ino_t, off_t, long, long, long, long>;
    static std::mutex lock;
    static std::map<Key, std::string> digests;
    Key key{info.st_dev,          info.st_ino,         info.st_size,        info.st_mtim.tv_sec,
            info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
    {
        std::lock_guard guard(lock);
        if (auto found = digests.find(key); found != digests.end()) return found->second;
    }
    auto digest = digestOf(fd, budget, outOfTime);
    if (!digest || !changeSettled(info)) return digest;
    std::lock_guard guard(lock);
    if (digests.size() >= 32) digests.clear();
    digests.emplace(key, *digest);
    return digest;
}

std::string keyDigestOf(std::string_view publicKey) { return brindle::crypto::hex(brindle::crypto::sha1(publicKey)); }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

struct OpenExecutable {
    sock::UniqueFd fd;
    std::filesystem::path path;
};

// The file a process runs, opened through /proc (which names the file itself,
// even if it was renamed) and the path it was started from.
std::optional<OpenExecutable> openExecutableOf(const std::string& procEntry, CodeVerdict& verdict) {
    OpenExecutable result;
    result.fd.reset(::open(procEntry.c_str(), O_RDONLY | O_CLOEXEC));
    std::error_code error;
    auto target = std::filesystem::read_symlink(procEntry, error);
    if (!result.fd || error) {
        verdict = CodeVerdict::unreadable;
        return std::nullopt;
    }
    constexpr std::string_view kDeleted = " (deleted)";
    if (target.native().ends_with(kDeleted)) {
        verdict = CodeVerdict::replaced;
        return std::nullopt;
    }
    result.path = target;
    return result;
}

// Verifies the signature file beside `path` and returns the identifier it
// validly signs the open file for.
std::optional<std::string> signedIdentifierOf(int fd, const std::filesystem::path& path, std::string_view publicKey,
                                              const CheckBudget& budget, CodeVerdict& verdict) {
    struct stat open {};
    struct stat named {};
    if (::fstat(fd, &open) != 0 || !S_ISREG(open.st_mode)) {
        verdict = CodeVerdict::unreadable;
        return std::nullopt;
    }
    if (open.st_size < 0 || static_cast<std::uint64_t>(open.st_size) > kMaxExecutableBytes) {
        verdict = CodeVerdict::tooLarge;
        return std::nullopt;
    }
    // The signature must be read beside the very file that was opened.
    if (::stat(path.c_str(), &named) != 0 || !sameFile(open, named)) {
        verdict = CodeVerdict::replaced;
        return std::nullopt;
    }
    auto signaturePath = path;
    signaturePath += ".sig";
    std::error_code missing;
    if (!std::filesystem::exists(signaturePath, missing)) {
        verdict = CodeVerdict::unsigned_;
        return std::nullopt;
    }
    auto text = brindle::files::readFile(signaturePath, kMaxSignatureFile);
    auto signature = text ? parseSignature(*text) : std::nullopt;
    if (!signature) {
        verdict = CodeVerdict::malformedSignature;
        return std::nullopt;
    }
    if (publicKey.empty()) {
        verdict = CodeVerdict::unsigned_;
        return std::nullopt;
    }
    bool outOfTime = false;
    auto digest = cachedDigestOf(fd, open, budget, outOfTime);
    if (!digest) {
        verdict = outOfTime ? CodeVerdict::outOfTime : CodeVerdict::unreadable;
        return std::nullopt;
    }
    if (!verifyEd25519(publicKey, signedText(signature->identifier, *digest), signature->signature)) {
        verdict = CodeVerdict::badSignature;
        return std::nullopt;
    }
    verdict = CodeVerdict::valid;
    return signature->identifier;
}

}  // namespace

std::string_view buildSigningKey() {
    return {reinterpret_cast<const char*>(build::kSigningPublicKey), build::kSigningPublicKeySize};
}

std::string CodeRequirement::text() const {
    return "identifier \"" + identifier + "\" and signing key = H\"" + keyDigest + "\"";
}

std::string signedText(std::string_view identifier, std::string_view digestHex) {
    std::string text(kSignatureTag);
    text += ' ';
    text += identifier;
    text += ' ';
    text += digestHex;
    return text;
}

const char* describe(CodeVerdict verdict) {
    switch (verdict) {
        case CodeVerdict::valid: return "valid";
        case CodeVerdict::unreadable: return "executable unreadable";
        case CodeVerdict::unsigned_: return "not signed";
        case CodeVerdict::malformedSignature: return "malformed signature";
        case CodeVerdict::otherIdentifier: return "other identifier";
        case CodeVerdict::otherKey: return "other signing key";
        case CodeVerdict::badSignature: return "signature does not match";
        case CodeVerdict::replaced: return "executable replaced";
        case CodeVerdict::gone: return "process ended";
        case CodeVerdict::tooLarge: return "executable too large";
        case CodeVerdict::outOfTime: return "check took too long";
    }
    return "unknown";
}

bool CheckBudget::spent() const { return (abandoned && abandoned->load()) || sock::SteadyClock::now() >= deadline; }

CodeVerdict checkExecutable(int fd, const std::filesystem::path& path, const CodeRequirement& requirement,
                            std::string_view publicKey, const CheckBudget& budget) {
    if (publicKey.empty()) return CodeVerdict::unsigned_;
    if (requirement.keyDigest != keyDigestOf(publicKey)) return CodeVerdict::otherKey;
    CodeVerdict verdict = CodeVerdict::unreadable;
    auto identifier = signedIdentifierOf(fd, path, publicKey, budget, verdict);
    if (!identifier) return verdict;
    return *identifier == requirement.identifier ? CodeVerdict::valid : CodeVerdict::otherIdentifier;
}

CodeVerdict checkProcess(const sock::Peer& peer, const CodeRequirement& requirement, const CheckBudget& budget) {
    std::string procEntry = "/proc/" + std::to_string(peer.pid) + "/exe";
    CodeVerdict verdict = CodeVerdict::unreadable;
    auto executable = openExecutableOf(procEntry, verdict);
    if (executable) {
        verdict = checkExecutable(executable->fd.get(), executable->path, requirement, buildSigningKey(), budget);
    }
    // While the process still runs its pid names it, so what /proc showed was
    // this process; and it must still run the file that was checked.
    if (!sock::stillRunning(peer)) return CodeVerdict::gone;
    if (verdict != CodeVerdict::valid) return verdict;
    struct stat checked {};
    struct stat now {};
    if (::fstat(executable->fd.get(), &checked) != 0 || ::stat(procEntry.c_str(), &now) != 0 ||
        !sameFile(checked, now)) {
        return CodeVerdict::replaced;
    }
    return CodeVerdict::valid;
}

std::optional<CodeRequirement> requirementFor(std::string_view identifier) {
    const auto& application = VaultIdentity::application();
    const auto& service = VaultIdentity::service();
    if (identifier != application && identifier != service) return std::nullopt;
    auto publicKey = buildSigningKey();
    if (publicKey.empty()) return std::nullopt;
    CodeVerdict verdict = CodeVerdict::unreadable;
    auto self = openExecutableOf("/proc/self/exe", verdict);
    if (!self) return std::nullopt;
    auto own = signedIdentifierOf(self->fd.get(), self->path, publicKey, CheckBudget{}, verdict);
    if (!own || (*own != application && *own != service)) return std::nullopt;
    return CodeRequirement{std::string(identifier), keyDigestOf(publicKey)};
}

}  // namespace vaultipc
