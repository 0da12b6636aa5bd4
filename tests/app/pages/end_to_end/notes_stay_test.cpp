// Nothing moves under the pointer when a sentence comes or goes above what
// a person may press next: the offer to enable the lights not enabled yet,
// which comes with the first refresh of a start, leaves every tile of the
// overview where it stood, as it comes and as it goes.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "tests/app/pages/end_to_end/pages_fixture.h"
#include "tests/fakes/fake_home_assistant.h"

namespace {

using brindle::Json;
using namespace std::chrono_literals;
using pagestest::dimmableLight;
using pagestest::PagesTest;

class NotesStayTest : public PagesTest {
protected:
    // Where each element of `selectors` stands on the screen (left, top,
    // width, height; null for one not there): what lies under the pointer,
    // however the page is scrolled. Read once the page has settled.
    Json onScreen(const Json& selectors) {
        settle();
        return pageJson(
            "return JSON.parse(argument).map((selector) => {"
            "  const element = document.querySelector(selector);"
            "  if (!element) return null;"
            "  const box = element.getBoundingClientRect();"
            "  return [Math.round(box.left), Math.round(box.top), Math.round(box.width), Math.round(box.height)];"
            "});",
            selectors.dump());
    }

    // The same for every element `all` matches, by its `key` attribute.
    Json allOnScreen(const std::string& all, const std::string& key) {
        settle();
        return pageJson(
            "const [all, key] = JSON.parse(argument);"
            "return [...document.querySelectorAll(all)].map((element) => {"
            "  const box = element.getBoundingClientRect();"
            "  return [element.getAttribute(key), Math.round(box.left), Math.round(box.top),"
            "          Math.round(box.width), Math.round(box.height)];"
            "}).sort();",
            Json::array({all, key}).dump());
    }

    // allOnScreen once it has stood still for over a second (a page that
    // has just loaded measures and places its tiles).
    Json allAtRest(const std::string& all, const std::string& key) {
        Json before;
        for (int look = 0, still = 0; look < 60; ++look) {
            Json now = allOnScreen(all, key);
            still = now == before ? still + 1 : 0;
            if (still == 4) return now;
            before = now;
            testsupport::pumpDesktopFor(idle, 300ms);
        }
        ADD_FAILURE() << all << " did not stand still: " << before.dump();
        return before;
    }

    // The overview's tiles at rest.
    Json tilesAtRest() { return allAtRest(".overview .canvas > .tile", "data-tile"); }

    // Connects the fake server `server` and waits for its `count` devices:
    // each device's id by its name.
    std::map<std::string, std::string> connectServer(fakes::FakeHomeAssistant& server, std::size_t count) {
        std::map<std::string, std::string> ids;
        const std::string connected =
            bridge("homeassistant.connect", Json{{"url", server.baseUrl()}, {"token", "test-token"}});
        EXPECT_EQ(connected.rfind("error", 0), std::string::npos) << connected;
        EXPECT_TRUE(pumpUntil([&] {
            ids.clear();
            const Json state = snapshot();
            for (const auto& device : state["devices"]) ids[device.value("name", "")] = device.value("id", "");
            return ids.size() == count;
        })) << "the server's "
            << count << " devices did not all come";
        return ids;
    }
};

// A home of six lights, two of them not enabled yet, started again while
// its Home Assistant answers each of its first reads 8 s late: until the
// first refresh ends no device is available and nothing is offered; then
// the offer to enable the two comes above the tiles, and "Not now" takes it
// away. No tile moves at either.
TEST_F(NotesStayTest, AtASecondStartTheOfferToEnableLightsComesAndGoesWithoutMovingATile) {
    fakes::FakeHomeAssistant server;
    Json lights = Json::array();
    for (int i = 1; i <= 6; ++i)
        lights.push_back(dimmableLight("light.lamp_" + std::to_string(i), "Lamp " + std::to_string(i)));
    server.setStates(lights);
    const std::string offer = ".overview [data-offer='homeassistant']";
    runApplication([&] {
        auto ids = connectServer(server, 6);
        if (HasFailure()) return;
        for (const char* name : {"Lamp 1", "Lamp 2", "Lamp 3", "Lamp 4"})
            EXPECT_EQ(bridge("device.edit", Json{{"id", ids[name]}, {"enabled", true}}).rfind("error", 0),
                      std::string::npos)
                << name;
        EXPECT_TRUE(
            waitInPage("return document.querySelector(argument)?.textContent.includes("
                       "'2 devices from Home Assistant are not enabled yet.');",
                       60s, offer))
            << page("return document.querySelector('.overview').innerText;");
    });
    if (HasFailure()) return;

    for (const char* route : {"/api/states", "/api/config", "/api/template"}) server.answerLate(route, 8s);
    runApplication([&] {
        const std::string unavailable =
            "return [...document.querySelectorAll('.overview .canvas > .tile')].filter("
            "(tile) => [...tile.querySelectorAll('.badge')].some((badge) => badge.textContent === 'Unavailable'))"
            ".length === 6;";
        ASSERT_TRUE(waitInPage(unavailable, 30s)) << page("return document.body.innerText;");
        const Json before = tilesAtRest();
        ASSERT_EQ(before.size(), 6u) << before.dump();
        ASSERT_EQ(page(unavailable), "true") << "the first refresh ended before the tiles were read";
        ASSERT_EQ(page("return !!document.querySelector(argument);", offer), "false")
            << "the offer came before the first refresh ended";
        EXPECT_GT(screenshot("pages-notes-stay-offer-awaited"), 8u);

        ASSERT_TRUE(waitInPage("return !!document.querySelector(argument);", 120s, offer))
            << page("return document.querySelector('.overview').innerText;");
        EXPECT_EQ(tilesAtRest(), before) << "a tile moved as the offer came";
        EXPECT_EQ(overflowFaults(".overview"), "[]");
        EXPECT_GT(screenshot("pages-notes-stay-offer-came"), 8u);

        ASSERT_TRUE(click(offer + " .button.flat"));  // Not now
        ASSERT_TRUE(waitInPage("return !document.querySelector(argument);", 20s, offer));
        EXPECT_EQ(tilesAtRest(), before) << "a tile moved as the offer went";
        EXPECT_EQ(problems(), "[]");
    });
}

}  // namespace
