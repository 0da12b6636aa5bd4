// The built helper's framing as a keep-alive client sees it: a HEAD gets
// the status and fields of its GET and no body (whatever its status), so
// the next answer on the connection parses; a client that waits to be asked
// for its body is told "100 Continue" before it sends it. (The refusals of
// the server, 414 for a target longer than a head may be among them:
// request_refusal_test.cpp.)
#include "tests/core/gateway/server_harness.h"
#include "tests/helper/end_to_end/helper_fixture.h"

namespace {

using namespace helpertest;
using gatewaytest::RawClient;
using gatewaytest::Wire;

// Generous: the machine may be loaded; a wait returns as soon as it holds.
constexpr auto kPatience = 30s;

// Waits for one whole answer on `client` (bodyless: the answer to HEAD).
std::optional<Wire> answerOn(RawClient& client, bool bodyless = false) {
    std::optional<Wire> wire;
    testsupport::waitUntil(
        [&] {
            client.pump();
            wire = gatewaytest::takeResponse(client.data(), bodyless);
            return wire.has_value() || client.closed();
        },
        kPatience);
    return wire;
}

class HelperFramingTest : public ::testing::Test {
protected:
    // Starts the helper inside the test's own network; false outside it.
    bool started() {
        if (!testsupport::enterPrivateNetwork()) return false;
        helper = std::make_unique<Helper>(temp / "cameras", newKey());
        EXPECT_TRUE(helper->start()) << "the helper did not answer /health within 60 s";
        authorized = "Host: 127.0.0.1:18788\r\nAuthorization: Bearer " + helper->session() + "\r\n";
        return !HasFailure();
    }
    void TearDown() override {
        if (helper) EXPECT_EQ(helper->stop(), 0);
    }

    testsupport::TempDir temp;
    std::unique_ptr<Helper> helper;
    std::string authorized;
};

TEST_F(HelperFramingTest, AHeadGetsTheHeadOfItsGetWithoutBodyWhateverItsStatusSoTheNextAnswerParses) {
    if (!started()) return;
    struct Case {
        const char* path;
        std::string status;
    };
    const Case cases[] = {
        {"/health", "HTTP/1.1 200 OK"},
        {"/v1/cameras", "HTTP/1.1 200 OK"},
        {"/v1/tapo/status", "HTTP/1.1 200 OK"},
        {"/native/snapshot", "HTTP/1.1 200 OK"},
        {"/no/such/route", "HTTP/1.1 404 Not Found"},
        {"/live/no-such-token/init.mp4", "HTTP/1.1 404 Not Found"},  // the live view
        {"/native/lg", "HTTP/1.1 405 Method Not Allowed"},           // a route that takes no GET
    };
    RawClient client(18788);
    ASSERT_TRUE(client.connected());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        client.send(std::string("HEAD ") + c.path + " HTTP/1.1\r\n" + authorized + "\r\n");
        auto head = answerOn(client, true);
        ASSERT_TRUE(head) << "no answer to HEAD within 30 s: " << client.data();
        EXPECT_EQ(head->statusLine, c.status);
        client.send(std::string("GET ") + c.path + " HTTP/1.1\r\n" + authorized + "\r\n");
        auto get = answerOn(client);
        ASSERT_TRUE(get) << "no answer to GET within 30 s: " << client.data();
        EXPECT_EQ(get->statusLine, c.status) << "the answer to HEAD carried a body";
        EXPECT_EQ(head->field("Content-Length"), std::to_string(get->body.size()));
        EXPECT_EQ(head->fields, get->fields) << "a HEAD got other fields than its GET";
        EXPECT_TRUE(json::parseObject(get->body)) << get->body;
        EXPECT_EQ(client.data(), "");
    }
    client.send("HEAD /native/lg HTTP/1.1\r\n" + authorized + "\r\n");
    auto refused = answerOn(client, true);
    ASSERT_TRUE(refused) << "no answer to HEAD within 30 s: " << client.data();
    EXPECT_EQ(refused->field("Allow"), "POST, DELETE");
}

TEST_F(HelperFramingTest, AClientThatWaitsToBeAskedForItsBodyIsToldToContinueBeforeItSendsIt) {
    if (!started()) return;
    const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string body = R"({"deviceId": "wiz_none"})";
    RawClient client(18788);
    ASSERT_TRUE(client.connected());
    for (int round = 0; round < 2; ++round) {
        client.send("POST /native/commands HTTP/1.1\r\n" + authorized +
                    "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n");
        bool asked = testsupport::waitUntil(
            [&] {
                client.pump();
                return client.data().size() >= kContinue.size() || client.closed();
            },
            kPatience);
        ASSERT_TRUE(asked) << "no \"100 Continue\" within 30 s: " << client.data();
        ASSERT_EQ(client.data(), kContinue);
        client.data().clear();
        client.send(body);
        auto answer = answerOn(client);
        ASSERT_TRUE(answer) << "no answer within 30 s: " << client.data();
        EXPECT_EQ(answer->statusLine, "HTTP/1.1 400 Bad Request");
        EXPECT_EQ(json::text(json::parse(answer->body).value_or(Json()), "detail"),
                  "A command needs a device id, an action and a value.")
            << "the route read the body sent after it was asked for";
    }
}

}  // namespace
