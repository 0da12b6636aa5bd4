#pragma once
// An agent gateway on the test's io_context and virtual clock, with a backend
// double that records what it is asked and answers from a function.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/gateway/agent_gateway.h"
#include "core/runtime/errors.h"
#include "tests/support/test_support.h"

namespace gatewaytest {

// Two tools with descriptors, as a host might list them.
// An answer's body as JSON (a discarded value when it is none, so a table row
// fails alone).
inline brindle::Json jsonBody(const brindle::HTTPResponse& response) {
    return brindle::Json::parse(response.body, nullptr, false);
}

inline brindle::Json sampleTools() {
    return brindle::Json::parse(R"([
        {"name": "list_lights", "title": "List lights", "description": "Every light with its state.",
         "inputSchema": {"type": "object", "properties": {"room": {"type": "string"}}}},
        {"name": "get_floor_plan", "description": "The floor plan as JSON."}
    ])");
}

class BackendDouble : public brindle::AgentBackend {
public:
    brindle::Task<brindle::Json> perform(brindle::Json request) override {
        requests.push_back(request);
        if (failure) throw brindle::ServiceFailure(*failure);
        co_return reply(request);
    }

    // The operations asked, in order.
    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const auto& request : requests) out.push_back(request.value("op", ""));
        return out;
    }

    std::vector<brindle::Json> requests;
    std::optional<std::string> failure;
    std::function<brindle::Json(const brindle::Json&)> reply = [](const brindle::Json& request) -> brindle::Json {
        std::string op = request.value("op", "");
        if (op == "tools") return brindle::Json{{"tools", sampleTools()}};
        if (op == "guide") return brindle::Json{{"text", "# Guide"}};
        if (op == "instructions") return brindle::Json{{"text", "Be kind to the lights."}};
        if (op == "call") {
            std::string tool = request.value("tool", "");
            return brindle::Json{{"content", brindle::Json::array({{{"type", "text"}, {"text", "done " + tool}}})},
                                 {"summary", "Ran " + tool}};
        }
        if (op == "link") return brindle::Json{{"text", "Linked"}, {"summary", "Turned on the lamp"}};
        return brindle::Json::object();
    };
};

inline brindle::Task<void> answerInto(brindle::AgentGateway& gateway, brindle::HTTPRequest request,
                                      std::optional<brindle::HTTPResponse>& out) {
    out = co_await gateway.handle(std::move(request));
}

class GatewayFixture {
public:
    GatewayFixture() : gateway(brindle::AgentGateway::makeToken()) {
        gateway.setBackend(backend);
        gateway.setPublicBase("http://127.0.0.1:4711");
        gateway.setOnActivity([this](const brindle::AgentActivity& entry) { activity.push_back(entry); });
    }

    static brindle::HTTPRequest request(std::string method, std::string path, std::string body = {},
                                        brindle::HTTPFields headers = {}) {
        brindle::HTTPRequest out(std::move(method), std::move(path));
        out.body = std::move(body);
        out.headers = std::move(headers);
        return out;
    }

    // A path under the capability URL.
    std::string at(const std::string& route) const { return "/" + gateway.token() + "/" + route; }

    // Handles one request to its end, moving virtual time on when it waits;
    // `waited` is the virtual time it took.
    brindle::HTTPResponse send(brindle::HTTPRequest r) {
        std::optional<brindle::HTTPResponse> out;
        auto started = brindle::Clock::now();
        brindle::spawn(io.get_executor(), answerInto(gateway, std::move(r), out));
        testsupport::drain(io);
        for (int i = 0; !out && i < 100; ++i) testsupport::advance(io, std::chrono::milliseconds(10));
        waited = brindle::Clock::now() - started;
        if (!out) {
            ADD_FAILURE() << "the gateway did not answer";
            return brindle::HTTPResponse(0);
        }
        return *out;
    }
    brindle::HTTPResponse send(std::string method, std::string path, std::string body = {},
                               brindle::HTTPFields headers = {}) {
        return send(request(std::move(method), std::move(path), std::move(body), std::move(headers)));
    }
    // A POST of `body` to the MCP endpoint.
    brindle::HTTPResponse mcp(const std::string& body, brindle::HTTPFields headers = {}) {
        return send("POST", at("mcp"), body, std::move(headers));
    }

    testsupport::VirtualClock clock;
    boost::asio::io_context io;
    std::shared_ptr<BackendDouble> backend = std::make_shared<BackendDouble>();
    brindle::AgentGateway gateway;
    std::vector<brindle::AgentActivity> activity;
    brindle::Clock::duration waited{};
};

}  // namespace gatewaytest
