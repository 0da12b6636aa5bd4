#pragma once
// A fake Smart Life cloud for tests: the login gateway and the account API in
// one plain-HTTP server on 127.0.0.1, run on its own threads.
//
// Its crypto is its own (direct OpenSSL calls), never the client's: for every
// account request it re-derives the per-request key from "X-requestId" and
// its own copy of the refresh token, checks "X-appKey", "X-token" and
// "X-sign", decrypts the encrypted query and body, and encrypts its result.
// A request whose "X-time" is not the time in milliseconds within five
// minutes of now is refused first, as the cloud refuses it (code 1013,
// "request time is invalid"); one that does not verify is answered with a
// refusal (code 1004). Both are noted in `problems`.
//
// Routes: the QR token issue (POST) and poll (GET; pending until `scanned`),
// homes, devices of a home, device details (more than 20 ids is a problem),
// data-point schemas, commands, device status and token renewal (which can be
// held until released). Each route can be given a fault, or a raw answer.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/json.h"
#include "tests/fakes/fake_http_server.h"

namespace fakes {

class FakeSmartLifeCloud {
public:
    // What a route answers instead of its normal answer.
    enum class Fault {
        none,
        refused2001Number,  // success false, code 2001 (a number)
        refused2001Text,    // success false, code "2001" (a text)
        successAsText,      // "success": "true"
        notJson,            // an HTML body
        jsonArray,          // "[]"
        badBase64,          // a result that is no base64
        short28,            // a result of 28 bytes
        badTag,             // a result whose tag does not authenticate
        nonUtf8,            // a result whose plain text is not UTF-8
        plainWord,          // a result whose plain text is no JSON
        redirect,           // 302 to another host, no body
        hold,               // no answer until the server stops
    };

    // One account request as the fake understood it.
    struct Call {
        std::string route;  // "homes", "devices", "details", "schema", "commands", "status", "token"
        std::string method;
        std::string path;
        brindle::Json query;  // decrypted (null when none)
        brindle::Json body;   // decrypted (null when none)
        std::string accessToken;
        std::string rawTarget;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string rawBody;
    };

    struct State {
        // The account.
        std::string accessToken = "access-1";
        std::string refreshToken = "refresh-1";
        std::string uid = "uid-1";
        std::string username = "ana@example.com";
        // The QR sign-in.
        std::string qrToken = "qr-token-1";
        bool scanned = false;
        std::optional<double> issuedAt;      // the poll answer's "t" (absent: none)
        std::optional<double> expireTime;    // the poll answer's "expire_time" (absent: none)
        std::vector<std::string> userCodes;  // "usercode" of each gateway request, as received (encoded)
        std::vector<std::string> gatewayTargets;
        // The devices.
        brindle::Json homes = brindle::Json::array();
        std::map<std::string, brindle::Json> homeDevices;  // owner id -> device list
        std::map<std::string, brindle::Json> devices;      // id -> device object (details)
        std::map<std::string, brindle::Json> schemas;      // id -> data-point schema (absent: refused)
        std::map<std::string, brindle::Json> strategies;   // id -> device status answer
        // The renewal.
        brindle::Json renewal = brindle::Json{
            {"accessToken", "access-2"}, {"refreshToken", "refresh-2"}, {"expireTime", 7200}, {"uid", "uid-2"}};
        bool holdRenewal = false;
        // Faults and raw answers (plain JSON text, not encrypted), by route.
        std::map<std::string, Fault> faults;
        // A route's fault spares its first this many calls.
        std::map<std::string, std::size_t> faultsSpare;
        std::map<std::string, std::string> rawAnswers;
        // What arrived.
        std::vector<Call> calls;
        std::vector<std::string> problems;
    };

    explicit FakeSmartLifeCloud(std::string clientId);
    ~FakeSmartLifeCloud();
    FakeSmartLifeCloud(const FakeSmartLifeCloud&) = delete;
    FakeSmartLifeCloud& operator=(const FakeSmartLifeCloud&) = delete;

    // "http://127.0.0.1:<port>": the login host and the account endpoint.
    std::string baseUrl() const;

    // Runs `change` on the state under the fake's lock.
    template <class F>
    auto with(F change) {
        std::lock_guard lock(mutex_);
        return change(state_);
    }
    // The calls of one route, in arrival order.
    std::vector<Call> calls(const std::string& route) const;
    std::vector<std::string> problems() const;
    // Lets a held renewal answer.
    void releaseRenewal();
    void stop() { server_.stop(); }

private:
    void handle(const Received& received, Reply& reply);

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::string clientId_;
    State state_;
    FakeHttpServer server_;
};

}  // namespace fakes
