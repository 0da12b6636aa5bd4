/*
 * Keeps the record of one paired bridge and talks to that bridge over HTTPS. The record comes from
 * the vault at start, from adopt() or from pair(), and each of them pins the bridge's certificate
 * before opening the event stream. Requests run through callTo(), which applies the certificate
 * check it is given and turns failures into ServiceFailure sentences, while the hue mapping
 * functions translate the JSON. The event stream only signals that something watched was
 * mentioned; the values themselves are fetched by read().
 */
#include "core/integrations/hue/hue_service.h"

#include <boost/url/parse.hpp>
#include <utility>

#include "core/integrations/hue/bridge_trust.h"
#include "core/integrations/hue/hue_mapping.h"
#include "core/integrations/hue/ordered_reads.h"
#include "core/net/event_stream.h"
#include "core/net/http_client.h"
#include "core/platform/secrets/secret_store.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;

constexpr auto kRequestLimit = 8s;
constexpr auto kStreamOpenLimit = 600s;
constexpr auto kStreamIdleLimit = 3600s;
constexpr auto kReconnectDelay = 10s;
constexpr std::size_t kLongestEventLine = 1u << 20;

// Whether the text is a URL a request can go to.
bool usableUrl(const std::string& text) {
    auto parsed = boost::urls::parse_uri(text);
    return parsed && !parsed->host_address().empty();
}

// An optional text field: absent and null are none; another type spoils the record.
bool readOptionalText(const Json& object, const char* key, std::optional<std::string>& out) {
    const Json* value = json::member(object, key);
    if (!value || value->is_null()) return true;
    if (!value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

// The check of every connection to a bridge: its pin, else the system's trust.
net::TlsVerifyHook pinnedBy(std::shared_ptr<BridgeTrust> trust) {
    return [trust](const net::TlsPeer& peer) {
        switch (trust->judge(peer.host, BridgeTrust::fingerprintOf(peer))) {
            case BridgeTrust::Decision::accept: return true;
            case BridgeTrust::Decision::refuse: return false;
            case BridgeTrust::Decision::systemTrust: break;
        }
        // Reached only for a host without a pin; then both the chain and the host name must hold.
        return peer.chainTrusted && peer.hostMatches;
    };
}

// Ends the event-stream job when the service is gone.
struct ServiceGone {};

std::string cleanAddress(std::string text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && isSpace(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && isSpace(text[start])) ++start;
    text.erase(0, start);
    for (const char* scheme : {"https://", "http://"}) {
        std::string_view needle(scheme);
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at))
            text.erase(at, needle.size());
    }
    while (!text.empty() && text.back() == '/') text.pop_back();
    start = 0;
    while (start < text.size() && text[start] == '/') ++start;
    text.erase(0, start);
    return text;
}

// Must be owned by a shared_ptr: pair() and callTo() hold a strong reference so that the object
// survives their suspensions, while the event stream holds a weak one.
class HueBridge final : public HueService, public std::enable_shared_from_this<HueBridge> {
public:
    HueBridge(Executor executor, std::shared_ptr<SecretStore> vault)
        : executor_(std::move(executor)), vault_(std::move(vault)), trust_(std::make_shared<BridgeTrust>()) {}

    // Pinning comes before listen(): with no entry for the host, judge() would leave the stream's
    // first connection to the system's trust. A record without a fingerprint pins an empty entry,
    // which the first certificate met fills.
    void start() {
        if (auto data = vault_->read()) config_ = Config::decode(*data);
        if (!config_) return;
        trust_->pin(config_->host, config_->certificate);
        listen();
    }

    bool isConnected() const override { return config_.has_value(); }

    Json info() const override {
        if (!config_) return Json{{"connected", false}};
        return Json{{"connected", true},
                    {"host", config_->host},
                    {"name", config_->name.value_or("Hue Bridge")},
                    {"bridgeId", config_->bridgeId.value_or("")}};
    }

    std::optional<Json> shareable() const override {
        if (!config_) return std::nullopt;
        return config_->toJson();
    }

    void adopt(const std::optional<Json>& record) override {
        std::optional<Config> incoming;
        std::string text;
        if (record && record->is_object()) {
            text = json::dump(*record);
            incoming = Config::decode(text);
        }
        if (!incoming) {
            if (config_) disconnect();
            return;
        }
        // Host and key identify the pairing. A record that differs only in its name, id or
        // certificate changes nothing, and the running stream is not interrupted.
        if (config_ && config_->host == incoming->host && config_->key == incoming->key) return;
        config_ = incoming;
        vault_->write(text);
        trust_->pin(config_->host, config_->certificate);
        listen();
    }

    // Only local state goes: the record, its stored copy and the stream. The pin stays in trust_
    // until the next pin() for that host replaces it.
    void disconnect() override {
        config_.reset();
        vault_->write(std::nullopt);
        if (stream_) stream_.cancel();
        stream_ = {};
    }

    void watch(std::set<std::string> ids) override { watched_ = std::move(ids); }

    Task<std::vector<ServiceDevice>> devices() override {
        std::vector<Task<std::vector<Json>>> reads;
        for (const char* name : {"light", "room", "temperature", "device", "zigbee_connectivity"})
            reads.push_back(get(std::string("/clip/v2/resource/") + name));
        // The indexes below rely on the order of the names above, which is also the field order of
        // Collections.
        auto lists = co_await hue::takeInOrder(std::move(reads));
        co_return hue::listDevices(hue::Collections{std::move(lists[0]), std::move(lists[1]), std::move(lists[2]),
                                                    std::move(lists[3]), std::move(lists[4])});
    }

    Task<std::map<std::string, DeviceReading>> read(std::set<std::string> ids) override {
        if (ids.empty()) co_return std::map<std::string, DeviceReading>{};
        std::vector<Task<std::vector<Json>>> reads;
        reads.push_back(get("/clip/v2/resource/light"));
        reads.push_back(get("/clip/v2/resource/temperature"));
        auto lists = co_await hue::takeInOrder(std::move(reads));
        co_return hue::readings(ids, lists[0], lists[1]);
    }

    Task<void> send(DeviceKind kind, std::string id, Json patch, Json state) override {
        if (kind != DeviceKind::light) throw ServiceFailure("Hue has no air conditioners");
        Json body = hue::lightBody(withPower(patch, state));
        // A change with nothing to translate for a light gives an empty body, and then no request
        // is made.
        if (body.empty()) co_return;
        Json answer = co_await call("PUT", "/clip/v2/resource/light/" + hue::pathSegment(id), std::move(body));
        // callTo() already throws for a failing status; this covers errors listed in a successful
        // answer. They count only when every entry is an object, and the first one's description
        // becomes the message.
        const Json* errors = json::array(answer, "errors");
        if (!errors || errors->empty()) co_return;
        for (const auto& error : *errors)
            if (!error.is_object()) co_return;
        throw ServiceFailure("Hue: " +
                             json::text(errors->front(), "description").value_or("the bridge refused the change"));
    }

    // Requests a key, looks up the bridge's id and name, and stores the record; the pin and the
    // stream move to the new bridge only after that. When the key request or its answer fails, the
    // current record is pinned again; a later failure also puts the previous record back.
    Task<void> pair(std::string host, std::optional<std::string> bridgeId, std::optional<std::string> name) override {
        auto self = shared_from_this();
        std::string address = cleanAddress(std::move(host));
        if (address.empty() || !usableUrl("https://" + address + "/api"))
            throw ServiceFailure("Enter the bridge’s address");
        if (!net::portFits("https://" + address)) throw ServiceFailure(net::kAddressPortRule);

        // The key request accepts the bridge's certificate whatever it is and
        // keeps its fingerprint: this connection's, not any other's.
        auto captured = std::make_shared<std::optional<std::string>>();
        net::HttpRequest keyRequest;
        keyRequest.method = "POST";
        keyRequest.url = "https://" + address + "/api";
        keyRequest.headers = {{"Content-Type", "application/json"}};
        keyRequest.body = json::dump(Json{{"devicetype", "quarrow#Mac"}, {"generateclientkey", true}});
        keyRequest.timeout = kRequestLimit;
        keyRequest.verifyTls = [trust = trust_, captured](const net::TlsPeer& peer) {
            *captured = BridgeTrust::fingerprintOf(peer);
            // remember() neither consults nor changes a pin, so pairing again with a bridge whose
            // certificate has changed is not refused because of the old one.
            trust->remember(peer.host, **captured);
            return true;
        };
        net::HttpResponse response;
        std::optional<std::string> unanswered;
        try {
            response = co_await net::request(std::move(keyRequest));
        } catch (const net::HttpError& e) {
            unanswered = e.what();
        }
        if (unanswered) {
            repinCurrent();
            throw ServiceFailure("No Hue Bridge answered at " + address + ": " + *unanswered);
        }

        Json entry = Json::object();
        // The answer is expected to be a list whose first object holds "error" or "success". Any
        // other shape leaves `entry` empty, so no key is found and the pairing fails below.
        if (auto parsed = json::parse(response.body); parsed && parsed->is_array() && !parsed->empty()) {
            bool allObjects = true;
            for (const auto& item : *parsed) allObjects = allObjects && item.is_object();
            if (allObjects) entry = parsed->front();
        }
        if (const Json* error = json::object(entry, "error")) {
            repinCurrent();
            if (json::integer(*error, "type") == std::optional<std::int64_t>(101)) throw ButtonNotPressed();
            throw ServiceFailure("The bridge said: " + json::text(*error, "description").value_or("error"));
        }
        std::optional<std::string> key;
        if (const Json* success = json::object(entry, "success")) key = json::text(*success, "username");
        // Without a captured fingerprint there would be nothing to pin, so a key alone does not
        // complete the pairing.
        if (!key || !*captured) {
            repinCurrent();
            throw ServiceFailure("The bridge at " + address + " did not answer like a Hue Bridge");
        }

        std::optional<Config> previous = config_;
        Config record{address, *key, std::move(bridgeId), std::move(name), *captured};
        // Set ahead of the look-ups. callTo() runs keepLearnedCertificate() after each answer, and
        // that returns at once for a record that already has its fingerprint, so the look-ups do
        // not store the unfinished record.
        config_ = record;
        std::exception_ptr failed;
        try {
            // The look-ups go to the bridge that issued the key, and only to it.
            auto sameBridge = [expected = **captured](const net::TlsPeer& peer) {
                return BridgeTrust::fingerprintOf(peer) == expected;
            };
            std::optional<Json> bridge;
            // A failed look-up does not fail the pairing: the id and name passed in by the caller
            // are kept.
            try {
                auto bridges = co_await getFrom(record, sameBridge, "/clip/v2/resource/bridge");
                if (!bridges.empty()) bridge = bridges.front();
            } catch (const SentenceError&) {}
            if (bridge) {
                std::vector<Json> devices;
                try {
                    devices = co_await getFrom(record, sameBridge, "/clip/v2/resource/device");
                } catch (const SentenceError&) {}
                // The bridge's name sits on the device that lists the bridge resource among its
                // services. For example, bridge "b1" matches a device with the service rids "z9"
                // and "b1". A services list with any entry that is not an object rules its device
                // out.
                auto bridgeResource = json::text(*bridge, "id");
                for (const auto& device : devices) {
                    bool carries = false;
                    const Json* services = json::array(device, "services");
                    bool listOfObjects = services != nullptr;
                    if (services)
                        for (const auto& service : *services) listOfObjects = listOfObjects && service.is_object();
                    if (listOfObjects)
                        for (const auto& service : *services)
                            carries = carries || json::text(service, "rid") == bridgeResource;
                    if (!carries) continue;
                    if (auto id = json::text(*bridge, "bridge_id")) record.bridgeId = *id;
                    if (const Json* metadata = json::object(device, "metadata"))
                        if (auto label = json::text(*metadata, "name")) record.name = *label;
                    break;
                }
            }
            // Storing belongs to the guarded block: if it throws, the previous record returns, so
            // the service does not go on with a key that the vault failed to take.
            vault_->writeChecked(json::dump(record.toJson()));
        } catch (...) {
            failed = std::current_exception();
        }
        if (failed) {
            config_ = previous;
            repinCurrent();
            std::rethrow_exception(failed);
        }
        config_ = record;
        trust_->pin(address, record.certificate);
        listen();
    }

    // Cancels the old stream before starting another. follow() gets a copy of the record, so a new
    // host or key needs another call here, whereas a newly pinned certificate reaches the stream
    // through trust_. Without a record or a usable URL no new stream starts.
    void listen() {
        if (stream_) stream_.cancel();
        if (!config_) return;
        std::string url = "https://" + config_->host + "/eventstream/clip/v2";
        if (!usableUrl(url)) return;
        stream_ = spawn(executor_, follow(weak_from_this(), std::move(url), *config_));
    }

private:
    // One request to the bridge of the current record.
    Task<Json> call(std::string method, std::string path, std::optional<Json> body) {
        if (!config_) throw ServiceFailure("Pair a Hue Bridge first");
        co_return co_await callTo(*config_, pinnedBy(trust_), std::move(method), std::move(path), std::move(body));
    }

    Task<std::vector<Json>> get(std::string path) {
        if (!config_) throw ServiceFailure("Pair a Hue Bridge first");
        co_return co_await getFrom(*config_, pinnedBy(trust_), std::move(path));
    }

    // Gives the "data" list of an answer. An absent list, or one with any entry that is not an
    // object, reads as empty and not as an error.
    Task<std::vector<Json>> getFrom(Config record, net::TlsVerifyHook check, std::string path) {
        Json answer = co_await callTo(std::move(record), std::move(check), "GET", std::move(path), std::nullopt);
        const Json* data = json::array(answer, "data");
        if (!data) co_return std::vector<Json>{};
        for (const auto& entry : *data)
            if (!entry.is_object()) co_return std::vector<Json>{};
        co_return std::vector<Json>(data->begin(), data->end());
    }

    // Takes the record and the certificate check as arguments, so that pair() can query a bridge
    // whose record is not stored yet, with a check of its own.
    Task<Json> callTo(Config record, net::TlsVerifyHook check, std::string method, std::string path,
                      std::optional<Json> body) {
        auto self = shared_from_this();
        net::HttpRequest request;
        request.method = std::move(method);
        request.url = "https://" + record.host + path;
        if (!usableUrl(request.url)) throw ServiceFailure("Pair a Hue Bridge first");
        request.headers = {{"hue-application-key", record.key}};
        if (body) {
            request.headers.push_back({"Content-Type", "application/json"});
            request.body = body->dump();
        }
        request.timeout = kRequestLimit;
        request.verifyTls = std::move(check);
        net::HttpResponse response;
        std::optional<std::string> unanswered;
        try {
            response = co_await net::request(std::move(request));
        } catch (const net::HttpError& e) {
            unanswered = e.what();
        }
        if (unanswered) throw ServiceFailure("The Hue Bridge at " + record.host + " did not answer: " + *unanswered);
        // Comes before the status checks, since a certificate is pinned while connecting, whatever
        // status the answer then carries.
        keepLearnedCertificate();
        if (response.status == 401 || response.status == 403)
            throw ServiceFailure("The Hue Bridge no longer accepts this Mac’s key. Pair it again.");
        // A body that is not a JSON object counts as an empty one: with a good status the caller
        // gets {}, with a failing one the message falls back to the code, such as "status 500".
        Json answer = Json::object();
        if (auto parsed = json::parseObject(response.body)) answer = std::move(*parsed);
        if (response.ok()) co_return answer;
        std::string message = "status " + std::to_string(response.status);
        const Json* errors = json::array(answer, "errors");
        if (errors && !errors->empty()) {
            bool allObjects = true;
            for (const auto& error : *errors) allObjects = allObjects && error.is_object();
            if (allObjects)
                if (auto description = json::text(errors->front(), "description")) message = *description;
        }
        throw ServiceFailure("Hue: " + message);
    }

    // A record without a fingerprint trusts the first certificate met; once
    // one is pinned for its host it is saved into the record.
    void keepLearnedCertificate() {
        // Only a record without a fingerprint is filled in here; one that has a fingerprint keeps
        // it, even if the pin table says otherwise.
        if (!config_ || config_->certificate) return;
        auto learned = trust_->pinned(config_->host);
        if (!learned) return;
        // Set before the write, so later calls return at the first check even when storing failed.
        config_->certificate = learned;
        try {
            vault_->writeChecked(json::dump(config_->toJson()));
        } catch (const SentenceError&) {
            // The pin holds for this run; the next start learns it again.
        }
    }

    // Sets the pin back to what the record says. For a record without a fingerprint this empties
    // the pin, and the next certificate judged for the host fills it.
    void repinCurrent() {
        if (config_) trust_->pin(config_->host, config_->certificate);
    }

    // Looks for watched ids as plain substrings of the line, without parsing it. The first match
    // ends the search, so a line naming three watched lights gives one notification. An empty id
    // is skipped because it would be found in every line.
    void lineArrived(std::string_view line) {
        for (const auto& id : watched_) {
            if (id.empty() || line.find(id) == std::string_view::npos) continue;
            // A copy is called, so the callback may replace onChange, and returning right after it
            // lets the callback call watch(), which replaces the set this loop walks.
            if (auto notify = onChange) notify();
            return;
        }
    }

    // Reads the event stream and reconnects until it is cancelled or the service is gone. Being
    // static with a weak reference, it does not keep the service alive while a stream is open.
    static Task<void> follow(std::weak_ptr<HueBridge> weak, std::string url, Config record) {
        for (;;) {
            auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none) co_return;
            net::LineStreamRequest request;
            {
                // The block ends the strong reference before the long wait in readLines().
                auto self = weak.lock();
                if (!self) co_return;
                request.verifyTls = pinnedBy(self->trust_);
            }
            request.url = url;
            request.headers = {{"hue-application-key", record.key}, {"Accept", "text/event-stream"}};
            request.openTimeout = kStreamOpenLimit;
            request.idleTimeout = kStreamIdleLimit;
            request.maxLineBytes = kLongestEventLine;
            // An opened stream has passed the certificate check, perhaps by first use, so a
            // learned fingerprint can be stored now without waiting for another request.
            std::function<void(const net::LineStreamHead&)> opened = [weak](const net::LineStreamHead&) {
                if (auto self = weak.lock()) self->keepLearnedCertificate();
            };
            std::function<void(std::string_view)> line = [weak](std::string_view text) {
                if (!text.starts_with("data:")) return;
                auto self = weak.lock();
                // Throwing carries the end out of the callback and through readLines() to the
                // handler below, which finishes the job.
                if (!self) throw ServiceGone{};
                self->lineArrived(text);
            };
            try {
                co_await net::readLines(std::move(request), std::move(opened), std::move(line));
            } catch (const ServiceGone&) {
                co_return;
            } catch (...) {
                // Other failures, like an orderly end of the stream, lead to a new connection
                // after the delay.
                if (isCancellation(std::current_exception())) co_return;
            }
            co_await sleepFor(kReconnectDelay);
        }
    }

    Executor executor_;
    std::shared_ptr<SecretStore> vault_;
    // Empty means not paired; requests then fail with a sentence and listen() starts nothing.
    std::optional<Config> config_;
    std::shared_ptr<BridgeTrust> trust_;
    TaskHandle stream_;
    std::set<std::string> watched_;
};

}  // namespace

// Host and key are checked for type only: an empty host decodes, and usableUrl() turns it down
// later. A null "name" decodes as no name, while a "name" of 5 makes the whole record undecodable.
std::optional<HueService::Config> HueService::Config::decode(std::string_view data) {
    auto object = json::parseObject(data);
    if (!object) return std::nullopt;
    auto host = json::member(*object, "host");
    auto key = json::member(*object, "key");
    if (!host || !key || !host->is_string() || !key->is_string()) return std::nullopt;
    Config config{host->get<std::string>(), key->get<std::string>(), {}, {}, {}};
    if (!readOptionalText(*object, "bridgeId", config.bridgeId) || !readOptionalText(*object, "name", config.name) ||
        !readOptionalText(*object, "certificate", config.certificate))
        return std::nullopt;
    return config;
}

// Absent optional fields are left out, and decode() reads them back as none.
Json HueService::Config::toJson() const {
    Json record{{"host", host}, {"key", key}};
    if (bridgeId) record["bridgeId"] = *bridgeId;
    if (name) record["name"] = *name;
    if (certificate) record["certificate"] = *certificate;
    return record;
}

// start() runs after make_shared and not in the constructor, because listen() needs
// weak_from_this(), which is empty until a shared_ptr owns the object.
std::shared_ptr<HueService> HueService::create(Executor executor, std::shared_ptr<SecretStore> vault) {
    auto service = std::make_shared<HueBridge>(std::move(executor), std::move(vault));
    service->start();
    return service;
}

}  // namespace brindle
