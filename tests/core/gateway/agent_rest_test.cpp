// The gateway's REST tool API, its OpenAPI document and the guide.
#include <gtest/gtest.h>

#include "core/gateway/agent_gateway.h"
#include "tests/core/gateway/gateway_harness.h"

namespace {

using namespace brindle;
using namespace gatewaytest;

// Sends requests to the gateway through GatewayFixture and compares status, JSON body, the
// requests that reached the backend double and the entries in the activity list. The double's
// reply function stands for the tool result, and its failure text for a call that went wrong, so a
// test sets one of them before it sends. Table tests build a fixture per row, which lets them
// expect exact counts of requests and entries. The tests cover calling tools, flattening their
// results, the OpenAPI document, a gateway without a backend, and the guide.
const std::string kGenericForm = "POST /api/call takes {\"tool\": \"\u2026\", \"arguments\": {\u2026}}.";

// A tool named by the path takes the whole body as its arguments, while api/call reads the tool
// and its arguments out of the body. So {"tool":"x","arguments":{"a":1}} sent to api/lamp still
// calls lamp, and "tool" arrives as an ordinary argument. An empty body counts as {} on the named
// route, but is refused on the generic one because no tool is named.
TEST(AgentRESTTest, CallsTheToolNamedByThePathOrByTheGenericForm) {
    struct Case {
        const char* name;
        std::string path, body;
        int status;
        std::optional<std::string> tool;  // nothing: not called
        // Compared only when a tool is expected; the rows that end in a refusal leave it null.
        Json arguments;
        Json answer;
    } cases[] = {
        {"named, empty body", "api/lamp", "", 200, "lamp", Json::object(), {{"ok", true}, {"result", "done lamp"}}},
        {"named, tool and arguments are plain members",
         "api/lamp",
         R"({"tool":"x","arguments":{"a":1}})",
         200,
         "lamp",
         {{"tool", "x"}, {"arguments", {{"a", 1}}}},
         {{"ok", true}, {"result", "done lamp"}}},
        {"named, an array body",
         "api/lamp",
         "[1]",
         400,
         std::nullopt,
         nullptr,
         {{"error", "The body must be a JSON object."}}},
        {"named, not JSON",
         "api/lamp",
         "{",
         400,
         std::nullopt,
         nullptr,
         {{"error", "The body must be a JSON object."}}},
        {"named, deeper than the nesting limit",
         "api/lamp",
         R"({"a":)" + std::string(100, '[') + std::string(100, ']') + "}",
         400,
         std::nullopt,
         nullptr,
         {{"error", "The body must be a JSON object."}}},
        {"generic, empty body", "api/call", "", 400, std::nullopt, nullptr, {{"error", kGenericForm}}},
        {"generic, tool not text", "api/call", R"({"tool":5})", 400, std::nullopt, nullptr, {{"error", kGenericForm}}},
        {"generic",
         "api/call",
         R"({"tool":"fan","arguments":{"speed":2}})",
         200,
         "fan",
         {{"speed", 2}},
         {{"ok", true}, {"result", "done fan"}}},
        {"generic, arguments a number",
         "api/call",
         R"({"tool":"fan","arguments":7})",
         200,
         "fan",
         Json::object(),
         {{"ok", true}, {"result", "done fan"}}},
        {"encoded name",
         "api/living%20room",
         "",
         200,
         "living room",
         Json::object(),
         {{"ok", true}, {"result", "done living room"}}},
    };
    for (const auto& c : cases) {
        GatewayFixture f;
        // The lower-case user agent has to come out as "Cursor", both in the request to the
        // backend and in the activity entry.
        auto response = f.send("POST", f.at(c.path), c.body, {{"user-agent", "cursor"}});
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.headers.at("Content-Type"), "application/json") << c.name;
        EXPECT_EQ(jsonBody(response), c.answer) << c.name;
        // A refused body leaves no trace: no backend request and no entry. The row ends here
        // because the checks below index the first request.
        if (!c.tool) {
            EXPECT_TRUE(f.backend->requests.empty()) << c.name;
            EXPECT_TRUE(f.activity.empty()) << c.name;
            continue;
        }
        // ASSERT, since the next lines read requests[0]. It leaves the whole test, so later rows
        // do not run after a failure here.
        ASSERT_EQ(f.backend->requests.size(), 1u) << c.name;
        EXPECT_EQ(f.backend->requests[0]["tool"], *c.tool) << c.name;
        EXPECT_EQ(f.backend->requests[0]["arguments"], c.arguments) << c.name;
        EXPECT_EQ(f.backend->requests[0]["client"], "Cursor") << c.name;
        ASSERT_EQ(f.activity.size(), 1u) << c.name;
        EXPECT_EQ(f.activity[0].title, "Ran " + *c.tool);
        EXPECT_EQ(f.activity[0].client, "Cursor");
    }
}

// Text is collected from the items that carry it, whatever their type: "one" and the note's "two"
// become "one\n\ntwo". An image becomes a data URL, structuredContent becomes "data", and other
// members such as "summary" are dropped. A structuredContent of null still yields "data": null, so
// its presence counts and not its value. Only a true isError turns the answer into 400 with ok
// false; the text "yes" does not.
TEST(AgentRESTTest, FlattensAToolResultIntoTheRESTAnswer) {
    struct Case {
        const char* name;
        Json result;
        int status;
        Json answer;
    } cases[] = {
        {"texts, image and data",
         {{"content",
           {{{"type", "text"}, {"text", "one"}},
            {{"type", "image"}, {"data", "AAAA"}, {"mimeType", "image/png"}},
            {{"type", "note"}, {"text", "two"}}}},
          {"structuredContent", {{"lights", 2}}},
          {"summary", "s"},
          {"quiet", true}},
         200,
         {{"ok", true}, {"result", "one\n\ntwo"}, {"image", "data:image/png;base64,AAAA"}, {"data", {{"lights", 2}}}}},
        {"first image incomplete, later one not looked at",
         {{"content",
           {{{"type", "image"}, {"data", "AAAA"}}, {{"type", "image"}, {"data", "BBBB"}, {"mimeType", "image/jpeg"}}}}},
         200,
         {{"ok", true}, {"result", ""}}},
        {"an error",
         {{"content", {{{"type", "text"}, {"text", "broken"}}}}, {"isError", true}},
         400,
         {{"ok", false}, {"result", "broken"}}},
        {"isError not a truth value", {{"isError", "yes"}}, 200, {{"ok", true}, {"result", ""}}},
        {"structured array", {{"structuredContent", {1, 2}}}, 200, {{"ok", true}, {"result", ""}, {"data", {1, 2}}}},
        {"structured number", {{"structuredContent", 3}}, 200, {{"ok", true}, {"result", ""}, {"data", 3}}},
        {"structured null", {{"structuredContent", nullptr}}, 200, {{"ok", true}, {"result", ""}, {"data", nullptr}}},
    };
    for (const auto& c : cases) {
        GatewayFixture f;
        // The double gives the row's result whatever it is asked, so the tool name in the path
        // below does not matter. The row is captured by reference, which holds because it outlives
        // this iteration's fixture.
        f.backend->reply = [&](const Json&) { return c.result; };
        auto response = f.send("POST", f.at("api/x"));
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(jsonBody(response), c.answer) << c.name;
    }
}

// The failure text appears twice with different prefixes: "Error: " in the answer and "lamp
// failed: " in the entry. A refused body also gives 400, but this call did reach the backend and
// therefore leaves one entry.
TEST(AgentRESTTest, AFailedBackendCallIsAnAnswerWithOkFalseAndAFailedEntry) {
    GatewayFixture f;
    f.backend->failure = "The lamp is unplugged.";
    auto response = f.send("POST", f.at("api/lamp"));
    EXPECT_EQ(response.status, 400);
    // The outer parentheses keep the macro from splitting the braced JSON at its commas.
    EXPECT_EQ(jsonBody(response), (Json{{"ok", false}, {"result", "Error: The lamp is unplugged."}}));
    ASSERT_EQ(f.activity.size(), 1u);
    EXPECT_EQ(f.activity[0].title, "lamp failed: The lamp is unplugged.");
    EXPECT_FALSE(f.activity[0].ok);
}

TEST(AgentRESTTest, ListsToolsAndDescribesThemInTheOpenAPIDocument) {
    GatewayFixture f;
    auto list = f.send("GET", f.at("api/tools"));
    EXPECT_EQ(list.status, 200);
    // The list hands the backend's tools on unchanged; the tidying checked below belongs to the
    // document.
    EXPECT_EQ(jsonBody(list), (Json{{"tools", sampleTools()}}));

    // Each entry tries one rule of the document. Of two tools with the same name the later wins,
    // so "Lights" replaces "Old". A name that is not text drops the tool. For "a/b c", the title 7
    // gives way to the name, the description that is an array becomes empty text, and the missing
    // inputSchema becomes {"type": "object"}.
    f.backend->reply = [](const Json&) {
        return Json{{"tools",
                     {{{"name", "list_lights"}, {"title", "Old"}},
                      {{"name", 5}, {"title", "no name"}},
                      {{"name", "list_lights"},
                       {"title", "Lights"},
                       {"description", "All of them."},
                       {"inputSchema", {{"type", "object"}, {"required", {"room"}}}}},
                      {{"name", "a/b c"}, {"title", 7}, {"description", {"x"}}}}}};
    };
    auto document = f.send("GET", f.at("openapi.json"));
    ASSERT_EQ(document.status, 200);
    // Both operations are expected to describe their answer with this same value.
    Json responses = Json::parse(R"({"200": {"description": "Done", "content": {"application/json": {"schema":
        {"type": "object", "properties": {"ok": {"type": "boolean"}, "result": {"type": "string"},
         "data": {"type": "object"}}}}}}})");
    // The server URL ends in the token, so the paths start at /api. The slash in "a/b c" has to
    // become %2F, or the name would split into two path segments; operationId keeps the plain
    // name.
    Json expected{
        {"openapi", "3.1.0"},
        {"info",
         {{"title", "Quarrow"},
          {"version", "1.0"},
          {"description",
           "Control the lights and air conditioners of a home and edit its 3D floor plan. Read GET / (the guide) "
           "first."}}},
        {"servers", {{{"url", "http://127.0.0.1:4711/" + f.gateway.token()}}}},
        {"paths",
         {{"/api/list_lights",
           {{"post",
             {{"operationId", "list_lights"},
              {"summary", "Lights"},
              {"description", "All of them."},
              {"requestBody",
               {{"required", false},
                {"content", {{"application/json", {{"schema", {{"type", "object"}, {"required", {"room"}}}}}}}}}},
              {"responses", responses}}}}},
          {"/api/a%2Fb%20c",
           {{"post",
             {{"operationId", "a/b c"},
              {"summary", "a/b c"},
              {"description", ""},
              {"requestBody",
               {{"required", false}, {"content", {{"application/json", {{"schema", {{"type", "object"}}}}}}}}},
              {"responses", responses}}}}}}}};
    EXPECT_EQ(jsonBody(document), expected);

    // The escaped path leads back to the tool of that name.
    f.backend->reply = [](const Json&) { return Json::object(); };
    f.send("POST", f.at("api/a%2Fb%20c"));
    // back() picks the call just sent, whatever the earlier GETs left in the list.
    EXPECT_EQ(f.backend->requests.back()["tool"], "a/b c");
    // This covers the POST above as well: a tool call answered with an empty object leaves no
    // entry either.
    EXPECT_TRUE(f.activity.empty()) << "lists and documents are not recorded";
}

TEST(AgentRESTTest, ToolListsAndTheDocumentAnswer503WithoutABackend) {
    GatewayFixture f;
    // The test relies on the fixture holding the last owning pointer: dropping it is what leaves
    // the gateway without a backend.
    f.backend.reset();
    for (const char* route : {"api/tools", "openapi.json"}) {
        auto response = f.send("GET", f.at(route));
        EXPECT_EQ(response.status, 503) << route;
        EXPECT_EQ(jsonBody(response), (Json{{"error", "Quarrow is not ready yet. Try again in a moment."}})) << route;
    }
    // The plan does not share the 503 of the lists: without a backend it answers in the form of a
    // failed tool call, 400 with ok false.
    auto plan = f.send("GET", f.at("plan.json"));
    EXPECT_EQ(plan.status, 400);
    EXPECT_EQ(jsonBody(plan)["ok"], false);
}

TEST(AgentRESTTest, ServesTheBackendsGuideAsMarkdownAndRecordsItQuietly) {
    GatewayFixture f;
    auto guide = f.send("GET", f.at("guide"), "", {{"user-agent", "Gemini"}});
    // Compares the whole response, so a change of the content type fails here too.
    EXPECT_EQ(guide, HTTPResponse::text("# Guide", 200, "text/markdown; charset=utf-8"));
    // A "text" that is not text gives an empty guide with status 200, not an error.
    f.backend->reply = [](const Json&) { return Json{{"text", 12}}; };
    // The bare root serves the guide as well, and this second read leaves its own entry.
    auto empty = f.send("GET", f.at(""));
    EXPECT_EQ(empty, HTTPResponse::text("", 200, "text/markdown; charset=utf-8"));
    ASSERT_EQ(f.activity.size(), 2u);
    EXPECT_EQ(f.activity[0].client, "Gemini");
    for (const auto& entry : f.activity) {
        EXPECT_EQ(entry.title, "Read the guide");
        EXPECT_TRUE(entry.ok);
        EXPECT_TRUE(entry.quiet);
    }
}

}  // namespace
