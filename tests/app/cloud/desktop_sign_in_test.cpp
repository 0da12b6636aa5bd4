// The desktop's browser sign-in: pages go to the default handler, callback
// addresses come back through deliver().
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/cloud/web_auth_session.h"

namespace {

using orvello::DesktopSignIn;

// A sign-in page that would have reached the browser lands in opened instead. The URL is recorded
// before works is returned, so a refused page is listed too.
struct RecordingOpener : orvello::BrowserOpener {
    bool open(const std::string& url) override {
        opened.push_back(url);
        return works;
    }
    std::vector<std::string> opened;
    bool works = true;
};

// What one sign-in reported. The completion captures this object by address, so an Outcome has to
// outlive the session using it. The calls count is needed because an empty callback alone cannot
// tell "ended with nothing" from "not ended yet".
struct Outcome {
    int calls = 0;
    std::optional<std::string> callback;
    orvello::WebAuthSession::Completion completion() {
        return [this](std::optional<std::string> url) {
            ++calls;
            callback = std::move(url);
        };
    }
};

TEST(DesktopSignInTest, ACallbackOfTheSchemeReachesTheWaitingSignInOnce) {
    auto opener = std::make_shared<RecordingOpener>();
    auto desktop = DesktopSignIn::create(opener);
    Outcome outcome;
    auto session = desktop->factory()("https://cloud.test/connect", "orvello-auth", outcome.completion());
    EXPECT_FALSE(desktop->deliver("orvello-auth://desktop/callback?early=1"));  // not started yet
    ASSERT_TRUE(session->start());
    EXPECT_EQ(opener->opened, std::vector<std::string>{"https://cloud.test/connect"});
    EXPECT_FALSE(desktop->deliver("https://desktop/callback"));
    // The scheme matches regardless of case, and the address arrives as it was written, capitals
    // included.
    EXPECT_TRUE(desktop->deliver("ORVELLO-AUTH://desktop/callback?code=1"));
    EXPECT_FALSE(desktop->deliver("orvello-auth://desktop/callback?code=2"));
    // Cancelling a sign-in that already has its callback must not complete it a second time, so
    // calls stays at 1.
    session->cancel();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.callback, "ORVELLO-AUTH://desktop/callback?code=1");
}

TEST(DesktopSignInTest, ANewerOrCancelledSignInEndsTheWaitingOneWithNothing) {
    auto opener = std::make_shared<RecordingOpener>();
    auto desktop = DesktopSignIn::create(opener);
    Outcome first, second, third;
    auto one = desktop->factory()("https://a", "orvello-auth", first.completion());
    auto two = desktop->factory()("https://b", "orvello-auth", second.completion());
    ASSERT_TRUE(one->start());
    // Starting the second sign-in completes the first with nullopt, since one callback address
    // could not be told apart between two waiting sign-ins of the same scheme.
    ASSERT_TRUE(two->start());
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(first.callback, std::nullopt);
    two->cancel();
    EXPECT_EQ(second.calls, 1);
    EXPECT_FALSE(desktop->deliver("orvello-auth://desktop/callback"));

    // When the browser cannot be opened, start() returning false is the whole answer: the
    // completion is not called, and nothing is left waiting for a callback.
    opener->works = false;
    auto three = desktop->factory()("https://c", "orvello-auth", third.completion());
    EXPECT_FALSE(three->start());
    EXPECT_FALSE(desktop->deliver("orvello-auth://desktop/callback"));
    EXPECT_EQ(third.calls, 0);
}

}  // namespace
