// Browser sign-in with PKCE (S256) and sign-out.
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "app/cloud/cloud_account.h"
#include "app/cloud/cloud_text.h"
#include "app/storage/home_error.h"
#include "core/runtime/crypto.h"
#include "core/runtime/text.h"

namespace orvello {

namespace crypto = brindle::crypto;
using brindle::Json;
using brindle::Task;

namespace {

// Counted in grapheme clusters, not bytes or code points.
constexpr std::size_t kNameLimit = 80;

// The first 80 user-perceived characters of `name`.
std::string shortName(std::string name) {
    // Whole code points go one at a time, so the cut never splits a UTF-8 sequence: for a name
    // ending in the bytes C3 A9, end steps back from A9 to C3 and both go. If the 81st character
    // is made of three code points, three passes remove it and the 80th stays whole. An empty name
    // never enters the loop, so size() - 1 cannot wrap.
    while (brindle::text::graphemeCount(name) > kNameLimit) {
        // Drop the last code point (and the continuation bytes before it).
        auto end = name.size() - 1;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
        name.resize(end);
    }
    return name;
}

// The value of the first query parameter called `key`.
std::optional<std::string> firstParameter(const boost::urls::url_view& url, std::string_view key) {
    // A key without "=" gives an empty string, which stays distinct from nullopt for a key that is
    // absent.
    for (auto param : url.params())
        if (param.key == key) return param.has_value ? std::string(param.value) : std::string();
    return std::nullopt;
}

}  // namespace

// The account page gets only this hash. The verifier itself leaves the application later, in the
// body of the "/exchange" request, where it can be checked against the hash.
std::string CloudAccount::challenge(std::string_view verifier) { return crypto::base64Url(crypto::sha256(verifier)); }

std::string CloudAccount::randomText() {
    // A random source set in builders_ takes the place of the vault's own.
    auto bytes = builders_.random ? builders_.random(32) : VaultHandle::random(32);
    return crypto::base64Url(crypto::Bytes(bytes.begin(), bytes.end()));
}

std::string CloudAccount::installationId() {
    if (auto record = database_->read(kInstallationRecord)) {
        // A stored id is reused only while it is a well-formed UUID. A missing or malformed one is
        // replaced by a new id, which is written back so that the next sign-in sends the same one.
        auto id = brindle::json::text(*record, "id");
        if (id && isUuid(*id)) return *id;
    }
    auto id = crypto::uuid4();
    database_->write(kInstallationRecord, Json{{"id", id}});
    return id;
}

// Ends the current sign-in, whether it waits for the browser or is already exchanging its code,
// and answers whether the linking state was on, so that the caller knows if the pages need
// telling. signIn_ must be raised before cancel(), because cancelling can run the completion,
// which posts to complete() with the old number and is turned away there.
bool CloudAccount::dropSignIn() {
    signInDeadline_.cancel();
    bool wasLinking = linking_;
    if (authentication_) {
        // Its late completion changes nothing.
        ++signIn_;
        authentication_->cancel();
        authentication_.reset();
    }
    linking_ = false;
    return wasLinking;
}

void CloudAccount::connect() {
    bool wasLinking = linking_;
    try {
        ++credentialGeneration_;
        dropSignIn();
        // From here on only the new sign-in's completion counts.
        auto signIn = ++signIn_;
        auto verifier = randomText();
        auto state = randomText();
        auto deviceId = installationId();

        // Parameters are appended through the URL library, which percent-encodes them, so a
        // computer name with spaces or "&" cannot break the query.
        boost::urls::url page(settings_.base + "/desktop/connect");
        auto name = builders_.computerName ? builders_.computerName() : computerName();
        page.params().append({"challenge", challenge(verifier)});
        page.params().append({"state", state});
        page.params().append({"deviceId", deviceId});
        page.params().append({"name", shortName(name && !name->empty() ? *name : cloudtext::kDefaultName)});

        if (!builders_.webAuth) throw HomeError(cloudtext::kWindowFailed);
        std::weak_ptr<CloudAccount> weak = weak_from_this();
        // The completion may run on any thread and after the account is gone, so it holds only a
        // weak pointer and its own copy of the executor, and touches no member. post() never runs
        // its handler inside the call, so an answer that arrives during start() is not handled
        // from within start().
        auto completion = [weak, signIn, state, verifier, executor = executor_](std::optional<std::string> callback) {
            boost::asio::post(executor, [weak, signIn, state, verifier, callback = std::move(callback)]() mutable {
                complete(weak, signIn, std::move(state), std::move(verifier), std::move(callback));
            });
        };
        authentication_ = builders_.webAuth(std::string(page.buffer()), kCallbackScheme, std::move(completion));
        linking_ = authentication_ && authentication_->start();
        if (!linking_) throw HomeError(cloudtext::kWindowFailed);
        // Started only once the page is open. The timer gets the weak pointer, so waiting for the
        // limit does not keep the account alive.
        signInDeadline_ = brindle::spawn(executor_, expireSignIn(weak, signIn, brindle::Clock::now() + kSignInLimit));
        message_ = cloudtext::kApprove;
        changed();
    } catch (...) {
        // A waiting sign-in that this call ended is news for the pages too.
        if (linking_ != wasLinking) changed();
        throw;
    }
}

Task<void> CloudAccount::expireSignIn(std::weak_ptr<CloudAccount> weak, std::uint64_t signIn,
                                      brindle::Clock::time_point due) {
    co_await brindle::sleepUntil(due);
    auto self = weak.lock();
    // Only a sign-in that still waits for the browser ends here.
    if (!self || signIn != self->signIn_ || !self->linking_) co_return;
    // Raised before cancel() for the same reason as in dropSignIn(): if this was sign-in 5, the
    // number is now 6 and the completion that cancel() triggers, still carrying 5, is ignored by
    // complete().
    ++self->signIn_;
    if (self->authentication_) self->authentication_->cancel();
    self->authentication_.reset();
    self->linking_ = false;
    self->message_ = cloudtext::kCancelled;
    self->changed();
}

void CloudAccount::complete(std::weak_ptr<CloudAccount> weak, std::uint64_t signIn, std::string state,
                            std::string verifier, std::optional<std::string> callback) {
    auto self = weak.lock();
    // A sign-in that a newer one (or a sign-out) replaced has no say.
    if (!self || signIn != self->signIn_) return;
    // The browser answered: the time limit no longer applies.
    self->signInDeadline_.cancel();
    // The task receives the shared pointer itself, which keeps the account alive until the
    // exchange has finished.
    brindle::spawn(self->executor_,
                   finishSignInTask(self, signIn, std::move(state), std::move(verifier), std::move(callback)));
}

Task<void> CloudAccount::finishSignInTask(std::shared_ptr<CloudAccount> self, std::uint64_t signIn, std::string state,
                                          std::string verifier, std::optional<std::string> callback) {
    co_await self->finishSignIn(signIn, std::move(state), std::move(verifier), std::move(callback));
}

Task<void> CloudAccount::finishSignIn(std::uint64_t signIn, std::string state, std::string verifier,
                                      std::optional<std::string> callback) {
    std::optional<std::string> code;
    if (callback) {
        auto parsed = boost::urls::parse_uri_reference(*callback);
        // The address must match in every part and carry the state this sign-in sent. Exactly two
        // parameters, with both "state" and "code" found, leaves no room for extras or repeats:
        // "?state=S&code=C" can pass, "?state=S&code=C&x=1" cannot. On any mismatch code stays
        // empty and the sign-in ends as cancelled, without a request.
        if (parsed && parsed->scheme() == kCallbackScheme && parsed->host() == "desktop" &&
            parsed->path() == "/callback" && parsed->params().size() == 2 &&
            firstParameter(*parsed, "state") == state) {
            auto given = firstParameter(*parsed, "code");
            if (given && urlSafeText(*given, 43)) code = std::move(given);
        }
    }
    std::optional<std::string> outcome;
    std::optional<Json> credential;
    if (!code) {
        outcome = cloudtext::kCancelled;
    } else {
        try {
            Json body{{"code", *code}, {"verifier", verifier}};
            auto answer = co_await request("/exchange", "POST", std::move(body), false);
            auto token = brindle::json::text(answer, "token");
            auto expiresAt = brindle::json::number(answer, "expiresAt");
            auto now = cloudNow();
            // The expiry, in seconds since 1970, must lie strictly between now and now +
            // kExchangeWindow. Writing the comparisons negated also turns down a NaN, for which
            // both are false.
            if (!token || !validToken(*token, settings_.tokenPrefix) || !expiresAt || !(*expiresAt > now) ||
                !(*expiresAt < now + kExchangeWindow)) {
                outcome = cloudtext::kExchangeInvalid;
            } else {
                const Json* name = brindle::json::member(answer, "name");
                // The name is taken from the answer as it stands; the default applies only when
                // the member is absent.
                credential = Json{{"token", *token},
                                  {"expiresAt", *expiresAt},
                                  {"name", name ? *name : Json(cloudtext::kDefaultName)}};
            }
        } catch (const std::exception& error) {
            outcome = error.what();
        }
    }
    // A newer sign-in or a sign-out started while the code was exchanged.
    if (signIn != signIn_) co_return;
    if (credential) {
        // The vault comes first and the members follow only if it reports no error. A failed write
        // leaves credential_, revision_ and lastRead_ as they were and shows the vault's sentence
        // instead.
        vault_->write(credential->dump());
        if (auto failed = vault_->lastError()) {
            outcome = *failed;
        } else {
            credential_ = std::move(credential);
            revision_.reset();
            lastRead_.reset();
            outcome = cloudtext::kSignedIn;
        }
    }
    // Every path has set outcome by now: no code, an invalid answer, an exception, or either
    // result of the vault write.
    message_ = *outcome;
    linking_ = false;
    // The session is held through the exchange because dropSignIn() raises signIn_ only while
    // there is one. Releasing it earlier would let a sign-out miss a running exchange.
    authentication_.reset();
    changed();
}

Task<void> CloudAccount::disconnect() {
    ++credentialGeneration_;
    // A waiting sign-in ends here; the pages are told before anything below
    // can wait or fail.
    if (dropSignIn()) changed();
    // The service is told while the credential is still held. If this request throws, the vault
    // and the members keep the connection and the user can try again.
    if (connected()) co_await request("/session", "DELETE", std::nullopt, true);
    vault_->write(std::nullopt);
    // Thrown before the members are cleared, so a vault that could not be emptied does not show as
    // signed out.
    if (auto failed = vault_->lastError()) throw HomeError(*failed);
    credential_.reset();
    recordings_.clear();
    revision_.reset();
    message_ = cloudtext::kSignedOut;
    changed();
}

}  // namespace orvello
