#include "tests/fakes/fake_smart_life.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace fakes {

using brindle::Json;

namespace {

// --- The fake's own crypto: OpenSSL called directly -------------------------

std::string hexOf(const unsigned char* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        // The high half of the byte comes first: 0x4f gives "4" and then "f".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// The digest is returned as 32 lowercase hex characters, not as 16 raw bytes, and that text is
// what later steps use as key and message.
std::string md5(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    return hexOf(digest, size);
}

// HMAC-SHA256 as 64 lowercase hex characters. The key is taken as the bytes of the string it is
// given, so a hex text passed as key is not decoded first.
std::string hmac(const std::string& key, const std::string& text) {
    unsigned char code[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
         code, &size);
    return hexOf(code, size);
}

std::string toBase64(const std::string& bytes) {
    // Room for four characters per started group of three bytes, and one more for the NUL that
    // EVP_EncodeBlock writes. Five bytes give 4 * 2 + 1 = 9, and the resize to the returned 8
    // drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(std::size_t(size));
    return out;
}

std::optional<std::string> fromBase64(const std::string& text) {
    // Base64 without its padding is refused here. An empty text passes and decodes to an empty
    // string, which open() then turns down as too short.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3 + 1, '\0');
    int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (size < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off by hand:
    // "aGVsbG8=" returns 6, less one for the "=", which leaves the 5 bytes of "hello".
    std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    out.resize(std::size_t(size) - padding);
    return out;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// nonce (12) + ciphertext + tag (16)
std::string seal(const std::string& key, const std::string& nonce, const std::string& plain) {
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // GCM ciphertext is as long as the plaintext, so the extra 16 bytes are the tag's place, at
    // offset plain.size(). The tag can be fetched only after EVP_EncryptFinal_ex, hence the order
    // of the calls below.
    std::string out(plain.size() + 16, '\0');
    int size = 0;
    auto* data = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_128_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
        EVP_EncryptUpdate(context.get(), data, &size, reinterpret_cast<const unsigned char*>(plain.data()),
                          int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), data + size, &size) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, data + plain.size()) != 1)
        throw std::runtime_error("fake: seal failed");
    return nonce + out;
}

std::optional<std::string> open(const std::string& key, const std::string& whole) {
    // Nonce and tag alone take 12 + 16 = 28 bytes, so at least one byte of ciphertext is required.
    // Of 40 bytes, 0 to 11 are the nonce, 12 to 23 the ciphertext and 24 to 39 the tag.
    if (whole.size() < 29) return std::nullopt;
    std::string nonce = whole.substr(0, 12);
    std::string sealed = whole.substr(12, whole.size() - 28);
    std::string tag = whole.substr(whole.size() - 16);
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string out(sealed.size(), '\0');
    int size = 0;
    auto* data = reinterpret_cast<unsigned char*>(out.data());
    // The tag must be set before EVP_DecryptFinal_ex, which is the step that compares it. By then
    // EVP_DecryptUpdate has already written plaintext to out, but a mismatch returns nullopt and
    // none of it gets to the caller.
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_128_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
        EVP_DecryptUpdate(context.get(), data, &size, reinterpret_cast<const unsigned char*>(sealed.data()),
                          int(sealed.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), data + size, &size) != 1)
        return std::nullopt;
    return out;
}

// Twelve bytes is the nonce length that seal() and open() both assume. A fresh one is drawn for
// each sealing, because GCM loses its protection when a nonce repeats under one key.
std::string randomNonce() {
    std::string nonce(12, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 12);
    return nonce;
}

// --- Requests ----------------------------------------------------------------

std::string percentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits are checked first, so std::stoi cannot throw, and a "%" without two hex
        // digits after it is copied as it stands. "%2B" becomes "+", while a bare "+" stays a plus
        // and is not read as a blank, which matters for base64.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit((unsigned char)text[i + 1]) &&
            std::isxdigit((unsigned char)text[i + 2])) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::map<std::string, std::string> queryOf(const std::string& query) {
    std::map<std::string, std::string> pairs;
    std::size_t start = 0;
    while (start < query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(start, end - start);
        std::size_t equals = pair.find('=');
        // Only the first "=" splits, so base64 padding stays in the value: "encdata=ab==" gives
        // "ab==". Values are kept percent-encoded, a piece without "=" is dropped, and a repeated
        // name keeps its last value.
        if (equals != std::string::npos) pairs[pair.substr(0, equals)] = pair.substr(equals + 1);
        start = end + 1;
    }
    return pairs;
}

std::string routeOf(const std::string& method, const std::string& path) {
    auto between = [&](const std::string& prefix, const std::string& suffix) {
        // The strict size comparison demands at least one character between prefix and suffix, so
        // "/v1.0/m/token/" with no token after it is no route. It also keeps prefix and suffix
        // from overlapping.
        return path.starts_with(prefix) && path.ends_with(suffix) && path.size() > prefix.size() + suffix.size();
    };
    if (method == "GET" && path == "/v1.0/m/life/users/homes") return "homes";
    if (method == "GET" && path == "/v1.0/m/life/ha/home/devices") return "devices";
    if (method == "GET" && path == "/v1.0/m/life/ha/devices/detail") return "details";
    if (method == "GET" && between("/v1.1/m/life/", "/specifications")) return "schema";
    if (method == "POST" && between("/v1.1/m/thing/", "/commands")) return "commands";
    if (method == "GET" && between("/v1.0/m/life/devices/", "/status")) return "status";
    if (method == "GET" && between("/v1.0/m/token/", "")) return "token";
    // An empty name means no route matched; handle reports that as a problem.
    return "";
}

// The id between a route's prefix and suffix.
std::string middle(const std::string& path, std::size_t prefix, std::size_t suffix) {
    // The path must already have matched its route in routeOf, otherwise the subtraction would
    // wrap around.
    return path.substr(prefix, path.size() - prefix - suffix);
}

void sendText(Reply& reply, unsigned status, const std::string& body) { sendJson(reply, status, body); }

}  // namespace

// The server's callback holds this, so every request works on this object's state.
FakeSmartLifeCloud::FakeSmartLifeCloud(std::string clientId)
    : clientId_(std::move(clientId)),
      server_([this](const Received& received, Reply& reply) { handle(received, reply); }) {}

// The server is stopped before any member is destroyed, because its callback uses mutex_ and
// state_.
FakeSmartLifeCloud::~FakeSmartLifeCloud() { server_.stop(); }

// The login answer also hands this out as the account's endpoint, which leads the client's later
// calls back to this same server.
std::string FakeSmartLifeCloud::baseUrl() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

// Returns copies made under the lock, in order of arrival, so a test can look at them while
// requests still come in. Refused calls are included, and those on an unknown route are found
// under "". Gateway requests and those turned down for their time are never recorded as calls.
std::vector<FakeSmartLifeCloud::Call> FakeSmartLifeCloud::calls(const std::string& route) const {
    std::lock_guard lock(mutex_);
    std::vector<Call> matching;
    for (const auto& call : state_.calls)
        if (call.route == route) matching.push_back(call);
    return matching;
}

std::vector<std::string> FakeSmartLifeCloud::problems() const {
    std::lock_guard lock(mutex_);
    return state_.problems;
}

// A renewal that is being held looks at this flag again after each 10 ms pause, so it goes on
// shortly after this returns.
void FakeSmartLifeCloud::releaseRenewal() {
    std::lock_guard lock(mutex_);
    state_.holdRenewal = false;
}

void FakeSmartLifeCloud::handle(const Received& received, Reply& reply) {
    std::string target = received.target;
    std::size_t question = target.find('?');
    std::string path = target.substr(0, question);
    std::string rawQuery = question == std::string::npos ? "" : target.substr(question + 1);
    auto query = queryOf(rawQuery);

    // A unique_lock rather than a lock_guard, since a held reply and a held renewal give the mutex
    // up partway through.
    std::unique_lock lock(mutex_);
    State& state = state_;

    // The login gateway: plain JSON.
    const std::string tokens = "/v1.0/m/life/home-assistant/qrcode/tokens";
    // The slash is part of the comparison, so a longer last path segment that merely begins with
    // "tokens" is not taken for a poll.
    if (path == tokens || path.starts_with(tokens + "/")) {
        state.userCodes.push_back(query["usercode"]);
        state.gatewayTargets.push_back(target);
        std::string route = path == tokens ? "qr-issue" : "qr-poll";
        // A scripted answer goes out before the request is checked, so no problem is noted for it,
        // though its user code and target are already recorded.
        if (auto raw = state.rawAnswers.find(route); raw != state.rawAnswers.end())
            return sendText(reply, 200, raw->second);
        // Gateway mistakes are only noted; the request is still answered as if it were right.
        if (query["clientid"] != clientId_) state.problems.push_back(route + ": clientid " + query["clientid"]);
        if (route == "qr-issue") {
            if (received.method != "POST" || query["schema"] != "haauthorize")
                state.problems.push_back("qr-issue: method or schema");
            return sendText(reply, 200, Json{{"success", true}, {"result", {{"qrcode", state.qrToken}}}}.dump());
        }
        if (received.method != "GET" || query.contains("schema")) state.problems.push_back("qr-poll: method or schema");
        // A wrong QR token gets the same answer as one not yet scanned, and is not noted as a
        // problem.
        if (path.substr(tokens.size() + 1) != state.qrToken || !state.scanned)
            return sendText(reply, 200, Json{{"success", false}, {"msg", "waiting for the scan"}}.dump());
        Json result{{"access_token", state.accessToken},
                    {"refresh_token", state.refreshToken},
                    {"endpoint", baseUrl()},
                    {"uid", state.uid},
                    {"username", state.username}};
        // The lifetime and the time of issue are left out altogether unless the test set them,
        // which lets it try a login answer without either.
        if (state.expireTime) result["expire_time"] = *state.expireTime;
        Json answer{{"success", true}, {"result", result}};
        if (state.issuedAt) answer["t"] = *state.issuedAt;
        return sendText(reply, 200, answer.dump());
    }

    // The account API: the signed time first, then verified, decrypted,
    // encrypted.
    if (!timeIsFreshMilliseconds(received.header("X-time").value_or(""))) {
        // A request with a bad time ends here, so it is missing from calls() and its signature is
        // never looked at.
        state.problems.push_back(routeOf(received.method, path) + ": X-time is not the time in milliseconds");
        return sendText(reply, 200, staleTimeRefusal());
    }
    Call call;
    call.route = routeOf(received.method, path);
    call.method = received.method;
    call.path = path;
    call.rawTarget = target;
    call.headers = received.headers;
    call.rawBody = received.body;
    call.accessToken = received.header("X-token").value_or("");
    std::string requestId = received.header("X-requestId").value_or("");
    // Both sides derive the keys from the request id and the refresh token, so neither key is ever
    // sent. The signing key is the 32-character MD5 text, and the AES-128 key is the first 16
    // characters of a 64-character HMAC text, used as 16 bytes without decoding the hex. They are
    // computed before the route runs, so a renewal's answer is still sealed under the old refresh
    // token.
    std::string hashKey = md5(requestId + state.refreshToken);
    std::string key = hmac(requestId, hashKey).substr(0, 16);

    // Problems in this local list make the request refused. Those that the routes below add
    // straight to state.problems are noted, but the request is answered all the same.
    std::vector<std::string> problems;
    std::string encryptedQuery;
    if (query.contains("encdata")) {
        // The decoded base64 text is kept because the signature covers that form, not the
        // percent-encoded one on the wire.
        encryptedQuery = percentDecode(query["encdata"]);
        auto plain = fromBase64(encryptedQuery);
        auto opened = plain ? open(key, *plain) : std::nullopt;
        if (!opened)
            problems.push_back("query does not decrypt");
        else
            call.query = Json::parse(*opened, nullptr, false);
    }
    std::string encryptedBody;
    if (!received.body.empty()) {
        // Parsing without exceptions gives a discarded value for bad JSON, which is not an object.
        // encryptedBody then stays empty and the body is reported as not decrypting.
        Json wrapper = Json::parse(received.body, nullptr, false);
        if (wrapper.is_object() && wrapper.contains("encdata") && wrapper["encdata"].is_string())
            encryptedBody = wrapper["encdata"].get<std::string>();
        auto plain = fromBase64(encryptedBody);
        auto opened = plain ? open(key, *plain) : std::nullopt;
        if (!opened)
            problems.push_back("body does not decrypt");
        else
            call.body = Json::parse(*opened, nullptr, false);
        if (received.header("Content-Type") != "application/json") problems.push_back("body without its content type");
    }
    std::string signedText;
    // The order of the names is part of the signature. Absent or empty headers are skipped
    // together with their separator, so without X-sid the text runs
    // "X-appKey=a||X-requestId=b||X-time=1||X-token=t", directly followed by the encrypted query
    // and then the encrypted body.
    for (const char* name : {"X-appKey", "X-requestId", "X-sid", "X-time", "X-token"}) {
        std::string value = received.header(name).value_or("");
        if (value.empty()) continue;
        signedText += (signedText.empty() ? "" : "||") + std::string(name) + "=" + value;
    }
    signedText += encryptedQuery + encryptedBody;
    if (received.header("X-sign") != hmac(hashKey, signedText)) problems.push_back("X-sign does not verify");
    if (received.header("X-appKey") != clientId_) problems.push_back("X-appKey is not the client id");
    if (call.accessToken != state.accessToken) problems.push_back("X-token is not the access token");
    if (call.route.empty()) problems.push_back("no such route " + received.method + " " + path);
    // Recorded before any refusal or fault, so a test sees bad calls too, and the count for
    // faultsSpare below includes the present call.
    state.calls.push_back(call);
    if (!problems.empty()) {
        for (const auto& problem : problems) state.problems.push_back(call.route + ": " + problem);
        return sendText(reply, 200, Json{{"success", false}, {"code", 1004}, {"msg", "sign invalid"}}.dump());
    }

    Fault fault = Fault::none;
    if (auto found = state.faults.find(call.route); found != state.faults.end()) fault = found->second;
    if (auto spare = state.faultsSpare.find(call.route); spare != state.faultsSpare.end()) {
        auto made = std::count_if(state.calls.begin(), state.calls.end(),
                                  [&](const Call& earlier) { return earlier.route == call.route; });
        // The first so many calls of the route are spared its fault. With 2, the first and second
        // call count 1 and 2 and are answered normally, and the third gets the fault. Calls
        // refused for their signature count as well.
        if (static_cast<std::size_t>(made) <= spare->second) fault = Fault::none;
    }
    // A scripted answer wins over any fault and skips the route's work, so a scripted "token"
    // answer leaves the tokens unchanged.
    if (auto raw = state.rawAnswers.find(call.route); raw != state.rawAnswers.end())
        return sendText(reply, 200, raw->second);
    if (fault == Fault::hold) {
        // The mutex is given up first, so other requests and the test's own reads can go on while
        // this reply is held.
        lock.unlock();
        return reply.hold();
    }

    // The route's result.
    Json result;
    if (call.route == "homes") {
        result = state.homes;
    } else if (call.route == "devices") {
        auto homeId = call.query.is_object() ? call.query.value("homeId", Json()) : Json();
        // A missing or numeric homeId is noted and gets an empty list. A home that is merely
        // unknown gets the same list without a note.
        if (!homeId.is_string()) state.problems.push_back("devices: homeId is not a text");
        auto found = homeId.is_string() ? state.homeDevices.find(homeId.get<std::string>()) : state.homeDevices.end();
        result = found != state.homeDevices.end() ? found->second : Json::array();
    } else if (call.route == "details") {
        result = Json::array();
        std::string ids = call.query.is_object() ? call.query.value("devIds", std::string()) : std::string();
        std::size_t count = 0;
        // The comparison includes the end, so an empty last piece counts as an id: "a,b" counts 2
        // and "a," also counts 2. Unknown ids are counted but left out of the result.
        for (std::size_t start = 0; start <= ids.size();) {
            std::size_t end = ids.find(',', start);
            if (end == std::string::npos) end = ids.size();
            std::string id = ids.substr(start, end - start);
            ++count;
            if (auto device = state.devices.find(id); device != state.devices.end()) result.push_back(device->second);
            start = end + 1;
        }
        if (count > 20) state.problems.push_back("details: more than 20 ids");
    } else if (call.route == "schema") {
        std::string id = middle(path, std::string("/v1.1/m/life/").size(), std::string("/specifications").size());
        auto found = state.schemas.find(id);
        // This refusal returns before the fault switch, so a fault set for "schema" shows only for
        // ids that have a schema.
        if (found == state.schemas.end())
            return sendText(reply, 200, Json{{"success", false}, {"code", 1106}, {"msg", "permission deny"}}.dump());
        result = found->second;
    } else if (call.route == "commands") {
        // The command changes no device here; a test checks it through the recorded call's body.
        result = true;
    } else if (call.route == "status") {
        std::string id = middle(path, std::string("/v1.0/m/life/devices/").size(), std::string("/status").size());
        auto found = state.strategies.find(id);
        result = found != state.strategies.end() ? found->second : Json::object();
    } else if (call.route == "token") {
        if (path.substr(std::string("/v1.0/m/token/").size()) != state.refreshToken)
            state.problems.push_back("token: not the refresh token");
        // The mutex is free during each pause, or releaseRenewal could never clear the flag. When
        // pause returns false, the request ends without an answer and the tokens stay as they
        // were.
        while (state_.holdRenewal) {
            lock.unlock();
            bool running = reply.pause(std::chrono::milliseconds(10));
            lock.lock();
            if (!running) return;
        }
        // From here on the next request must carry the new access token and derive its keys from
        // the new refresh token. A token missing from the scripted renewal, or not a text, keeps
        // its old value.
        result = state.renewal;
        if (auto access = result.find("accessToken"); access != result.end() && access->is_string())
            state.accessToken = access->get<std::string>();
        if (auto refresh = result.find("refreshToken"); refresh != result.end() && refresh->is_string())
            state.refreshToken = refresh->get<std::string>();
    }

    std::string plain = result.dump();
    switch (fault) {
        case Fault::none: break;
        case Fault::refused2001Number:
            return sendText(reply, 200, Json{{"success", false}, {"code", 2001}, {"msg", "offline"}}.dump());
        case Fault::refused2001Text:
            return sendText(reply, 200, Json{{"success", false}, {"code", "2001"}, {"msg", "offline"}}.dump());
        // Only the type of "success" is wrong; the result is properly sealed and would decrypt.
        case Fault::successAsText:
            return sendText(reply, 200,
                            Json{{"success", "true"}, {"result", toBase64(seal(key, randomNonce(), plain))}}.dump());
        case Fault::notJson: return reply.send(502, "<html>Bad gateway</html>", {{"Content-Type", "text/html"}});
        case Fault::jsonArray: return sendText(reply, 200, "[]");
        // Neither "*" nor "!" belongs to the base64 alphabet, and 11 characters are no multiple of
        // four.
        case Fault::badBase64: return sendText(reply, 200, Json{{"success", true}, {"result", "not*base64!"}}.dump());
        // Valid base64 of exactly a nonce and a tag with no ciphertext between them, one byte
        // below the least that open() takes.
        case Fault::short28:
            return sendText(reply, 200, Json{{"success", true}, {"result", toBase64(std::string(28, 'x'))}}.dump());
        case Fault::badTag: {
            std::string sealed = seal(key, randomNonce(), plain);
            // Flipping one bit of the last byte damages only the tag, so base64 and lengths are
            // right and just the authentication fails.
            sealed.back() = char(sealed.back() ^ 1);
            return sendText(reply, 200, Json{{"success", true}, {"result", toBase64(sealed)}}.dump());
        }
        // This fault and the next leave the switch and are sealed correctly below, so the client
        // fails only after decrypting: on bytes that are not UTF-8, or on a bare word that is not
        // JSON.
        case Fault::nonUtf8: plain = "\xff\xfe\xfd"; break;
        case Fault::plainWord: plain = "hello"; break;
        case Fault::redirect: return reply.send(302, "", {{"Location", "http://127.0.0.2:1/elsewhere"}});
        // Held replies have already returned above.
        case Fault::hold: break;
    }
    // The answer is sealed with the key of the request it belongs to, so the client needs that
    // request's id and the refresh token it used then to open it.
    sendText(reply, 200,
             Json{{"success", true}, {"result", toBase64(seal(key, randomNonce(), plain))}, {"t", 1}}.dump());
}

}  // namespace fakes
