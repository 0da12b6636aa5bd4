// The MCP endpoint: JSON-RPC 2.0 over POST, every answer one JSON document
// (never an event stream), and the tool operations the REST side shares.
#include <optional>

#include "core/gateway/agent_gateway_core.h"
#include "core/runtime/strict_json.h"

namespace brindle {

namespace {

// The id is copied back as it came, number or text, so that the caller can match the answer to its
// request; a null pointer gives the id null.
Json rpcResult(const Json* id, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id ? *id : Json(nullptr)}, {"result", std::move(result)}};
}

Json rpcError(const Json* id, int code, std::string message) {
    return Json{{"jsonrpc", "2.0"},
                {"id", id ? *id : Json(nullptr)},
                {"error", Json{{"code", code}, {"message", std::move(message)}}}};
}

// A method name as an error shows it: at most kMaxShownMethod code points
// (the text is valid UTF-8: it came through the JSON reader), then "…".
std::string shownMethod(const std::string& method) {
    // Counts characters by their first bytes, since UTF-8 continuation bytes have the form
    // 10xxxxxx. A name of exactly 100 characters is returned whole; the start of the 101st finds
    // points at 100 and cuts just before it, so no character is split.
    std::size_t points = 0;
    for (std::size_t i = 0; i < method.size(); ++i) {
        if ((static_cast<unsigned char>(method[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (points++ == AgentGateway::kMaxShownMethod) return method.substr(0, i) + "…";
    }
    return method;
}

// What one POST carries from message to message.
struct Exchange {
    // A reference to the caller's string, which has to outlive the exchange; mcp awaits each
    // message before it returns, so it does.
    const std::string& client;
    std::optional<std::string> newSession;  // the last session an initialize opened
    // Counts the calls that name a tool, including those then refused by the rate limit; a call
    // without a name is answered before it is counted.
    int toolCalls = 0;
};

}  // namespace

// Lets a failure of the backend pass to the caller as an exception, unlike call, which turns one
// into a result.
Task<Json> AgentGateway::Core::tools() {
    Json answer = co_await ask(operation("tools"));
    const Json* list = json::member(answer, "tools");
    // One entry that is not an object makes the whole list count as empty.
    if (!list || !json::isArrayOfObjects(*list)) co_return Json::array();
    co_return *list;
}

// Does not throw when the backend fails: the failure becomes an ordinary tool result with isError
// set, and is recorded as failed. name and client are references used again after the wait, so the
// caller must keep them alive until the task is done.
Task<Json> AgentGateway::Core::call(const std::string& name, Json arguments, const std::string& client) {
    Json answer;
    try {
        Json request = operation("call");
        request["tool"] = name;
        request["arguments"] = std::move(arguments);
        request["client"] = client;
        answer = co_await ask(std::move(request));
    } catch (...) {
        std::string description = describeCurrentError();
        record(client, name + " failed: " + description, false, false);
        co_return Json{{"content", Json::array({Json{{"type", "text"}, {"text", "Error: " + description}}})},
                       {"isError", true}};
    }
    // A successful or refused call is reported to the host when the backend supplies a summary;
    // without one it passes silently.
    if (auto summary = json::text(answer, "summary"); summary && !summary->empty())
        record(client, *summary, !json::truth(answer, "isError").value_or(false),
               json::truth(answer, "quiet").value_or(false));
    co_return answer;
}

namespace {

// One message; nothing for a notification.
Task<std::optional<Json>> one(AgentGateway::Core& core, const Json& message, Exchange& exchange) {
    // Points into message, which mcp keeps in its parsed body until all replies are built.
    const Json* id = json::member(message, "id");
    auto method = json::text(message, "method");
    if (!method) {
        // Without a method there is still someone to answer when an id is present, so the error
        // goes back under that id; with neither, the message is dropped.
        if (id) co_return rpcError(id, -32600, "Invalid request");
        co_return std::nullopt;
    }
    // Missing parameters, or ones that are not an object such as a positional list, are read as
    // empty.
    const Json params = objectOrEmpty(json::object(message, "params"));
    // A missing or null id marks a notification, which is dropped before any method runs: a
    // "tools/call" without an id does not reach the backend.
    if (!id || id->is_null()) co_return std::nullopt;

    if (*method == "initialize") {
        // The client's title is preferred to its name. A well-known assistant gets its display
        // name ("claude-ai" becomes "Claude"), an unknown one such as "my-bot" keeps its own, and
        // a client that gives neither keeps the name found for the request.
        std::string own;
        if (const Json* info = json::object(params, "clientInfo")) {
            if (auto title = json::text(*info, "title")) {
                own = *title;
            } else if (auto name = json::text(*info, "name")) {
                own = *name;
            }
        }
        std::string label = exchange.client;
        if (!own.empty()) {
            label = AgentGateway::friendlyName(own);
            if (label == "AI agent") label = own;
        }
        std::string session = core.openSession(label);
        exchange.newSession = session;
        // The label can be dereferenced without a check because nothing is awaited since
        // openSession stored it. It is read back rather than reusing label because openSession
        // cleans and shortens it.
        core.record(*core.sessionLabel(session), "Connected", true, true);
        auto asked = json::text(params, "protocolVersion").value_or("");
        // A known revision is echoed, so "2024-11-05" is answered with itself; an unknown or
        // missing one gets the newest, "2025-11-25", and the client decides whether to go on.
        std::string_view answered = AgentGateway::protocolVersions.front();
        for (auto known : AgentGateway::protocolVersions)
            if (asked == known) answered = known;
        std::string instructions;
        // A backend that is absent or fails does not spoil the handshake: the session is already
        // open, and the client gets empty instructions.
        try {
            Json answer = co_await core.ask(operation("instructions"));
            instructions = json::text(answer, "text").value_or("");
        } catch (...) {
            // no instructions then
        }
        co_return rpcResult(
            id,
            Json{{"protocolVersion", answered},
                 {"capabilities", Json{{"tools", Json{{"listChanged", false}}}}},
                 {"serverInfo", Json{{"name", "quarrow"}, {"title", "Quarrow"}, {"version", AgentGateway::version}}},
                 {"instructions", instructions}});
    }
    if (*method == "ping") co_return rpcResult(id, Json::object());
    if (*method == "tools/list") {
        try {
            Json list = co_await core.tools();
            Json result = Json::object();
            result["tools"] = std::move(list);
            co_return rpcResult(id, std::move(result));
        } catch (...) {
            co_return rpcError(id, -32603, describeCurrentError());
        }
    }
    if (*method == "tools/call") {
        auto name = json::text(params, "name");
        if (!name) co_return rpcError(id, -32602, "Missing tool name");
        // The POST was charged once; each further call in it is charged too.
        if (exchange.toolCalls++ > 0 && !core.admit())
            co_return rpcError(id, -32000, "Too many requests. Wait a minute.");
        // The request's client name was settled before any message ran. When the same batch has
        // opened a session, its calls are reported under that session's label, unless the session
        // has been forgotten in the meantime.
        std::string label = exchange.client;
        if (exchange.newSession)
            if (auto stored = core.sessionLabel(*exchange.newSession)) label = *stored;
        Json arguments = objectOrEmpty(json::object(params, "arguments"));
        Json result = co_await core.call(*name, std::move(arguments), label);
        // These two keys are meant for the activity report that call has already made; they are no
        // part of an MCP tool result.
        result.erase("summary");
        result.erase("quiet");
        co_return rpcResult(id, std::move(result));
    }
    // These lists are answered as empty rather than as unknown methods, for clients that ask
    // although the capabilities offer only tools.
    if (*method == "resources/list") co_return rpcResult(id, Json{{"resources", Json::array()}});
    if (*method == "resources/templates/list") co_return rpcResult(id, Json{{"resourceTemplates", Json::array()}});
    if (*method == "prompts/list") co_return rpcResult(id, Json{{"prompts", Json::array()}});
    co_return rpcError(id, -32601, "Method not found: " + shownMethod(*method));
}

}  // namespace

Task<HTTPResponse> AgentGateway::Core::mcp(const HTTPRequest& request, const std::string& client) {
    auto parsed = json::parse(request.body);
    if (!parsed || !(parsed->is_object() || parsed->is_array()))
        co_return HTTPResponse::json(rpcError(nullptr, -32700, "Parse error"), 400);
    // JSON-RPC 2.0: an empty batch is one invalid request.
    if (parsed->is_array() && (parsed->empty() || !json::isArrayOfObjects(*parsed) || parsed->size() > kMaxBatch))
        co_return HTTPResponse::json(rpcError(nullptr, -32600, "Invalid request"), 400);

    // One exchange serves the whole POST, so the count of tool calls and the new session carry
    // over from message to message.
    Exchange exchange{client, std::nullopt, 0};
    std::optional<Json> reply;
    if (parsed->is_array()) {
        // Messages run one after another in their order, so an initialize takes effect before the
        // calls behind it. Notifications add no reply, and a batch of nothing else leaves reply
        // unset instead of sending an empty array.
        Json replies = Json::array();
        for (const Json& message : *parsed)
            if (auto answer = co_await one(*this, message, exchange)) replies.push_back(std::move(*answer));
        if (!replies.empty()) reply = std::move(replies);
    } else {
        reply = co_await one(*this, *parsed, exchange);
    }

    // 202 without a body tells the client that its notifications were accepted and that no answer
    // follows.
    HTTPResponse response(reply ? 200 : 202);
    response.headers.emplace("Content-Type", "application/json");
    if (exchange.newSession) response.headers.emplace("Mcp-Session-Id", *exchange.newSession);
    if (reply) response.body = json::encodeStrict(*reply, -1).value_or("");
    co_return response;
}

}  // namespace brindle
