/*
 * Checks where a component's key comes from: the vault if it holds one, else an older
 * installation's key file taken over with its state, else a new key that is stored. A state file
 * in the target folder while the vault has no key is an error, since a new key would not belong to
 * it. Each test lays out the in-memory vault and the folders, calls fetch, and compares the
 * returned base64 text with the raw bytes in the vault and the files left behind.
 */
#include "app/companions/runtime_keys.h"

#include "app/storage/home_error.h"
#include "core/runtime/crypto.h"
#include "tests/app/companions/end_to_end/runtime_fixture.h"

namespace {

using namespace runtimetest;
namespace crypto = brindle::crypto;
namespace files = brindle::files;
using orvello::componentKey;

// Compared whole with the thrown text, so the curly apostrophe must match too.
constexpr const char* kStateWithoutKey =
    "The saved connection\u2019s Keychain key is unavailable. Existing connection files were preserved.";

// Swaps the two characters in which the URL-safe alphabet differs from standard base64. The "="
// padding stays, so the length does not change.
std::string urlSafe(std::string text) {
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

// Returns an empty string when nothing is thrown, so a missing failure shows up as a wrong text.
std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

class RuntimeKeysTest : public VaultTest {
protected:
    fs::path target(const std::string& component) { return temp / "RuntimeData" / component; }
    fs::path olderFolder(const std::string& component) { return orvello::olderCompanionFolder(older, component); }

    // An older installation's companion folder with its key file and state.
    void makeOlder(const std::string& component, const std::string& keyFile, std::optional<std::string> state) {
        // Contents are written exactly as given, so a test can lay out malformed keys; without a
        // state no state file is made.
        fs::create_directories(olderFolder(component));
        files::writeAtomic(olderFolder(component) / "key", keyFile);
        if (state) files::writeAtomic(olderFolder(component) / "state", *state);
    }

    std::string fetch(const std::string& component) { return componentKey(component, target(component), older); }

    // Built from the base class's temp, which is constructed before this member.
    fs::path older = temp / "data" / "orvello" / "companions";
};

TEST_F(RuntimeKeysTest, OlderFoldersAreNamedPerComponent) {
    // The older names do not follow the component names: "cameras" maps to "bridge".
    EXPECT_EQ(olderFolder("cameras"), older / "bridge" / ".private");
    EXPECT_EQ(olderFolder("alexa"), older / "alexa-bridge" / ".private");
}

TEST_F(RuntimeKeysTest, AStoredKeyIsUsedAndNoFileIsTouched) {
    std::string stored(20, '\x07');  // any length the account already holds
    vault->set(keyAccount("cameras"), stored);
    // This older folder could be taken over in full, so only the vault's precedence keeps its key
    // out of the result.
    makeOlder("cameras", urlSafe(crypto::base64(std::string(32, 'a'))), "old state");
    EXPECT_EQ(fetch("cameras"), crypto::base64(stored));
    EXPECT_FALSE(fs::exists(target("cameras")));
    EXPECT_EQ(vault->writes, 0);
}

TEST_F(RuntimeKeysTest, ARefusedAccountFailsAtOnceWithTheVaultSentence) {
    // A refused read answers -25291, not the -25300 of a missing item. It must not pass for an
    // empty account, or the valid 32-byte key file below would be taken over.
    vault->refuse(keyAccount("alexa"));
    makeOlder("alexa", std::string(32, 'k'), "old state");
    EXPECT_EQ(errorOf([&] { fetch("alexa"); }), orvello::VaultHandle::kApprovalNeeded);
    EXPECT_FALSE(fs::exists(target("alexa")));
    EXPECT_EQ(vault->writes, 0);
}

TEST_F(RuntimeKeysTest, AnEmptyAccountGetsANewKey) {
    std::string key = fetch("cameras");
    auto stored = vault->item(keyAccount("cameras"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 32u);
    EXPECT_EQ(key, crypto::base64(*stored));
    // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11 groups, so 44
    // characters.
    EXPECT_EQ(key.size(), 44u);
    // Later fetches return the same key.
    orvello::VaultHandle::resetForTesting();
    // The vault keeps its items across the reset of the handles, so a second new key would show as
    // a difference.
    EXPECT_EQ(fetch("cameras"), key);
}

TEST_F(RuntimeKeysTest, StateWithoutItsKeyIsNeverPairedWithANewKey) {
    fs::create_directories(target("alexa"));
    files::writeAtomic(target("alexa") / "state", "connection state");
    // Tried twice because a first failure that left a key in the vault would let the second fetch
    // succeed with a key foreign to the state.
    for (int attempt = 0; attempt < 2; ++attempt) {
        orvello::VaultHandle::resetForTesting();
        EXPECT_EQ(errorOf([&] { fetch("alexa"); }), kStateWithoutKey);
    }
    EXPECT_FALSE(vault->item(keyAccount("alexa")));
    EXPECT_EQ(files::readFile(target("alexa") / "state"), "connection state");
}

TEST_F(RuntimeKeysTest, CameraKeyIsTakenOverOnceWithItsState) {
    // The first three bytes encode as "+//+", which becomes "-__-" in the file, so both swapped
    // characters occur. With the 29 that follow, the key has its 32 bytes.
    std::string old = std::string("\xfb\xff\xfe") + std::string(29, 'c');
    std::string raw = crypto::base64(old);
    ASSERT_NE(urlSafe(raw), raw);  // the file holds "-" and "_"
    makeOlder("cameras", urlSafe(raw), "old state");

    EXPECT_EQ(fetch("cameras"), raw);
    // The vault gets the decoded bytes, not the file's text; fetch encodes them again in the
    // standard alphabet.
    EXPECT_EQ(vault->item(keyAccount("cameras")), old);
    EXPECT_EQ(files::modeOf(target("cameras")), 0700u);
    EXPECT_EQ(files::readFile(target("cameras") / "state"), "old state");
    EXPECT_EQ(files::modeOf(target("cameras") / "state"), 0600u);
    // The older folder is only read.
    EXPECT_EQ(files::readFile(olderFolder("cameras") / "key"), urlSafe(raw));
    EXPECT_EQ(files::readFile(olderFolder("cameras") / "state"), "old state");

    // Exactly once: later fetches (even in a later run) take the key from the
    // vault and never copy the older state again.
    files::writeAtomic(olderFolder("cameras") / "state", "newer old state");
    // Both state files now differ from what was copied, so a second take-over would overwrite this
    // text and be seen.
    files::writeAtomic(target("cameras") / "state", "companion's own state");
    orvello::VaultHandle::resetForTesting();
    EXPECT_EQ(fetch("cameras"), raw);
    EXPECT_EQ(files::readFile(target("cameras") / "state"), "companion's own state");
}

TEST_F(RuntimeKeysTest, VoiceBridgeKeyIsTakenOverFromItsRawBytes) {
    std::string old(32, '\x01');
    // The voice bridge's file is the 32 raw bytes themselves. A line end inside them is part of
    // the key, so reading must neither trim nor decode.
    old[5] = '\n';
    // The length 6 keeps the leading NUL, which shows that the state is copied as bytes and not as
    // a C string.
    makeOlder("alexa", old, std::string("\0state", 6));
    EXPECT_EQ(fetch("alexa"), crypto::base64(old));
    EXPECT_EQ(vault->item(keyAccount("alexa")), old);
    EXPECT_EQ(files::readFile(target("alexa") / "state"), std::string("\0state", 6));
}

TEST_F(RuntimeKeysTest, MalformedOlderFoldersAreNotTakenOver) {
    std::string good = urlSafe(crypto::base64(std::string(32, 'q')));
    // Each row spoils one thing. 31 bytes also encode to 44 characters, so only the decoded size
    // gives that key away; 40 good characters plus "!!!=" keep the length and break only the
    // alphabet. The last row has a good key but no state to go with it.
    struct Case {
        const char* name;
        std::string component;
        std::string keyFile;
        bool withState;
    } cases[] = {
        {"camera key with a line end", "cameras", good + "\n", true},
        {"camera key of 31 bytes", "cameras", urlSafe(crypto::base64(std::string(31, 'q'))), true},
        {"camera key in another alphabet", "cameras", good.substr(0, 40) + "!!!=", true},
        {"voice key of 33 bytes", "alexa", std::string(33, 'q'), true},
        {"voice key of 31 bytes", "alexa", std::string(31, 'q'), true},
        {"key without state", "cameras", good, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvello::VaultHandle::resetForTesting();
        // Every case starts blank: a key left in the vault would be returned at once, and a state
        // left in the target folder would turn the fetch into an error.
        vault->items.clear();
        fs::remove_all(temp / "RuntimeData");
        fs::remove_all(older);
        makeOlder(c.component, c.keyFile, c.withState ? std::optional<std::string>("old state") : std::nullopt);

        std::string key = fetch(c.component);
        auto stored = vault->item(keyAccount(c.component));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->size(), 32u);
        EXPECT_EQ(key, crypto::base64(*stored));
        // Matters for rows whose bytes are still readable as the 'q' key, such as the one with a
        // line end: the stored key must be a new one.
        EXPECT_NE(*stored, std::string(32, 'q'));
        // The older state belongs to the older key, so it must not be copied beside a new one.
        EXPECT_FALSE(fs::exists(target(c.component) / "state"));
    }
}

TEST_F(RuntimeKeysTest, ATargetStateBlocksTheTakeOverToo) {
    // The older folder is complete and valid, so it is the state already in the target that stops
    // the take-over, which would otherwise overwrite "mine".
    makeOlder("cameras", urlSafe(crypto::base64(std::string(32, 'z'))), "old state");
    fs::create_directories(target("cameras"));
    files::writeAtomic(target("cameras") / "state", "mine");
    EXPECT_EQ(errorOf([&] { fetch("cameras"); }), kStateWithoutKey);
    EXPECT_EQ(files::readFile(target("cameras") / "state"), "mine");
    EXPECT_FALSE(vault->item(keyAccount("cameras")));
}

TEST_F(RuntimeKeysTest, ARefusedWriteIsThrown) {
    // The read answers "no item" but the write is refused.
    struct WriteRefusing : MemoryVault {
        // Only write is replaced; the inherited read finds no item, so fetch gets as far as
        // storing a new key.
        std::int32_t write(const std::string&, const std::optional<std::string>&) override { return -25308; }
    };
    auto refusing = std::make_shared<WriteRefusing>();
    // Takes the place of the vault set in SetUp; TearDown removes whichever is installed, so
    // nothing needs restoring here.
    orvello::VaultClient::replaceForTesting(refusing);
    // A key that could not be stored is not returned: a companion using it would write state that
    // no later run could open.
    EXPECT_EQ(errorOf([&] { fetch("cameras"); }), orvello::VaultHandle::kWriteFailed);
}

}  // namespace
