#pragma once
// Control of the private keyring that tests/support/with-keyring.sh starts for
// a test process (its own D-Bus session and gnome-keyring-daemon, with a
// "login" collection that is the default and is unlocked with a test
// password). Register a test folder with that launcher through
//   orvello_tests(<target> DIR <folder> DEPS ... orvello_keyring_testsupport
//                 LAUNCHER ${ORVELLO_WITH_KEYRING})
// and begin every test that uses the keyring with ORVELLO_REQUIRE_TEST_KEYRING().
#include <gtest/gtest.h>

#include <string>

namespace testsupport::keyring {

// True inside with-keyring.sh: the session bus and the Secret Service on it
// are the private ones, never the user's (the flag the launcher sets counts
// only while the session bus is still the one it started).
bool available();

// Locks the default collection (the Secret Service's own Lock call).
void lockDefault();
// Unlocks the default collection with the test password, without a prompt.
void unlockDefault();
// Whether the default collection is locked now.
bool defaultLocked();

// Every item's path in the default collection with these attributes (for
// counting the copies of an item).
std::size_t countItems(const std::string& service, const std::string& account);

// Stops the keyring daemon (SIGSTOP) for the life of the object: a service
// that hangs, answering nothing, until it is resumed (SIGCONT).
class PausedDaemon {
public:
    PausedDaemon();
    ~PausedDaemon();
    PausedDaemon(const PausedDaemon&) = delete;
    PausedDaemon& operator=(const PausedDaemon&) = delete;

private:
    int pid_ = 0;
};

}  // namespace testsupport::keyring

// Skips the test when it does not run inside with-keyring.sh, so that a test
// run directly never touches the user's own keyring.
#define ORVELLO_REQUIRE_TEST_KEYRING()                                                              \
    do {                                                                                            \
        if (!::testsupport::keyring::available())                                                   \
            GTEST_SKIP() << "needs the private keyring: run through tests/support/with-keyring.sh"; \
    } while (false)
