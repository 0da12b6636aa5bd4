/*
 * Makes keys, signatures and copies of programs for the tests by running the openssl tool and
 * exchanging files with it. makeKey supplies the key file that signFile takes, and signFile leaves
 * the result beside the program as a .sig file, which copyExecutable can carry along. A failing
 * openssl run ends in an exception.
 */
#include "tests/vault/service/end_to_end/signing_helpers.h"

#include <stdexcept>

#include "core/runtime/crypto.h"
#include "core/runtime/files.h"
#include "tests/support/child_process.h"
#include "vault/common/code_signature.h"

namespace vaulttest {

namespace fs = std::filesystem;

namespace {

// The tool's error output goes into the exception, so a test shows why it failed.
void runOpenssl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto result = testsupport::runProcess(argv);
    if (result.exitCode != 0) throw std::runtime_error("openssl failed: " + result.err);
}

}  // namespace

fs::path buildSigningKey() { return fs::path(ORVELLO_BINARY_DIR) / "vault-signing" / "signing-key.pem"; }

std::string makeKey(const fs::path& pem) {
    runOpenssl({"genpkey", "-algorithm", "ed25519", "-out", pem.string()});
    auto der = pem;
    der += ".pub.der";
    runOpenssl({"pkey", "-in", pem.string(), "-pubout", "-outform", "DER", "-out", der.string()});
    auto bytes = brindle::files::readFile(der);
    // The DER form of an Ed25519 public key is a fixed 12-byte header and the 32 raw key bytes, 44
    // in all; other sizes are refused before the header is cut off.
    if (!bytes || bytes->size() != 44) throw std::runtime_error("unexpected public key");
    return bytes->substr(12);
}

void signFile(const fs::path& file, const std::string& identifier, const fs::path& keyPem) {
    auto content = brindle::files::readFile(file, 1u << 30);
    if (!content) throw std::runtime_error("cannot read " + file.string());
    auto message = file;
    message += ".msg";
    auto raw = file;
    raw += ".raw";
    // What is signed is a short text with the identifier and the file's SHA-256, so changing
    // either breaks the signature.
    brindle::files::writeAtomic(
        message, vaultipc::signedText(identifier, brindle::crypto::hex(brindle::crypto::sha256(*content))));
    runOpenssl(
        {"pkeyutl", "-sign", "-rawin", "-inkey", keyPem.string(), "-in", message.string(), "-out", raw.string()});
    auto signature = brindle::files::readFile(raw);
    fs::remove(message);
    fs::remove(raw);
    auto sig = file;
    sig += ".sig";
    brindle::files::writeAtomic(sig, "orvello-code-signature-v1\nidentifier " + identifier + "\nsignature " +
                                         brindle::crypto::hex(*signature) + "\n");
}

void copyExecutable(const fs::path& from, const fs::path& to, bool withSignature) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    if (withSignature) {
        auto fromSig = from;
        fromSig += ".sig";
        auto toSig = to;
        toSig += ".sig";
        fs::copy_file(fromSig, toSig, fs::copy_options::overwrite_existing);
    }
}

}  // namespace vaulttest
