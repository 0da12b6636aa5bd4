// The signed and encrypted account requests and the token renewal.
#include <boost/url/parse.hpp>
#include <utility>

#include "core/integrations/tuya/smart_life_client.h"
#include "core/integrations/tuya/smart_life_transport.h"

namespace brindle {

namespace {

constexpr const char* kNotSignedIn = "Not signed in to Smart Life";
constexpr const char* kSmartLifeRequestFailed = "Smart Life request failed";
// In milliseconds, like expiresAt. A token that expires at 1,000,000 is renewed once the clock has
// passed 940,000.
constexpr double kRenewalMarginMs = 60000;

// The body {"encdata": text}, with "/" written as "\/".
std::string encdataBody(const std::string& encrypted) {
    std::string escaped;
    for (char c : encrypted) {
        // JSON reads "\/" as "/", so the receiver gets the same base64 text back. The signature is
        // made over the unescaped text.
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return "{\"encdata\":\"" + escaped + "\"}";
}

}  // namespace

Task<Json> SmartLifeClient::request(std::string method, std::string path, Json query, Json body, bool refresh) {
    // Picks up a sign-in that was changed in the vault since the last read, before its expiry is
    // judged.
    reloadSession();
    if (refresh) co_await refreshIfNeeded();
    // Checked after the renewal, because a sign-out during that wait can empty session_.
    if (!session_) throw Failure(kNotSignedIn);
    const Session held = *session_;

    // A new id for each request gives each its own key. The key is held until the answer arrives,
    // since the answer is decrypted with it too.
    const std::string requestId = smartlife::makeRequestId();
    const std::string hashKey = smartlife::md5Hex(requestId + held.refreshToken);
    const std::string key = smartlife::secret(requestId, hashKey);

    std::string url = held.endpoint + path;
    std::string encryptedQuery;
    if (!query.empty()) {
        // The raw encrypted text is kept for the signature; the URL carries its percent-encoded
        // form.
        encryptedQuery = smartlife::encrypt(smartlife::compactJSON(query), key);
        url += "?encdata=" + smartlife::percentEncode(encryptedQuery);
    }
    std::string encryptedBody;
    // A null or empty body is not encrypted: it adds nothing to the signature, and the call gets
    // no body or content type.
    if (!body.empty()) encryptedBody = smartlife::encrypt(smartlife::compactJSON(body), key);
    if (!boost::urls::parse_uri(url)) throw Failure(kBadRequestUrl);

    const auto time = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::wallNow().time_since_epoch());
    // sign() joins these in list order, so reordering them changes the signature. The empty X-sid
    // is sent but left out of the signed text.
    const smartlife::HeaderList headers{{"X-appKey", settings_.clientId},
                                        {"X-requestId", requestId},
                                        {"X-sid", ""},
                                        {"X-time", std::to_string(time.count())},
                                        {"X-token", held.accessToken}};

    net::HttpRequest call;
    call.method = std::move(method);
    call.url = std::move(url);
    call.timeout = settings_.timeout;
    for (const auto& [name, value] : headers) call.headers.push_back({name, value});
    call.headers.push_back({"X-sign", smartlife::sign(hashKey, headers, encryptedQuery, encryptedBody)});
    if (!encryptedBody.empty()) {
        call.body = encdataBody(encryptedBody);
        call.headers.push_back({"Content-Type", "application/json"});
    }

    Json answer = co_await answerOf(std::move(call));
    if (json::truth(answer, "success") != true) throw Failure(explain(answer, kSmartLifeRequestFailed), codeOf(answer));
    const Json* result = json::member(answer, "result");
    // Success without a result gives null. A result that is not text is returned as it came,
    // without decryption.
    if (!result) co_return Json();
    if (!result->is_string()) co_return *result;
    std::string plain = smartlife::decrypt(result->get<std::string>(), key);
    // Decrypted text that is not JSON is handed on as a JSON string.
    if (auto parsed = json::parse(plain)) co_return std::move(*parsed);
    co_return Json(plain);
}

Task<void> SmartLifeClient::refreshIfNeeded() {
    // While one renewal waits for its answer, other requests pass here and use the tokens held
    // now.
    if (!session_ || refreshing_) co_return;
    const Session held = *session_;
    if (!(held.expiresAt - kRenewalMarginMs < nowMilliseconds())) co_return;
    refreshing_ = true;
    try {
        // The token becomes part of the path. The throw lands in the catch below, so the caller's
        // request still goes ahead.
        if (!smartlife::isUrlValue(held.refreshToken)) throw Failure(kBadRequestUrl);
        // The false keeps this request from starting a renewal of its own.
        Json result =
            co_await request("GET", "/v1.0/m/token/" + held.refreshToken, Json::object(), Json::object(), false);
        auto accessToken = json::text(result, "accessToken");
        auto refreshToken = json::text(result, "refreshToken");
        // A sign-out or another sign-in while the answer was awaited wins:
        // the renewed tokens belong to an account that is no longer held.
        bool stillHeld = session_ && session_->refreshToken == held.refreshToken;
        if (accessToken && refreshToken && stillHeld) {
            Session renewed = held;
            renewed.accessToken = *accessToken;
            renewed.refreshToken = *refreshToken;
            // The lifetime is in seconds and counts from the arrival of the answer: 7200 adds
            // 7,200,000 milliseconds.
            renewed.expiresAt = nowMilliseconds() +
                                1000 * json::number(result, "expireTime").value_or(kSmartLifeDefaultLifetimeSeconds);
            if (auto uid = json::text(result, "uid")) renewed.uid = *uid;
            store(renewed);
        }
    } catch (const std::exception&) {
        // A cancellation must reach the caller. The flag is cleared first, or no later renewal
        // would start.
        if (isCancellation(std::current_exception())) {
            refreshing_ = false;
            throw;
        }
        // The request goes on with the tokens it has.
    }
    refreshing_ = false;
}

}  // namespace brindle
