// The standard data-point translation: lights, air conditioners, infrared
// keys, read-back and features, and that malformed cloud data never throws.
#include "core/integrations/tuya/tuya_mapper.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace brindle;

const TuyaMapper& mapper() { return *TuyaMapper::standard(); }

// Builds one data point in the form used both for commands to the cloud and for status read back
// from it.
Json dp(const std::string& code, Json value) { return Json{{"code", code}, {"value", std::move(value)}}; }

// The two generations differ in scale: by default the _v2 brightness runs from 10 to 1000 and its
// colour parts up to 1000, while the older codes use 25 to 255 and 255.
const CodeSet kBulbV2 = {"switch_led", "work_mode", "bright_value_v2", "temp_value_v2", "colour_data_v2"};
const CodeSet kBulbV1 = {"switch_led", "work_mode", "bright_value", "temp_value", "colour_data"};

// One row gives everything lightCommands looks at, together with the commands it must return.
struct LightCase {
    const char* what;
    Json patch;
    // The light's present state. Only its brightness matters here: it supplies the value part of a
    // colour command, because a colour patch has no brightness of its own.
    Json state;
    // May carry a "codes" object that names the data point to use. Such a name wins even if the
    // device does not list it; an empty name counts as none.
    Json link;
    // The codes the device reports. Without any, power still goes out as switch_1, but brightness
    // and colour need a matching code, and work_mode is sent only if it is listed.
    CodeSet codes;
    // A device's own minimum and maximum per code, used in place of the default span. With {10,
    // 500} full brightness is 500; {500, 500} spans nothing, so the default applies and 0.5 gives
    // 505.
    RangeTable ranges;
    // Compared as a list, so the order counts: the mode has to be switched before the white
    // temperature or the colour that depends on it.
    std::vector<Json> expected;
};

// Covers each part of a light patch, together with the input that must be dropped without harming
// the rest: wrong types, malformed colours and numbers too large for an integer. In the 1e300 row
// the power command still goes out.
TEST(TuyaMapperLights, PatchesBecomeDataPointCommandsInOrder) {
    const Json none = Json::object();
    // Brightness 0.5 gives 10 + 0.5 * 990 = 505, or 25 + 0.5 * 230 = 140 on the older scale. 2700
    // K lies 500 into a span of 4300 from 2200, so 500 / 4300 * 1000 = 116. For #ff5a4f the hue is
    // 60 * 11 / 176 = 3.75, cut to 3, and the saturation is 176 / 255, giving 690. The value comes
    // from the state: 0.5 * 255 is cut to 127, a state of 0 is raised to 0.01, and no state means
    // full, even for grey.
    const std::vector<LightCase> cases = {
        {"a plug with no known codes", {{"on", true}}, none, none, {}, {}, {dp("switch_1", true)}},
        {"the link's override wins even when the device lacks it",
         {{"on", true}},
         none,
         {{"codes", {{"switch", "switch_led"}}}},
         {"switch_1"},
         {},
         {dp("switch_led", true)}},
        {"an empty override is ignored",
         {{"on", false}},
         none,
         {{"codes", {{"switch", ""}}}},
         {"switch_1"},
         {},
         {dp("switch_1", false)}},
        {"power and brightness, second generation",
         {{"on", true}, {"brightness", 0.5}},
         none,
         none,
         kBulbV2,
         {},
         {dp("switch_led", true), dp("bright_value_v2", 505)}},
        {"white temperature switches the mode first",
         {{"temp", 2700}},
         none,
         none,
         kBulbV2,
         {},
         {dp("work_mode", "white"), dp("temp_value_v2", 116)}},
        {"colour on the 1000 scale, full value without a state brightness",
         {{"color", "#ff5a4f"}},
         none,
         none,
         kBulbV2,
         {},
         {dp("work_mode", "colour"), dp("colour_data_v2", "{\"h\":3,\"s\":690,\"v\":1000}")}},
        {"first generation brightness spans 25 to 255",
         {{"brightness", 0.5}},
         none,
         none,
         kBulbV1,
         {},
         {dp("bright_value", 140)}},
        {"first generation colour is on the 255 scale",
         {{"color", "ff0000"}},
         {{"brightness", 0.5}},
         none,
         kBulbV1,
         {},
         {dp("work_mode", "colour"), dp("colour_data", "{\"h\":0,\"s\":255,\"v\":127}")}},
        {"temperatures beyond the span give the range ends",
         {{"temp", 1000}},
         none,
         none,
         {"temp_value_v2"},
         {},
         {dp("temp_value_v2", 0)}},
        {"above the span", {{"temp", 9000}}, none, none, {"temp_value_v2"}, {}, {dp("temp_value_v2", 1000)}},
        {"a state brightness of 0 keeps a colour value of 0.01",
         {{"color", "#00ff00"}},
         {{"brightness", 0}},
         none,
         {"colour_data_v2"},
         {},
         {dp("colour_data_v2", "{\"h\":120,\"s\":1000,\"v\":10}")}},
        {"grey has no hue or saturation",
         {{"color", " #808080\t"}},
         none,
         none,
         {"colour_data_v2"},
         {},
         {dp("colour_data_v2", "{\"h\":0,\"s\":0,\"v\":1000}")}},
        {"magenta without the hash",
         {{"color", "FF00ff"}},
         none,
         none,
         {"colour_data_v2"},
         {},
         {dp("colour_data_v2", "{\"h\":300,\"s\":1000,\"v\":1000}")}},
        {"three digits are no colour", {{"color", "#f0f"}}, none, none, {"colour_data_v2"}, {}, {}},
        {"a non-digit is no colour", {{"color", "#ff00fg"}}, none, none, {"colour_data_v2"}, {}, {}},
        {"a sign is no colour", {{"color", "#+ff00f"}}, none, none, {"colour_data_v2"}, {}, {}},
        {"a known range is used",
         {{"brightness", 1}},
         none,
         none,
         {"bright_value_v2"},
         {{"bright_value_v2", {10, 500}}},
         {dp("bright_value_v2", 500)}},
        {"an empty range is ignored",
         {{"brightness", 0.5}},
         none,
         none,
         {"bright_value_v2"},
         {{"bright_value_v2", {500, 500}}},
         {dp("bright_value_v2", 505)}},
        {"no code, no brightness command", {{"brightness", 0.5}}, none, none, {"switch_led"}, {}, {}},
        {"wrong types are skipped",
         {{"on", 1}, {"brightness", true}, {"temp", "2700"}, {"color", 5}},
         none,
         none,
         kBulbV2,
         {},
         {}},
        {"a brightness too large for an integer is left out",
         {{"on", true}, {"brightness", 1e300}},
         none,
         none,
         kBulbV2,
         {},
         {dp("switch_led", true)}},
        {"a huge state brightness leaves the colour out",
         {{"color", "#ff0000"}},
         {{"brightness", 1e300}},
         none,
         kBulbV2,
         {},
         {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mapper().lightCommands(c.patch, c.state, c.link, c.codes, c.ranges), c.expected) << c.what;
}

// The reverse direction, with rules for repeated points: the first usable switch decides the
// power, while the last brightness replaces the earlier ones.
TEST(TuyaMapperLights, StatusReadsBackAsALightState) {
    struct Case {
        const char* what;
        Json points;
        Json expected;
    };
    // The bottom of the range would read as 0, so it is raised to 0.05. A temperature is not
    // rounded: 100 of 255 gives 2200 + 4300 * 100 / 255, about 3886.27. The text "on" is no
    // boolean and is skipped, so the next switch point still counts as the first.
    const std::vector<Case> cases = {
        {"the lowest brightness reads as 0.05", Json::array({dp("bright_value_v2", 10)}), {{"brightness", 0.05}}},
        {"full brightness", Json::array({dp("bright_value_v2", 1000)}), {{"brightness", 1.0}}},
        {"the first switch wins", Json::array({dp("switch_led", false), dp("switch_1", true)}), {{"on", false}}},
        {"temperature keeps its fraction",
         Json::array({dp("temp_value", 100)}),
         {{"temp", 2200 + 4300 * (100.0 / 255)}}},
        {"a later brightness replaces an earlier one",
         Json::array({dp("bright_value", 25), dp("bright_value", 255), dp("work_mode", "white")}),
         {{"brightness", 1.0}}},
        {"points without a text code or a value are skipped",
         Json::array({Json{{"code", 1}, {"value", true}}, Json{{"code", "switch_led"}}, dp("switch_led", "on"),
                      dp("switch_led", true)}),
         {{"on", true}}},
    };
    for (const auto& c : cases) EXPECT_EQ(mapper().lightState(c.points, {}), c.expected) << c.what;
}

// The device's codes decide which of two languages is spoken: remote keys with numbers, or named
// data points with the cloud's words. The order differs as well: power, mode, set-point for
// infrared, but power, set-point, mode, fan for data points.
TEST(TuyaMapperClimate, PatchesBecomeCommandsOrInfraredKeys) {
    const Json none = Json::object();
    // Codes like these mark an air conditioner that is driven through an infrared remote.
    const CodeSet infrared = {"PowerOn", "PowerOff", "T", "M", "F"};
    struct Case {
        const char* what;
        Json patch;
        Json link;
        CodeSet codes;
        std::vector<Json> expected;
    };
    // In data points "cool" is sent as "cold", "dry" as "wet" and "turbo" as "strong". The remote
    // has no turbo step, so turbo shares key value 3 with high. Set-points are cut toward zero,
    // 23.7 to 23. Power and mode fall back to the codes "switch" and "mode" when the device lists
    // none, whereas fan, sleep and eco are left out without a code or an override.
    const std::vector<Case> cases = {
        {"infrared: power, mode, set-point",
         {{"on", true}, {"mode", "heat"}, {"target", 24}},
         none,
         infrared,
         {dp("PowerOn", "PowerOn"), dp("M", 1), dp("T", 24)}},
        {"infrared: off", {{"on", false}}, none, infrared, {dp("PowerOff", "PowerOff")}},
        {"infrared: high", {{"fan", "high"}}, none, infrared, {dp("F", 3)}},
        {"infrared: turbo is high", {{"fan", "turbo"}}, none, infrared, {dp("F", 3)}},
        {"infrared: a set-point is cut toward zero", {{"target", 23.7}}, none, infrared, {dp("T", 23)}},
        {"infrared: an unknown mode has no key", {{"mode", "sauna"}}, none, infrared, {}},
        {"data points in order",
         {{"on", true}, {"target", 24}, {"mode", "cool"}, {"fan", "turbo"}},
         none,
         {"switch", "temp_set", "mode", "windspeed"},
         {dp("switch", true), dp("temp_set", 24), dp("mode", "cold"), dp("windspeed", "strong")}},
        {"a picked power code", {{"on", false}}, none, {"switch_1"}, {dp("switch_1", false)}},
        {"the default power code", {{"on", false}}, none, {}, {dp("switch", false)}},
        {"mode without a mode code still goes out; fan, sleep and eco do not",
         {{"mode", "dry"}, {"fan", "low"}, {"sleep", true}, {"eco", true}},
         none,
         {},
         {dp("mode", "wet")}},
        {"sleep and eco with their codes",
         {{"sleep", true}, {"eco", false}},
         none,
         {"sleep", "eco"},
         {dp("sleep", true), dp("eco", false)}},
        {"the link's overrides",
         {{"on", true}, {"fan", "low"}},
         {{"codes", {{"switch", "power"}, {"fan", "speed"}}}},
         {},
         {dp("power", true), dp("speed", "low")}},
        {"a set-point too large for an integer is left out",
         {{"on", true}, {"target", -1e300}},
         none,
         {},
         {dp("switch", true)}},
    };
    for (const auto& c : cases) EXPECT_EQ(mapper().acCommands(c.patch, c.link, c.codes), c.expected) << c.what;
}

// Reading back reverses the words used for commands: "hot" becomes "heat" and "mid" becomes
// "medium".
TEST(TuyaMapperClimate, StatusReadsBackAsAnAirConditionerAndASensor) {
    EXPECT_EQ(mapper().acState(Json::array({dp("switch", true), dp("temp_set", 24), dp("temp_current", 26),
                                            dp("mode", "hot"), dp("windspeed", "mid")})),
              (Json{{"on", true}, {"target", 24}, {"roomTemp", 26}, {"mode", "heat"}, {"fan", "medium"}}));
    // An unknown mode does not erase the one read before it, and switch_1 adds no power member to
    // this state.
    EXPECT_EQ(mapper().acState(Json::array({dp("mode", "hot"), dp("mode", "sauna"), dp("switch_1", true)})),
              (Json{{"mode", "heat"}}));

    struct Case {
        Json points;
        std::optional<double> expected;
    };
    // Some sensors report tenths of a degree, which is recognised by the size of the number: 235
    // is read as 23.5 and -65 as -6.5, while 60 is still taken as whole degrees. A point whose
    // value is text is passed over in favour of the next one.
    const std::vector<Case> sensors = {
        {Json::array({dp("temp_current", 235)}), 23.5},
        {Json::array({dp("va_temperature", 21)}), 21},
        {Json::array({dp("va_temperature", -65)}), -6.5},
        {Json::array({dp("temp_current", 60)}), 60},
        {Json::array({dp("temp_current", "hot"), dp("va_temperature", 19)}), 19},
        {Json::array({dp("switch", true)}), std::nullopt},
    };
    for (const auto& c : sensors) EXPECT_EQ(TuyaMapper::sensorTemperature(c.points), c.expected) << c.points;
}

// Derives what the controls can offer. No codes means that nothing is known and gives no features
// at all, which differs from features with empty lists.
TEST(TuyaMapperClimate, FeaturesFollowTheCodesAndTheRemoteSpans) {
    // Eco and swing are fixed to false because none of the code sets below offers them.
    auto features = [](Json modes, Json fans, bool infrared, bool sleep) {
        return Json{{"infrared", infrared},
                    {"modes", std::move(modes)},
                    {"fans", std::move(fans)},
                    {"sleep", sleep},
                    {"eco", false},
                    {"swing", false}};
    };
    const CodeSet infrared = {"PowerOn", "M", "F"};
    EXPECT_EQ(mapper().acFeatures({}, {}), std::nullopt);
    EXPECT_EQ(mapper().acFeatures(infrared, {}),
              features({"cool", "heat", "dry", "fan", "auto"}, {"auto", "low", "medium", "high"}, true, false));
    // The span limits which numbers the mode key accepts. With 1 to 3 only heat, fan and auto
    // remain; cool and dry have numbers outside it.
    EXPECT_EQ(mapper().acFeatures(infrared, {{"M", {1, 3}}}),
              features({"heat", "fan", "auto"}, {"auto", "low", "medium", "high"}, true, false));
    EXPECT_EQ(mapper().acFeatures({"mode", "sleep"}, {}),
              features({"cool", "heat", "dry", "fan", "auto"}, Json::array(), false, true));
    // A fan code alone offers no modes, and unlike the infrared fan it includes turbo.
    EXPECT_EQ(mapper().acFeatures({"windspeed"}, {}),
              features(Json::array(), {"auto", "low", "medium", "high", "turbo"}, false, false));
}

// Cloud data is outside the program's control, so each reader has to treat a wrong shape as if the
// data were absent. The same junk is also passed as patch, state and link.
TEST(TuyaMapper, MalformedCloudDataReadsAsAbsentAndNeverThrows) {
    const double inf = std::numeric_limits<double>::infinity();
    // Goes from wrong top-level types to an array whose entries fail one by one: no object, no
    // code, a code that is not text, or a known code with text or null as its value.
    const std::vector<Json> junk = {
        Json(),
        Json(5),
        Json("text"),
        Json::object(),
        Json::array({Json(), 7, "x", Json::array(), Json{{"value", 3}}, Json{{"code", Json::array()}, {"value", 1}},
                     Json{{"code", "bright_value_v2"}, {"value", "high"}},
                     Json{{"code", "temp_set"}, {"value", nullptr}}}),
    };
    for (const auto& data : junk) {
        EXPECT_NO_THROW({
            EXPECT_EQ(mapper().lightState(data, {}), Json::object()) << data;
            EXPECT_EQ(mapper().acState(data), Json::object()) << data;
            EXPECT_EQ(TuyaMapper::sensorTemperature(data), std::nullopt);
            EXPECT_TRUE(mapper().lightCommands(data, data, data, kBulbV2, {}).empty());
            EXPECT_TRUE(mapper().acCommands(data, data, {"switch"}).empty());
            EXPECT_TRUE(TuyaMapper::infraredKeys(data).empty());
        }) << data;
    }
    // Ranges that are no usable span still give a value that fits.
    RangeTable odd = {{"bright_value_v2", {-inf, inf}}, {"temp_value_v2", {0, 1e308}}};
    // An infinite span turns the arithmetic into NaN, and 1e308 gives a result far beyond any
    // integer. Converting either to an integer is undefined in C++, so the mapper has to check
    // before it converts. Only the absence of an exception is asserted here.
    EXPECT_NO_THROW(mapper().lightCommands({{"brightness", 0.5}, {"temp", 3000}}, {}, {}, kBulbV2, odd));
    // The same ranges in the reading direction, where the value is divided by the span.
    EXPECT_NO_THROW(mapper().lightState(Json::array({dp("bright_value_v2", 5), dp("temp_value_v2", 5)}), odd));
}

// A record takes over chosen members only. The number among the codes must not disturb the
// conversion, and the detail line joins product and category.
TEST(TuyaMapper, CloudDevicesBecomeDeviceRecords) {
    Json raw = {{"id", "d1"},         {"name", "Lounge AC"}, {"category", "kt"},
                {"product", "Split"}, {"online", true},      {"codes", {"switch", "temp_set", 7}},
                {"room", "gone"}};
    Json record = TuyaMapper::deviceRecord(raw, "smartlife");
    EXPECT_EQ(record["kind"], "ac");
    EXPECT_EQ(record["service"], "smartlife");
    EXPECT_EQ(record["detail"], "Split · kt");
    // The room in the cloud's data is not carried over into the record.
    EXPECT_FALSE(record.contains("room"));
    // Without a category the codes alone decide: a temperature reading makes the device a sensor.
    EXPECT_EQ(TuyaMapper::deviceRecord({{"id", "s"}, {"codes", {"temp_current"}}}, "smartlife")["kind"], "sensor");
    // The capabilities come in a fixed order, brightness before color, although the colour code is
    // listed first. The switch is not counted as one.
    EXPECT_EQ(TuyaMapper::deviceRecord({{"id", "l"}, {"codes", {"switch_led", "colour_data_v2", "bright_value_v2"}}},
                                       "smartlife")["capabilities"],
              (Json{"brightness", "color"}));
}

}  // namespace
