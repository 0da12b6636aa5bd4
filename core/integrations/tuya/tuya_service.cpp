/*
 * Signs and sends requests to Tuya's cloud and keeps the project's credentials and device code
 * sets between calls. Listing, status and commands go through one request coroutine, which checks
 * the configuration, builds the URL, obtains an access token, signs, sends and unwraps the
 * answer's "result". Obtaining a token goes back through that same coroutine with authorization
 * switched off, which is what ends the recursion. Credentials are loaded on construction and
 * replaced by saving, which also drops the cached token because it belongs to the earlier project.
 */
#include "core/integrations/tuya/tuya_service.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cctype>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "core/integrations/tuya/smart_life_service.h"
#include "core/net/http_client.h"
#include "core/platform/secrets/secret_store.h"
#include "core/runtime/crypto.h"

namespace brindle {

namespace {

namespace fs = std::filesystem;
using Query = std::map<std::string, std::string>;

constexpr const char* kNotSet = "Tuya credentials are not set";
constexpr const char* kBadUrl = "Bad request URL";
constexpr const char* kUnexpected = "Unexpected response from Tuya";
constexpr const char* kNoToken = "Tuya did not return an access token";
constexpr const char* kRequestFailed = "Tuya request failed";
constexpr std::size_t kPageSize = 50;
constexpr std::size_t kChunkSize = 20;
// With 50 devices a page this bounds a listing at 50,000 devices.
constexpr std::size_t kMaxPages = 1000;
constexpr auto kRenewalMargin = std::chrono::seconds(60);
constexpr auto kDefaultLifetime = std::chrono::seconds(3600);

const std::map<std::string, std::string>& hostTable() {
    // A function-local static is built on first use, so the table is ready even if another static
    // initializer asks for a host.
    static const std::map<std::string, std::string> hosts{
        {"eu", "openapi.tuyaeu.com"},        {"eu-w", "openapi-weaz.tuyaeu.com"}, {"us", "openapi.tuyaus.com"},
        {"us-e", "openapi-ueaz.tuyaus.com"}, {"cn", "openapi.tuyacn.com"},        {"in", "openapi.tuyain.com"},
        {"sg", "openapi-sg.iotbing.com"},
    };
    return hosts;
}

std::string encode(const TuyaService::Credentials& held) {
    return json::dump(Json{{"accessId", held.accessId}, {"accessSecret", held.accessSecret}, {"region", held.region}});
}

// All three texts must be present or the whole record counts as absent. Empty texts do pass here;
// isConfigured() is what rejects them.
std::optional<TuyaService::Credentials> decode(const std::string& bytes) {
    auto parsed = json::parseObject(bytes);
    if (!parsed) return std::nullopt;
    auto id = json::text(*parsed, "accessId");
    auto secret = json::text(*parsed, "accessSecret");
    auto region = json::text(*parsed, "region");
    if (!id || !secret || !region) return std::nullopt;
    return TuyaService::Credentials{*id, *secret, *region};
}

std::optional<std::string> readFile(const fs::path& path) {
    auto store = FileSecretStore(path);
    return store.read();
}

// Whether a value may stand in a path or a query pair as it is.
bool isPlainValue(std::string_view value) {
    // The parameter is unsigned char because std::isspace and std::iscntrl are undefined for
    // negative values, which a plain char can give for non-ASCII bytes. A comma is let through,
    // and status() relies on that for its joined id list.
    return std::none_of(value.begin(), value.end(), [](unsigned char c) {
        return c == '&' || c == '=' || c == '#' || c == '?' || c == '%' || c == '/' || std::isspace(c) ||
               std::iscntrl(c);
    });
}

// The codes of a device's "status" list, in order.
std::vector<std::string> codesOf(const Json& device) {
    std::vector<std::string> codes;
    const Json* status = json::array(device, "status");
    if (!status) return codes;
    for (const Json& point : *status)
        if (auto code = json::text(point, "code")) codes.push_back(*code);
    return codes;
}

// The implementation behind create(). Its coroutines share credentials_, the cached token and
// codes_ without locks, so calls have to stay on one executor, and members may change across a
// co_await.
class TuyaClient final : public TuyaService {
public:
    TuyaClient(fs::path directory, Settings settings)
        : file_(std::move(directory) / "tuya.json"), settings_(std::move(settings)) {
        load();
    }

    bool isConfigured() const override {
        // The region must be in the table even when settings_.origin replaces the host. origin()
        // dereferences hostOf() unchecked and depends on this test having passed.
        return credentials_ && !credentials_->accessId.empty() && !credentials_->accessSecret.empty() &&
               hostOf(credentials_->region).has_value();
    }
    const std::map<std::string, CodeSet>& knownCodes() const override { return codes_; }
    const std::map<std::string, RangeTable>& knownRanges() const override { return ranges_; }
    std::optional<Credentials> credentials() const override { return credentials_; }

    // The new credentials are already in force if the store throws, while the removal of the file,
    // coming last, is then not reached. Removing it matters when saving nothing too: with an empty
    // store, load() would otherwise bring the old record back from the file.
    void save(std::optional<Credentials> credentials) override {
        credentials_ = std::move(credentials);
        token_.reset();
        tokenExpiry_ = {};
        settings_.store->writeChecked(credentials_ ? std::optional<SecretBytes>(encode(*credentials_)) : std::nullopt);
        std::error_code ignored;
        fs::remove(file_, ignored);
    }

    // Follows "last_row_key" from page to page. A request that fails on a later page throws out of
    // the whole listing, though the code sets recorded from earlier pages stay in codes_.
    Task<std::vector<Json>> listDevices() override {
        std::vector<Json> entries;
        std::optional<std::string> rowKey;
        std::set<std::string> seenKeys;
        for (std::size_t page = 0; page < kMaxPages; ++page) {
            Query query;
            query["size"] = std::to_string(kPageSize);
            if (rowKey) query["last_row_key"] = *rowKey;
            Json result = co_await request("GET", "/v1.0/iot-01/associated-users/devices", std::move(query));
            if (!result.is_object()) break;
            if (const Json* devices = json::array(result, "devices"); devices && json::isArrayOfObjects(*devices)) {
                for (const Json& device : *devices) {
                    auto id = json::text(device, "id");
                    if (!id) continue;
                    auto codes = codesOf(device);
                    // Replaces the device's whole set, so a device listed without a "status" array
                    // ends up with an empty one. The entry below carries the same codes as a list
                    // in their original order.
                    codes_[*id] = CodeSet(codes.begin(), codes.end());
                    entries.push_back(Json{{"id", *id},
                                           {"name", json::text(device, "name").value_or(*id)},
                                           {"category", json::text(device, "category").value_or("")},
                                           {"product", json::text(device, "product_name").value_or("")},
                                           {"online", json::truth(device, "online").value_or(false)},
                                           {"codes", codes}});
                }
            }
            auto next = json::text(result, "last_row_key");
            // An absent or non-boolean "has_more" ends the listing just as false does, and so does
            // a missing key, since there would be nothing to ask the next page with.
            if (json::truth(result, "has_more") != true || !next) break;
            // A server that hands out a key it gave before would keep us
            // paging for ever.
            if (!seenKeys.insert(*next).second) break;
            rowKey = std::move(next);
        }
        co_return entries;
    }

    // Asks in chunks: 45 ids become requests of 20, 20 and 5. Ids the cloud does not answer for,
    // or answers without a proper "status" list, are missing from the result, so callers must not
    // expect one entry per id.
    Task<std::map<std::string, Json>> status(std::vector<std::string> ids) override {
        std::map<std::string, Json> statuses;
        for (std::size_t start = 0; start < ids.size(); start += kChunkSize) {
            std::string joined;
            for (std::size_t i = start; i < std::min(ids.size(), start + kChunkSize); ++i) {
                if (i > start) joined += ',';
                joined += ids[i];
            }
            Query query;
            query["device_ids"] = joined;
            Json result = co_await request("GET", "/v1.0/iot-03/devices/status", std::move(query));
            if (!json::isArrayOfObjects(result)) continue;
            for (const Json& device : result) {
                auto id = json::text(device, "id");
                const Json* points = json::array(device, "status");
                if (!id || !points || !json::isArrayOfObjects(*points)) continue;
                // Status answers refresh the known codes as well, so they can be filled without a
                // listing.
                auto codes = codesOf(device);
                codes_[*id] = CodeSet(codes.begin(), codes.end());
                statuses[*id] = *points;
            }
        }
        co_return statuses;
    }

    Task<void> send(std::vector<Json> commands, std::string deviceId) override {
        if (commands.empty()) co_return;
        std::string body = Json{{"commands", commands}}.dump(-1, ' ', false, Json::error_handler_t::strict);
        // request() tests only query values, so an id that goes into the path has to be tested
        // here; "a/b" would otherwise still parse as a URL but address another path.
        if (!isPlainValue(deviceId)) throw Failure(kBadUrl);
        std::string path = "/v1.0/iot-03/devices/" + deviceId + "/commands";
        co_await request("POST", std::move(path), Query(), std::move(body));
    }

    Task<void> prepare(std::string) override { co_return; }

private:
    // A stored record takes precedence even if it cannot be decoded: the function then returns
    // with no credentials and does not look at the file.
    void load() {
        if (auto stored = settings_.store->read()) {
            credentials_ = decode(*stored);
            return;
        }
        auto bytes = readFile(file_);
        if (!bytes) return;
        credentials_ = decode(*bytes);
        if (!credentials_) return;
        // Move the record out of the clear-text file; the file goes only once
        // the store holds the record.
        try {
            settings_.store->writeChecked(encode(*credentials_));
            std::error_code ignored;
            fs::remove(file_, ignored);
        } catch (const ServiceFailure&) {}
    }

    std::string origin() const {
        if (settings_.origin) return *settings_.origin;
        return "https://" + *hostOf(credentials_->region);
    }

    Task<std::string> accessToken() {
        // A token granted for 7200 seconds is thus reused for 7140, leaving time for a request to
        // arrive before the token runs out.
        if (token_ && tokenExpiry_ > Clock::wallNow() + kRenewalMargin) co_return *token_;
        Query query;
        query["grant_type"] = "1";
        // The false turns authorization off; without it request() would call accessToken() again
        // without end.
        Json result = co_await request("GET", "/v1.0/token", std::move(query), std::nullopt, false);
        auto token = json::text(result, "access_token");
        if (!result.is_object() || !token) throw Failure(kNoToken);
        auto lifetime = json::integer(result, "expire_time");
        token_ = *token;
        // An answer without a readable "expire_time" counts as one hour.
        tokenExpiry_ = Clock::wallNow() + (lifetime ? std::chrono::seconds(*lifetime) : kDefaultLifetime);
        co_return *token;
    }

    // Returns the "result" of a successful answer, or null when there is none, and throws
    // otherwise. `authorized` adds the access token; `retry` allows one repeat after a rejected
    // token. The arguments are copied rather than moved into the call, because the repeat needs
    // them again.
    Task<Json> request(std::string method, std::string path, Query query = {},
                       std::optional<std::string> body = std::nullopt, bool authorized = true, bool retry = true) {
        if (!isConfigured()) throw Failure(kNotSet);
        // A copy, since save() may replace credentials_ while this coroutine waits; the id in the
        // header and the id and secret in the signature then still belong together.
        const Credentials held = *credentials_;

        std::string pairs;
        // Query is a std::map, so pairs come out sorted by key as the signature needs:
        // "last_row_key=abc&size=50", whatever order they were set in.
        for (const auto& [key, value] : query) {
            if (!isPlainValue(value)) throw Failure(kBadUrl);
            if (!pairs.empty()) pairs += '&';
            pairs += key + "=" + value;
        }
        // The same text goes into the URL and the signature. Any difference between the two would
        // make the signature fail to match.
        const std::string target = pairs.empty() ? path : path + "?" + pairs;
        const std::string url = origin() + target;
        // Catches what the character test lets through, such as "<" or non-ASCII bytes, before
        // anything is sent.
        if (!boost::urls::parse_uri(url)) throw Failure(kBadUrl);

        const std::string hash = crypto::hex(crypto::sha256(body ? *body : std::string()));
        std::string token;
        if (authorized) token = co_await accessToken();
        // Read after the token is obtained, because that may take a network round trip and the
        // signed time would be older by that much.
        const auto millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::wallNow().time_since_epoch()).count();
        const std::string time = std::to_string(millis);
        // For the token request `token` is empty and adds nothing. The empty line between hash and
        // target is the place of optional signed headers, of which none are used.
        const std::string signedText = held.accessId + token + time + method + "\n" + hash + "\n\n" + target;
        std::string sign = crypto::hex(crypto::hmacSha256(held.accessSecret, signedText));
        std::transform(sign.begin(), sign.end(), sign.begin(), [](unsigned char c) { return char(std::toupper(c)); });

        net::HttpRequest call;
        call.method = method;
        call.url = url;
        call.timeout = settings_.timeout;
        call.headers = {{"client_id", held.accessId}, {"sign", sign}, {"t", time}, {"sign_method", "HMAC-SHA256"}};
        if (authorized) call.headers.push_back({"access_token", token});
        if (body) {
            call.body = *body;
            call.headers.push_back({"Content-Type", "application/json"});
        }
        auto response = co_await net::request(std::move(call));
        auto answer = json::parse(response.body);
        if (!answer) throw SentenceError(kNotJson);
        if (!answer->is_object()) throw Failure(kUnexpected);
        if (json::truth(*answer, "success") == true) {
            const Json* result = json::member(*answer, "result");
            co_return result ? *result : Json();
        }
        const Json* codeValue = json::member(*answer, "code");
        // Only an integer code is taken; a code sent as text, or none, becomes 0, so it triggers
        // no repeat and is reported as "(code 0)".
        std::int64_t code =
            codeValue && codeValue->is_number_integer() ? json::integer(*answer, "code").value_or(0) : 0;
        if (authorized && retry && (code == 1010 || code == 1011)) {
            // Emptying token_ is enough to make accessToken() fetch a new one, whatever expiry is
            // still recorded. The repeat passes retry as false, so a second 1010 or 1011 falls
            // through to the throw below.
            token_.reset();
            co_return co_await request(std::move(method), std::move(path), std::move(query), std::move(body), true,
                                       false);
        }
        std::string message = json::text(*answer, "msg").value_or(kRequestFailed);
        throw Failure(message + " (code " + std::to_string(code) + ")", std::to_string(code));
    }

    fs::path file_;
    Settings settings_;
    std::optional<Credentials> credentials_;
    std::optional<std::string> token_;
    std::chrono::system_clock::time_point tokenExpiry_{};
    // Keyed by device id. listDevices() and status() overwrite entries and nothing erases them, so
    // a device that is no longer listed keeps its last known codes.
    std::map<std::string, CodeSet> codes_;
    std::map<std::string, RangeTable> ranges_;
};

}  // namespace

TuyaService::Settings TuyaService::Settings::standard() {
    return Settings{std::make_shared<KeychainSecretStore>("org.orvello.tuya", "project"), std::nullopt,
                    std::chrono::seconds(12)};
}

std::optional<std::string> TuyaService::hostOf(const std::string& region) {
    auto found = hostTable().find(region);
    if (found == hostTable().end()) return std::nullopt;
    return found->second;
}

Json TuyaService::publicInfo() const {
    auto held = credentials();
    return Json{{"configured", isConfigured()},
                {"accessId", held ? held->accessId : std::string()},
                {"region", held ? held->region : std::string("eu")},
                {"hasSecret", held && !held->accessSecret.empty()}};
}

std::shared_ptr<TuyaService> TuyaService::create(const std::filesystem::path& directory) {
    return create(directory, Settings::standard());
}

std::shared_ptr<TuyaService> TuyaService::create(const std::filesystem::path& directory, Settings settings) {
    // Loading and saving dereference the store without a test, so a null one is replaced before
    // the client is built.
    if (!settings.store) settings.store = Settings::standard().store;
    return std::make_shared<TuyaClient>(directory, std::move(settings));
}

}  // namespace brindle
