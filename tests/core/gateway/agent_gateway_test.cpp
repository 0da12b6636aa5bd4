/*
 * Drives an AgentGateway through HTTP requests and checks status, headers, body, the time spent
 * waiting, what the backend was asked and what was reported as activity. Most cases go through a
 * GatewayFixture, which joins a gateway, a backend double whose reply or failure a test sets, and
 * a list of activity entries. A request passes the token check first, then the rate limit, then
 * routing, and a route may then ask the backend. Time is virtual, so delays and the sixty-second
 * window are tested by advancing a clock. Two tests at the end leave the fixture aside, one for a
 * real loopback server and one for the gateway's lifetime.
 */
#include "core/gateway/agent_gateway.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/core/gateway/gateway_harness.h"
#include "tests/core/gateway/server_harness.h"

namespace {

using namespace brindle;
using namespace gatewaytest;
using namespace std::chrono_literals;

// The least time a wrong token must cost; tests compare f.waited against it in both directions, so
// a right token that waits fails as surely as a wrong one that does not.
constexpr auto kDelay = AgentGateway::kWrongTokenDelay;

TEST(AgentGatewayTest, MakesTokensOf16RandomBytesInURLSafeBase64AndBuildsItsURLsFromThem) {
    std::string first = AgentGateway::makeToken();
    // 16 bytes are 128 bits, and base64 carries 6 bits a character, so 22 characters hold them
    // once the padding is left off. The class also shuts out + and /, which would need care in a
    // path.
    EXPECT_TRUE(std::regex_match(first, std::regex("[A-Za-z0-9_-]{22}"))) << first;
    EXPECT_NE(first, AgentGateway::makeToken());

    // Without a public base the URLs are plain paths. Setting the base later changes what the same
    // gateway returns, so the URLs are put together on request and not fixed at construction.
    AgentGateway gateway("abc");
    EXPECT_EQ(gateway.linkURL(), "/abc") << "an empty public base";
    EXPECT_EQ(gateway.mcpURL(), "/abc/mcp");
    gateway.setPublicBase("http://127.0.0.1:9000");
    EXPECT_EQ(gateway.linkURL(), "http://127.0.0.1:9000/abc");
    EXPECT_EQ(gateway.mcpURL(), "http://127.0.0.1:9000/abc/mcp");
}

TEST(AgentGatewayTest, ComparesTokensByteForByte) {
    // The last pair is built with an explicit length of 3 so that the zero byte stays inside the
    // string. A comparison that stopped at the zero would see "a" twice and call them the same.
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {{"", "", true},        {"abc", "abc", true},
                 {"abc", "abd", false}, {"abc", "abcd", false},
                 {"Abc", "abc", false}, {std::string("a\0b", 3), std::string("a\0c", 3), false}};
    for (const auto& c : cases) EXPECT_EQ(AgentGateway::same(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(AgentGatewayTest, NamesWellKnownAssistantsByTheFirstRowThatFits) {
    // Matching ignores case and looks anywhere in the text. Several inputs fit two rows, so order
    // matters: "Cursor/0.4 (claude)" gives Claude because that row is tried before Cursor, and
    // "claude-code" must be tried before plain "claude". Text that fits no row, and empty text,
    // become "AI agent".
    std::pair<std::string, std::string> cases[] = {
        {"", "AI agent"},
        {"curl/8.0", "AI agent"},
        {"CLAUDE-CODE/1.0.44", "Claude Code"},
        {"claude code", "Claude Code"},
        {"Mozilla ChatGPT-User/1.0", "ChatGPT"},
        {"openai-mcp", "ChatGPT"},
        {"Anthropic/claude-desktop", "Claude"},
        {"Cursor/0.4 (claude)", "Claude"},
        {"cursor-agent", "Cursor"},
        {"PerplexityBot", "Perplexity"},
        {"Mozilla (compatible; Googlebot)", "Gemini"},
        {"Microsoft Visual Studio Code", "Copilot"},
        {"vscode/1.9", "Copilot"},
        {"Le Chat", "Le Chat"},
        {"xAI Grok", "Grok"},
        {"mcp-inspector", "MCP Inspector"},
    };
    for (const auto& [input, name] : cases) EXPECT_EQ(AgentGateway::friendlyName(input), name) << input;
}

TEST(AgentGatewayTest, AnswersRobotsWithoutATokenAndWrongTokensWith404AfterTheDelay) {
    GatewayFixture f;
    std::string token = f.gateway.token();
    // A token of the right length that is sure to differ in its first character: all x, or all y
    // when the real token begins with x.
    std::string otherSameLength(token.size(), token[0] == 'x' ? 'y' : 'x');
    // Empty segments are dropped, so "//robots.txt/" is still the robots path. It has to be the
    // sole segment and asked with GET or HEAD; otherwise "robots.txt" is judged as a token and
    // fails. The last row shows that a right token in second place does not help.
    struct Case {
        std::string method, path;
        int status;
        bool delayed;
    } cases[] = {
        {"GET", "/robots.txt", 200, false},
        {"GET", "//robots.txt/", 200, false},
        {"POST", "/robots.txt", 404, true},
        {"GET", "/", 404, true},
        {"GET", "", 404, true},
        {"GET", "/" + otherSameLength + "/guide", 404, true},
        {"GET", "/short/guide", 404, true},
        {"GET", "/robots.txt/" + token, 404, true},
    };
    for (const auto& c : cases) {
        auto response = f.send(c.method, c.path);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
        if (c.delayed) {
            // The body is the same as for an unknown route under the right token, so only the wait
            // tells the two apart.
            EXPECT_EQ(response.body, "Not found\n");
            EXPECT_GE(f.waited, kDelay) << c.path;
        } else {
            EXPECT_EQ(response.body, "User-agent: *\nAllow: /\n");
            EXPECT_LT(f.waited, kDelay);
        }
    }
    auto head = f.send("HEAD", "/robots.txt");
    EXPECT_EQ(head.status, 200);
    // "User-agent: *\n" is 14 bytes and "Allow: /\n" is 9, which makes 23. The length is that of
    // the body a GET would have carried.
    EXPECT_EQ(head.headers.at("Content-Length"), "23");
    EXPECT_EQ(head.body, "");
    EXPECT_TRUE(f.backend->requests.empty());
}

TEST(AgentGatewayTest, RoutesByMethodAndDecodedSegments) {
    GatewayFixture f;
    std::string token = f.gateway.token();
    std::string encodedToken;
    // Writes each character of the token as a percent escape, for instance 'a' (0x61) as "%61".
    // The high half of the byte picks the first digit and the low half the second, and the mask
    // with 15 keeps the index within the sixteen digits. The token must therefore be compared
    // after decoding.
    for (char c : token)
        encodedToken += "%" + std::string(1, "0123456789ABCDEF"[(c >> 4) & 15]) + "0123456789ABCDEF"[c & 15];
    // Routes differ in how they treat surplus segments: guide, openapi.json and mcp ignore them,
    // while api takes exactly one more segment and answers 404 otherwise. A method that a route
    // does not take is a 404 too, except GET on mcp, which gets 405.
    struct Case {
        std::string method, path;
        int status;
        std::string op;  // what the backend was asked, "" for nothing
    } cases[] = {
        {"GET", "/" + token, 200, "guide"},
        {"GET", "/" + token + "/", 200, "guide"},
        {"GET", "//" + token + "//guide//more/segments", 200, "guide"},
        {"GET", "/" + token + "/llms.txt", 200, "guide"},
        {"GET", "/" + encodedToken + "/guide", 200, "guide"},
        {"GET", "/" + token + "/api/tools", 200, "tools"},
        {"GET", "/" + token + "/api/tools/extra", 404, ""},
        {"GET", "/" + token + "/api", 404, ""},
        {"POST", "/" + token + "/api/tools", 200, "call"},
        {"POST", "/" + token + "/api/a/b", 404, ""},
        {"GET", "/" + token + "/openapi.json/x", 200, "tools"},
        {"GET", "/" + token + "/plan.json", 200, "call"},
        {"GET", "/" + token + "/mcp", 405, ""},
        {"DELETE", "/" + token + "/mcp/x", 204, ""},
        {"PUT", "/" + token + "/guide", 404, ""},
        {"OPTIONS", "/" + token + "/mcp", 404, ""},
        {"GET", "/" + token + "/unknown", 404, ""},
    };
    for (const auto& c : cases) {
        // The double keeps its requests across sends, so they are cleared for the comparison of
        // ops below to cover this row alone.
        f.backend->requests.clear();
        auto response = f.send(c.method, c.path);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
        // A 404 for an unknown route comes without the delay, since the token was right.
        EXPECT_LT(f.waited, kDelay) << c.path;
        auto ops = f.backend->ops();
        EXPECT_EQ(ops, c.op.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.op}) << c.path;
        if (c.status == 404) {
            EXPECT_EQ(response.body, "Not found\n");
        }
    }
    auto allow = f.send("GET", f.at("mcp"));
    // Comparing the whole map also proves that no Content-Type goes out with the empty body.
    EXPECT_EQ(allow.headers, (std::map<std::string, std::string>{{"Allow", "POST, DELETE"}}));
    EXPECT_EQ(allow.body, "");
    auto deleted = f.send("DELETE", f.at("mcp"));
    EXPECT_TRUE(deleted.headers.empty());

    f.send("POST", f.at("api/tools"));
    EXPECT_EQ(f.backend->requests.back()["tool"], "tools") << "POST api/tools calls a tool named tools";
    // This route is a shortcut for a tool call without arguments: the backend gets a "call" with
    // an empty object, not a missing or null field.
    f.send("GET", f.at("plan.json"));
    EXPECT_EQ(f.backend->requests.back()["tool"], "get_floor_plan");
    EXPECT_EQ(f.backend->requests.back()["arguments"], Json::object());
}

TEST(AgentGatewayTest, AddsPermissionsAndBaseToEveryBackendRequest) {
    GatewayFixture f;
    // The two permissions are given different values so that swapping them would show.
    f.gateway.setPermissions({.control = false, .edit = true});
    f.backend->reply = [](const Json&) { return Json{{"text", "ok"}}; };
    f.send("GET", f.at("do/lamp/on"));
    ASSERT_EQ(f.backend->requests.size(), 1u);
    // The request is compared as a whole, so an extra or missing key fails as well. The path
    // starts after "do", and the client is "AI agent" because the request carries no user agent.
    EXPECT_EQ(f.backend->requests[0], (Json{{"op", "link"},
                                            {"path", {"lamp", "on"}},
                                            {"client", "AI agent"},
                                            {"permissions", {{"control", false}, {"edit", true}}},
                                            {"base", f.gateway.linkURL()}}));
}

TEST(AgentGatewayTest, DecodesSegmentsAndKeepsOnesThatDoNotDecodeToTextAsTheyCame) {
    GatewayFixture f;
    // Splitting comes before decoding, so "%2Fc" stays one segment and turns into "/c". "%ZZ" is
    // not hex and "%2" is cut short. "%FF" decodes to a byte that is not valid UTF-8 and could not
    // be put into JSON text, so it too stays as it came. "%C3%A9" are the two bytes of é.
    f.send("GET", f.at("do/a%20b/%2Fc/%ZZ/%2/%FF/%C3%A9"));
    ASSERT_EQ(f.backend->requests.size(), 1u);
    EXPECT_EQ(f.backend->requests[0]["path"], (Json{"a b", "/c", "%ZZ", "%2", "%FF", "\u00e9"}));
}

TEST(AgentGatewayTest, AnswersAHeadWithTheStatusAndFieldsItsGetGetsAndTheLengthOfTheBodyItLeavesOut) {
    GatewayFixture f;
    // A host that knows no action "x": its GET and its HEAD are refused alike.
    f.backend->reply = [](const Json& request) -> Json {
        std::string op = request.value("op", "");
        // Both ops get the same refusal. If their texts differed, the lengths compared below would
        // differ too.
        if (op == "link" || op == "linkHead") return Json{{"text", "No such action."}, {"status", 404}};
        if (op == "guide") return Json{{"text", "# Guide"}};
        if (op == "tools") return Json{{"tools", sampleTools()}};
        return Json{{"content", Json::array({{{"type", "text"}, {"text", "{}"}}})}};
    };
    const std::string routes[] = {
        "/robots.txt",        f.at(""),
        f.at("guide"),        f.at("llms.txt"),
        f.at("do/x"),         f.at("api/tools"),
        f.at("openapi.json"), f.at("plan.json"),
        f.at("mcp"),          f.at("no-such-route"),
        "/wrong-token/guide",
    };
    for (const auto& path : routes) {
        SCOPED_TRACE(path);
        auto get = f.send("GET", path);
        auto head = f.send("HEAD", path);
        EXPECT_EQ(head.status, get.status);
        auto fields = get.headers;
        // The HEAD must state the length its GET's body had, so the expected fields are the GET's
        // own with Content-Length set from that body.
        fields.insert_or_assign("Content-Length", std::to_string(get.body.size()));
        EXPECT_EQ(head.headers, fields);
        EXPECT_EQ(head.body, "");
    }
    auto mcp = f.send("HEAD", f.at("mcp"));
    EXPECT_EQ(mcp.headers.at("Allow"), "POST, DELETE") << "a 405 names the methods its route takes";
}

TEST(AgentGatewayTest, AnswersTheHeadOfAnActionLinkFromTheBackendWithoutRunningTheAction) {
    // A refusal is known before anything runs, so its text and length can be given: "You may not
    // switch lights." is 26 bytes. For a link that would run, the text would exist only after
    // running it, so Content-Length is left out rather than guessed. An answer that is no object
    // counts as an empty one and gives 200.
    struct Case {
        const char* what;
        Json answer;  // to "linkHead"
        int status;
        std::optional<std::string> length;  // nothing: no Content-Length
    } cases[] = {
        {"a link it refuses", {{"text", "You may not switch lights."}, {"status", 403}}, 403, "26"},
        {"a link it would run", Json::object(), 200, std::nullopt},
        {"a link it would run, with its status", {{"status", 202}}, 202, std::nullopt},
        {"an answer that is no object", Json::array(), 200, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GatewayFixture f;
        f.backend->reply = [&](const Json& request) -> Json {
            // Any op other than "linkHead" gets a reply with a summary, so a gateway that ran the
            // action would also leave an activity entry and fail the last check of the loop.
            return request.value("op", "") == "linkHead" ? c.answer : Json{{"text", "Ran it"}, {"summary", "Ran it"}};
        };
        auto head = f.send("HEAD", f.at("do/lamp/on"));
        EXPECT_EQ(head.status, c.status);
        EXPECT_EQ(head.headers.at("Content-Type"), "text/markdown; charset=utf-8");
        auto length = head.headers.find("Content-Length");
        // Turns a missing header into nullopt, so that its absence can be compared like a value.
        EXPECT_EQ(length == head.headers.end() ? std::nullopt : std::optional(length->second), c.length);
        EXPECT_EQ(head.body, "");
        ASSERT_EQ(f.backend->ops(), std::vector<std::string>{"linkHead"}) << "a HEAD never runs an action";
        EXPECT_EQ(f.backend->requests[0]["path"], (Json{"lamp", "on"}));
        EXPECT_TRUE(f.activity.empty()) << "nothing happened to report";
    }
    GatewayFixture f;
    // When the backend fails, the text of the 503 is known, so a HEAD does carry its length, here
    // 42 bytes with the prefix and the newline.
    f.backend->failure = "The home is asleep.";
    auto failed = f.send("HEAD", f.at("do/lamp/on"));
    EXPECT_EQ(failed.status, 503);
    EXPECT_EQ(failed.headers.at("Content-Length"),
              std::to_string(std::string_view("Quarrow is not ready: The home is asleep.\n").size()));
}

TEST(AgentGatewayTest, AnswersActionLinksFromTheBackendAndReportsTheirSummary) {
    // An entry is reported when the summary is text and not empty, and ok counts as true when it
    // is missing. A status that is not a number, or is out of range such as 99 or 700, falls back
    // to 200. Text that is not a string becomes an empty body. The HTTP status and ok are
    // independent: leaving out ok does not make it follow the status.
    struct Case {
        const char* name;
        Json answer;
        int status;
        std::string body;
        std::optional<bool> reportedOk;  // nothing: no entry
    } cases[] = {
        {"full answer", {{"text", "Done"}, {"summary", "Lamp on"}, {"ok", false}, {"status", 400}}, 400, "Done", false},
        {"summary without ok", {{"text", "Done"}, {"summary", "Lamp on"}}, 200, "Done", true},
        {"no text", {{"summary", "Lamp on"}, {"ok", true}}, 200, "", true},
        {"empty summary", {{"text", "x"}, {"summary", ""}}, 200, "x", std::nullopt},
        {"no summary, text not text", {{"text", 5}}, 200, "", std::nullopt},
        {"status a response cannot carry", {{"text", "x"}, {"status", 700}}, 200, "x", std::nullopt},
        {"status below 200", {{"text", "x"}, {"status", 99}}, 200, "x", std::nullopt},
        {"status as text", {{"text", "x"}, {"status", "404"}}, 200, "x", std::nullopt},
    };
    for (const auto& c : cases) {
        // A new fixture for each row keeps the activity list down to this row's entry, which the
        // size check relies on.
        GatewayFixture f;
        f.backend->reply = [&](const Json&) { return c.answer; };
        auto response = f.send("GET", f.at("do/x"), "", {{"user-agent", "claude-code/2"}});
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.body, c.body) << c.name;
        EXPECT_EQ(response.headers.at("Content-Type"), "text/markdown; charset=utf-8") << c.name;
        ASSERT_EQ(f.activity.size(), c.reportedOk ? 1u : 0u) << c.name;
        if (c.reportedOk) {
            EXPECT_EQ(f.activity[0].ok, *c.reportedOk) << c.name;
            EXPECT_EQ(f.activity[0].client, "Claude Code");
            EXPECT_EQ(f.activity[0].title, "Lamp on");
            EXPECT_FALSE(f.activity[0].quiet);
        }
    }
}

TEST(AgentGatewayTest, AnswersActionLinksAndTheGuide503WhenTheBackendIsGoneOrFails) {
    GatewayFixture f;
    // A failing backend's own message is passed on after a fixed prefix, for action links and the
    // guide alike.
    f.backend->failure = "The hub is asleep.";
    auto failed = f.send("GET", f.at("do/x"));
    EXPECT_EQ(failed.status, 503);
    EXPECT_EQ(failed.body, "Quarrow is not ready: The hub is asleep.\n");
    auto guide = f.send("GET", f.at(""));
    EXPECT_EQ(guide.status, 503);
    EXPECT_EQ(guide.headers.at("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(guide.body, "Quarrow is not ready: The hub is asleep.\n");

    f.backend.reset();  // the host let it go; the gateway held it weakly
    auto gone = f.send("GET", f.at("do/x"));
    EXPECT_EQ(gone.status, 503);
    // The prefix stands before the gateway's own message just as before a backend's, which is why
    // the words appear twice.
    EXPECT_EQ(gone.body, "Quarrow is not ready: Quarrow is not ready yet. Try again in a moment.\n");
    EXPECT_TRUE(f.activity.empty());
}

TEST(AgentGatewayTest, AdmitsAtMostTheRateLimitInAnySixtySeconds) {
    GatewayFixture f;
    f.backend->reply = [](const Json&) { return Json::object(); };
    auto start = Clock::now();
    for (int i = 0; i < 240; ++i) {
        // The first 120 requests are stamped at start and the other 120 one second later, so the
        // two halves leave the window at different moments.
        if (i == 120) testsupport::advance(f.io, 1s, 1s);
        // Every route counts, also one answered 404.
        auto response = f.send(i % 2 ? "GET" : "PUT", f.at("guide"));
        ASSERT_NE(response.status, 429) << "request " << i + 1;
    }
    // Requests without the right token, and robots, do not count.
    f.send("GET", "/wrong/guide");
    f.send("GET", "/robots.txt");
    // With 240 admitted requests in the window, this is the 241st and the first to be refused.
    auto refused = f.send("GET", f.at("guide"));
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, "Too many requests. Wait a minute.\n");
    EXPECT_EQ(refused.headers.at("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(f.send("GET", "/wrong/guide").status, 404) << "a wrong token is still 404, not 429";

    // The step is worked out from start instead of being a flat 60 s, because one second has
    // passed already and the wrong tokens above spent virtual time waiting.
    testsupport::advance(f.io, start + 60s - Clock::now(), 1s);
    EXPECT_EQ(f.send("GET", f.at("guide")).status, 429) << "a time exactly 60 s old still counts";
    testsupport::advance(f.io, 1ms, 1ms);
    // Now only the second 120 remain in the window, so 120 more fit and bring it back to 240. Had
    // the refused requests been counted, this loop would stop short.
    for (int i = 0; i < 120; ++i)
        ASSERT_EQ(f.send("GET", f.at("guide")).status, 200) << "the first 120 are over 60 s old: " << i;
    EXPECT_EQ(f.send("GET", f.at("guide")).status, 429) << "the second 120 are not; refusals did not count";

    // A limit of 0 refuses even the first request, and does so before the backend is asked.
    GatewayFixture none;
    none.gateway.setRateLimit(0);
    EXPECT_EQ(none.send("GET", none.at("guide")).status, 429);
    EXPECT_TRUE(none.backend->requests.empty());
}

TEST(AgentGatewayTest, NamesCallersBySessionThenUserAgentAndForgetsSessionsOnRotation) {
    GatewayFixture f;
    auto opened = f.mcp(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"cursor"}}})");
    std::string session = opened.headers.at("Mcp-Session-Id");
    // Drops the entry that initialize made, so the indexes below count guide reads alone.
    f.activity.clear();

    // The session's name and the user agent point to different assistants, so the reported client
    // tells which of the two was used.
    brindle::HTTPFields headers{{"mcp-session-id", session}, {"user-agent", "ChatGPT-User"}};
    f.send("GET", f.at("guide"), "", headers);
    f.send("GET", f.at("guide"), "", {{"mcp-session-id", "not-a-session"}, {"user-agent", "ChatGPT-User"}});
    f.send("GET", f.at("guide"));
    ASSERT_EQ(f.activity.size(), 3u);
    EXPECT_EQ(f.activity[0].client, "Cursor");
    EXPECT_EQ(f.activity[1].client, "ChatGPT") << "an unknown session id falls back to the user agent";
    EXPECT_EQ(f.activity[2].client, "AI agent");

    std::string old = f.gateway.token();
    f.gateway.rotateToken();
    EXPECT_NE(f.gateway.token(), old);
    // The old token now fails like any wrong one, with the delay, even though the request names a
    // session that was valid.
    auto stale = f.send("GET", "/" + old + "/guide", "", headers);
    EXPECT_EQ(stale.status, 404);
    EXPECT_GE(f.waited, kDelay);
    // This request has the new token, so it is let in, and the unknown session id merely loses its
    // name.
    f.send("GET", f.at("guide"), "", headers);
    EXPECT_EQ(f.activity.back().client, "ChatGPT") << "the session was forgotten";

    // DELETE forgets one session; an unknown id is no error.
    auto again = f.mcp(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"grok"}}})");
    headers["mcp-session-id"] = again.headers.at("Mcp-Session-Id");
    f.send("GET", f.at("guide"), "", headers);
    EXPECT_EQ(f.activity.back().client, "Grok");
    // The same DELETE is sent twice: the first removes the session, the second finds nothing, and
    // both answer 204.
    EXPECT_EQ(f.send("DELETE", f.at("mcp"), "", headers).status, 204);
    EXPECT_EQ(f.send("DELETE", f.at("mcp"), "", headers).status, 204);
    f.send("GET", f.at("guide"), "", headers);
    EXPECT_EQ(f.activity.back().client, "ChatGPT");
}

TEST(AgentGatewayTest, WritesActivityTimesAsFractionalMilliseconds) {
    // The value is in microseconds. Divided by 1000 it gives 1'700'000'000'123.456 ms, so the last
    // three digits survive only as a fraction. A double this large still has steps of about
    // 0.0002, fine enough to hold them.
    AgentActivity entry{std::chrono::system_clock::time_point(std::chrono::microseconds(1'700'000'000'123'456)),
                        "Claude", "Lamp on", false, true};
    Json json = entry.json();
    EXPECT_EQ(json.size(), 5u);
    ASSERT_TRUE(json["time"].is_number_float());
    EXPECT_DOUBLE_EQ(json["time"].get<double>(), 1'700'000'000'123.456);
    EXPECT_EQ(json["client"], "Claude");
    EXPECT_EQ(json["title"], "Lamp on");
    EXPECT_EQ(json["ok"], false);
    EXPECT_EQ(json["quiet"], true);

    GatewayFixture f;
    f.send("GET", f.at(""));
    ASSERT_EQ(f.activity.size(), 1u);
    EXPECT_EQ(f.activity[0].title, "Read the guide");
    EXPECT_TRUE(f.activity[0].quiet);
    EXPECT_EQ(f.activity[0].date, Clock::wallNow()) << "stamped when it happened, on the clock of the system";
}

// Over a real server: a wrong token waits without holding up other connections.
TEST(AgentGatewayTest, AWrongTokensWaitDoesNotHoldUpACorrectRequestOnAnotherConnection) {
    testsupport::VirtualClock clock;
    boost::asio::io_context io;
    AgentGateway gateway(AgentGateway::makeToken());
    auto backend = std::make_shared<BackendDouble>();
    gateway.setBackend(backend);
    LoopbackHTTPServer server(io.get_executor(), gateway.handler());
    // Two layers: the outer optional says whether the callback has run, the result inside whether
    // the server could start. Both are checked before the port is used.
    std::optional<boost::system::result<std::uint16_t>> port;
    server.start(0, [&](boost::system::result<std::uint16_t> r) { port = r; });
    ASSERT_TRUE(testsupport::runUntil(
        io, [&] { return port.has_value(); }, kPatience));
    ASSERT_TRUE(*port);

    // The wrong request is sent first, so a server that handled one wait at a time would keep the
    // right one from its answer.
    RawClient wrong(port->value()), right(port->value());
    wrong.send("GET /not-the-token/guide HTTP/1.1\r\nHost: x\r\n\r\n");
    right.send("GET /" + gateway.token() + "/guide HTTP/1.1\r\nHost: x\r\n\r\n");
    std::optional<Wire> answer;
    ASSERT_TRUE(testsupport::runUntil(
        io,
        [&] {
            // Both clients are pumped, so an early answer to the wrong token would be read and
            // noticed by the check after the loop.
            right.pump();
            wrong.pump();
            answer = takeResponse(right.data());
            return answer.has_value();
        },
        kPatience));
    EXPECT_EQ(answer->statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(answer->body, "# Guide");
    EXPECT_TRUE(wrong.data().empty()) << "virtual time has not moved: the wrong token still waits";

    // Moves the clock by the whole delay at once; the loop below then lets the pending request
    // finish and its bytes arrive.
    Clock::advance(kDelay);
    std::optional<Wire> refused;
    ASSERT_TRUE(testsupport::runUntil(
        io,
        [&] {
            wrong.pump();
            refused = takeResponse(wrong.data());
            return refused.has_value();
        },
        kPatience));
    EXPECT_EQ(refused->statusLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(refused->body, "Not found\n");
}

TEST(AgentGatewayTest, KeepsItsStateForARequestThatOutlivesIt) {
    testsupport::VirtualClock clock;
    boost::asio::io_context io;
    std::optional<HTTPResponse> out;
    {
        auto gateway = std::make_unique<AgentGateway>("token");
        spawn(io.get_executor(), answerInto(*gateway, GatewayFixture::request("GET", "/wrong"), out));
        // Runs the request up to its wait for the delay. The gateway is destroyed while the
        // request is suspended there.
        testsupport::drain(io);
        gateway.reset();
    }
    // The advance has to cover the delay, so that the request resumes with its gateway gone. It
    // must still finish with its 404, which means that whatever it uses after the wait cannot
    // belong to the gateway object alone.
    testsupport::advance(io, 200ms);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 404);
}

}  // namespace
