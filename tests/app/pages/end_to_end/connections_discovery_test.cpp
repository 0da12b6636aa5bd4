// "Find servers" on the Home Assistant card and "Find bridges" on the Hue
// card in the real application (pages_fixture.h) on a machine without an
// Avahi daemon or a system bus, as a new user's first try meets them. The
// test runs again inside a network namespace of its own: with no bridge on
// the local network the Hue card asks the Hue cloud, which a test must not
// reach (there it fails at once).
#include <gtest/gtest.h>

#include "tests/app/pages/end_to_end/pages_fixture.h"
#include "tests/support/private_network.h"

namespace {

using brindle::Json;
using namespace std::chrono_literals;
using pagestest::PagesTest;

TEST_F(PagesTest, FindingServersAndBridgesWithoutADnsSdDaemonSaysThatNoneAnswered) {
    if (!testsupport::enterPrivateNetwork()) return;
    env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-system-bus").string());

    runApplication([&] {
        ASSERT_TRUE(openSection("connections", "Connections"));
        struct Case {
            const char* card;
            const char* button;
            const char* sentence;
        };
        for (auto [card, button, sentence] :
             {Case{"homeassistant", "Find servers",
                   "No Home Assistant server answered on this network. Type its address instead."},
              Case{"hue", "Find bridges", "No Hue Bridge answered on this network. Type its address instead."}}) {
            SCOPED_TRACE(card);
            const std::string find = "[data-connection='" + std::string(card) + "'] .card-actions button";
            ASSERT_EQ(page("return document.querySelector(argument).textContent;", find), Json(button).dump());
            ASSERT_TRUE(click(find));
            // Found nothing, said so under the button, and the button is back.
            EXPECT_TRUE(
                waitInPage("const [find, button, sentence] = JSON.parse(argument);"
                           "const element = document.querySelector(find);"
                           "return element.textContent === button &&"
                           " element.closest('form').innerText.includes(sentence);",
                           60s, Json::array({find, button, sentence}).dump()))
                << page("return document.querySelector(argument).closest('article').innerText;", find);
        }
        EXPECT_GT(screenshot("pages-connections-none-found-light"), 8u);
        EXPECT_EQ(problems(), "[]");
    });
}

}  // namespace
