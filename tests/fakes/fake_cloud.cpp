/*
 * Runs a small HTTPS cloud account service inside the test process. A request enters handle(),
 * which first gives out an answer queued by answerNext(), then serves the connect page or passes
 * paths under /api/desktop/ on to api(). Sign-in has a fixed order: the connect page stores a
 * challenge and a code, the exchange trades that code for a token, and the other API calls look
 * the token up. Setters and requests share the same members under one mutex, so a test may change
 * them while the server runs.
 */
#include "tests/fakes/fake_cloud.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <chrono>

#include "core/runtime/clock.h"
#include "core/runtime/crypto.h"
#include "core/runtime/dates.h"

namespace fakes {

namespace crypto = brindle::crypto;
using brindle::Json;

namespace {

// 32 bytes are 256 bits, which at 6 bits a character make the 43 characters of a sign-in code.
std::string randomText() { return crypto::base64Url(crypto::randomBytes(32)); }

double now() { return std::chrono::duration<double>(brindle::Clock::wallNow().time_since_epoch()).count(); }

void json(Reply& reply, unsigned status, const Json& body) { sendJson(reply, status, body.dump()); }

}  // namespace

FakeCloud::FakeCloud(std::string tokenPrefix)
    : tokenPrefix_(std::move(tokenPrefix)), identity_(TlsIdentity::selfSigned()) {
    FakeHttpServer::Options options;
    options.tls = identity_;
    options.keepAlive = true;
    // The handler captures this and may run as soon as the server exists, so the server is built
    // last, when the identity and all other members are ready.
    server_ = std::make_unique<FakeHttpServer>([this](const Received& r, Reply& reply) { handle(r, reply); }, options);
}

// The server has to stop before the members are destroyed, because its handler locks the mutex and
// reads them.
FakeCloud::~FakeCloud() { server_->stop(); }

std::string FakeCloud::base() const { return "https://127.0.0.1:" + std::to_string(server_->port()); }

brindle::net::TlsVerifyHook FakeCloud::trust() const {
    // The fingerprint is copied into the hook, which therefore stays usable after this object is
    // gone.
    return [leaf = identity_.leafSha256](const brindle::net::TlsPeer& peer) { return peer.leafSha256 == leaf; };
}

std::string FakeCloud::issueToken() {
    // 48 random bytes become 64 characters, so the default prefix gives a token of 68: "orv", "_"
    // and the 64.
    auto token = tokenPrefix_ + "_" + crypto::base64Url(crypto::randomBytes(48));
    std::lock_guard lock(mutex_);
    tokens_.push_back(token);
    return token;
}

void FakeCloud::setStorageBase(std::string base) {
    std::lock_guard lock(mutex_);
    storageBase_ = std::move(base);
}

void FakeCloud::setExchange(double expiresIn, std::optional<Json> name) {
    std::lock_guard lock(mutex_);
    expiresIn_ = expiresIn;
    name_ = std::move(name);
}

void FakeCloud::answerNext(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    next_[path].push_back(std::move(answer));
}

void FakeCloud::setHome(std::optional<Json> backup, std::optional<std::string> revision) {
    std::lock_guard lock(mutex_);
    backup_ = std::move(backup);
    revision_ = std::move(revision);
}

std::optional<Json> FakeCloud::home() const {
    std::lock_guard lock(mutex_);
    return backup_;
}

void FakeCloud::setRecordings(std::vector<Json> recordings) {
    std::lock_guard lock(mutex_);
    recordings_ = std::move(recordings);
}

std::vector<Json> FakeCloud::recordings() const {
    std::lock_guard lock(mutex_);
    return recordings_;
}

Json FakeCloud::cameras() const {
    std::lock_guard lock(mutex_);
    return cameras_;
}

std::size_t FakeCloud::hits(const std::string& path) const {
    auto all = requests();
    // The query is cut off before comparing: "/desktop/connect?state=a" counts for
    // "/desktop/connect". Without a "?" find gives npos and substr keeps the whole target.
    return std::count_if(all.begin(), all.end(),
                         [&](const Received& r) { return r.target.substr(0, r.target.find('?')) == path; });
}

void FakeCloud::handle(const Received& request, Reply& reply) {
    auto url = boost::urls::parse_origin_form(request.target);
    if (!url) return reply.send(400, "");
    std::string path(url->path());
    std::unique_lock lock(mutex_);
    // Queued answers come before routing and the token check, so they also work for unknown paths
    // and signed-out clients. They leave first in, first out, one a request; once the queue is
    // empty the path behaves normally again.
    if (auto it = next_.find(path); it != next_.end() && !it->second.empty()) {
        auto answer = std::move(it->second.front());
        it->second.pop_front();
        lock.unlock();
        return reply.send(answer.status, answer.body, answer.headers);
    }
    if (path == "/desktop/connect") {
        std::string challenge, state;
        for (auto param : url->params()) {
            if (param.key == "challenge") challenge = param.value;
            if (param.key == "state") state = param.value;
        }
        auto code = randomText();
        // The two maps chain the sign-in: the exchange gets only a code, finds the state by it,
        // and by the state the challenge to check.
        challenges_[state] = challenge;
        codes_[code] = state;
        lock.unlock();
        return reply.send(302, "", {{"Location", "orvello-auth://desktop/callback?code=" + code + "&state=" + state}});
    }
    // api() locks this same mutex, which is not recursive, so calling it with the lock still held
    // would deadlock.
    lock.unlock();
    if (path.rfind("/api/desktop/", 0) == 0) return api(request, reply);
    reply.send(404, "");
}

void FakeCloud::api(const Received& request, Reply& reply) {
    auto path = request.target.substr(12);  // after "/api/desktop"
    // A missing or unparsable body becomes an empty object, so GET and DELETE need none and absent
    // fields read as empty text below.
    auto body = brindle::json::parse(request.body).value_or(Json::object());
    std::lock_guard lock(mutex_);
    if (path == "/exchange" && request.method == "POST") {
        auto code = brindle::json::text(body, "code").value_or("");
        auto verifier = brindle::json::text(body, "verifier").value_or("");
        auto found = codes_.find(code);
        if (found == codes_.end()) return json(reply, 400, {{"error", "This sign-in code is not valid."}});
        auto state = found->second;
        // The code is spent before the verifier is checked, so a wrong verifier uses it up too and
        // the client must start again at the connect page.
        codes_.erase(found);  // one use only
        if (crypto::base64Url(crypto::sha256(verifier)) != challenges_[state])
            return json(reply, 400, {{"error", "This sign-in could not be verified."}});
        auto token = tokenPrefix_ + "_" + crypto::base64Url(crypto::randomBytes(48));
        tokens_.push_back(token);
        // The expiry is only reported to the client. tokens_ keeps the bare text, so the token is
        // accepted until DELETE /session removes it, whatever expiresIn_ says.
        Json answer{{"token", token}, {"expiresAt", now() + expiresIn_}};
        if (name_) answer["name"] = *name_;
        return json(reply, 200, answer);
    }
    // The exchange stands above this check because a client has no token yet at that point;
    // everything below needs one.
    auto authorization = request.header("Authorization").value_or("");
    bool signedIn = std::any_of(tokens_.begin(), tokens_.end(),
                                [&](const std::string& token) { return authorization == "Bearer " + token; });
    if (!signedIn) return json(reply, 401, {{"error", "Sign in again."}});

    if (path == "/session" && request.method == "DELETE") {
        // "Bearer " is 7 characters, and the check above has proved that the header starts with
        // it.
        tokens_.erase(std::remove(tokens_.begin(), tokens_.end(), authorization.substr(7)), tokens_.end());
        return json(reply, 200, Json::object());
    }
    if (path == "/home" && request.method == "GET")
        return json(reply, 200,
                    {{"backup", backup_ ? *backup_ : Json(nullptr)},
                     {"revision", revision_ ? Json(*revision_) : Json(nullptr)}});
    if (path == "/home" && request.method == "PUT") {
        auto base = brindle::json::text(body, "baseRevision");
        // Both sides are optional, and two empty ones are equal: the first PUT passes without a
        // baseRevision while nothing is stored. After it has stored "r1", a PUT based on "r1"
        // gives "r2", and a second one still based on "r1" gets 409.
        if (base != revision_)
            return json(reply, 409, {{"error", "The cloud home changed since this computer last saw it."}});
        backup_ = body.value("backup", Json::object());
        revision_ = "r" + std::to_string(++revisions_);
        return json(reply, 200, {{"revision", *revision_}});
    }
    if (path == "/cameras" && request.method == "PUT") {
        cameras_ = body.value("cameras", Json::array());
        return json(reply, 200, Json::object());
    }
    if (path == "/recordings" && request.method == "GET") {
        Json list = Json::array();
        for (const auto& recording : recordings_) list.push_back(recording);
        return json(reply, 200, {{"recordings", list}});
    }
    if (path == "/recordings" && request.method == "POST") {
        auto action = brindle::json::text(body, "action").value_or("");
        auto id = brindle::json::text(body, "id").value_or("");
        if (action == "prepare") {
            auto recordingId = crypto::uuid4();
            // The same lower-case id goes into the list and the upload address, and "failed"
            // compares ids exactly, so the case has to be settled here.
            std::transform(recordingId.begin(), recordingId.end(), recordingId.begin(), ::tolower);
            Json recording{{"id", recordingId},
                           {"cameraId", body.value("cameraId", Json(""))},
                           {"name", "Camera"},
                           {"seconds", body.value("seconds", Json(0))},
                           {"createdAt", brindle::dates::iso8601Fractional(brindle::Clock::wallNow())},
                           {"status", "uploading"},
                           {"bytes", 0}};
            recordings_.push_back(recording);
            return json(reply, 200, {{"recording", recording}, {"uploadUrl", storageBase_ + "/upload/" + recordingId}});
        }
        if (action == "failed") {
            // An id that matches no recording changes nothing and is still answered with 200.
            for (auto& recording : recordings_)
                if (recording.value("id", "") == id) recording["status"] = "failed";
            return json(reply, 200, Json::object());
        }
        if (action == "play") return json(reply, 200, {{"url", storageBase_ + "/clips/" + id}});
        return json(reply, 400, {{"error", "Unknown action."}});
    }
    json(reply, 404, {{"error", "Not found."}});
}

}  // namespace fakes
