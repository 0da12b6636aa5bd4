// The gateway's MCP endpoint: JSON-RPC 2.0 over POST as plain JSON.
#include <gtest/gtest.h>

#include <regex>

#include "core/gateway/agent_gateway.h"
#include "tests/core/gateway/gateway_harness.h"

namespace {

using namespace brindle;
using namespace gatewaytest;

// The body as JSON (a discarded value when it is none, so a table row fails
// alone).
Json body(const HTTPResponse& response) { return Json::parse(response.body, nullptr, false); }

// Builds the expected error reply. Passing nullptr as the id gives a JSON null, the form used when
// a body is refused as a whole and no single message can be named.
Json error(Json id, int code, const std::string& message) {
    return Json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", {{"code", code}, {"message", message}}}};
}

TEST(AgentMCPTest, AnswersEachShapeOfBodyWithItsStatusAndReplies) {
    // Status 400 means the body was refused as a whole, 200 that at least one message is answered,
    // even with an error, and 202 that none wants a reply. A message without an id, or with a null
    // one, is a notification. Other ids are echoed as they came, even an array. A missing
    // "jsonrpc" field is accepted. An unknown method's name is cut to 100 characters, counted as
    // characters and not bytes: 101 é (202 bytes) keep 100 and gain "…", while exactly 100 are
    // shown uncut.
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::optional<Json> reply;  // nothing: an empty body
    } cases[] = {
        {"empty body", "", 400, error(nullptr, -32700, "Parse error")},
        {"a number", "5", 400, error(nullptr, -32700, "Parse error")},
        {"not JSON", "{\"id\":", 400, error(nullptr, -32700, "Parse error")},
        {"deeper than the nesting limit", std::string(200, '[') + std::string(200, ']'), 400,
         error(nullptr, -32700, "Parse error")},
        {"empty batch", "[]", 400, error(nullptr, -32600, "Invalid request")},
        {"batch with a number", R"([{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}},3])", 400,
         error(nullptr, -32600, "Invalid request")},
        {"two notifications", R"([{"method":"notifications/initialized"},{"method":"ping"}])", 202, std::nullopt},
        {"notification and ping",
         R"([{"method":"notifications/initialized"},{"jsonrpc":"2.0","id":1,"method":"ping"}])", 200,
         Json::array({{{"jsonrpc", "2.0"}, {"id", 1}, {"result", Json::object()}}})},
        {"call with a null id", R"({"id":null,"method":"tools/call","params":{"name":"x"}})", 202, std::nullopt},
        {"id without method", R"({"jsonrpc":"2.0","id":5})", 200, error(5, -32600, "Invalid request")},
        {"method not text", R"({"id":"a","method":7})", 200, error("a", -32600, "Invalid request")},
        {"empty object", "{}", 202, std::nullopt},
        {"unknown method", R"({"id":2,"method":"tools/destroy"})", 200,
         error(2, -32601, "Method not found: tools/destroy")},
        {"a long unknown method is cut", R"({"id":2,"method":")" + std::string(4'000'000, 'x') + R"("})", 200,
         error(2, -32601, "Method not found: " + std::string(100, 'x') + "…")},
        {"cut between whole characters", R"({"id":2,"method":")" + testsupport::repeated("é", 101) + R"("})", 200,
         error(2, -32601, "Method not found: " + testsupport::repeated("é", 100) + "…")},
        {"a method of exactly the length shown", R"({"id":2,"method":")" + testsupport::repeated("é", 100) + R"("})",
         200, error(2, -32601, "Method not found: " + testsupport::repeated("é", 100))},
        {"call without a name", R"({"id":3,"method":"tools/call","params":{"arguments":{}}})", 200,
         error(3, -32602, "Missing tool name")},
        {"params as an array", R"({"id":3,"method":"tools/call","params":["x"]})", 200,
         error(3, -32602, "Missing tool name")},
        {"resources", R"({"id":[1,{"a":"b"}],"method":"resources/list"})", 200,
         Json{{"jsonrpc", "2.0"}, {"id", {1, {{"a", "b"}}}}, {"result", {{"resources", Json::array()}}}}},
        {"templates", R"({"id":1,"method":"resources/templates/list"})", 200,
         Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"resourceTemplates", Json::array()}}}}},
        {"prompts", R"({"id":1,"method":"prompts/list"})", 200,
         Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"prompts", Json::array()}}}}},
        {"tools", R"({"id":1,"method":"tools/list"})", 200,
         Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"tools", sampleTools()}}}}},
    };
    for (const auto& c : cases) {
        GatewayFixture f;
        // The session id is one the gateway never issued; it must not cause a refusal.
        auto response = f.mcp(c.body, {{"mcp-session-id", "anything"}});
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.headers.at("Content-Type"), "application/json") << c.name;
        // No row opens a session with initialize, so no reply may carry a session id.
        EXPECT_FALSE(response.headers.count("Mcp-Session-Id")) << c.name;
        if (c.reply) {
            EXPECT_EQ(body(response), *c.reply) << c.name << ": " << response.body;
        } else {
            EXPECT_EQ(response.body, "") << c.name;
        }
        // This matters most for two rows: the batch whose first message is a valid call beside a
        // stray number, and the call with a null id. Neither may reach a tool. Other ops are
        // allowed, since tools/list does ask the backend.
        for (const auto& op : f.backend->ops()) EXPECT_NE(op, "call") << c.name << ": nothing was called";
    }
}

TEST(AgentMCPTest, RefusesABatchOfMoreThanFiftyMessagesWhole) {
    GatewayFixture f;
    Json batch = Json::array();
    // Fifty is the largest batch accepted, and each ping has an id, so fifty replies are expected.
    for (int i = 0; i < 50; ++i) batch.push_back({{"jsonrpc", "2.0"}, {"id", i}, {"method", "ping"}});
    auto fifty = f.mcp(batch.dump());
    EXPECT_EQ(fifty.status, 200);
    EXPECT_EQ(body(fifty).size(), 50u);
    // The message past the limit is a tool call, so the empty request list below shows that the
    // batch was refused before any of it ran.
    batch.push_back({{"jsonrpc", "2.0"}, {"id", 50}, {"method", "tools/call"}, {"params", {{"name", "x"}}}});
    auto more = f.mcp(batch.dump());
    EXPECT_EQ(more.status, 400);
    EXPECT_EQ(body(more), error(nullptr, -32600, "Invalid request"));
    EXPECT_TRUE(f.backend->requests.empty());
}

TEST(AgentMCPTest, ChargesEveryToolCallAfterTheFirstInABatchToTheRateLimit) {
    GatewayFixture f;
    // The POST itself takes one place in the window, and that pays for the first call. Calls two
    // and three take the other two places, so the fourth finds the window full.
    f.gateway.setRateLimit(3);
    Json batch = Json::array();
    for (int i = 1; i <= 4; ++i)
        batch.push_back({{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/call"}, {"params", {{"name", "lamp"}}}});
    batch.push_back({{"jsonrpc", "2.0"}, {"id", 5}, {"method", "ping"}});
    auto response = f.mcp(batch.dump());
    ASSERT_EQ(response.status, 200);
    Json replies = body(response);
    ASSERT_EQ(replies.size(), 5u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(replies[i].contains("result")) << i;
    // The refusal is an error inside the batch under the call's own id. The HTTP status stays 200,
    // and the messages after it are still handled.
    EXPECT_EQ(replies[3], error(4, -32000, "Too many requests. Wait a minute."));
    EXPECT_TRUE(replies[4].contains("result")) << "other methods are not charged";
    EXPECT_EQ(f.backend->ops(), (std::vector<std::string>{"call", "call", "call"}));
    // Calls charged inside a batch fill the same window as plain requests, so the next request is
    // refused outright.
    EXPECT_EQ(f.send("GET", f.at("guide")).status, 429) << "the window is full";
}

TEST(AgentMCPTest, InitializeNegotiatesTheVersionAndOpensANamedSession) {
    // A version the gateway knows is echoed, and anything else gets "2025-11-25". For the label a
    // title that is text wins over the name, even when it is empty, and an empty label falls back
    // to the user agent, here ChatGPT. A label that matches no known assistant is kept, stripped
    // of control characters and cut to 100 characters: "ab" plus 120 é becomes "ab" plus 98 é. One
    // made up of control characters alone ends as "AI agent", not as the user agent.
    struct Case {
        const char* name;
        Json params;
        std::string version;
        std::string label;
    } cases[] = {
        {"known older version", {{"protocolVersion", "2025-03-26"}}, "2025-03-26", "ChatGPT"},
        {"unknown version", {{"protocolVersion", "1999-01-01"}}, "2025-11-25", "ChatGPT"},
        {"version not text", {{"protocolVersion", 20250326}}, "2025-11-25", "ChatGPT"},
        {"known client", {{"clientInfo", {{"name", "claude-ai"}}}}, "2025-11-25", "Claude"},
        {"title before name",
         {{"clientInfo", {{"title", "Visual Studio Code"}, {"name", "x"}}}},
         "2025-11-25",
         "Copilot"},
        {"unknown client", {{"clientInfo", {{"name", "my-tool"}}}}, "2025-11-25", "my-tool"},
        {"empty title", {{"clientInfo", {{"title", ""}, {"name", "grok"}}}}, "2025-11-25", "ChatGPT"},
        {"title not text", {{"clientInfo", {{"title", 1}, {"name", "grok"}}}}, "2025-11-25", "Grok"},
        {"control characters and length",
         {{"clientInfo", {{"name", "a\u0001b\n\u0085" + testsupport::repeated("\u00e9", 120)}}}},
         "2025-11-25",
         "ab" + testsupport::repeated("\u00e9", 98)},
        {"only control characters", {{"clientInfo", {{"name", "\t\r"}}}}, "2025-11-25", "AI agent"},
    };
    for (const auto& c : cases) {
        GatewayFixture f;
        Json message{{"jsonrpc", "2.0"}, {"id", "init"}, {"method", "initialize"}, {"params", c.params}};
        auto response = f.mcp(message.dump(), {{"user-agent", "openai-mcp/1.0"}});
        ASSERT_EQ(response.status, 200) << c.name;
        std::string session = response.headers.at("Mcp-Session-Id");
        // The session id has the lower-case form of a UUID, unlike the gateway's token.
        EXPECT_TRUE(
            std::regex_match(session, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
            << session;
        EXPECT_EQ(body(response),
                  (Json{{"jsonrpc", "2.0"},
                        {"id", "init"},
                        {"result",
                         {{"protocolVersion", c.version},
                          {"capabilities", {{"tools", {{"listChanged", false}}}}},
                          {"serverInfo", {{"name", "quarrow"}, {"title", "Quarrow"}, {"version", "1.0"}}},
                          {"instructions", "Be kind to the lights."}}}}))
            << c.name;
        // Each initialize leaves a single quiet entry, already under the label it has just
        // settled.
        ASSERT_EQ(f.activity.size(), 1u) << c.name;
        EXPECT_EQ(f.activity[0].client, c.label) << c.name;
        EXPECT_EQ(f.activity[0].title, "Connected");
        EXPECT_TRUE(f.activity[0].ok);
        EXPECT_TRUE(f.activity[0].quiet);
        // This request sends no user agent, so the label can come from nowhere but the stored
        // session.
        f.send("GET", f.at("guide"), "", {{"mcp-session-id", session}});
        EXPECT_EQ(f.activity.back().client, c.label) << c.name << ": the session names its caller";
    }
}

TEST(AgentMCPTest, ABatchCallsToolsUnderTheSessionItsInitializeOpened) {
    GatewayFixture f;
    // The user agent "curl" would give "AI agent", so the names below must come from the sessions.
    // Each initialize opens its own session, and the messages that follow in the batch run under
    // the newest.
    auto response = f.mcp(R"([
        {"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"perplexity"}}},
        {"jsonrpc":"2.0","id":2,"method":"initialize","params":{"clientInfo":{"name":"cursor"}}},
        {"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"lamp","arguments":{"on":true}}}
    ])",
                          {{"user-agent", "curl"}});
    ASSERT_EQ(response.status, 200);
    ASSERT_EQ(f.activity.size(), 3u);
    EXPECT_EQ(f.activity[0].client, "Perplexity");
    EXPECT_EQ(f.activity[1].client, "Cursor");
    EXPECT_EQ(f.activity[2].client, "Cursor") << "the call is recorded under the newest session";
    EXPECT_EQ(f.activity[2].title, "Ran lamp");
    // The backend is told the same caller as the activity list, so both follow the session opened
    // within the batch and not the request's headers.
    EXPECT_EQ(f.backend->requests.back()["client"], "Cursor");
    EXPECT_EQ(f.backend->requests.back()["arguments"], (Json{{"on", true}}));

    // The header carries the second session; both exist.
    std::string second = response.headers.at("Mcp-Session-Id");
    f.send("GET", f.at("guide"), "", {{"mcp-session-id", second}});
    EXPECT_EQ(f.activity.back().client, "Cursor");
}

TEST(AgentMCPTest, ForgetsTheOldestSessionsPastTheCap) {
    GatewayFixture f;
    std::string initialize =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"gemini"}}})";
    // Raised so that opening all the sessions within one window is not refused with 429, which
    // would leave no session id to read.
    f.gateway.setRateLimit(10'000);
    f.backend->reply = [](const Json&) { return Json::object(); };
    std::vector<std::string> ids;
    // The loop runs one past the cap, so exactly one session, ids[0], has to go.
    for (std::size_t i = 0; i <= AgentGateway::kMaxSessions; ++i)
        ids.push_back(f.mcp(initialize).headers.at("Mcp-Session-Id"));
    f.activity.clear();
    // The user agent names another assistant than the sessions do, so "Grok" in the activity list
    // means that the session is no longer known.
    f.send("GET", f.at("guide"), "", {{"mcp-session-id", ids[0]}, {"user-agent", "grok"}});
    f.send("GET", f.at("guide"), "", {{"mcp-session-id", ids[1]}, {"user-agent", "grok"}});
    f.send("GET", f.at("guide"), "", {{"mcp-session-id", ids.back()}, {"user-agent", "grok"}});
    ASSERT_EQ(f.activity.size(), 3u);
    EXPECT_EQ(f.activity[0].client, "Grok") << "the oldest session was dropped";
    EXPECT_EQ(f.activity[1].client, "Gemini");
    EXPECT_EQ(f.activity[2].client, "Gemini");
}

TEST(AgentMCPTest, CallsToolsAndPassesTheirResultWithoutSummaryAndQuiet) {
    GatewayFixture f;
    f.backend->reply = [](const Json& request) {
        // Ops other than "call" get an empty object, so that the summary and the flags belong to
        // the tool call alone.
        if (request["op"] != "call") return Json::object();
        return Json{{"content", {{{"type", "text"}, {"text", "on"}}}},
                    {"summary", "Lamp on"},
                    {"quiet", true},
                    {"isError", false},
                    {"extra", 1}};
    };
    auto response = f.mcp(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"lamp","arguments":3}})");
    // Summary and quiet are meant for the activity list and are taken out of the result.
    // Everything else, even a key the gateway has no use for such as "extra", reaches the caller
    // unchanged.
    EXPECT_EQ(
        body(response),
        (Json{{"jsonrpc", "2.0"},
              {"id", 9},
              {"result", {{"content", {{{"type", "text"}, {"text", "on"}}}}, {"isError", false}, {"extra", 1}}}}));
    EXPECT_EQ(f.backend->requests.back()["arguments"], Json::object()) << "arguments that are no object";
    ASSERT_EQ(f.activity.size(), 1u);
    EXPECT_EQ(f.activity[0].title, "Lamp on");
    EXPECT_TRUE(f.activity[0].ok);
    EXPECT_TRUE(f.activity[0].quiet);

    // The entry's ok is the opposite of isError, and without a quiet field the entry is not quiet.
    f.backend->reply = [](const Json&) {
        return Json{{"content", Json::array()}, {"isError", true}, {"summary", "No"}};
    };
    f.mcp(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"lamp"}})");
    ASSERT_EQ(f.activity.size(), 2u);
    EXPECT_FALSE(f.activity[1].ok);
    EXPECT_FALSE(f.activity[1].quiet);
}

TEST(AgentMCPTest, WithoutABackendInitializeStillSucceedsAndToolsFailAsTheProtocolSays) {
    GatewayFixture f;
    // The gateway holds its backend weakly, so letting go of the fixture's pointer is enough to
    // leave it without one.
    f.backend.reset();
    const std::string notReady = "Quarrow is not ready yet. Try again in a moment.";
    auto init = f.mcp(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
    // Only the instructions need the backend here. They become an empty string, so a client can
    // still connect before the host is ready.
    EXPECT_EQ(body(init)["result"]["instructions"], "");
    EXPECT_EQ(f.activity.at(0).client, "AI agent");

    auto list = f.mcp(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    // A list that cannot be fetched is an error of the protocol, whereas a failed call below is a
    // normal result with isError set, so the caller reads the reason as the tool's output.
    EXPECT_EQ(body(list), error(2, -32603, notReady));

    f.activity.clear();
    auto call = f.mcp(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"lamp"}})",
                      {{"user-agent", "Claude-User"}});
    EXPECT_EQ(call.status, 200);
    EXPECT_EQ(
        body(call),
        (Json{{"jsonrpc", "2.0"},
              {"id", 3},
              {"result", {{"content", {{{"type", "text"}, {"text", "Error: " + notReady}}}}, {"isError", true}}}}));
    ASSERT_EQ(f.activity.size(), 1u);
    EXPECT_EQ(f.activity[0].client, "Claude");
    // There is no backend to supply a summary, so the title is made from the tool's name and the
    // reason. A failure is never quiet here, so it stands out in the list.
    EXPECT_EQ(f.activity[0].title, "lamp failed: " + notReady);
    EXPECT_FALSE(f.activity[0].ok);
    EXPECT_FALSE(f.activity[0].quiet);
}

TEST(AgentMCPTest, WritesSlashesUnescapedAndAReplyThatCannotBeWrittenAsAnEmptyBody) {
    GatewayFixture f;
    f.backend->reply = [](const Json&) { return Json{{"content", {{{"type", "text"}, {"text", "a/b"}}}}}; };
    auto slash = f.mcp(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})");
    // JSON also allows a slash to be written as "\/"; the search includes both quotes so that this
    // form would not match.
    EXPECT_NE(slash.body.find("\"a/b\""), std::string::npos) << slash.body;

    // The byte 0xFF cannot occur in UTF-8, so the reply cannot be written as JSON text. The
    // failure must not escape as an exception: the request still ends with 200, but with nothing
    // in the body.
    f.backend->reply = [](const Json&) { return Json{{"content", {{{"type", "text"}, {"text", "\xff"}}}}}; };
    auto bad = f.mcp(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})");
    EXPECT_EQ(bad.status, 200);
    EXPECT_EQ(bad.body, "");
}

}  // namespace
