/*
 * Holds the credential of a signed-in cloud account and sends requests with it. Creating an
 * account starts a coroutine that loads the saved credential from the vault. A request is checked
 * and built first, then sent, and its answer becomes a JSON object or an exception. Both paths
 * share the credential: a restore sets it, and a 401 answer to an authenticated request clears it
 * in memory and in the vault. The listener is told after either change.
 */
#include "app/cloud/cloud_account.h"

#include <array>
#include <chrono>

#include "app/cloud/cloud_text.h"
#include "app/storage/home_error.h"
#include "core/runtime/crypto.h"

namespace orvello {

namespace asio = boost::asio;
using brindle::Json;
using brindle::Task;

namespace {

// Paths are compared whole, so "/home" passes while "/home/x" or "/home?a=1" is refused.
constexpr std::array<std::string_view, 5> kPaths = {"/exchange", "/session", "/home", "/cameras", "/recordings"};

bool base64UrlChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

// Seconds since 1970 with a fraction, the unit in which a credential's expiresAt is compared.
double cloudNow() {
    using namespace std::chrono;
    return duration<double>(brindle::Clock::wallNow().time_since_epoch()).count();
}

// The length must match exactly, and the padding sign "=" is not in the accepted alphabet.
bool urlSafeText(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (!base64UrlChar(c)) return false;
    return true;
}

brindle::net::HttpRequest CloudAccount::send(std::string url, std::size_t limit) const {
    brindle::net::HttpRequest http;
    http.url = std::move(url);
    http.maxBodyBytes = limit;
    // Redirects are not followed, so the bearer token is not carried on to another address.
    http.maxRedirects = 0;
    http.verifyTls = settings_.verifyTls;
    return http;
}

Task<brindle::net::HttpResponse> CloudAccount::fetch(brindle::net::HttpRequest http, const char* refusal) {
    try {
        co_return co_await brindle::net::request(std::move(http));
    } catch (const brindle::net::HttpError& error) {
        // An answer past its limit, or no HTTP at all, is the peer's fault.
        if (error.code() == brindle::net::HttpErrc::responseTooLarge ||
            error.code() == brindle::net::HttpErrc::badResponse)
            throw HomeError(refusal);
        // Other errors keep their own type and text for the caller.
        throw;
    }
}

std::shared_ptr<CloudAccount> CloudAccount::create(brindle::Executor executor, std::shared_ptr<HomeDatabase> database,
                                                   CloudSettings settings, Builders builders) {
    // The restore needs a weak pointer to the account, which exists once a shared pointer owns it,
    // so it is started here and not in the constructor.
    auto account = std::shared_ptr<CloudAccount>(
        new CloudAccount(executor, std::move(database), std::move(settings), std::move(builders)));
    brindle::spawn(executor, restoreCredential(account));
    return account;
}

CloudAccount::CloudAccount(brindle::Executor executor, std::shared_ptr<HomeDatabase> database, CloudSettings settings,
                           Builders builders)
    : executor_(std::move(executor)),
      database_(std::move(database)),
      settings_(std::move(settings)),
      builders_(std::move(builders)) {
    vault_ = builders_.vault ? builders_.vault() : std::make_unique<VaultCloud>();
}

CloudAccount::~CloudAccount() { signInDeadline_.cancel(); }

void CloudAccount::changed() {
    if (onChange) onChange();
}

bool CloudAccount::validToken(std::string_view token, std::string_view prefix) {
    // The length is tested first, which keeps the index of the separator in range. With a prefix
    // of three letters a token has 3 + 1 + 64 = 68 characters.
    if (token.size() != prefix.size() + 1 + 64 || token.substr(0, prefix.size()) != prefix ||
        token[prefix.size()] != '_')
        return false;
    return urlSafeText(token.substr(prefix.size() + 1), 64);
}

Task<void> CloudAccount::restoreCredential(std::weak_ptr<CloudAccount> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    auto generation = self->credentialGeneration_;
    auto reading = self->vault_->read();
    // The strong reference is dropped before waiting, so a slow vault does not keep the account
    // alive.
    self.reset();
    auto bytes = co_await std::move(reading);
    self = weak.lock();
    // Things may have changed during the wait. If the account is gone, a sign-in is under way or
    // the generation has moved on, the bytes just read are outdated and must not replace newer
    // state.
    if (!self || self->credentialGeneration_ != generation || self->linking_ || !bytes) co_return;
    auto stored = brindle::json::parseObject(*bytes);
    if (!stored) co_return;
    auto token = brindle::json::text(*stored, "token").value_or("");
    if (!validToken(token, self->settings_.tokenPrefix)) co_return;
    self->credential_ = std::move(*stored);
    self->changed();
}

Task<void> CloudAccount::retrySavedAccess() { co_await restoreCredential(weak_from_this()); }

bool CloudAccount::connected() const {
    if (!credential_) return false;
    // A credential without an expiry counts as 0 and is therefore not connected.
    return brindle::json::number(*credential_, "expiresAt").value_or(0) > cloudNow();
}

Json CloudAccount::info() const {
    // Name and expiry are reported even after the credential has expired; connected tells the two
    // cases apart.
    const Json* name = credential_ ? brindle::json::member(*credential_, "name") : nullptr;
    const Json* expiresAt = credential_ ? brindle::json::member(*credential_, "expiresAt") : nullptr;
    return Json{{"connected", connected()},
                {"linking", linking_},
                {"name", name ? *name : Json("Orvello account")},
                {"expiresAt", expiresAt ? *expiresAt : Json(0)},
                {"message", message_}};
}

Task<Json> CloudAccount::request(std::string path, std::string method, std::optional<Json> body, bool authenticated) {
    if (std::find(kPaths.begin(), kPaths.end(), path) == kPaths.end()) throw HomeError(cloudtext::kUnknownOperation);
    auto http = send(settings_.base + "/api/desktop" + path, kAnswerLimit);
    http.method = std::move(method);
    http.timeout = kRequestTimeout;
    http.headers.push_back({"Content-Type", "application/json"});
    if (authenticated) {
        auto token = credential_ ? brindle::json::text(*credential_, "token") : std::nullopt;
        // An expired credential is caught here, before anything is sent.
        if (!connected() || !token) throw HomeError(kNoCloudAccount);
        http.headers.push_back({"Authorization", "Bearer " + *token});
    }
    if (body) http.body = body->dump();  // throws the writer's own error for text that is not UTF-8
    auto answer = co_await fetch(std::move(http), cloudtext::kInvalidResponse);
    auto object = brindle::json::parseObject(answer.body);
    if (!object) throw HomeError(cloudtext::kInvalidResponse);
    // Without authentication no token was sent, so a 401 then says nothing about the stored one.
    // The listener is called last, when the account already reads as disconnected, and the request
    // still ends with the error below.
    if (answer.status == 401 && authenticated) {
        message_ = cloudtext::kExpired;
        vault_->write(std::nullopt);
        credential_.reset();
        changed();
    }
    if (answer.ok()) co_return std::move(*object);
    throw HomeError(brindle::json::text(*object, "error").value_or(cloudtext::kRequestFailed));
}

}  // namespace orvello
