// The keychain on a real gnome-keyring-daemon: each test process runs inside
// tests/support/with-keyring.sh, with a private session bus and keyring.
#include "core/platform/secrets/secret_service_keychain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "core/platform/secrets/secret_store.h"
#include "tests/support/keyring_control.h"

namespace {

using namespace brindle;
using namespace brindle::keychain;

constexpr const char* kService = "org.orvello.test";

std::string binaryValue(std::size_t size) {
    std::string value(size, '\0');
    for (std::size_t i = 0; i < size; ++i) value[i] = static_cast<char>(i * 131 + 7);
    return value;
}

// Restores the process-wide interaction setting and the unlocked keyring.
class SecretServiceKeychainTest : public ::testing::Test {
protected:
    void SetUp() override { ORVELLO_REQUIRE_TEST_KEYRING(); }
    void TearDown() override {
        keychain.setUserInteractionAllowed(true);
        if (testsupport::keyring::available() && testsupport::keyring::defaultLocked())
            testsupport::keyring::unlockDefault();
    }

    SecretServiceKeychain keychain;
};

TEST_F(SecretServiceKeychainTest, AddsCopiesUpdatesAndRemovesOneItem) {
    ItemName item{kService, "provider.hue"};
    EXPECT_EQ(keychain.copy(item, false).status, kItemNotFound);
    EXPECT_EQ(keychain.update(item, "x"), kItemNotFound);
    EXPECT_EQ(keychain.remove(item), kItemNotFound);

    std::string first = binaryValue(65536);  // NULs and every byte value
    ASSERT_EQ(keychain.add(item, first), kSuccess);
    EXPECT_EQ(keychain.add(item, "again"), kDuplicateItem);
    auto read = keychain.copy(item, false);
    ASSERT_EQ(read.status, kSuccess);
    EXPECT_EQ(read.data, first);

    ASSERT_EQ(keychain.update(item, std::string()), kSuccess);  // empty data is data
    read = keychain.copy(item, false);
    EXPECT_EQ(read.status, kSuccess);
    EXPECT_EQ(read.data, std::string());
    EXPECT_EQ(testsupport::keyring::countItems(kService, "provider.hue"), 1u);

    // Items differ by account and by service.
    ItemName other{kService, "provider.homeassistant"};
    ItemName foreign{"org.other.app", "provider.hue"};
    ASSERT_EQ(keychain.add(other, "other"), kSuccess);
    ASSERT_EQ(keychain.add(foreign, "foreign"), kSuccess);
    EXPECT_EQ(keychain.copy(item, false).data, std::string());

    ASSERT_EQ(keychain.remove(item), kSuccess);
    EXPECT_EQ(keychain.copy(item, true).status, kItemNotFound);
    EXPECT_EQ(testsupport::keyring::countItems(kService, "provider.hue"), 0u);
    EXPECT_EQ(keychain.copy(other, false).data, "other");
    EXPECT_EQ(keychain.copy(foreign, false).data, "foreign");
}

TEST_F(SecretServiceKeychainTest, LockedCollectionWithoutInteractionAnswersAtOnce) {
    ItemName item{kService, "runtime.cameras"};
    ASSERT_EQ(keychain.add(item, "key"), kSuccess);
    testsupport::keyring::lockDefault();
    ASSERT_TRUE(testsupport::keyring::defaultLocked());

    // A prompt would be shown here only if allowed; it never is, and the
    // answer does not wait for one (the prompt limit is far longer).
    SecretServiceKeychain slowPrompts(SecretServiceKeychain::Limits{std::chrono::seconds(20), std::chrono::minutes(5)});
    auto started = std::chrono::steady_clock::now();
    auto read = slowPrompts.copy(item, false);
    EXPECT_EQ(read.status, kInteractionNotAllowed);
    EXPECT_FALSE(read.data);

    slowPrompts.setUserInteractionAllowed(false);
    EXPECT_EQ(slowPrompts.copy(item, true).status, kInteractionNotAllowed);
    EXPECT_EQ(slowPrompts.update(item, "new"), kInteractionNotAllowed);
    EXPECT_EQ(slowPrompts.add({kService, "runtime.alexa"}, "new"), kInteractionNotAllowed);
    EXPECT_EQ(slowPrompts.remove(item), kInteractionNotAllowed);
    // Whether an item exists is known without unlocking.
    EXPECT_EQ(slowPrompts.copy({kService, "cloud.account"}, false).status, kItemNotFound);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(testsupport::keyring::defaultLocked());

    slowPrompts.setUserInteractionAllowed(true);
    testsupport::keyring::unlockDefault();
    EXPECT_EQ(slowPrompts.copy(item, false).data, "key");
}

TEST_F(SecretServiceKeychainTest, LockedCollectionWithInteractionEndsWithoutHanging) {
    ItemName item{kService, "prompted"};
    ASSERT_EQ(keychain.add(item, "key"), kSuccess);
    testsupport::keyring::lockDefault();
    // The private session has no desktop to show the unlock prompt on; the
    // call ends with a refusal instead of waiting.
    SecretServiceKeychain shortPrompts(
        SecretServiceKeychain::Limits{std::chrono::seconds(20), std::chrono::seconds(3)});
    auto read = shortPrompts.copy(item, true);
    EXPECT_NE(read.status, kSuccess);
    EXPECT_FALSE(read.data);
    EXPECT_EQ(read.status, kUserCanceled);
}

TEST_F(SecretServiceKeychainTest, AHungServiceNeverHoldsTheCallerPastItsLimit) {
    ItemName item{kService, "hung"};
    ASSERT_EQ(keychain.add(item, "key"), kSuccess);
    SecretServiceKeychain shortCalls(
        SecretServiceKeychain::Limits{std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
    {
        testsupport::keyring::PausedDaemon paused;
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(shortCalls.copy(item, false).status, kInternalError);
        EXPECT_EQ(shortCalls.update(item, "new"), kInternalError);
        // Each call ends after its limit and a short wind-up, never later.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
    // Once the service answers again, so do the calls.
    EXPECT_EQ(keychain.copy(item, false).data, "key");
}

TEST_F(SecretServiceKeychainTest, StoreUpdatesInPlaceAndErases) {
    KeychainSecretStore store(kService, "provider.smartlife", std::make_shared<SecretServiceKeychain>());
    EXPECT_FALSE(store.read());
    store.writeChecked(std::string("{\"token\":1}"));
    EXPECT_EQ(store.read(), "{\"token\":1}");
    store.writeChecked(std::string("{\"token\":2}"));
    EXPECT_EQ(store.read(), "{\"token\":2}");
    EXPECT_EQ(testsupport::keyring::countItems(kService, "provider.smartlife"), 1u);
    store.writeChecked(std::nullopt);
    EXPECT_FALSE(store.read());
    EXPECT_EQ(testsupport::keyring::countItems(kService, "provider.smartlife"), 0u);
    EXPECT_EQ(store.store(std::nullopt), kSuccess);  // nothing to erase is fine
}

// The guard that keeps keyring tests off the user's own keyring believes the
// launcher's flag only while the session bus is the launcher's private one.
TEST(TestKeyringGuard, TrustsTheFlagOnlyOnThePrivateBus) {
    ORVELLO_REQUIRE_TEST_KEYRING();
    const std::string privateBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string launcherBus = std::getenv("ORVELLO_TEST_KEYRING_BUS");
    struct Case {
        const char* what;
        const char* bus;          // nothing: unset
        const char* launcherBus;  // nothing: unset
        bool available;
    };
    const Case cases[] = {
        {"the private bus", privateBus.c_str(), launcherBus.c_str(), true},
        {"a desktop session's bus", "unix:path=/run/user/1000/bus", launcherBus.c_str(), false},
        {"no session bus", nullptr, launcherBus.c_str(), false},
        {"the flag alone", privateBus.c_str(), nullptr, false},
        {"an empty launcher bus", "", "", false},
    };
    for (const auto& c : cases) {
        auto set = [](const char* name, const char* value) {
            if (value) {
                ::setenv(name, value, 1);
            } else {
                ::unsetenv(name);
            }
        };
        set("DBUS_SESSION_BUS_ADDRESS", c.bus);
        set("ORVELLO_TEST_KEYRING_BUS", c.launcherBus);
        EXPECT_EQ(testsupport::keyring::available(), c.available) << c.what;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", privateBus.c_str(), 1);
    ::setenv("ORVELLO_TEST_KEYRING_BUS", launcherBus.c_str(), 1);
    EXPECT_TRUE(testsupport::keyring::available());
}

}  // namespace
