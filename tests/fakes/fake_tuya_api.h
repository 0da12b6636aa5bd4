#pragma once
// A fake Tuya cloud OpenAPI for tests: plain HTTP on 127.0.0.1, run on its
// own threads.
//
// Its crypto is its own (direct OpenSSL calls), never the client's: for every
// request it hashes the body it received, rebuilds the signed text from the
// received "client_id", "access_token", "t", method and target, computes the
// HMAC with its own copy of the access secret and compares it with "sign". A
// request whose "t" is not the time in milliseconds within five minutes of now
// is refused first, as the cloud refuses it (code 1013, "request time is
// invalid"). A request that does not verify (or carries "Content-Type"
// without a body, an "access_token" on the token route, a token it never
// issued) is answered with a Tuya-shaped refusal (code 1004). Both are noted
// in `problems`.
//
// Routes: the token ("/v1.0/token", a fresh token "token-N" each time), the
// device list (pages of "size" devices, row keys "row-N"), status (more than
// 20 ids is a problem) and commands. Faults can be injected per route.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/json.h"
#include "tests/fakes/fake_http_server.h"

namespace fakes {

class FakeTuyaApi {
public:
    // One request as the fake understood it.
    struct Call {
        std::string route;  // "token", "devices", "status", "commands", "other"
        std::string method;
        std::string target;  // as received
        std::map<std::string, std::string> query;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        bool verified = false;
    };

    struct State {
        std::string accessId;
        std::string accessSecret;
        std::optional<std::int64_t> expireTime = 7200;   // the token answer's "expire_time" (absent: none)
        bool omitAccessToken = false;                    // a token answer without "access_token"
        brindle::Json devices = brindle::Json::array();  // device objects, each with "id" and "status"
        // Route to error codes answered, one per request, before the normal
        // answer comes back ("devices": {1010} refuses the next device page).
        std::map<std::string, std::vector<std::int64_t>> refusals;
        // Route to a raw answer (status and body) given instead of the normal one.
        std::map<std::string, std::pair<unsigned, std::string>> rawAnswers;
        // Device pages always say "has_more"; with a fixed key, always that key.
        bool endlessPages = false;
        std::optional<std::string> fixedRowKey;
        // What arrived.
        std::vector<Call> calls;
        std::vector<std::string> problems;
        std::vector<std::string> issuedTokens;
    };

    FakeTuyaApi(std::string accessId, std::string accessSecret, std::uint16_t port = 0);
    FakeTuyaApi(const FakeTuyaApi&) = delete;
    FakeTuyaApi& operator=(const FakeTuyaApi&) = delete;

    // "http://127.0.0.1:<port>".
    std::string baseUrl() const;

    template <class F>
    auto with(F change) {
        std::lock_guard lock(mutex_);
        return change(state_);
    }
    // The calls of one route, in arrival order.
    std::vector<Call> calls(const std::string& route) const;
    std::vector<std::string> problems() const;

    // The upper-case HMAC-SHA256 signature of a received request.
    static std::string signatureOf(const std::string& secret, const std::string& text);

private:
    void handle(const Received& received, Reply& reply);

    mutable std::mutex mutex_;
    State state_;
    FakeHttpServer server_;
};

}  // namespace fakes
