/*
 * Checks how a host is matched to its pinned certificate fingerprint and how a decision changes
 * what is stored. Pins and look-ups take a host with port or brackets, while judge is handed the
 * bare form. Because judge also records the certificate it saw, the order of pin, judge and
 * look-up matters in each test.
 */
#include "core/integrations/hue/bridge_trust.h"

#include <gtest/gtest.h>

namespace {

using brindle::BridgeTrust;
using Decision = BridgeTrust::Decision;

const std::string kA(64, 'a');
const std::string kB(64, 'b');

TEST(BridgeTrust, BareReducesAUrlHostToItsKey) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"[fe80::1]", "fe80::1"},
        {"[fe80::1]:443", "fe80::1"},
        {"192.168.1.20:443", "192.168.1.20"},
        {"192.168.1.20", "192.168.1.20"},
        {"fe80::1:2", "fe80::1:2"},
        {"fe80::1", "fe80"},
        {"[fe80::1", "[fe80"},
        {":443", ":443"},
        {"", ""},
    };
    for (const auto& [host, key] : cases) EXPECT_EQ(BridgeTrust::bare(host), key) << host;
}

TEST(BridgeTrust, APinAcceptsOnlyItsOwnFingerprint) {
    BridgeTrust trust;
    trust.pin("[fe80::1]:443", kA);
    // The pin was set with brackets and port, yet the bare address finds it, as both reduce to one
    // key.
    EXPECT_EQ(trust.judge("fe80::1", kA), Decision::accept);
    EXPECT_EQ(trust.judge("fe80::1", kB), Decision::refuse);
    EXPECT_EQ(trust.fingerprint("[fe80::1]"), kB) << "a refused certificate is still seen";

    std::string upper(64, 'A');
    trust.pin("bridge.local", upper);
    EXPECT_EQ(trust.judge("bridge.local", kA), Decision::refuse) << "fingerprints compare case-sensitively";
}

TEST(BridgeTrust, AnUnregisteredHostGetsTheSystemTrustAndIsStillSeen) {
    BridgeTrust trust;
    EXPECT_EQ(trust.judge("192.168.1.20", kA), Decision::systemTrust);
    EXPECT_EQ(trust.fingerprint("192.168.1.20:443"), kA);
    EXPECT_EQ(trust.fingerprint("192.168.1.21"), std::nullopt);
    EXPECT_EQ(trust.pinned("192.168.1.20"), std::nullopt);
}

TEST(BridgeTrust, APinWithoutFingerprintTrustsTheFirstCertificateOnly) {
    BridgeTrust trust;
    trust.pin("192.168.1.20:443", kA);
    // Pinning again without a fingerprint clears kA. The next certificate judged, kB, then becomes
    // the pin, so kA is refused afterwards although it was pinned first.
    trust.pin("192.168.1.20", std::nullopt);
    EXPECT_EQ(trust.pinned("192.168.1.20"), std::nullopt);
    EXPECT_EQ(trust.judge("192.168.1.20", kB), Decision::accept);
    EXPECT_EQ(trust.pinned("192.168.1.20"), kB);
    EXPECT_EQ(trust.judge("192.168.1.20", kA), Decision::refuse);
}

}  // namespace
