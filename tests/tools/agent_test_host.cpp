// A host of the agent gateway for outside clients (an MCP client, an OpenAPI
// validator, a load generator):
//   agent-test-host [--port N] [--rate-limit N]
// It serves a gateway with a fresh token and a backend double on 127.0.0.1,
// prints the gateway's MCP URL on its first line and serves until killed.
// The backend lists four tools, each with a description and an input schema:
// "list_lights" (text and structured content), "set_light" (a summary for
// the activity), "get_floor_plan" and "camera_snapshot" (an image). Activity
// entries go to standard error as JSON lines. The rate limit is the
// gateway's own unless given (a load generator needs a higher one).
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "core/gateway/agent_gateway.h"
#include "core/gateway/loopback_server.h"

namespace {

using brindle::Json;

// A 1x1 transparent PNG.
constexpr const char* kPixel =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

class HomeBackend : public brindle::AgentBackend {
public:
    brindle::Task<Json> perform(Json request) override { co_return answer(request); }

private:
    Json answer(const Json& request) {
        std::string op = request.value("op", "");
        if (op == "guide")
            return Json{{"text", "# Test home\n\nTools live at " + request.value("base", "") +
                                     "/api/tools; the MCP endpoint is /mcp.\n"}};
        if (op == "instructions") return Json{{"text", "A test home with two lights."}};
        if (op == "tools") return Json{{"tools", tools()}};
        if (op == "link" || op == "linkHead") return Json{{"text", "No such action."}, {"status", 404}};
        if (op == "call") return call(request.value("tool", ""), request.value("arguments", Json::object()));
        return Json::object();
    }

    static Json tools() {
        return Json::parse(R"([
          {"name": "list_lights", "title": "List lights", "description": "Every light of the home with its state.",
           "inputSchema": {"type": "object", "properties": {"room": {"type": "string", "description": "Only this room"}}}},
          {"name": "set_light", "title": "Switch a light", "description": "Turns one light on or off.",
           "inputSchema": {"type": "object", "properties": {"name": {"type": "string"}, "on": {"type": "boolean"}},
                           "required": ["name", "on"]}},
          {"name": "get_floor_plan", "description": "The floor plan as JSON.",
           "inputSchema": {"type": "object", "properties": {}}},
          {"name": "camera_snapshot", "title": "Camera snapshot", "description": "A picture from the hall camera.",
           "inputSchema": {"type": "object", "properties": {}}}
        ])");
    }

    static Json text(const std::string& text) { return Json::array({Json{{"type", "text"}, {"text", text}}}); }

    Json call(const std::string& tool, const Json& arguments) {
        if (tool == "list_lights") {
            Json lights = Json::array();
            for (const auto& [name, on] : lights_) lights.push_back(Json{{"name", name}, {"on", on}});
            return Json{{"content", text(lights.dump())}, {"structuredContent", Json{{"lights", lights}}}};
        }
        if (tool == "set_light") {
            auto name = brindle::json::text(arguments, "name");
            auto on = brindle::json::truth(arguments, "on");
            if (!name || !on || !lights_.count(*name))
                return Json{{"content", text("There is no such light.")}, {"isError", true}};
            lights_[*name] = *on;
            std::string done = (*on ? "Turned on " : "Turned off ") + *name;
            return Json{{"content", text(done + ".")}, {"summary", done}};
        }
        if (tool == "get_floor_plan") return Json{{"content", text(R"({"rooms":[{"name":"Hall"}]})")}};
        if (tool == "camera_snapshot")
            return Json{
                {"content", Json::array({Json{{"type", "text"}, {"text", "The hall camera."}},
                                         Json{{"type", "image"}, {"data", kPixel}, {"mimeType", "image/png"}}})},
                {"summary", "Looked through the hall camera"},
                {"quiet", true}};
        return Json{{"content", text("Unknown tool: " + tool)}, {"isError", true}};
    }

    std::map<std::string, bool> lights_{{"Desk lamp", false}, {"Ceiling", true}};
};

}  // namespace

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    int rateLimit = brindle::AgentGateway::kDefaultRateLimit;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "--port" && i + 1 < argc) {
            port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        } else if (flag == "--rate-limit" && i + 1 < argc) {
            rateLimit = std::atoi(argv[++i]);
        } else {
            std::cerr << "usage: agent-test-host [--port N] [--rate-limit N]\n";
            return 2;
        }
    }
    boost::asio::io_context io;
    auto backend = std::make_shared<HomeBackend>();
    brindle::AgentGateway gateway(brindle::AgentGateway::makeToken());
    gateway.setBackend(backend);
    gateway.setRateLimit(rateLimit);
    gateway.setOnActivity([](const brindle::AgentActivity& entry) { std::cerr << entry.json().dump() << std::endl; });
    brindle::LoopbackHTTPServer server(io.get_executor(), gateway.handler());
    server.start(port, [&](boost::system::result<std::uint16_t> bound) {
        if (!bound) {
            std::cerr << "agent-test-host: no listener: " << bound.error().message() << std::endl;
            io.stop();
            return;
        }
        gateway.setPublicBase("http://127.0.0.1:" + std::to_string(*bound));
        std::cout << gateway.mcpURL() << std::endl;
    });
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](auto, int) {
        server.stop();
        io.stop();
    });
    io.run();
    return 0;
}
