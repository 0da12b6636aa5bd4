/*
 * Turns one signed HTTP request into one JSON answer, all inside handle(), with the helpers above
 * it doing the hashing, query splitting and envelopes. A request is sorted into a route, checked
 * for a fresh time and then a valid signature, and recorded whether or not it passes. What passes
 * goes to a raw answer, then a queued refusal, then the route's normal answer. Tokens issued on
 * the token route are what later requests are checked against, so a client must fetch one first.
 * The state is shared with the test thread under mutex_, which is released before a reply is sent.
 */
#include "tests/fakes/fake_tuya_api.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>

namespace fakes {

namespace {

using brindle::Json;

std::string hexOf(const unsigned char* data, std::size_t size, bool upper) {
    std::string out;
    char digits[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, upper ? "%02X" : "%02x", data[i]);
        out += digits;
    }
    return out;
}

std::string sha256Hex(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return hexOf(digest, sizeof digest, false);
}

// Splits the query without percent-decoding, so values stay as the client sent them. A part with
// no "=" is dropped and a repeated key keeps its last value: "/x?a=1&b&a=2" gives only a=2.
std::map<std::string, std::string> queryOf(const std::string& target) {
    std::map<std::string, std::string> pairs;
    auto mark = target.find('?');
    if (mark == std::string::npos) return pairs;
    std::string rest = target.substr(mark + 1);
    std::size_t start = 0;
    // At the last pair, end is rest.size(), so start becomes size + 1 and the loop stops.
    while (start <= rest.size()) {
        auto end = rest.find('&', start);
        if (end == std::string::npos) end = rest.size();
        std::string pair = rest.substr(start, end - start);
        auto equals = pair.find('=');
        if (equals != std::string::npos) pairs[pair.substr(0, equals)] = pair.substr(equals + 1);
        start = end + 1;
    }
    return pairs;
}

// The failure is told in the body only; handle() sends it with HTTP status 200.
std::string refusal(std::int64_t code, const std::string& message) {
    return Json{{"success", false}, {"code", code}, {"msg", message}, {"t", 0}}.dump();
}

std::string success(const Json& result) { return Json{{"success", true}, {"result", result}, {"t", 0}}.dump(); }

}  // namespace

// server_ is the last member declared, so mutex_ and state_ are built before its handler can run
// and outlive it on destruction.
FakeTuyaApi::FakeTuyaApi(std::string accessId, std::string accessSecret, std::uint16_t port)
    : server_([this](const Received& received, Reply& reply) { handle(received, reply); },
              FakeHttpServer::Options{port, std::nullopt, false}) {
    state_.accessId = std::move(accessId);
    state_.accessSecret = std::move(accessSecret);
}

std::string FakeTuyaApi::baseUrl() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

// Returns copies made under the lock, so a test can read them while server threads record more
// calls.
std::vector<FakeTuyaApi::Call> FakeTuyaApi::calls(const std::string& route) const {
    std::lock_guard lock(mutex_);
    std::vector<Call> matching;
    for (const auto& call : state_.calls)
        if (call.route == route) matching.push_back(call);
    return matching;
}

std::vector<std::string> FakeTuyaApi::problems() const {
    std::lock_guard lock(mutex_);
    return state_.problems;
}

std::string FakeTuyaApi::signatureOf(const std::string& secret, const std::string& text) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &size);
    return hexOf(mac, size, true);
}

void FakeTuyaApi::handle(const Received& received, Reply& reply) {
    std::unique_lock lock(mutex_);
    Call call;
    call.method = received.method;
    call.target = received.target;
    call.query = queryOf(received.target);
    call.headers = received.headers;
    call.body = received.body;
    // With no "?", find gives npos and substr keeps the whole target.
    const std::string path = received.target.substr(0, received.target.find('?'));
    if (path == "/v1.0/token") {
        call.route = "token";
    } else if (path == "/v1.0/iot-01/associated-users/devices") {
        call.route = "devices";
    } else if (path == "/v1.0/iot-03/devices/status") {
        call.route = "status";
    } else if (path.starts_with("/v1.0/iot-03/devices/") && path.ends_with("/commands")) {
        call.route = "commands";
    } else {
        call.route = "other";
    }

    // The signed time first: milliseconds of now, as the cloud checks it.
    if (!timeIsFreshMilliseconds(received.header("t").value_or(""))) {
        call.verified = false;
        state_.calls.push_back(call);
        state_.problems.push_back(call.route + ": t is not the time in milliseconds");
        lock.unlock();
        sendJson(reply, 200, staleTimeRefusal());
        return;
    }

    // The signature, from the bytes as received.
    std::string problem;
    const std::string token = received.header("access_token").value_or("");
    const bool isToken = call.route == "token";
    // Each failing check overwrites problem, so the last one that fails is the one reported.
    if (received.header("client_id").value_or("") != state_.accessId) problem = "wrong client_id";
    if (received.header("sign_method").value_or("") != "HMAC-SHA256") problem = "wrong sign_method";
    if (isToken && received.header("access_token")) problem = "access_token on the token request";
    if (!isToken &&
        std::find(state_.issuedTokens.begin(), state_.issuedTokens.end(), token) == state_.issuedTokens.end())
        problem = "unknown access_token";
    // The two must agree: a body needs the header, and an empty body must come without it.
    if (received.header("Content-Type").has_value() != !received.body.empty()) problem = "Content-Type and body";
    // The token request has no access_token, so its part is empty and the time directly follows
    // the access id. The target goes in with its query exactly as received; re-encoding or
    // reordering it would change the signature.
    const std::string signedText = state_.accessId + token + received.header("t").value_or("") + received.method +
                                   "\n" + sha256Hex(received.body) + "\n\n" + received.target;
    if (received.header("sign").value_or("") != signatureOf(state_.accessSecret, signedText)) problem = "bad sign";
    call.verified = problem.empty();
    // The vector stores a copy, so verified has to be set before this.
    state_.calls.push_back(call);
    if (!problem.empty()) {
        state_.problems.push_back(call.route + ": " + problem);
        lock.unlock();
        sendJson(reply, 200, refusal(1004, "sign invalid"));
        return;
    }

    // Raw answers apply only to requests that verified, and they leave the route's queued refusals
    // unused.
    if (auto raw = state_.rawAnswers.find(call.route); raw != state_.rawAnswers.end()) {
        // Copies the pair, because a test may change the map once the lock is released.
        auto [status, body] = raw->second;
        lock.unlock();
        if (status >= 300 && status < 400) {
            reply.send(status, body, {{"Location", "http://127.0.0.1:1/elsewhere"}});
        } else {
            sendJson(reply, status, body);
        }
        return;
    }
    // An emptied list counts as no refusal: {1010, 1010} refuses two requests and the third gets
    // its normal answer.
    if (auto refused = state_.refusals.find(call.route); refused != state_.refusals.end() && !refused->second.empty()) {
        std::int64_t code = refused->second.front();
        refused->second.erase(refused->second.begin());
        lock.unlock();
        sendJson(reply, 200, refusal(code, "token invalid"));
        return;
    }

    std::string answer;
    if (isToken) {
        // Earlier tokens stay valid, since the check searches the whole list. Emptying
        // issuedTokens revokes them all and restarts the numbering at token-1.
        std::string issued = "token-" + std::to_string(state_.issuedTokens.size() + 1);
        state_.issuedTokens.push_back(issued);
        Json result{{"uid", "uid-1"}, {"refresh_token", "refresh-" + issued}};
        if (!state_.omitAccessToken) result["access_token"] = issued;
        if (state_.expireTime) result["expire_time"] = *state_.expireTime;
        answer = success(result);
    } else if (call.route == "devices") {
        std::size_t size = std::stoul(call.query.count("size") ? call.query["size"] : "20");
        std::size_t start = 0;
        if (call.query.count("last_row_key")) {
            const std::string& key = call.query["last_row_key"];
            // "row-20" resumes at index 20; a key of another form starts again from the first
            // device.
            start = key.starts_with("row-") ? std::stoul(key.substr(4)) : 0;
        }
        Json page = Json::array();
        for (std::size_t i = start; i < std::min(start + size, state_.devices.size()); ++i)
            page.push_back(state_.devices[i]);
        // With 45 devices and size 20, pages start at 0, 20 and 40; the last holds 5, and next =
        // 60 makes has_more false unless endlessPages is set.
        const std::size_t next = start + size;
        Json result{{"devices", page}, {"has_more", next < state_.devices.size() || state_.endlessPages}};
        result["last_row_key"] = state_.fixedRowKey ? *state_.fixedRowKey : "row-" + std::to_string(next);
        answer = success(result);
    } else if (call.route == "status") {
        std::string ids = call.query["device_ids"];
        Json result = Json::array();
        std::size_t count = 0;
        std::size_t start = 0;
        while (start <= ids.size()) {
            auto end = ids.find(',', start);
            if (end == std::string::npos) end = ids.size();
            std::string id = ids.substr(start, end - start);
            // Counts unknown and repeated ids too. An unknown id is just absent from the result.
            ++count;
            for (const auto& device : state_.devices)
                if (device.value("id", "") == id) result.push_back({{"id", id}, {"status", device["status"]}});
            start = end + 1;
        }
        // Only noted; the request still gets its full answer.
        if (count > 20) state_.problems.push_back("status: more than 20 ids");
        answer = success(result);
    } else if (call.route == "commands") {
        // With exceptions off, malformed JSON yields a discarded value, which is tested before
        // anything is looked up in it.
        auto parsed = Json::parse(received.body, nullptr, false);
        if (parsed.is_discarded() || !parsed.contains("commands") || !parsed["commands"].is_array()) {
            state_.problems.push_back("commands: bad body");
            answer = refusal(1109, "param is illegal");
        } else {
            // The commands are not applied to state_.devices, so a later status answer is
            // unchanged; tests find them in the recorded call's body.
            answer = success(true);
        }
    } else {
        answer = refusal(1108, "uri path invalid");
    }
    lock.unlock();
    sendJson(reply, 200, answer);
}

}  // namespace fakes
