/*
 * Signs in to the Smart Life account and keeps that sign-in, both in memory and in the vault.
 * beginLogin and finishLogin fetch their answers through answerOf, and explain words the refusals.
 * A completed login ends in store, which writes the record made by encode; reloadSession reads it
 * back through decode. These share session_ and sessionStamp_, where the stamp tells whether the
 * vault has changed since session_ was set.
 */
#include "core/integrations/tuya/smart_life_service.h"

#include <cctype>
#include <cmath>
#include <utility>

#include "core/integrations/tuya/qr_code.h"
#include "core/integrations/tuya/smart_life_client.h"
#include "core/integrations/tuya/smart_life_transport.h"
#include "core/runtime/text.h"

namespace brindle {

namespace {

constexpr const char* kSchema = "haauthorize";
constexpr const char* kTokensPath = "/v1.0/m/life/home-assistant/qrcode/tokens";
constexpr const char* kEnterUserCode = "Enter the User Code from the Smart Life app first.";
constexpr const char* kUserCodeRefused = "Tuya did not accept this User Code.";
constexpr const char* kSmartLifeUnexpected = "Unexpected response from Tuya";

}  // namespace

// ---------------------------------------------------------------------------
// Construction, the record, sign-out

SmartLifeService::Settings SmartLifeService::Settings::standard() {
    return Settings{ORVELLO_SMART_LIFE_CLIENT_ID, ORVELLO_SMART_LIFE_LOGIN_HOST, std::chrono::seconds(12)};
}

std::shared_ptr<SmartLifeService> SmartLifeService::create(std::shared_ptr<SecretStore> vault) {
    return create(std::move(vault), Settings::standard());
}

std::shared_ptr<SmartLifeService> SmartLifeService::create(std::shared_ptr<SecretStore> vault, Settings settings) {
    // The concrete client is chosen here; callers hold it through the service interface.
    return std::make_shared<SmartLifeClient>(std::move(vault), std::move(settings));
}

std::optional<std::string> SmartLifeService::qrImageDataURL(std::string_view text) {
    return tuya::qrImageDataUrl(text);
}

// The tokens, the uid and the endpoint are left out of this object.
Json SmartLifeService::publicInfo() const {
    auto held = session();
    return Json{{"connected", isConfigured()},
                {"userCode", held ? held->userCode : std::string()},
                {"account", held ? held->username : std::string()}};
}

SmartLifeClient::SmartLifeClient(std::shared_ptr<SecretStore> vault, Settings settings)
    : vault_(std::move(vault)), settings_(std::move(settings)) {
    reloadSession();
}

// The names written here must match those decode asks for, and each of the seven must be present,
// because decode rejects a record that lacks one.
std::string SmartLifeClient::encode(const Session& session) {
    Json record{{"userCode", session.userCode},
                {"accessToken", session.accessToken},
                {"refreshToken", session.refreshToken},
                {"expiresAt", session.expiresAt},
                {"uid", session.uid},
                {"endpoint", session.endpoint},
                {"username", session.username}};
    return json::dump(record);
}

// All or nothing: bytes that are no JSON object, or a field that is missing or of the wrong type,
// give no session.
std::optional<SmartLifeService::Session> SmartLifeClient::decode(const std::string& bytes) {
    auto record = json::parseObject(bytes);
    if (!record) return std::nullopt;
    auto userCode = json::text(*record, "userCode");
    auto accessToken = json::text(*record, "accessToken");
    auto refreshToken = json::text(*record, "refreshToken");
    auto expiresAt = json::number(*record, "expiresAt");
    auto uid = json::text(*record, "uid");
    auto endpoint = json::text(*record, "endpoint");
    auto username = json::text(*record, "username");
    if (!userCode || !accessToken || !refreshToken || !expiresAt || !uid || !endpoint || !username) return std::nullopt;
    // The values are matched to Session's fields by position. Two swapped texts would still
    // compile, so a change of order there must be followed here.
    return Session{*userCode, *accessToken, *refreshToken, *expiresAt, *uid, *endpoint, *username};
}

void SmartLifeClient::reloadSession() {
    auto stamp = vault_->stamp();
    // loaded_ forces the first read even if the vault's stamp happens to equal the initial
    // sessionStamp_. After that an unchanged stamp saves reading and decoding.
    if (loaded_ && stamp == sessionStamp_) return;
    loaded_ = true;
    // The stamp is taken before the read. If the vault is written between the two, the next call
    // sees a different stamp and reads again.
    sessionStamp_ = stamp;
    auto bytes = vault_->read();
    // A record that cannot be decoded counts as signed out; the vault itself is not changed.
    session_ = bytes ? decode(*bytes) : std::nullopt;
}

void SmartLifeClient::store(const std::optional<Session>& session) {
    // The vault is written first. If that throws, session_ and its stamp keep their earlier
    // values, so memory does not run ahead of the saved record.
    vault_->writeChecked(session ? std::optional<SecretBytes>(encode(*session)) : std::nullopt);
    session_ = session;
    // Taking the stamp again keeps reloadSession from treating this write as a change made
    // elsewhere.
    sessionStamp_ = vault_->stamp();
}

void SmartLifeClient::signOut() {
    try {
        store(std::nullopt);
    } catch (const std::exception&) {
        // The account stays signed in; the learned tables go all the same.
    }
    codes_.clear();
    ranges_.clear();
}

// ---------------------------------------------------------------------------
// Answers

Task<Json> SmartLifeClient::answerOf(net::HttpRequest request) {
    // The response's status is not examined here. An error answer with a JSON object as its body
    // goes back to the caller, which judges its "success" field.
    auto response = co_await net::request(std::move(request));
    auto parsed = json::parse(response.body);
    if (!parsed) throw SentenceError(kNotJson);
    if (!parsed->is_object()) throw Failure(kSmartLifeUnexpected);
    co_return std::move(*parsed);
}

// Gives the code as text whether the answer holds it as a string or a number, so explain can
// compare it in one form. A missing code or another type gives an empty text.
std::string SmartLifeClient::codeOf(const Json& answer) {
    const Json* code = json::member(answer, "code");
    if (!code) return {};
    if (code->is_string()) return code->get<std::string>();
    if (code->is_number_integer() || code->is_number_unsigned()) return code->dump();
    if (code->is_number_float()) {
        double value = code->get<double>();
        if (!std::isfinite(value)) return {};
        // A whole number sent as 2001.0 becomes "2001", which explain recognises. The bound keeps
        // the value well within the range of a 64-bit integer.
        if (value == std::floor(value) && std::fabs(value) < 1e15) return std::to_string(std::int64_t(value));
        return code->dump();
    }
    return {};
}

std::string SmartLifeClient::explain(const Json& answer, const std::string& fallback) {
    std::string code = codeOf(answer);
    // This code replaces whatever message the answer carries. Otherwise a "msg" of "denied" with
    // code 42 reads "denied (code 42)", and without a code just "denied".
    if (code == "2001") return "device is offline \u2014 Smart Life cannot reach it over Wi-Fi (code 2001)";
    std::string message = json::text(answer, "msg").value_or(fallback);
    return code.empty() ? message : message + " (code " + code + ")";
}

// ---------------------------------------------------------------------------
// Sign-in

Task<SmartLifeService::LoginStart> SmartLifeClient::beginLogin(std::string userCode) {
    std::string code(text::trimmed(userCode));
    if (code.empty()) throw Failure(kEnterUserCode);
    net::HttpRequest request;
    request.method = "POST";
    // With false the marks are encoded as well, so a user code "a-b" is sent as "a%2Db".
    request.url = settings_.loginHost + kTokensPath + "?clientid=" + settings_.clientId +
                  "&usercode=" + smartlife::percentEncode(code, false) + "&schema=" + kSchema;
    request.timeout = settings_.timeout;
    Json answer = co_await answerOf(std::move(request));
    // A success that carries no "qrcode" text falls through to the same failure as a refusal.
    if (json::truth(answer, "success") == true) {
        if (const Json* result = json::object(answer, "result")) {
            if (auto token = json::text(*result, "qrcode"))
                co_return LoginStart{*token, "tuyaSmart--qrLogin?token=" + *token};
        }
    }
    throw Failure(explain(answer, kUserCodeRefused));
}

Task<bool> SmartLifeClient::finishLogin(std::string token, std::string userCode) {
    std::string code(text::trimmed(userCode));
    // The token becomes a path segment below, so it is checked before the URL is put together.
    if (!smartlife::isUrlValue(token)) throw Failure(kBadRequestUrl);
    net::HttpRequest request;
    request.method = "GET";
    request.url = settings_.loginHost + kTokensPath + "/" + token + "?clientid=" + settings_.clientId +
                  "&usercode=" + smartlife::percentEncode(code, false);
    request.timeout = settings_.timeout;
    Json answer = co_await answerOf(std::move(request));
    // An answer without a true "success" gives false rather than an error, so the caller can ask
    // again.
    if (json::truth(answer, "success") != true) co_return false;
    const Json* result = json::object(answer, "result");
    if (!result) co_return false;
    auto accessToken = json::text(*result, "access_token");
    auto refreshToken = json::text(*result, "refresh_token");
    auto endpoint = json::text(*result, "endpoint");
    // Without both tokens and the endpoint no later request could be made, so nothing is stored.
    if (!accessToken || !refreshToken || !endpoint) co_return false;
    // "t" stands beside "result", not in it, and is in milliseconds, while "expire_time" is in
    // seconds: 1,000,000 and 7200 give an expiry of 8,200,000. The local clock stands in for a
    // missing "t".
    double issued = json::number(answer, "t").value_or(nowMilliseconds());
    double lifetime = json::number(*result, "expire_time").value_or(kSmartLifeDefaultLifetimeSeconds);
    // True is returned after the record is written; a failed write leaves through the exception
    // instead.
    store(Session{code, *accessToken, *refreshToken, issued + lifetime * 1000, json::text(*result, "uid").value_or(""),
                  *endpoint, json::text(*result, "username").value_or("")});
    co_return true;
}

}  // namespace brindle
