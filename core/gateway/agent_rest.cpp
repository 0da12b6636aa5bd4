// The plain-HTTP face of the gateway: the REST tool list and calls, the
// OpenAPI document that describes them, and the guide.
#include <cctype>

#include "core/gateway/agent_gateway_core.h"

namespace brindle {

namespace {

constexpr std::string_view kMarkdown = "text/markdown; charset=utf-8";

// A tool name as one path segment: every byte but the unreserved ones escaped.
std::string pathSegment(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Iterating as unsigned char keeps bytes from 0x80 up non-negative, which std::isalnum
    // requires and the shifts below rely on.
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first, then low: "/" is 0x2F, so it gives digits 2 and 15 and is written
            // "%2F".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

HTTPResponse errorAnswer(std::string message, int status) {
    return HTTPResponse::json(Json{{"error", std::move(message)}}, status);
}

// The flat answer of a REST call from a tool result.
Json restAnswer(const Json& result) {
    // A result without "isError" counts as a success.
    bool failed = json::truth(result, "isError").value_or(false);
    std::string texts;
    std::optional<std::string> image;
    bool imageSeen = false;
    if (const Json* content = json::array(result, "content")) {
        for (const Json& item : *content) {
            // Any item with a "text" member adds to the result, whatever its "type". Texts are
            // parted by a blank line, so "a" and "b" become "a\n\nb".
            if (auto text = json::text(item, "text")) {
                if (!texts.empty()) texts += "\n\n";
                texts += *text;
            }
            if (!imageSeen && json::text(item, "type") == "image") {
                // Set before the fields are checked, so the first image item is the one that
                // counts: if it lacks "data" or "mimeType", the answer has no image, even when a
                // later item is complete.
                imageSeen = true;
                auto data = json::text(item, "data");
                auto type = json::text(item, "mimeType");
                if (data && type) image = "data:" + *type + ";base64," + *data;
            }
        }
    }
    Json answer{{"ok", !failed}, {"result", texts}};
    if (image) answer["image"] = *image;
    if (const Json* data = json::member(result, "structuredContent")) answer["data"] = *data;
    return answer;
}

}  // namespace

Task<HTTPResponse> AgentGateway::Core::restTools() {
    try {
        Json list = co_await tools();
        Json answer = Json::object();
        answer["tools"] = std::move(list);
        co_return HTTPResponse::json(answer);
    } catch (...) {
        co_return errorAnswer(describeCurrentError(), 503);
    }
}

Task<HTTPResponse> AgentGateway::Core::restCall(std::string name, const HTTPRequest& request,
                                                const std::string& client) {
    Json arguments = Json::object();
    // An empty body is a call without arguments; a body that is present must parse as an object.
    if (!request.body.empty()) {
        auto parsed = json::parseObject(request.body);
        if (!parsed) co_return errorAnswer("The body must be a JSON object.", 400);
        arguments = std::move(*parsed);
    }
    // The name "call" is a generic entry whose body names the real tool: {"tool": "x",
    // "arguments": {"a": 1}} runs x with {"a": 1}. A tool itself named "call" can be reached only
    // through this form.
    if (name == "call") {
        auto tool = json::text(arguments, "tool");
        if (!tool) co_return errorAnswer("POST /api/call takes {\"tool\": \"\u2026\", \"arguments\": {\u2026}}.", 400);
        name = *tool;
        // Built in full before arguments is replaced, because its source is a member of arguments.
        Json inner = objectOrEmpty(json::object(arguments, "arguments"));
        arguments = std::move(inner);
    }
    Json result = co_await call(name, std::move(arguments), client);
    bool failed = json::truth(result, "isError").value_or(false);
    // A failed tool still gets the full flat answer, with "ok" false and its texts in "result";
    // only the status changes to 400.
    co_return HTTPResponse::json(restAnswer(result), failed ? 400 : 200);
}

Task<HTTPResponse> AgentGateway::Core::openAPI() {
    Json list;
    try {
        list = co_await tools();
    } catch (...) {
        co_return errorAnswer(describeCurrentError(), 503);
    }
    const Json responses{{"200",
                          {{"description", "Done"},
                           {"content",
                            {{"application/json",
                              {{"schema",
                                {{"type", "object"},
                                 {"properties",
                                  {{"ok", {{"type", "boolean"}}},
                                   {"result", {{"type", "string"}}},
                                   {"data", {{"type", "object"}}}}}}}}}}}}}};
    Json paths = Json::object();
    for (const Json& tool : list) {
        auto name = json::text(tool, "name");
        // Both the path and the operationId come from the name, so a tool without one is left out
        // of the document.
        if (!name) continue;
        const Json* given = json::member(tool, "inputSchema");
        // A tool that gives no schema is described as taking any object.
        Json schema = Json{{"type", "object"}};
        if (given) schema = *given;
        Json operation{
            {"operationId", *name},
            {"summary", json::text(tool, "title").value_or(*name)},
            {"description", json::text(tool, "description").value_or("")},
            {"requestBody", {{"required", false}, {"content", {{"application/json", {{"schema", schema}}}}}}},
            {"responses", responses}};
        // Escaping keeps a name within one segment: "a/b" is listed as "/api/a%2Fb". Names are
        // keys here, so a repeated name keeps its last operation.
        paths["/api/" + pathSegment(*name)] = Json{{"post", std::move(operation)}};
    }
    Json document{{"openapi", "3.1.0"},
                  {"info",
                   {{"title", "Quarrow"},
                    {"version", AgentGateway::version},
                    {"description",
                     "Control the lights and air conditioners of a home and edit its 3D floor plan. Read GET / (the "
                     "guide) first."}}},
                  {"servers", Json::array({Json{{"url", linkURL()}}})},
                  {"paths", std::move(paths)}};
    co_return HTTPResponse::json(document);
}

// The client is held by reference across the co_await and used after it, so the caller must keep
// the string alive until the task has finished.
Task<HTTPResponse> AgentGateway::Core::guide(const std::string& client) {
    Json answer;
    try {
        answer = co_await ask(operation("guide"));
    } catch (...) {
        co_return HTTPResponse::text("Quarrow is not ready: " + describeCurrentError() + "\n", 503);
    }
    // Reached only once ask has answered, so a failed read returns 503 without being recorded
    // here.
    record(client, "Read the guide", true, true);
    co_return HTTPResponse::text(json::text(answer, "text").value_or(""), 200, kMarkdown);
}

}  // namespace brindle
