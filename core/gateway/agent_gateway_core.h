#pragma once
// The agent gateway's state and routes, shared by its source files (the front,
// the MCP endpoint, the REST side). Not for other folders.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "core/gateway/agent_gateway.h"
#include "core/runtime/clock.h"

namespace brindle {

struct AgentGateway::Core {
    explicit Core(std::string token) : token(std::move(token)) {}

    std::weak_ptr<AgentBackend> backend;
    std::string token;
    AgentPermissions permissions;
    std::string publicBase;
    std::function<void(const AgentActivity&)> onActivity;
    int rateLimit = kDefaultRateLimit;

    // MCP session id to label, with the order of opening for the cap.
    struct Session {
        std::string label;
        std::uint64_t opened;
    };
    std::map<std::string, Session> sessions;
    std::map<std::uint64_t, std::string> sessionOrder;
    std::uint64_t sessionCounter = 0;

    std::deque<Clock::time_point> recent;  // admitted times, oldest first

    std::string linkURL() const { return publicBase + "/" + token; }

    // The front (agent_gateway.cpp).
    static Task<HTTPResponse> handle(std::shared_ptr<Core> self, HTTPRequest request);
    Task<HTTPResponse> road(HTTPRequest request);
    bool admit();
    std::string clientName(const HTTPRequest& request) const;
    void record(const std::string& client, const std::string& title, bool ok = true, bool quiet = false);
    Task<Json> ask(Json request);
    // The action link's answer; for HEAD (`head`) its head, asked of the
    // backend as "linkHead", so the action never runs.
    Task<HTTPResponse> linkAction(std::vector<std::string> path, std::string client, bool head);
    std::string openSession(const std::string& label);
    void closeSession(const std::string& id);
    const std::string* sessionLabel(const std::string& id) const;

    // The MCP endpoint and the shared tool operations (agent_mcp.cpp).
    Task<HTTPResponse> mcp(const HTTPRequest& request, const std::string& client);
    Task<Json> tools();
    Task<Json> call(const std::string& name, Json arguments, const std::string& client);

    // The REST side, the OpenAPI document and the guide (agent_rest.cpp).
    Task<HTTPResponse> restTools();
    Task<HTTPResponse> restCall(std::string name, const HTTPRequest& request, const std::string& client);
    Task<HTTPResponse> openAPI();
    Task<HTTPResponse> guide(const std::string& client);
};

// {"op": op}: the request of one gateway operation.
Json operation(std::string_view op);

// A copy of the object, or an empty one.
Json objectOrEmpty(const Json* object);

// The sentence of the exception being handled (for a GatewayError its message).
std::string describeCurrentError();

}  // namespace brindle
