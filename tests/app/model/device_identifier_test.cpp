/*
 * Pins the identifier derived from a service name and that service's own device id, both as exact
 * values and as a general shape, so that a change of the derivation shows up here.
 */
#include "app/model/device_identifier.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using orvello::stableDeviceId;

// Literal values catch a changed derivation that would still look right. "Light 1" and "light 1"
// differ, so letter case counts.
TEST(StableDeviceId, IsDeviceAndTwentyHexDigitsOfTheServiceAndDeviceId) {
    struct Case {
        const char* service;
        const char* id;
        const char* expected;
    } cases[] = {
        {"hue", "1", "device_7cd622a102f3f1a057d3"},
        {"homeassistant", "light.kitchen", "device_7e033a5c71db22499bad"},
        {"smartlife", "bf12ab:34", "device_36531f790e10a307725b"},  // a colon in the id is hashed as it is
        {"hue", "Light 1", "device_ee43d1cc4740e9e58320"},
        {"hue", "light 1", "device_b929da6c824bb8fc27c9"},
    };
    for (const auto& c : cases) EXPECT_EQ(stableDeviceId(c.service, c.id), c.expected) << c.service << ":" << c.id;
}

TEST(StableDeviceId, DiffersAcrossServicesAndAlwaysHasItsShape) {
    std::set<std::string> ids;
    for (const char* service : {"homeassistant", "hue", "smartlife"}) {
        for (const char* device : {"1", "", "x y", "\xC3\xA9t\xC3\xA9"}) {
            std::string id = stableDeviceId(service, device);
            ids.insert(id);
            // 7 characters of "device_" and 20 hex digits make 27.
            ASSERT_EQ(id.size(), 27u);
            EXPECT_EQ(id.rfind("device_", 0), 0u);
            EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 7), std::string::npos) << id;
        }
    }
    // Three services times four device ids, the empty one included, without a collision.
    EXPECT_EQ(ids.size(), 12u);
}

}  // namespace
