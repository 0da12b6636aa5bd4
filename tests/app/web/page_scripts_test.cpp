/*
 * Checks the JavaScript text the application sends to its pages and the rule for which addresses
 * may be opened. The script builders put JSON written by scriptText into a fixed call, so the
 * escapes tested first matter to the later expectations. Text that is not UTF-8 cannot be written,
 * and the builders differ in what they do then: some send an empty object, others give no script.
 */
#include "app/web/page_scripts.h"

#include <gtest/gtest.h>

namespace {

using brindle::Json;
using orvello::NavigationTarget;

TEST(ScriptText, WritesJsonThatIsSafeInsideAnyScript) {
    EXPECT_EQ(orvello::scriptText(Json{{"a", "</script>"}}), R"({"a":"<\/script>"})");
    // The input holds the two real line separator characters, while the raw string on the right
    // holds their six-character escapes.
    EXPECT_EQ(orvello::scriptText(Json::array({"x\u2028y\u2029z"})), R"(["x\u2028y\u2029z"])");
    EXPECT_EQ(orvello::scriptText(Json::array({"q\"b\\n\n"})), R"(["q\"b\\n\n"])");
    EXPECT_EQ(orvello::scriptText(Json::array({std::string("\xff")})), std::nullopt);
}

TEST(PageScripts, AddressThePagesObjectThroughOptionalChaining) {
    EXPECT_EQ(orvello::bootScript("__ORVELLO_BOOT__", Json{{"a", 1}}), R"(window.__ORVELLO_BOOT__={"a":1};)");
    EXPECT_EQ(orvello::bootScript("__QUARROW_BOOT__", Json{{"a", std::string("\xff")}}), "window.__QUARROW_BOOT__={};");
    EXPECT_EQ(orvello::pushScript(false, Json{{"a", 1}}), R"(window.orvello?.update({"a":1}))");
    EXPECT_EQ(orvello::pushScript(true, Json{{"a", 1}}), R"(window.orvelloRoom?.update({"a":1}))");
    EXPECT_EQ(orvello::pushScript(false, Json{{"a", std::string("\xff")}}), "window.orvello?.update({})");
    EXPECT_EQ(orvello::changeScript(Json{{"set", {{"a", "/"}}}}), R"(window.orvello?.change?.({"set":{"a":"\/"}}))");
    // A change that cannot be written gives no script, unlike the boot and push scripts above,
    // which fall back to {}.
    EXPECT_EQ(orvello::changeScript(Json{{"set", {{"a", std::string("\xff")}}}}), std::nullopt);
    EXPECT_EQ(orvello::visibilityScripts(false, true),
              (std::vector<std::string>{"window.dispatchEvent(new Event('orvello:visible'))",
                                        "window.orvello?.visibility(true)"}));
    EXPECT_EQ(orvello::visibilityScripts(true, false),
              std::vector<std::string>{"window.orvelloRoom?.visibility(false)"});
    // The id travels inside a one-element array and is taken out again by [0], so its quoting
    // comes from the JSON writer. For editDevice the spread does the same job.
    EXPECT_EQ(orvello::selectDeviceScript("device_1"), R"(window.orvello?.selectDevice(["device_1"][0]))");
    EXPECT_EQ(orvello::editDeviceScript("a\"b"), R"(window.orvello?.editDevice?.(...["a\"b"]))");
    EXPECT_EQ(orvello::selectDeviceScript(std::string("\xff")), std::nullopt);
}

TEST(NavigateScript, NamesOnlyTheTenSectionsExactly) {
    for (const auto& section : orvello::pageSections())
        EXPECT_EQ(orvello::navigateScript(section), "window.orvello?.navigate([\"" + section + "\"][0])");
    // The loop above takes its names from the same list, so it would pass on an empty one. This
    // count is what catches a lost section.
    EXPECT_EQ(orvello::pageSections().size(), 10u);
    for (const std::string other : {"Devices", "", "overview ", "home"})
        EXPECT_EQ(orvello::navigateScript(other), std::nullopt) << other;
}

TEST(NavigationPolicy, AllowsOnlyTheApplicationsPagesInTheMainFrameOrANewWindow) {
    struct Case {
        std::optional<std::string> url;
        NavigationTarget target;
        bool allowed;
    };
    // The same page is allowed in the main frame and refused in a subframe, so the target counts
    // as well as the address.
    for (const Case& c : std::vector<Case>{
             {"orvello://app/rooms/index.html", NavigationTarget::mainFrame, true},
             {"orvello://app/", NavigationTarget::newWindow, true},
             {"orvello://app/rooms/index.html", NavigationTarget::subFrame, false},
             {"orvello://other/index.html", NavigationTarget::mainFrame, false},
             {"https://example.com/", NavigationTarget::mainFrame, false},
             {"quarrow://app/index.html", NavigationTarget::mainFrame, false},
             {"about:blank", NavigationTarget::mainFrame, false},
             {std::nullopt, NavigationTarget::mainFrame, false},
         }) {
        SCOPED_TRACE(c.url.value_or("(none)"));
        EXPECT_EQ(orvello::navigationAllowed(c.url, c.target), c.allowed);
    }
}

}  // namespace
