// Code identity: signature files, the check of an executable and of a running
// process, the requirement a process names for its peer, and where an
// installation is and where its service listens.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "core/runtime/crypto.h"
#include "core/runtime/files.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_support.h"
#include "tests/vault/service/end_to_end/signing_helpers.h"
#include "vault/common/code_signature.h"
#include "vault/common/installation.h"
#include "vault/common/vault_identity.h"

namespace {

namespace fs = std::filesystem;
using namespace vaultipc;
using namespace std::chrono_literals;

// Gives the form in which a CodeRequirement names a signing key: the SHA-1 of the raw key bytes in
// hex, so a 32-byte key becomes 40 characters.
std::string keyDigest(std::string_view publicKey) { return brindle::crypto::hex(brindle::crypto::sha1(publicKey)); }

// Opens the file itself and hands over the descriptor and a path separately, as checkExecutable
// takes them. With sigPath left empty both mean the same file; a test that passes another path
// makes descriptor and name disagree.
CodeVerdict checkFile(const fs::path& file, const CodeRequirement& requirement, std::string_view publicKey,
                      const fs::path& sigPath = {}) {
    sock::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    return checkExecutable(fd.get(), sigPath.empty() ? file : sigPath, requirement, publicKey);
}

// Each test gets its own folder with two fresh keys and one small unsigned program. publicKey_
// plays the key the checking build was made with, and otherKey_ that of a different build.
class CodeSignature : public ::testing::Test {
protected:
    void SetUp() override {
        publicKey_ = vaulttest::makeKey(dir_ / "key.pem");
        otherKey_ = vaulttest::makeKey(dir_ / "other.pem");
        program_ = dir_ / "program";
        // The escape and "ELF" are separate literals because E is a hex digit and would be read as
        // part of \x7f. The length 20 is one escape byte plus the 19 characters that follow it.
        brindle::files::writeAtomic(program_,
                                    std::string("\x7f"
                                                "ELF pretend program",
                                                20),
                                    0755);
    }
    // The defaults match what the tests pass to signFile, so a test that wants a refusal changes
    // just the part it is about.
    CodeRequirement requirement(const std::string& identifier = "net.test.App") const {
        return {identifier, keyDigest(publicKey_)};
    }
    // Puts any text where the signature belongs, without going through signFile, so a test can
    // write one that signFile would not produce.
    void writeSig(const std::string& text) {
        auto sig = program_;
        sig += ".sig";
        brindle::files::writeAtomic(sig, text);
    }

    testsupport::TempDir dir_;
    std::string publicKey_;
    std::string otherKey_;
    fs::path program_;
};

TEST_F(CodeSignature, AValidSignatureForTheRequiredIdentifierPasses) {
    vaulttest::signFile(program_, "net.test.App", dir_ / "key.pem");
    EXPECT_EQ(checkFile(program_, requirement(), publicKey_), CodeVerdict::valid);
    // The text form is pinned too: both parts in quotes, the key as H"..." around its 40 hex
    // digits.
    EXPECT_EQ(requirement().text(), "identifier \"net.test.App\" and signing key = H\"" + keyDigest(publicKey_) + "\"");
}

// The steps work on one program and build on each other: it is signed again before each case that
// needs a good signature to start from, and the last case removes the signature file for good.
// Moving a step changes what the next one tests.
TEST_F(CodeSignature, EverythingElseIsRefusedWithItsReason) {
    vaulttest::signFile(program_, "net.test.App", dir_ / "key.pem");
    EXPECT_EQ(checkFile(program_, requirement("net.test.App.vault"), publicKey_), CodeVerdict::otherIdentifier);
    // File, signature and verifying key all agree here. What differs is the digest in the
    // requirement, which gives otherKey and not badSignature.
    EXPECT_EQ(checkFile(program_, CodeRequirement{"net.test.App", keyDigest(otherKey_)}, publicKey_),
              CodeVerdict::otherKey);
    EXPECT_EQ(checkFile(program_, requirement(), ""), CodeVerdict::unsigned_) << "an unsigned build accepts nobody";

    // The reverse of the case above: the requirement names the verifying key, but the signature
    // was made with the other private key, so the verification itself fails.
    vaulttest::signFile(program_, "net.test.App", dir_ / "other.pem");
    EXPECT_EQ(checkFile(program_, requirement(), publicKey_), CodeVerdict::badSignature) << "another build's key";

    // Signing with the right key again leaves the appended bytes as the one thing wrong.
    vaulttest::signFile(program_, "net.test.App", dir_ / "key.pem");
    {
        // The inner block closes the stream, which flushes the bytes to the file before the check
        // reads it.
        std::ofstream append(program_, std::ios::app);
        append << "patched";
    }
    EXPECT_EQ(checkFile(program_, requirement(), publicKey_), CodeVerdict::badSignature) << "a changed file";

    // A file opened under one name, with the signature of another beside it.
    auto other = dir_ / "other-program";
    brindle::files::writeAtomic(other, "another program", 0755);
    vaulttest::signFile(other, "net.test.App", dir_ / "key.pem");
    // The descriptor is the patched program while the path names other-program, whose own
    // signature is good. The verdict is replaced and not badSignature, so the mismatch between
    // descriptor and path counts before the content does.
    EXPECT_EQ(checkFile(program_, requirement(), publicKey_, other), CodeVerdict::replaced);

    fs::remove(fs::path(program_.string() + ".sig"));
    EXPECT_EQ(checkFile(program_, requirement(), publicKey_), CodeVerdict::unsigned_);
}

TEST_F(CodeSignature, HugeExecutablesAreRefusedUnreadAndAnyCheckStopsWhenItsBudgetIsSpent) {
    // A sparse 8 GiB "executable" of the same user, with a signature file.
    auto huge = dir_ / "huge";
    {
        sock::UniqueFd fd(::open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755));
        ASSERT_TRUE(fd);
        // 8 << 30 is 8,589,934,592 bytes. Extending with ftruncate leaves a hole, so the file
        // takes almost no disk space, yet reading it through would take long.
        ASSERT_EQ(::ftruncate(fd.get(), off_t{8} << 30), 0);
    }
    auto sig = huge;
    sig += ".sig";
    // The signature has the right form, 128 hex digits for the 64 bytes of an Ed25519 signature,
    // so the refusal can't come from a malformed file.
    brindle::files::writeAtomic(
        sig, "orvello-code-signature-v1\nidentifier net.test.App\nsignature " + std::string(128, 'a') + "\n");
    EXPECT_EQ(checkFile(huge, requirement(), publicKey_), CodeVerdict::tooLarge);

    // Under the cap, a file is read only while the check's budget lasts.
    auto large = dir_ / "large";
    {
        sock::UniqueFd fd(::open(large.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755));
        ASSERT_TRUE(fd);
        // 64 << 20 is 67,108,864 bytes: under the size cap, and still enough content for a budget
        // to matter.
        ASSERT_EQ(::ftruncate(fd.get(), off_t{64} << 20), 0);
    }
    brindle::files::writeAtomic(
        fs::path(large.string() + ".sig"),
        "orvello-code-signature-v1\nidentifier net.test.App\nsignature " + std::string(128, 'a') + "\n");
    // Set before the check begins, and paired with a deadline that never comes, so the flag alone
    // has to stop the check.
    std::atomic<bool> abandoned{true};
    sock::UniqueFd fd(::open(large.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(
        checkExecutable(fd.get(), large, requirement(), publicKey_, CheckBudget{sock::Deadline::max(), &abandoned}),
        CodeVerdict::outOfTime);
    // The other half of the budget: no flag at all, and a deadline that passed a second ago.
    EXPECT_EQ(checkExecutable(fd.get(), large, requirement(), publicKey_,
                              CheckBudget{sock::SteadyClock::now() - std::chrono::seconds(1), nullptr}),
              CodeVerdict::outOfTime);
    // The same descriptor has been through two checks that gave up, and this one must still judge
    // the whole file. The run of a's is no real signature of it, hence badSignature.
    EXPECT_EQ(checkExecutable(fd.get(), large, requirement(), publicKey_), CodeVerdict::badSignature)
        << "with time to spare it is read to the end";
}

// Guards against remembering a verdict by a file's inode, size and times: all of these can match
// while the content differs.
TEST_F(CodeSignature, AFileRewrittenInPlaceWithItsTimesSetBackIsCheckedAfresh) {
    vaulttest::signFile(program_, "net.test.App", dir_ / "key.pem");
    // Writes over the existing bytes without truncating or renaming, so the inode and the size
    // stay as they were. An ASSERT in here leaves just the lambda, not the test.
    auto rewrite = [this](std::string_view bytes, const timespec* times) {
        sock::UniqueFd fd(::open(program_.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        if (times) {
            ASSERT_EQ(::futimens(fd.get(), times), 0);
        }
    };
    // The signed content, written just now, passes; then other content of the
    // same size takes its place within moments, its times set back to what
    // they were. File times are coarse, so the file may look unchanged: it is
    // judged by what it holds now all the same.
    const std::string genuine(
        "\x7f"
        "ELF pretend program",
        20);
    const std::string altered(
        "\x7f"
        "ELF altered program",
        20);
    // These are the bytes that were signed, so the signature still holds; the write gives the file
    // a fresh modification time, close to that of the second write.
    rewrite(genuine, nullptr);
    struct stat before {};
    // The times are taken before the first check, so reading the file can't change the access time
    // that is put back later.
    ASSERT_EQ(::stat(program_.c_str(), &before), 0);
    EXPECT_EQ(checkFile(program_, requirement(), publicKey_), CodeVerdict::valid);
    // futimens expects the access time first and the modification time second. The change time
    // can't be set this way and moves on with the write.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    rewrite(altered, times);
    EXPECT_EQ(checkFile(program_, requirement(), publicKey_), CodeVerdict::badSignature);
}

TEST_F(CodeSignature, MalformedSignatureFilesAreRefused) {
    // The correct length for a signature, so the texts built with it fail for another reason.
    const std::string hex128(128, 'a');
    // Each text breaks one rule, in this order: the version line, a missing signature line, a
    // missing final newline, an extra line, an empty identifier, a signature that is too short,
    // and digits that aren't hex. The last one is 5000 bytes with no structure at all.
    for (const auto& text : {
             std::string("orvello-code-signature-v2\nidentifier net.test.App\nsignature " + hex128 + "\n"),
             std::string("orvello-code-signature-v1\nidentifier net.test.App\n"),
             std::string("orvello-code-signature-v1\nidentifier net.test.App\nsignature " + hex128),
             std::string("orvello-code-signature-v1\nidentifier net.test.App\nsignature " + hex128 + "\nmore\n"),
             std::string("orvello-code-signature-v1\nidentifier \nsignature " + hex128 + "\n"),
             std::string("orvello-code-signature-v1\nidentifier net.test.App\nsignature abcd\n"),
             std::string("orvello-code-signature-v1\nidentifier net.test.App\nsignature " + std::string(128, 'z') +
                         "\n"),
             std::string(5000, 'x'),
         }) {
        writeSig(text);
        // Cut to 80 characters so that a failure on the 5000-byte text stays readable.
        EXPECT_EQ(checkFile(program_, requirement(), publicKey_), CodeVerdict::malformedSignature)
            << text.substr(0, 80);
    }
}

// Runs real processes from a private copy of sleep. checkProcess takes no key, so these tests sign
// with the build's own key where the fixture above makes new ones.
class ProcessIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        // Two functions share this name: the one called here gives the raw public key compiled
        // into the build, empty without code signing, while vaulttest::buildSigningKey gives the
        // path of the private key file. Skipping in SetUp skips the test body too.
        if (buildSigningKey().empty()) GTEST_SKIP() << "built without code signing";
        program_ = dir_ / "sleeper";
        // Copied without a signature; the tests that need one sign the copy before they start it.
        vaulttest::copyExecutable("/bin/sleep", program_, false);
    }
    // Fills in what checkProcess needs to pin a process. The pidfd keeps referring to this one
    // process even if its pid is used again, so the process must still be running, or at least not
    // yet reaped, when this is called.
    sock::Peer peerOf(pid_t pid) {
        sock::Peer peer;
        peer.pid = pid;
        peer.pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        return peer;
    }
    CodeRequirement requirement(const std::string& identifier) const {
        return {identifier, keyDigest(buildSigningKey())};
    }

    testsupport::TempDir dir_;
    fs::path program_;
};

TEST_F(ProcessIdentity, ARunningProcessIsJudgedByTheFileItRuns) {
    vaulttest::signFile(program_, "net.test.Sleeper", vaulttest::buildSigningKey());
    testsupport::BackgroundProcess sleeper({program_.string(), "30"}, {}, dir_ / "err");
    auto peer = peerOf(sleeper.pid());
    EXPECT_EQ(checkProcess(peer, requirement("net.test.Sleeper")), CodeVerdict::valid);
    EXPECT_EQ(checkProcess(peer, requirement("net.test.Other")), CodeVerdict::otherIdentifier);

    // The peer keeps its pidfd after the process has ended. The requirement asked for next names
    // the wrong identifier, yet the verdict is gone: a dead process is reported as such before its
    // file is judged.
    sleeper.stop();
    EXPECT_EQ(checkProcess(peer, requirement("net.test.Other")), CodeVerdict::gone);
}

TEST_F(ProcessIdentity, AProcessWhoseFileWasRemovedOrReplacedIsRefused) {
    vaulttest::signFile(program_, "net.test.Sleeper", vaulttest::buildSigningKey());
    testsupport::BackgroundProcess sleeper({program_.string(), "30"}, {}, dir_ / "err");
    auto peer = peerOf(sleeper.pid());
    ASSERT_EQ(checkProcess(peer, requirement("net.test.Sleeper")), CodeVerdict::valid);
    // The file moves away and another, validly signed, takes its name: the
    // process is judged by the file it runs, which has no signature beside it
    // where it is now.
    fs::rename(program_, dir_ / "moved");
    // The name has to be free first: Linux refuses to open a running executable for writing, so
    // copying over the old file would fail.
    vaulttest::copyExecutable("/bin/sleep", program_, false);
    vaulttest::signFile(program_, "net.test.Sleeper", vaulttest::buildSigningKey());
    // The signature file was not moved along, so it stays at the old name, where the new copy is
    // signed over it. Finding it there would wrongly give valid.
    EXPECT_EQ(checkProcess(peer, requirement("net.test.Sleeper")), CodeVerdict::unsigned_);
    fs::remove(dir_ / "moved");
    // The process still runs, but its file no longer has a name that could be opened and compared,
    // which counts as replaced.
    EXPECT_EQ(checkProcess(peer, requirement("net.test.Sleeper")), CodeVerdict::replaced);
}

TEST_F(ProcessIdentity, AnUnsignedProgramIsRefused) {
    testsupport::BackgroundProcess sleeper({program_.string(), "30"}, {}, dir_ / "err");
    EXPECT_EQ(checkProcess(peerOf(sleeper.pid()), requirement("net.test.Sleeper")), CodeVerdict::unsigned_);
}

TEST(VaultRequirement, AnUnsignedProcessNamesNoRequirement) {
    // This test program is not signed: like an unsigned application, it has
    // no requirement for either peer.
    EXPECT_FALSE(requirementFor(VaultIdentity::application()));
    EXPECT_FALSE(requirementFor(VaultIdentity::service()));
    EXPECT_FALSE(requirementFor("net.example.Other"));
}

TEST(VaultRequirement, TheBuiltDeliverablesAreSignedForTheirIdentifiers) {
    if (buildSigningKey().empty()) GTEST_SKIP() << "built without code signing";
    // These are the programs the build produced, so they have to be built before this test runs.
    fs::path bin = fs::path(ORVELLO_BINARY_DIR) / "bin";
    std::string digest = keyDigest(buildSigningKey());
    EXPECT_EQ(checkFile(bin / "orvello", {VaultIdentity::application(), digest}, buildSigningKey()),
              CodeVerdict::valid);
    EXPECT_EQ(checkFile(bin / "orvello-vault", {VaultIdentity::service(), digest}, buildSigningKey()),
              CodeVerdict::valid);
    // The same file and signature that passed above; asking for the service's identifier is enough
    // to refuse it.
    EXPECT_EQ(checkFile(bin / "orvello", {VaultIdentity::service(), digest}, buildSigningKey()),
              CodeVerdict::otherIdentifier);
    // The service's identifier is derived from the application's, so a change to one must carry
    // over to the other.
    EXPECT_EQ(VaultIdentity::service(), VaultIdentity::application() + ".vault");
}

// No executable is created here, just folders, so the answers can depend on nothing but the given
// path and the folders around it.
TEST(VaultInstallation, TheApplicationIsPackagedOnlyInAnInstalledLayout) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "prefix/bin");
    fs::create_directories(dir / "prefix/libexec/orvello");
    // Has bin but no libexec/orvello, the one difference from prefix.
    fs::create_directories(dir / "bare/bin");
    auto installed = installationOfApplication(dir / "prefix/bin/orvello");
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->prefix, dir / "prefix");
    EXPECT_EQ(installed->serviceExecutable(), dir / "prefix/libexec/orvello/orvello-vault");
    EXPECT_TRUE(installationOfApplication(dir / "prefix/bin/orvello-renamed")) << "the name does not decide";
    EXPECT_FALSE(installationOfApplication(dir / "bare/bin/orvello")) << "no libexec/orvello folder";
    EXPECT_FALSE(installationOfApplication(dir / "prefix/libexec/orvello/orvello"));
    // Refused for being relative, although its last parts look like an installed layout.
    EXPECT_FALSE(installationOfApplication("prefix/bin/orvello"));
    EXPECT_FALSE(installationOfApplication(fs::path(ORVELLO_BINARY_DIR) / "bin" / "orvello"))
        << "the build tree runs unpackaged";

    auto service = installationOfService(dir / "prefix/libexec/orvello/orvello-vault");
    ASSERT_TRUE(service);
    EXPECT_EQ(service->prefix, dir / "prefix");
    EXPECT_FALSE(installationOfService(dir / "prefix/bin/orvello-vault"));
    // Unlike the application, the service is recognised by its file name as well as by its folder.
    EXPECT_FALSE(installationOfService(dir / "prefix/libexec/orvello/other"));
}

// The paths are compared as paths and nothing is created at them, so the folders named here
// needn't exist.
TEST(VaultInstallation, EachInstallationHasItsOwnSocketInThePrivateRuntimeFolder) {
    testsupport::ScopedEnv env("XDG_RUNTIME_DIR", "/run/user/4242");
    auto a = endpointFor(Installation{"/opt/a"});
    auto again = endpointFor(Installation{"/opt/a"});
    auto b = endpointFor(Installation{"/opt/b"});
    // Passing nullopt removes the variable, which sends endpointFor to the home folder instead.
    env.set("XDG_RUNTIME_DIR", std::nullopt);
    env.set("HOME", "/home/someone");
    auto fallback = endpointFor(Installation{"/opt/a"});

    EXPECT_EQ(a.folder, "/run/user/4242/orvello");
    EXPECT_EQ(a.socket.parent_path(), a.folder);
    EXPECT_EQ(a.socket, again.socket);
    EXPECT_NE(a.socket, b.socket);
    EXPECT_NE(a.startLock, b.startLock);
    EXPECT_EQ(fallback.folder, "/home/someone/.orvello-runtime") << "without a runtime folder, one in the home";
    // The socket's file name depends on the installation and not on the folder it lies in, so it
    // is the same in both places.
    EXPECT_EQ(fallback.socket.filename(), a.socket.filename());
}

TEST(VaultInstallation, WithoutRuntimeFolderOrHomeVariableTheAccountsHomeHoldsTheFolder) {
    // A relative value doesn't count as a runtime folder, so this behaves as if the variable were
    // missing.
    testsupport::ScopedEnv env("XDG_RUNTIME_DIR", "relative/not/a/runtime/folder");
    env.set("HOME", std::nullopt);
    auto folder = endpointFor(Installation{"/opt/a"}).folder;
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.filename(), ".orvello-runtime");
    EXPECT_NE(folder.parent_path(), "/tmp") << "never a guessable name in a shared folder";
    // Looks at the parent, which is the home itself, because the runtime folder may not exist at
    // this point.
    struct stat home {};
    ASSERT_EQ(::stat(folder.parent_path().c_str(), &home), 0);
    EXPECT_EQ(home.st_uid, ::geteuid()) << "the folder lies in the user's own home";
}

TEST(VaultInstallation, TheRuntimeFolderMustBePrivate) {
    testsupport::TempDir dir;
    auto fresh = dir / "fresh";
    // Returns an error code, so false means success in the expectations below.
    auto prepare = [](const fs::path& folder) {
        return brindle::files::ensurePrivateFolder(folder, brindle::files::ExistingFolder::mustBePrivate);
    };
    EXPECT_FALSE(prepare(fresh));
    EXPECT_EQ(brindle::files::modeOf(fresh), 0700u);

    auto open = dir / "open";
    // The process's umask affects the mode a new folder gets, so chmod sets it exactly.
    fs::create_directory(open);
    ::chmod(open.c_str(), 0755);
    // An existing folder open to others is reported with EPERM, not quietly tightened.
    EXPECT_EQ(prepare(open).value(), EPERM);

    auto link = dir / "link";
    // The link leads to the folder that has just passed, so it is refused for being a link and not
    // for its target.
    fs::create_directory_symlink(fresh, link);
    EXPECT_TRUE(prepare(link));

    // Giving a folder to another user needs root, so this part is left out for ordinary users.
    if (::geteuid() == 0) {
        auto foreign = dir / "foreign";
        // The second argument is the path from above, whose attributes the new folder takes over.
        // With the mode then set to 0700, the owner is all that is wrong with it.
        fs::create_directory(foreign, open);
        ::chmod(foreign.c_str(), 0700);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_TRUE(prepare(foreign)) << "a folder someone else made in a shared place";
    }
}

}  // namespace
