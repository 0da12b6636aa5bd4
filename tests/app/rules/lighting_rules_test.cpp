/*
 * Checks three parts of NativeLightingRules: building colour and white-tone choices from what a
 * light reports, naming the operation for a control, and testing a value against a descriptor. The
 * tests are tables of inputs and expected results and change no shared state. The descriptors that
 * capabilities() returns have the same enum form that validValue() reads, so the two sets of rules
 * have to agree.
 */
#include "app/rules/lighting_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/test_support.h"

using namespace orvello;
using brindle::Json;

namespace {

// "setColor" opens the colour names and "setColorTemperature" the white tones. Tests that want a
// single list pass their own array.
const Json kColorControls = {"setColor", "setColorTemperature"};

// An absent descriptor gives a null Json, which lets the tables below write nullptr for "nothing
// offered".
Json choices(const Json& capabilities, const char* key) {
    return capabilities.contains(key) ? capabilities[key]["choices"] : Json();
}

TEST(LightingCapabilities, ColourAndWhiteToneControlsOfferTheirCleanChoiceLists) {
    // The second "red" and the empty name are there to be dropped, which leaves red and blue in
    // their first order.
    Json lighting = {{"colorNames", {"red", "red", "blue", ""}}, {"whiteTones", {"warm_white"}}};
    Json result = NativeLightingRules::capabilities(kColorControls, lighting, true);
    EXPECT_EQ(result, Json::parse(R"({"colorName": {"type": "enum", "choices": ["red", "blue"]},
                                      "whiteTone": {"type": "enum", "choices": ["warm_white"]}})"));
    EXPECT_EQ(NativeLightingRules::capabilities(Json::array(), lighting, true), Json::object());
    // With false as the last argument nothing is offered, even though the control and its list are
    // both present.
    EXPECT_EQ(NativeLightingRules::capabilities({"setColor"}, lighting, false), Json::object());
    EXPECT_EQ(NativeLightingRules::capabilities({"setColorTemperature"}, lighting, true),
              Json::parse(R"({"whiteTone": {"type": "enum", "choices": ["warm_white"]}})"));
    EXPECT_EQ(NativeLightingRules::capabilities({"SetColor"}, lighting, true), Json::object());  // exact names
    EXPECT_EQ(NativeLightingRules::capabilities("setColor", lighting, true), Json::object());    // not a list
}

TEST(LightingCapabilities, ChoiceListsKeepOnlyUsableNames) {
    std::string eighty(80, 'a');
    // A flag is one visible character made of two code points, so 80 flags are 160 code points and
    // still fit. The limit of 80 therefore counts visible characters, not bytes or code points.
    std::string flags80 = testsupport::repeated("\U0001F1E9\U0001F1EA", 80);
    std::string flags81 = flags80 + "\U0001F1EB\U0001F1F7";
    // Two kinds of fault behave differently. An element that is not text discards the whole list,
    // as "red" with 5 shows, while a padded or overlong name is dropped alone and its neighbours
    // stay.
    struct Case {
        const char* name;
        Json colorNames;
        Json expected;  // the "colorName" choices, or null for no descriptor
    } cases[] = {
        {"empty", Json::array(), nullptr},
        {"missing", nullptr, nullptr},
        {"a non-text element", {"red", 5}, nullptr},
        {"not a list", "red", nullptr},
        {"padded names", {" red", "blue\n", "\u00a0green", "pink\u2029", "dark red"}, {"dark red"}},
        {"80 and 81 characters", {eighty, eighty + "b"}, {eighty}},
        {"80 and 81 flags", {flags81, flags80}, {flags80}},
        {"repeats compared exactly", {"Red", "red", "Red"}, {"Red", "red"}},
    };
    for (const auto& c : cases) {
        Json lighting = Json::object();
        // A null in the table means that the key is missing, so it is left out instead of being
        // stored as null.
        if (!c.colorNames.is_null()) lighting["colorNames"] = c.colorNames;
        EXPECT_EQ(choices(NativeLightingRules::capabilities({"setColor"}, lighting, true), "colorName"), c.expected)
            << c.name;
    }

    // Of 200 different tones the first 160 are kept, so the last one is "tone159".
    Json many = Json::array();
    for (int i = 0; i < 200; ++i) many.push_back("tone" + std::to_string(i));
    Json kept =
        choices(NativeLightingRules::capabilities({"setColorTemperature"}, {{"whiteTones", many}}, true), "whiteTone");
    // The count is asserted first so that front() and back() are not reached with an unexpected
    // list.
    ASSERT_EQ(kept.size(), 160u);
    EXPECT_EQ(kept.front(), "tone0");
    EXPECT_EQ(kept.back(), "tone159");
}

TEST(LightingOperation, CapabilityKeysMapToVoiceAssistantOperations) {
    // Only the boolean true turns a light on; the text "true", the number 1 and null all give
    // turnOff. The value is not checked in the other rows, as brightness "x" still names its
    // operation; judging values is left to validValue(). Controls without an operation, including
    // "Power" with a capital, give no value.
    struct Case {
        const char* action;
        Json value;
        std::optional<std::string> operation;
    } cases[] = {
        {"power", true, "turnOn"},
        {"power", false, "turnOff"},
        {"power", "true", "turnOff"},
        {"power", 1, "turnOff"},
        {"power", nullptr, "turnOff"},
        {"brightness", 30, "setBrightness"},
        {"brightness", "x", "setBrightness"},
        {"colorName", "red", "setColor"},
        {"whiteTone", "warm", "setColorTemperature"},
        {"scene", "party", std::nullopt},
        {"kelvin", 2700, std::nullopt},
        {"Power", true, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(NativeLightingRules::operation(c.action, c.value), c.operation) << c.action;
}

TEST(LightingValueCheck, ValuesFitDescriptorsByType) {
    // Both bounds belong to the range: 10 and 100 fit, 1 and 100.5 do not.
    const Json percent = {{"type", "number"}, {"min", 10}, {"max", 100}};
    // Without bounds the range is 0 to 100, so -1 and 101 are refused.
    const Json unbounded = {{"type", "number"}};
    const Json boolean = {{"type", "boolean"}};
    // A colour is "#" and exactly six hexadecimal digits in either letter case, with nothing after
    // them, not even a line break.
    const Json color = {{"type", "color"}};
    const Json choice = {{"type", "enum"}, {"choices", {"red", "blue"}}};
    struct Case {
        const char* name;
        // Rows refer to the named descriptors above, so many rows can share one.
        const Json& descriptor;
        Json value;
        bool fits;
    } cases[] = {
        {"30 in 10-100", percent, 30, true},
        {"10 in 10-100", percent, 10, true},
        {"100 in 10-100", percent, 100, true},
        {"1 in 10-100", percent, 1, false},
        {"100.5 in 10-100", percent, 100.5, false},
        {"true in 10-100", percent, true, false},
        {"text 50 in 10-100", percent, "50", false},
        {"0 without bounds", unbounded, 0, true},
        {"55.5 without bounds", unbounded, 55.5, true},
        {"100 without bounds", unbounded, 100, true},
        {"-1 without bounds", unbounded, -1, false},
        {"101 without bounds", unbounded, 101, false},
        {"true", boolean, true, true},
        {"false", boolean, false, true},
        {"1 as boolean", boolean, 1, false},
        {"text true as boolean", boolean, "true", false},
        {"#AABBCC", color, "#AABBCC", true},
        {"#aabbcc", color, "#aabbcc", true},
        {"#invalid", color, "#invalid", false},
        {"no #", color, "AABBCC", false},
        {"five digits", color, "#AABBC", false},
        {"eight digits", color, "#AABBCCDD", false},
        {"a line break after", color, "#AABBCC\n", false},
        {"red", choice, "red", true},
        {"Red", choice, "Red", false},
        {"1 as choice", choice, 1, false},
        {"warm_white", choice, "warm_white", false},
    };
    for (const auto& c : cases) EXPECT_EQ(NativeLightingRules::validValue(c.descriptor, c.value), c.fits) << c.name;

    // Each of these descriptors is unusable: an enum without choices or with a choice that is not
    // text, an unknown type, no type, and a type that is a number. They must accept nothing, even
    // "red" where it is among the choices.
    for (const Json& descriptor : {Json{{"type", "enum"}}, Json{{"type", "enum"}, {"choices", {"red", 1}}},
                                   Json{{"type", "string"}}, Json::object(), Json{{"type", 3}}}) {
        EXPECT_FALSE(NativeLightingRules::validValue(descriptor, "red")) << descriptor;
        // A number is tried as well as text, so that falling back to either kind of value would be
        // noticed.
        EXPECT_FALSE(NativeLightingRules::validValue(descriptor, 50)) << descriptor;
    }
    // Bounds that are not numbers fall back to 0 and 100.
    EXPECT_TRUE(NativeLightingRules::validValue({{"type", "number"}, {"min", true}, {"max", "5"}}, 50));
}

}  // namespace
