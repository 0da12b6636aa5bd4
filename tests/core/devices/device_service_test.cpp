/*
 * Checks the plain values of the device layer: how withPower completes a patch, how a DeviceKind
 * maps to text and back, which keys a ServiceDevice writes, and what the defaults are. Whole JSON
 * records are compared after parsing, so an extra key fails just like a wrong value. The tests
 * share no state. The last one drives a minimal DeviceService subclass through a base pointer,
 * which shows what an integration inherits.
 */
#include "core/devices/device_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <unordered_set>

using namespace brindle;

namespace {

// The patch comes first, the known state second. Only a JSON true under "on" in the state adds the
// key: {"brightness":40} against {"on":1} comes back as it was, because a number does not count.
TEST(WithPower, SwitchesOnOnlyALightMeantToBeOn) {
    struct Case {
        const char* patch;
        const char* state;
        const char* expected;
    } cases[] = {
        // An explicit "on" in the patch always wins.
        {R"({"on":false,"brightness":40})", R"({"on":true})", R"({"on":false,"brightness":40})"},
        {R"({"on":null})", R"({"on":true})", R"({"on":null})"},
        // A light change for a light meant to be on also switches it on.
        {R"({"brightness":40})", R"({"on":true})", R"({"brightness":40,"on":true})"},
        {R"({"temp":300})", R"({"on":true,"brightness":10})", R"({"temp":300,"on":true})"},
        {R"({"color":"#ff0000","name":"x"})", R"({"on":true})", R"({"color":"#ff0000","name":"x","on":true})"},
        // A light meant to be off, or whose state says nothing usable, stays as sent.
        {R"({"brightness":40})", R"({"on":false})", R"({"brightness":40})"},
        {R"({"brightness":40})", R"({})", R"({"brightness":40})"},
        {R"({"brightness":40})", R"({"on":"true"})", R"({"brightness":40})"},
        {R"({"brightness":40})", R"({"on":1})", R"({"brightness":40})"},
        {R"({"brightness":40})", R"(null)", R"({"brightness":40})"},
        // Nothing that changes the light: unchanged.
        {R"({"mode":"cool"})", R"({"on":true})", R"({"mode":"cool"})"},
        {R"({})", R"({"on":true})", R"({})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withPower(Json::parse(c.patch), Json::parse(c.state)), Json::parse(c.expected))
            << c.patch << " against " << c.state;
    }
}

TEST(DeviceKind, RawTextsRoundTripAndNothingElseIsAKind) {
    for (auto kind : {DeviceKind::light, DeviceKind::ac, DeviceKind::sensor}) {
        // The function returns an optional, and an empty one never equals a kind, so a text it
        // fails to recognise is caught here.
        EXPECT_EQ(deviceKindFromRaw(toString(kind)), kind);
    }
    // The texts are pinned one by one because the round trip would still pass if both directions
    // changed their spelling together.
    EXPECT_EQ(toString(DeviceKind::light), "light");
    EXPECT_EQ(toString(DeviceKind::ac), "ac");
    EXPECT_EQ(toString(DeviceKind::sensor), "sensor");
    // Matching is exact: no case folding, no trimming, and an empty text gives nullopt rather than
    // a default kind.
    for (const char* raw : {"Light", "", "AC", " light", "light ", "switch"}) {
        EXPECT_EQ(deviceKindFromRaw(raw), std::nullopt) << raw;
    }
    std::unordered_set<DeviceKind> kinds{DeviceKind::light, DeviceKind::light, DeviceKind::ac};
    EXPECT_EQ(kinds.size(), 2u);
}

TEST(ServiceDevice, MinimalDeviceHasExactlyTheAlwaysPresentKeys) {
    ServiceDevice device("light.kitchen", "Kitchen", DeviceKind::light, std::nullopt);
    Json record = device.dictionary("homeassistant");
    // Equality covers the whole record, so this also proves that an unset room, range, unit or
    // step leaves no key behind.
    EXPECT_EQ(record, Json::parse(R"({"service":"homeassistant","id":"light.kitchen","name":"Kitchen",
        "kind":"light","online":true,"capabilities":[],"detail":""})"));
}

TEST(ServiceDevice, OptionalFieldsAppearOnlyWhenSet) {
    ServiceDevice device("climate.hall", "Hall", DeviceKind::ac, "Hall");
    device.online = false;
    device.capabilities = {"cool", "heat", "auto"};
    device.range = ValueRange{16, 30};
    device.kelvinRange = ValueRange{2000, 6500};
    device.temperatureUnit = "°C";
    device.targetStep = 0.5;
    device.detail = "Daikin";
    Json record = device.dictionary("hue");
    EXPECT_EQ(record, Json::parse(R"({"service":"hue","id":"climate.hall","name":"Hall","kind":"ac",
        "online":false,"capabilities":["cool","heat","auto"],"detail":"Daikin","room":"Hall",
        "min":16.0,"max":30.0,"kelvinMin":2000.0,"kelvinMax":6500.0,"temperatureUnit":"°C","targetStep":0.5})"));
    // The range ends are floating values, written as such.
    EXPECT_TRUE(record["min"].is_number_float());
    // JSON numbers compare by value, so the record above would match an integer 16 as well; the
    // text shows that the decimal part is kept.
    EXPECT_EQ(json::dump(record["min"]), "16.0");
}

TEST(ServiceDevice, NonFiniteNumbersNeverBecomeNull) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ServiceDevice device("s1", "Sensor", DeviceKind::sensor);
    // Each end is judged alone: the NaN minimum is dropped while the maximum of 40 stays.
    device.range = ValueRange{nan, 40};
    device.kelvinRange = ValueRange{std::numeric_limits<double>::infinity(), nan};
    device.targetStep = nan;
    Json record = device.dictionary("homekit");
    EXPECT_FALSE(record.contains("min"));
    EXPECT_EQ(record["max"], 40.0);
    EXPECT_FALSE(record.contains("kelvinMin"));
    EXPECT_FALSE(record.contains("kelvinMax"));
    EXPECT_FALSE(record.contains("targetStep"));
    // The JSON library writes a non-finite number as null. Searching the whole text also covers
    // the room, which was not given.
    EXPECT_EQ(json::dump(record).find("null"), std::string::npos);
}

TEST(DeviceReading, OnlineUnlessSaidOtherwise) {
    DeviceReading reading{Json{{"on", true}}, std::nullopt, std::nullopt, 21.5};
    EXPECT_TRUE(reading.online);
    EXPECT_EQ(reading.temperature, 21.5);
    DeviceReading offline{std::nullopt, std::nullopt, std::nullopt, std::nullopt, false};
    EXPECT_FALSE(offline.online);
}

TEST(ServiceFailure, DescriptionIsTheMessageAlone) {
    try {
        throw ServiceFailure("Connect Home Assistant first");
    } catch (const std::exception& error) {
        // Caught through the standard base class, so a handler that does not know ServiceFailure
        // still gets the bare text from what().
        EXPECT_STREQ(error.what(), "Connect Home Assistant first");
    }
    EXPECT_EQ(ServiceFailure("Hue has no air conditioners").message(), "Hue has no air conditioners");
}

// The least an integration has to write; everything else keeps its default.
class BareService : public DeviceService {
public:
    std::string id() const override { return "homekit"; }
    std::string title() const override { return "Apple Home"; }
    bool isConnected() const override { return false; }
    Json info() const override { return Json::object(); }
    Task<std::vector<ServiceDevice>> devices() override { co_return std::vector<ServiceDevice>{}; }
    Task<std::map<std::string, DeviceReading>> read(std::set<std::string>) override {
        co_return std::map<std::string, DeviceReading>{};
    }
    Task<void> send(DeviceKind, std::string, Json, Json) override {
        // The co_return below is never reached, but it makes this function a coroutine, so the
        // failure goes through the Task instead of leaving the call directly.
        throw ServiceFailure("read-only");
        co_return;
    }
    void disconnect() override {}
};

TEST(DeviceService, DefaultsControlDevicesAndWatchNothing) {
    std::shared_ptr<DeviceService> service = std::make_shared<BareService>();
    EXPECT_TRUE(service->controlsDevices());
    int changes = 0;
    service->onChange = [&changes] { ++changes; };
    // This runs the base version, which must neither call onChange nor clear it; calling it by
    // hand afterwards brings the count to 1.
    service->watch({"a", "b"});
    EXPECT_EQ(changes, 0);
    ASSERT_TRUE(service->onChange);
    service->onChange();
    EXPECT_EQ(changes, 1);
}

}  // namespace
