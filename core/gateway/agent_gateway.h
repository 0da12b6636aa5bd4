#pragma once
// The agent gateway: the home offered to AI assistants behind one capability
// URL, the public base, "/" and a secret token. Whoever holds the URL may use
// it; nothing else identifies a caller. A host creates the gateway with a
// token, gives it a backend (AgentBackend: the tools, the guide, the action
// links; the gateway knows nothing about devices), sets the public base and,
// if it wishes, the permissions, the rate limit and the activity callback,
// and installs handler() on a LoopbackHTTPServer that it starts and stops.
//
// The road of a request (handle): HEAD goes the road of GET and is answered
// with GET's status and fields without a body (an action link's HEAD asks
// the backend "linkHead", never "link", so it never runs the action); the
// percent-encoded path is split at "/" into decoded segments
// (empty ones dropped, a piece that is not valid percent-encoding kept as it
// came); a GET of "robots.txt" alone needs no token; a missing or wrong token
// (compared in time that depends only on the lengths) is answered 404 after
// 150 ms, while other connections go on; then the rate limit (at most
// rateLimit admitted requests in any 60 s, a sliding window, 429 beyond it);
// then the routes:
//   GET  "" | "guide" | "llms.txt"  the guide (markdown from the backend)
//   GET  "do/..."                   an action link, answered by the backend
//                                   (HEAD: its head, without running it)
//   POST "mcp"                      MCP over plain JSON (JSON-RPC 2.0)
//   GET  "mcp" 405, DELETE "mcp" 204 (forgets the session it names)
//   GET  "api/tools"                the REST tool list
//   POST "api/<tool>", "api/call"   a REST tool call with a flat answer
//   GET  "openapi.json"             the OpenAPI 3.1.0 document of the REST calls
//   GET  "plan.json"                the REST call of "get_floor_plan"
// anything else is 404. Every failure is an answer; handle never throws.
//
// Bounds on what callers can make the gateway hold: JSON bodies are parsed
// with the nesting limit of brindle::json::parse; an MCP batch holds at least
// one and at most kMaxBatch messages (an empty one is answered as one invalid
// request) and each tool call in it after the first is charged to
// the rate limit; at most kMaxSessions MCP sessions are kept (the oldest is
// forgotten first) and a session's label is cut to kMaxLabel characters with
// control characters removed; an unknown method's name is echoed cut to
// kMaxShownMethod characters. The gateway logs nothing (its URLs hold the
// token).
//
// Activity: notable events (the guide read, an MCP session opened, a tool call
// or action link with a summary, a failed tool call) are handed to onActivity
// at once; the gateway keeps no list of them.
//
// Threads: everything runs on the executor that runs the server's handler
// (the main thread); there is no lock. The state lives as long as the gateway
// or a request still in progress, whichever is longer.
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/gateway/http_message.h"
#include "core/runtime/errors.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace brindle {

// The host's side of the gateway. perform takes a request object ("op" is
// "link", "linkHead", "guide", "instructions", "tools" or "call", with
// "permissions" and "base" always added) and answers an object; it may throw,
// and the thrown error's sentence is what the caller is told. An answer that
// is not an object counts as an empty one.
//
// "link" ({"path": the segments after "do", "client"}) runs an action link
// and answers {"text", "status"?, "summary"?, "ok"?}. "linkHead" (the same
// keys) is the HEAD of that link and must change nothing: it answers the
// "status" and "text" that "link" would for a link it refuses (an unknown
// action, one the permissions forbid), and for a link it would run its
// "status" (200 when missing) without "text", which only running it tells:
// that head then carries no "Content-Length".
class AgentBackend {
public:
    virtual ~AgentBackend() = default;
    virtual Task<Json> perform(Json request) = 0;
};

// What the backend lets the agent do; the gateway only passes it on.
struct AgentPermissions {
    bool control = true;  // operate the home's devices
    bool edit = true;     // change the floor plan

    bool operator==(const AgentPermissions&) const = default;
    // {"control": control, "edit": edit}
    Json json() const;
};

// One activity entry for the host.
struct AgentActivity {
    std::chrono::system_clock::time_point date;
    std::string client;  // the caller's display name
    std::string title;   // one line saying what happened
    bool ok;
    bool quiet;  // routine: a guide read, a session opened, a tool result marked quiet

    // {"time": milliseconds since 1970 as a floating-point number, "client",
    // "title", "ok", "quiet"}
    Json json() const;
};

class AgentGateway {
public:
    // Raised (and answered) when no backend is there to ask.
    class GatewayError : public SentenceError {
    public:
        using SentenceError::SentenceError;
    };

    // The MCP revisions accepted, newest (the one preferred) first.
    static constexpr std::array<std::string_view, 4> protocolVersions{"2025-11-25", "2025-06-18", "2025-03-26",
                                                                      "2024-11-05"};
    static constexpr std::string_view version = "1.0";
    static constexpr int kDefaultRateLimit = 240;
    static constexpr std::size_t kMaxBatch = 50;
    static constexpr std::size_t kMaxSessions = 1000;
    static constexpr std::size_t kMaxLabel = 100;  // Unicode code points
    // Code points of an unknown method's name that its error echoes.
    static constexpr std::size_t kMaxShownMethod = 100;
    static constexpr auto kWrongTokenDelay = std::chrono::milliseconds(150);
    static constexpr auto kRateWindow = std::chrono::seconds(60);

    explicit AgentGateway(std::string token);
    ~AgentGateway();
    AgentGateway(const AgentGateway&) = delete;
    AgentGateway& operator=(const AgentGateway&) = delete;

    // 16 secure-random bytes as unpadded URL-safe base64: 22 characters.
    static std::string makeToken();
    // Equality of the UTF-8 bytes, in time that depends only on the lengths.
    static bool same(std::string_view a, std::string_view b);
    // A display name for a user agent or an MCP client's own name: the first
    // of the well-known assistants whose words it holds (any case), else
    // "AI agent".
    static std::string friendlyName(std::string_view description);

    // Held weakly: once its owner lets it go, requests are answered as not ready.
    void setBackend(std::weak_ptr<AgentBackend> backend);
    std::shared_ptr<AgentBackend> backend() const;
    const std::string& token() const;
    const AgentPermissions& permissions() const;
    void setPermissions(AgentPermissions permissions);
    // Scheme, host and port in front of the token, without a trailing slash.
    const std::string& publicBase() const;
    void setPublicBase(std::string base);
    void setOnActivity(std::function<void(const AgentActivity&)> onActivity);
    int rateLimit() const;
    void setRateLimit(int limit);  // 0 (or less) refuses every request

    // A new token; the old URLs stop working at once and every MCP session is
    // forgotten. The rate window, permissions and public base stay.
    void rotateToken();
    // publicBase, "/", token.
    std::string linkURL() const;
    // linkURL, "/mcp".
    std::string mcpURL() const;

    Task<HTTPResponse> handle(HTTPRequest request);
    // handle as a LoopbackHTTPServer handler that keeps the gateway's state
    // alive until its request is answered.
    std::function<Task<HTTPResponse>(HTTPRequest)> handler();

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace brindle
