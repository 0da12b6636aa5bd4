/*
 * Checks the steps of a refresh that turn the hub's inventory and poll into device records, using
 * hand-built JSON and no network. An inventory entry is first linked by source and kind, then
 * joined with its reading and features under its stable id to give capabilities, state and
 * availability. The previous records matter in two ways: they lend an air conditioner its
 * unreported marks when a read brings no features, and they supply the devices a new list has
 * lost. Further tests cover the messages that explain an unavailable device, the removal of
 * non-finite numbers and the encoding of the stored snapshot.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/model/device_identifier.h"
#include "app/refresh/refresh_steps.h"
#include "app/storage/home_database.h"

namespace {

using brindle::Json;
using orvello::stableDeviceId;
using namespace orvello::refresh;

// The service picks the form of the link and the kind picks the list. A Smart Life device is named
// under "tuya" by its deviceId, a sensor of either service goes under "sensor" in the "acs" list,
// and the others get a "link" with service and id.
TEST(ProviderLinks, EachEntryIsLinkedByItsSourceAndKind) {
    std::vector<Json> inventory = {
        {{"service", "hue"}, {"id", "1"}, {"kind", "light"}},
        {{"service", "smartlife"}, {"id", "ac-9"}, {"kind", "ac"}},
        {{"service", "homeassistant"}, {"id", "sensor.hall"}, {"kind", "sensor"}},
        {{"service", "smartlife"}, {"id", "t-1"}, {"kind", "sensor"}},
        {{"service", "homeassistant"}, {"id", "climate.den"}, {"kind", "ac"}},
        {{"service", "homekit"}, {"id", "hk-1"}, {"kind", "light"}},
        {{"service", "hue"}, {"id", 5}, {"kind", "light"}},
        {{"id", "orphan"}, {"kind", "light"}},
        {{"service", "smartlife"}, {"id", "bulb"}},
    };
    // Six of the nine entries survive. The HomeKit entry, the one with the numeric id 5 and the
    // one without a service are left out, while "bulb", which has no kind, is taken as a light.
    // Array comparison is ordered, so each list must also keep the inventory's order.
    Json expected = {
        {"lights",
         {{{"id", stableDeviceId("hue", "1")}, {"link", {{"service", "hue"}, {"id", "1"}}}},
          {{"id", stableDeviceId("smartlife", "bulb")}, {"tuya", {{"deviceId", "bulb"}}}}}},
        {"acs",
         {{{"id", stableDeviceId("smartlife", "ac-9")}, {"tuya", {{"deviceId", "ac-9"}}}},
          {{"id", stableDeviceId("homeassistant", "sensor.hall")},
           {"sensor", {{"service", "homeassistant"}, {"id", "sensor.hall"}}}},
          {{"id", stableDeviceId("smartlife", "t-1")}, {"sensor", {{"service", "smartlife"}, {"id", "t-1"}}}},
          {{"id", stableDeviceId("homeassistant", "climate.den")},
           {"link", {{"service", "homeassistant"}, {"id", "climate.den"}}}}}},
    };
    EXPECT_EQ(linksDocument(inventory), expected);
    // An empty inventory still gives both lists as empty arrays, not as missing keys or null.
    EXPECT_EQ(linksDocument({}), (Json{{"lights", Json::array()}, {"acs", Json::array()}}));
}

// The poll's readings for one device.
Json poll(const std::string& id, const std::string& section, Json reading, Json features = nullptr) {
    // The three sections exist even when nothing is put in them. A null reading therefore means a
    // poll that ran but has nothing for this device, which differs from passing no poll at all.
    Json result = {{"lights", Json::object()}, {"acs", Json::object()}, {"features", Json::object()}};
    if (!reading.is_null()) result[section][id] = std::move(reading);
    // Features are left out when null, whereas an empty object is stored. The tests can thus tell
    // a device whose features were not read from one that was read and has none.
    if (!features.is_null()) result["features"][id] = std::move(features);
    return result;
}

// The table separates what a control needs from what the state shows: a target reading stays in
// the state even where the range gives no target control. A target control needs two numeric
// bounds in rising order, so 30 to 16 or a bound of "16" gives none.
TEST(ProviderRecords, ClimateDescriptorsFollowTheEntryAndTheFeatures) {
    struct Case {
        const char* name;
        Json entry;
        Json reading;
        Json features;
        // Bounds are expected as floating-point numbers, 16 becoming 16.0, while a step keeps the
        // form it has: 0.5 by default, 1 for Fahrenheit, or the entry's own targetStep, which wins
        // over both.
        Json capabilities;
        Json state;
    };
    // The plain power descriptor. Smart Life and Hue units get it without any feature saying so,
    // but a Home Assistant unit needs the "power" feature; without it the control is missing
    // although the state still shows power.
    Json boolean = {{"type", "boolean"}};
    // Home Assistant needs more for a target control than Smart Life does: a unit in the entry and
    // a numeric target in the reading, so "20" as text gives none, while Smart Life without a unit
    // falls back to °C. A non-empty swingModes list displaces the plain swing in both control and
    // state. An empty one lets the plain swing through with the choices "off" and "swing". One bad
    // item, as in "cool" and 3, voids the whole list of modes, and with it the mode in the state.
    const Case cases[] = {
        {"a cloud range without unit",
         {{"service", "smartlife"}, {"min", 16}, {"max", 30}},
         {{"on", true}, {"target", 22}},
         Json::object(),
         {{"power", boolean},
          {"target", {{"type", "number"}, {"min", 16.0}, {"max", 30.0}, {"step", 0.5}, {"unit", "°C"}}}},
         {{"power", true}, {"target", 22}}},
        {"fahrenheit steps by one",
         {{"service", "smartlife"}, {"min", 60}, {"max", 86}, {"temperatureUnit", "°F"}},
         {{"on", false}},
         Json::object(),
         {{"power", boolean},
          {"target", {{"type", "number"}, {"min", 60.0}, {"max", 86.0}, {"step", 1}, {"unit", "°F"}}}},
         {{"power", false}}},
        {"a given step wins",
         {{"service", "hue"}, {"min", 16}, {"max", 30}, {"temperatureUnit", "°F"}, {"targetStep", 2}},
         {{"on", true}},
         Json::object(),
         {{"power", boolean},
          {"target", {{"type", "number"}, {"min", 16.0}, {"max", 30.0}, {"step", 2}, {"unit", "°F"}}}},
         {{"power", true}}},
        {"a reversed range",
         {{"service", "smartlife"}, {"min", 30}, {"max", 16}},
         {{"target", 21}},
         Json::object(),
         {{"power", boolean}},
         {{"target", 21}}},
        {"a bound as text",
         {{"service", "smartlife"}, {"min", "16"}, {"max", 30}},
         {{"target", 21}},
         Json::object(),
         {{"power", boolean}},
         {{"target", 21}}},
        {"Home Assistant without power feature",
         {{"service", "homeassistant"}, {"min", 16}, {"max", 30}, {"temperatureUnit", "°C"}},
         {{"on", true}, {"target", 20}, {"roomTemp", 19.5}, {"targetLow", 18}, {"targetHigh", 24}},
         Json::object(),
         {{"target", {{"type", "number"}, {"min", 16.0}, {"max", 30.0}, {"step", 0.5}, {"unit", "°C"}}}},
         {{"power", true}, {"target", 20}, {"roomTemperature", 19.5}, {"targetLow", 18}, {"targetHigh", 24}}},
        {"Home Assistant without a numeric target",
         {{"service", "homeassistant"}, {"min", 16}, {"max", 30}, {"temperatureUnit", "°C"}},
         {{"on", true}, {"target", "20"}},
         {{"power", true}},
         {{"power", boolean}},
         {{"power", true}, {"target", "20"}}},
        {"Home Assistant without a unit",
         {{"service", "homeassistant"}, {"min", 16}, {"max", 30}},
         {{"target", 20}},
         {{"power", true}},
         {{"power", boolean}},
         {{"target", 20}}},
        {"every feature",
         {{"service", "smartlife"}},
         {{"mode", "cool"},
          {"fan", "low"},
          {"eco", true},
          {"sleep", false},
          {"swingMode", "both"},
          {"swing", "on"},
          {"preset", "away"}},
         {{"modes", {"cool", "heat"}},
          {"fans", {"low"}},
          {"eco", true},
          {"sleep", true},
          {"swingModes", {"both"}},
          {"swing", true},
          {"presets", {"away"}}},
         {{"power", boolean},
          {"mode", {{"type", "enum"}, {"choices", {"cool", "heat"}}}},
          {"fan", {{"type", "enum"}, {"choices", {"low"}}}},
          {"eco", {{"type", "boolean"}, {"reported", false}}},
          {"sleep", {{"type", "boolean"}, {"reported", false}}},
          {"swingMode", {{"type", "enum"}, {"choices", {"both"}}}},
          {"preset", {{"type", "enum"}, {"choices", {"away"}}}}},
         {{"mode", "cool"},
          {"fan", "low"},
          {"eco", true},
          {"sleep", false},
          {"swingMode", "both"},
          {"preset", "away"}}},
        {"plain swing, unusable lists",
         {{"service", "smartlife"}},
         {{"mode", "cool"}, {"swing", "off"}},
         {{"modes", {"cool", 3}}, {"fans", "low"}, {"eco", "true"}, {"swingModes", Json::array()}, {"swing", true}},
         {{"power", boolean}, {"swing", {{"type", "enum"}, {"choices", {"off", "swing"}}}}},
         {{"swing", "off"}}},
    };
    for (const auto& c : cases) {
        Json entry = c.entry;
        entry["id"] = "ac-1";
        entry["kind"] = "ac";
        // The reading has to be filed under the same stable id that providerRecord works out from
        // service and id, or the record would come out unanswered.
        std::string id = stableDeviceId(entry["service"].get<std::string>(), "ac-1");
        auto record = providerRecord(entry, poll(id, "acs", c.reading, c.features)).value();
        EXPECT_EQ(record["kind"], "climate") << c.name;
        // The dumped texts are compared because JSON equality takes 16 and 16.0 as the same
        // number, whereas their texts differ.
        EXPECT_EQ(record["capabilities"].dump(), c.capabilities.dump()) << c.name;
        EXPECT_EQ(record["state"].dump(), c.state.dump()) << c.name;
    }
}

// A light's reading reaches the state only for controls the entry lists, so the case whose
// capabilities are a string and not a list shows power alone, even though a brightness was read.
TEST(ProviderRecords, LightDescriptorsFollowTheListedCapabilities) {
    struct Case {
        const char* name;
        Json entry;
        Json reading;
        Json capabilities;
        Json state;
    };
    Json power = {{"type", "boolean"}};
    // Brightness is offered in percent while the reading is a fraction: 0.5 becomes 50.0. Text
    // such as "0.5" is not converted; the control stays, but the state has no brightness.
    Json percent = {{"type", "number"}, {"min", 1}, {"max", 100}, {"step", 1}, {"unit", "%"}};
    // The colour temperature is read as "temp" and recorded as "kelvin". It needs both kelvinMin
    // and kelvinMax, so the second case, with only the upper bound, loses the control and the
    // state value of 2700 together.
    const Case cases[] = {
        {"all three",
         {{"capabilities", {"brightness", "temp", "color"}}, {"kelvinMin", 2000}, {"kelvinMax", 6500}},
         {{"on", true}, {"brightness", 0.5}, {"temp", 2700}, {"color", "#ff0000"}},
         {{"power", power},
          {"brightness", percent},
          {"kelvin", {{"type", "number"}, {"min", 2000.0}, {"max", 6500.0}, {"step", 50}, {"unit", "K"}}},
          {"color", {{"type", "color"}}}},
         {{"power", true}, {"brightness", 50.0}, {"kelvin", 2700}, {"color", "#ff0000"}}},
        {"brightness as text, temp without range",
         {{"capabilities", {"brightness", "temp"}}, {"kelvinMax", 6500}},
         {{"on", false}, {"brightness", "0.5"}, {"temp", 2700}},
         {{"power", power}, {"brightness", percent}},
         {{"power", false}}},
        {"capabilities of another form",
         {{"capabilities", "brightness"}},
         {{"on", true}, {"brightness", 1}},
         {{"power", power}},
         {{"power", true}}},
    };
    for (const auto& c : cases) {
        Json entry = c.entry;
        // The shared fields are added here so that the table holds just what differs. Hue is used,
        // whose colour control carries no "reported" mark that would upset the comparison.
        entry.update(Json{{"service", "hue"}, {"id", "7"}, {"kind", "light"}});
        auto record = providerRecord(entry, poll(stableDeviceId("hue", "7"), "lights", c.reading)).value();
        EXPECT_EQ(record["available"], true) << c.name;
        EXPECT_EQ(record["capabilities"].dump(), c.capabilities.dump()) << c.name;
        EXPECT_EQ(record["state"].dump(), c.state.dump()) << c.name;
    }
}

// A control whose value can't be read back carries "reported": false, which lets a reader of the
// record tell a shown value from an unconfirmed one. The same control can differ by source: sleep
// and eco are marked for Smart Life but not for Home Assistant, where they come from presets.
TEST(ProviderRecords, OnlyTheControlsNoReadingShowsAreMarkedUnreported) {
    struct Case {
        const char* name;
        Json entry;
        Json features;
        std::set<std::string> controls;
        // A subset of the controls above. For the infrared unit the two sets are equal, so even
        // power is marked although the test's reading has "on" set to true.
        std::set<std::string> unreported;
    } cases[] = {
        {"a Smart Life light, whose colour is never read back",
         {{"service", "smartlife"},
          {"kind", "light"},
          {"capabilities", {"brightness", "temp", "color"}},
          {"kelvinMin", 2200},
          {"kelvinMax", 6500}},
         nullptr,
         {"power", "brightness", "kelvin", "color"},
         {"color"}},
        {"a Hue light",
         {{"service", "hue"}, {"kind", "light"}, {"capabilities", {"brightness", "color"}}},
         nullptr,
         {"power", "brightness", "color"},
         {}},
        {"a Home Assistant light",
         {{"service", "homeassistant"}, {"kind", "light"}, {"capabilities", {"color"}}},
         nullptr,
         {"power", "color"},
         {}},
        {"a Smart Life air conditioner, whose sleep and economy are never read back",
         {{"service", "smartlife"}, {"kind", "ac"}},
         {{"infrared", false}, {"modes", {"cool"}}, {"fans", {"low"}}, {"sleep", true}, {"eco", true}},
         {"power", "mode", "fan", "sleep", "eco"},
         {"sleep", "eco"}},
        {"a Smart Life infrared air conditioner, which keeps no state",
         {{"service", "smartlife"}, {"kind", "ac"}, {"min", 16}, {"max", 30}},
         {{"infrared", true}, {"modes", {"cool", "heat"}}, {"fans", {"auto"}}, {"sleep", false}, {"eco", false}},
         {"power", "target", "mode", "fan"},
         {"power", "target", "mode", "fan"}},
        {"a Home Assistant air conditioner with sleep and economy presets",
         {{"service", "homeassistant"}, {"kind", "ac"}},
         {{"power", true}, {"modes", {"cool"}}, {"sleep", true}, {"eco", true}},
         {"power", "mode", "sleep", "eco"},
         {}},
        {"a Smart Life sensor", {{"service", "smartlife"}, {"kind", "sensor"}}, nullptr, {}, {}},
    };
    for (const auto& c : cases) {
        Json entry = c.entry;
        entry["id"] = "d-1";
        std::string id = stableDeviceId(entry["service"].get<std::string>(), "d-1");
        // Sensors are read from the "acs" section like air conditioners, so a light is the one
        // kind that needs the other section.
        bool light = entry["kind"] == "light";
        auto record = providerRecord(entry, poll(id, light ? "lights" : "acs", {{"on", true}}, c.features)).value();
        std::set<std::string> controls, unreported;
        for (const auto& [control, descriptor] : record["capabilities"].items()) {
            controls.insert(control);
            // The mark is either absent or false. A control that can be read back has no
            // "reported" key, and a value of true would fail here.
            if (descriptor.contains("reported")) {
                EXPECT_EQ(descriptor["reported"], false) << c.name << ": " << control;
                unreported.insert(control);
            }
        }
        EXPECT_EQ(controls, c.controls) << c.name;
        EXPECT_EQ(unreported, c.unreported) << c.name;
    }
}

// Which controls no report confirms is the last good read's word: a poll in
// which the cloud's status read failed (no features of the unit) changes no
// mark, while a good read decides afresh.
TEST(ProviderRecords, AnAirConditionersMarksStayWhenAReadBringsNoFeaturesAndFollowTheNextGoodRead) {
    const Json entry{{"service", "smartlife"}, {"id", "ac-1"}, {"kind", "ac"}, {"min", 16}, {"max", 30}};
    const std::string id = stableDeviceId("smartlife", "ac-1");
    // The two feature sets describe the same unit id, once as infrared and once as wired, so that
    // a later read can change what the earlier one said.
    const Json infrared{{"infrared", true}, {"modes", {"cool"}}, {"fans", {"auto"}}};
    const Json wired{{"infrared", false}, {"modes", {"cool"}}, {"sleep", true}, {"eco", true}};
    // A missing "reported" key counts as true, so a plain descriptor is not taken as marked.
    auto unreported = [](const Json& record) {
        std::set<std::string> marked;
        for (const auto& [control, descriptor] : record["capabilities"].items())
            if (descriptor.value("reported", true) == false) marked.insert(control);
        return marked;
    };
    // Goes through the list form, because that is the one that takes the previous records. An
    // empty result yields a null record, which lets the expectation report the failure without
    // reading the front of an empty vector.
    auto records = [&](const Json& poll, const std::vector<Json>& previous) {
        auto list = providerRecords({entry}, poll, previous);
        EXPECT_EQ(list.size(), 1u);
        return list.empty() ? Json() : list.front();
    };
    // The earlier records are produced by the code under test and not written by hand, so the
    // marks that are carried over have the form a real refresh leaves behind. The assertions make
    // sure of the starting point before any case relies on it.
    const Json infraredRecord = records(poll(id, "acs", {{"on", true}}, infrared), {});
    ASSERT_EQ(unreported(infraredRecord), (std::set<std::string>{"power", "target", "mode", "fan"}));
    const Json wiredRecord = records(poll(id, "acs", {{"on", true}}, wired), {});
    ASSERT_EQ(unreported(wiredRecord), (std::set<std::string>{"sleep", "eco"}));
    // Same marks under another id, to show that a previous record is matched by its device and not
    // merely by being there.
    Json otherDevice = infraredRecord;
    otherDevice["id"] = stableDeviceId("smartlife", "ac-2");

    // A failed read brings no features, so the mode and fan controls disappear with their lists.
    // Of the infrared unit's four marks just "power" and "target" have a control left to sit on.
    // The wired unit's marks were on sleep and eco, which are gone as well, so it ends with none.
    struct Case {
        const char* what;
        Json poll;
        std::vector<Json> previous;
        // Availability follows the reading and not the features: a reading with just a room
        // temperature of 24 makes the unit available, though its marks still come from the
        // previous record.
        bool available;
        std::set<std::string> unreported;
    } cases[] = {
        {"an infrared unit whose status read failed",
         poll(id, "acs", nullptr),
         {infraredRecord},
         false,
         {"power", "target"}},
        {"an infrared unit read without its features",
         poll(id, "acs", {{"roomTemp", 24}}),
         {infraredRecord},
         true,
         {"power", "target"}},
        {"no poll at all", Json(), {infraredRecord}, false, {"power", "target"}},
        {"a wired unit whose status read failed", poll(id, "acs", nullptr), {wiredRecord}, false, {}},
        {"no record before", poll(id, "acs", nullptr), {}, false, {}},
        {"only another unit's record before", poll(id, "acs", nullptr), {otherDevice}, false, {}},
        {"a good read that finds a wired unit",
         poll(id, "acs", {{"on", true}}, wired),
         {infraredRecord},
         true,
         {"sleep", "eco"}},
        {"a good read that finds an infrared unit",
         poll(id, "acs", {{"on", true}}, infrared),
         {wiredRecord},
         true,
         {"power", "target", "mode", "fan"}},
    };
    for (const auto& c : cases) {
        Json record = records(c.poll, c.previous);
        EXPECT_EQ(record["available"], c.available) << c.what;
        EXPECT_EQ(unreported(record), c.unreported) << c.what;
    }
}

// Equality over the whole object proves that no tenth key slips in: "detail" and "online" from the
// entry are not passed on. The sensor's reading also outweighs its "online": false, so it is
// available.
TEST(ProviderRecords, ARecordHasItsNineKeysAndFallsBackWhenUnanswered) {
    std::string sensorId = stableDeviceId("homeassistant", "sensor.hall");
    auto sensor = providerRecord({{"service", "homeassistant"},
                                  {"id", "sensor.hall"},
                                  {"kind", "sensor"},
                                  {"name", "Hall"},
                                  {"room", "Hall"},
                                  {"online", false},
                                  {"detail", "x"}},
                                 poll(sensorId, "acs", {{"roomTemp", 21.5}}))
                      .value();
    // A sensor's room temperature of 21.5 is recorded as "temperature". The unit is filled in as
    // °C, since the entry gives none.
    EXPECT_EQ(sensor, (Json{{"id", sensorId},
                            {"externalId", "sensor.hall"},
                            {"provider", "homeassistant"},
                            {"name", "Hall"},
                            {"room", "Hall"},
                            {"kind", "sensor"},
                            {"available", true},
                            {"capabilities", Json::object()},
                            {"state", {{"temperature", 21.5}, {"temperatureUnit", "°C"}}}}));

    // Unanswered: unavailable, defaults for name and room, descriptors only.
    auto silent =
        providerRecords({{{"service", "smartlife"}, {"id", "bulb"}, {"kind", "light"}, {"capabilities", {"color"}}},
                         {{"service", "homeassistant"}, {"id", "sensor.x"}, {"kind", "sensor"}}},
                        std::nullopt);
    ASSERT_EQ(silent.size(), 2u);
    EXPECT_EQ(silent[0]["name"], "Device");
    EXPECT_EQ(silent[0]["room"], "Home");
    EXPECT_EQ(silent[0]["available"], false);
    // The mark on a Smart Life light's colour depends on the source alone, so it is there even
    // without a poll.
    EXPECT_EQ(silent[0]["capabilities"],
              (Json{{"power", {{"type", "boolean"}}}, {"color", {{"type", "color"}, {"reported", false}}}}));
    // The state is an empty object and not null, so it can be searched for keys like any other
    // state.
    EXPECT_EQ(silent[0]["state"], Json::object());
    // The unit of a sensor is written even with no temperature beside it.
    EXPECT_EQ(silent[1]["state"], (Json{{"temperatureUnit", "°C"}}));

    // No record for the catalogue or for an id that is no text.
    EXPECT_FALSE(providerRecord({{"service", "homekit"}, {"id", "a"}}, Json::object()));
    // An entry that can't be identified gives no record at all, which is different from an
    // unavailable one.
    EXPECT_FALSE(providerRecord({{"service", "hue"}, {"id", 4}}, Json::object()));
}

// JSON has no form for infinity or NaN. Such a value has to be removed before it decides a range
// or enters the state, and it must take nothing else with it.
TEST(ProviderRecords, NoNonFiniteNumberReachesARecord) {
    double inf = std::numeric_limits<double>::infinity();
    double nan = std::numeric_limits<double>::quiet_NaN();
    std::string id = stableDeviceId("smartlife", "ac");
    auto record =
        providerRecord({{"service", "smartlife"},
                        {"id", "ac"},
                        {"kind", "ac"},
                        {"min", 16},
                        {"max", inf},
                        {"name", {{"label", "AC"}, {"size", nan}}}},
                       poll(id, "acs", {{"on", true}, {"target", nan}, {"roomTemp", inf}, {"targetLow", "inf"}}))
            .value();
    // The range runs from 16 to infinity, so there is no usable upper bound and the target control
    // is dropped.
    EXPECT_FALSE(record["capabilities"].contains("target"));
    // The NaN target and the infinite room temperature vanish, while targetLow keeps its "inf",
    // because that is text and not a number.
    EXPECT_EQ(record["state"], (Json{{"power", true}, {"targetLow", "inf"}}));
    // The removal reaches into nested values: the name is an object here and loses just its
    // "size".
    EXPECT_EQ(record["name"], (Json{{"label", "AC"}}));

    std::string lightId = stableDeviceId("hue", "l");
    auto light = providerRecord({{"service", "hue"},
                                 {"id", "l"},
                                 {"capabilities", {"brightness", "temp"}},
                                 {"kelvinMin", -inf},
                                 {"kelvinMax", 6500}},
                                poll(lightId, "lights", {{"brightness", "1e999"}, {"on", true}}))
                     .value();
    // Brightness given as text is not parsed, so "1e999" never becomes an infinite percentage. The
    // entry has no kind and is read as a light.
    EXPECT_EQ(light["state"], (Json{{"power", true}}));
    EXPECT_FALSE(light["capabilities"].contains("kelvin"));

    // In an array the bad element is cut out and the rest moves up, so positions are not kept:
    // 1.0, infinity, "x" becomes 1.0, "x". In an object the key goes with its value.
    EXPECT_EQ(finiteOnly(Json{{"a", {1.0, inf, "x"}}, {"b", nan}}), (Json{{"a", {1.0, "x"}}}));
}

// Devices are matched by id. The new list comes first and unchanged, and the records it lacks
// follow in their former order.
TEST(VanishedDevices, ARecordMissingFromTheNewListStaysUnavailableBehindIt) {
    std::vector<Json> previous = {{{"id", "a"}, {"available", true}, {"state", {{"power", true}}}},
                                  {{"id", "b"}, {"available", true}},
                                  {{"id", "gone-earlier"}, {"available", false}}};
    // "b" is in both lists, so the new version stands alone, with its new name. "c" has no
    // "available" key and gets none added.
    std::vector<Json> fresh = {{{"id", "b"}, {"available", false}, {"name", "new"}}, {{"id", "c"}}};
    auto list = withVanished(fresh, previous);
    // "a" keeps its last state but turns unavailable. "gone-earlier" was already unavailable and
    // still stays, so a missing device is not forgotten after a second refresh.
    EXPECT_EQ(list, (std::vector<Json>{{{"id", "b"}, {"available", false}, {"name", "new"}},
                                       {{"id", "c"}},
                                       {{"id", "a"}, {"available", false}, {"state", {{"power", true}}}},
                                       {{"id", "gone-earlier"}, {"available", false}}}));
}

// The reasons are tried in order. A reading makes the device available with no message. Without
// one, being listed or read as offline comes first, then a failure of the whole source, and last
// the plain statement that no reading came.
TEST(ProviderRecords, AnUnavailableRecordSaysWhyThePollBroughtNoReadingOfIt) {
    const std::map<std::string, brindle::DeviceHub::Source> sources = {{"homeassistant", {"Home Assistant", true}},
                                                                       {"hue", {"Philips Hue", true}},
                                                                       {"smartlife", {"Smart Life", true}}};
    // A null "online" leaves the key out, which stands for a source that doesn't say. Such a
    // device is treated like one listed as online.
    auto entry = [](const char* service, const char* id, Json online) {
        Json listed{{"service", service}, {"id", id}, {"kind", "light"}, {"name", id}};
        if (!online.is_null()) listed["online"] = online;
        return listed;
    };
    Json readings = poll(stableDeviceId("smartlife", "awake"), "lights", {{"on", true}});
    brindle::DeviceHub::Unread unread;
    // Failures are kept by service and so concern every unread device of that source, whereas the
    // offline set holds stable ids of single devices.
    unread.failures["hue"] = "The Hue Bridge at 10.0.0.2 did not answer: timed out";
    unread.offline.insert(stableDeviceId("homeassistant", "light.dropped"));
    // "old" shows the order: Hue failed as a whole, but the entry itself says offline, so the
    // message is that and not the failure. The service "tuya" has no entry among the sources,
    // which leaves no title to use, hence "Its source".
    const std::vector<std::pair<Json, std::optional<std::string>>> cases = {
        {entry("homeassistant", "light.off", false), "Home Assistant reports it unavailable."},
        {entry("homeassistant", "light.dropped", true), "Home Assistant reports it unavailable."},
        {entry("homeassistant", "light.x", true), "Home Assistant gave no reading of it."},
        {entry("homeassistant", "light.y", nullptr), "Home Assistant gave no reading of it."},
        // Read although its source lists it offline: available, nothing to say.
        {entry("smartlife", "awake", false), std::nullopt},
        {entry("smartlife", "asleep", true), "Smart Life gave no reading of it."},
        {entry("hue", "lamp", true), "Philips Hue: The Hue Bridge at 10.0.0.2 did not answer: timed out."},
        {entry("hue", "old", false), "Philips Hue reports it unavailable."},
        {entry("tuya", "untitled", false), "Its source reports it unavailable."},
        {entry("tuya", "unread", true), "Its source gave no reading of it."},
    };
    std::vector<Json> inventory;
    for (const auto& [listed, why] : cases) inventory.push_back(listed);
    auto records = providerRecords(inventory, readings, {}, sources, unread);
    // The loop below pairs records with cases by index, which is valid only if no entry was
    // dropped. The sizes are therefore asserted before anything is indexed.
    ASSERT_EQ(records.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [listed, why] = cases[i];
        EXPECT_EQ(records[i]["available"], !why.has_value()) << listed.dump();
        if (why)
            EXPECT_EQ(records[i].value("message", ""), *why) << listed.dump();
        else
            EXPECT_FALSE(records[i].contains("message")) << records[i].dump();
    }
}

// vanishedReasons gives a message for each provider, and withVanished puts it on the records it
// carries over. A provider with no reason loses its old message, so an outdated explanation does
// not live on.
TEST(VanishedDevices, EachSaysWhyItsSourceNoLongerBringsIt) {
    brindle::DeviceHub::DeviceList inventory;
    // Each source has its title and whether it is connected. A source that is not connected
    // explains its lost devices by that, and a connected one by its error or else by no longer
    // listing them.
    inventory.sources = {{"smartlife", {"Smart Life", false}},
                         {"homeassistant", {"Home Assistant", true}},
                         {"hue", {"Philips Hue", true}},
                         {"homekit", {"Apple Home", false}}};
    // The error text has no full stop, and the expected message adds one.
    inventory.errors["homeassistant"] = "The server did not answer";
    orvello::CompanionAnswers answers;
    // The camera helper was asked but brought no appliances, only a failure. That one failure
    // explains the lost devices of several providers, here "lg" and "wiz".
    answers.camerasAsked = true;
    answers.appliancesFailure = "The request timed out.";
    answers.alexaAsked = false;

    const std::vector<Json> previous = {
        {{"id", "ha"}, {"provider", "homeassistant"}, {"available", true}},
        {{"id", "hue"}, {"provider", "hue"}, {"available", true}},
        {{"id", "sl"}, {"provider", "smartlife"}, {"available", true}},
        {{"id", "tv"}, {"provider", "lg"}, {"available", false}, {"message", "Another certificate."}},
        {{"id", "bulb"}, {"provider", "wiz"}, {"available", true}},
        // The voice bridge was not asked: the model says why, not the run.
        {{"id", "plug"}, {"provider", "alexa"}, {"available", false}, {"message", "Alexa is not connected."}},
        {{"id", "old"}, {"provider", "tuya"}, {"available", true}, {"message", "Left from before."}},
    };
    // The new list is empty, so every previous record counts as vanished and the result has the
    // same seven in the same order.
    auto list = withVanished({}, previous, vanishedReasons(answers, inventory));
    const std::string unread = "The camera helper's devices could not be read. The request timed out.";
    // An empty expectation means that the "message" key must be missing, not blank. Both "plug"
    // and "old" had a message before and must have lost it; "tv" had one too and gets it replaced.
    const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
        {"ha", "Home Assistant: The server did not answer."},
        {"hue", "Philips Hue no longer lists this device."},
        {"sl", "Smart Life is not connected."},
        {"tv", unread},
        {"bulb", unread},
        {"plug", std::nullopt},
        {"old", std::nullopt},
    };
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]["id"], expected[i].first);
        EXPECT_EQ(list[i]["available"], false) << expected[i].first;
        if (expected[i].second)
            EXPECT_EQ(list[i].value("message", ""), *expected[i].second) << expected[i].first;
        else
            EXPECT_FALSE(list[i].contains("message")) << list[i].dump();
    }

    // The helper answered, and the voice bridge too: they no longer list them.
    answers.appliances = Json::object();
    answers.alexaAsked = true;
    answers.alexa = Json::object();
    // appliancesFailure is still set from above, yet the reason is now that the device is no
    // longer listed: an answer that is present wins over a failure text.
    auto reasons = vanishedReasons(answers, inventory);
    EXPECT_EQ(reasons["firetv"], "The camera helper no longer lists this device.");
    EXPECT_EQ(reasons["alexa"], "The Alexa bridge no longer lists this device.");
    // With the answer taken away and a failure set, the bridge falls back to the unread message.
    // The full stop is added here, but the helper's text above already ended with one and did not
    // get a second.
    answers.alexa.reset();
    answers.alexaFailure = "Could not reach the service";
    EXPECT_EQ(vanishedReasons(answers, inventory)["alexa"],
              "The Alexa bridge's devices could not be read. Could not reach the service.");
}

// Without a text id a record can't be matched against the new list, so it would look vanished on
// every run and be added again.
TEST(VanishedDevices, ARecordWithoutATextIdIsNotCarriedOverSoItNeverMultiplies) {
    // The appliance without an id comes again on every run.
    std::vector<Json> devices;
    // Each run's result is the next run's previous list. If such records were carried over, the
    // two devices would grow to four and then six; they must still be two after the third run.
    for (int run = 0; run < 3; ++run)
        devices = withVanished({Json{{"name", "Remote"}}, Json{{"id", 5}, {"name", "Numbered"}}}, devices);
    EXPECT_EQ(devices, (std::vector<Json>{Json{{"name", "Remote"}}, Json{{"id", 5}, {"name", "Numbered"}}}));
}

// encodedSnapshotRecord must give exactly what encoding the snapshotRecord document gives, as
// anything else would make the stored text depend on which of the two wrote it.
TEST(SnapshotRecord, ItsStoredFormIsTheStoresEncodingOfTheRecord) {
    // The sample holds what encoders may treat differently: a letter outside ASCII, escaped
    // quotes, a slash, nested objects and both whole and decimal numbers.
    Json light = Json::parse(R"({"id":"device_1","name":"Küche \"Deckenlicht\" / 1","available":true,
        "capabilities":{"power":{"type":"boolean"},"brightness":{"type":"number","min":1,"max":100,"step":1}},
        "state":{"power":false,"brightness":42.5,"kelvin":2700}})");
    // A null member has to be written as null and not left out.
    Json camera{{"id", "camera_1"}, {"name", "Door"}, {"stream", "rtsp://127.0.0.1/1"}, {"ptz", nullptr}};
    struct Case {
        const char* what;
        std::vector<Json> devices, cameras;
    } cases[] = {
        {"both empty", {}, {}},
        {"devices only", {light, Json{{"id", "device_2"}, {"list", {1, 2.0, "x", Json::object()}}}}, {}},
        {"cameras only", {}, {camera}},
        {"both", {light, light}, {camera, Json::object()}},
    };
    for (const auto& c : cases) {
        auto expected = orvello::HomeDatabase::encode(snapshotRecord(c.devices, c.cameras));
        // The function takes the lists by reference and may change them while it works. It is
        // given copies, so that the originals in the case remain to compare with afterwards.
        auto devices = c.devices;
        auto cameras = c.cameras;
        EXPECT_EQ(encodedSnapshotRecord(devices, cameras), expected) << c.what;
        // The lists are given back as they were.
        EXPECT_EQ(devices, c.devices) << c.what;
        EXPECT_EQ(cameras, c.cameras) << c.what;
    }
    // Text that is no UTF-8 is refused, as the store's writer refuses it, and
    // the lists are given back all the same.
    std::vector<Json> broken{light, Json{{"name", std::string("\xff\xfe")}}};
    std::vector<Json> cameras{camera};
    EXPECT_ANY_THROW(encodedSnapshotRecord(broken, cameras));
    // These checks matter because of the exception: a list that was moved away for the encoding
    // and not put back would be empty here, and the caller would lose its devices.
    EXPECT_EQ(broken.size(), 2u);
    EXPECT_EQ(broken[0], light);
    EXPECT_EQ(cameras, std::vector<Json>{camera});
}

}  // namespace
