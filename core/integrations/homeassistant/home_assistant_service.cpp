/*
 * Talks to a Home Assistant server in two ways: REST exchanges for listing, readings and changes,
 * and one WebSocket that reports state changes. Both take address and token from the same record,
 * which is read from the vault at start and replaced by connect(), adopt() or disconnect(). REST
 * traffic passes through request(), which turns failures into sentences for the user. The listener
 * is a chain of detached tasks that hold the client weakly, and a run compares its socket with the
 * client's current one to learn whether it has been replaced. read() must come before send() for a
 * climate entity, because it fills the name tables send() translates with.
 */
#include "core/integrations/homeassistant/home_assistant_service.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <utility>

#include "core/devices/conversions.h"
#include "core/integrations/homeassistant/home_assistant_rules.h"
#include "core/net/http_client.h"
#include "core/net/websocket_client.h"
#include "core/platform/secrets/secret_store.h"

namespace brindle {
namespace {

using homeassistant::Config;
using namespace std::chrono_literals;

constexpr auto kTimeLimit = 10s;                // one REST exchange; connect, upgrade and auth of the socket
constexpr std::size_t kMaxBody = 32u << 20;     // a REST answer
constexpr std::size_t kMaxMessage = 16u << 20;  // a WebSocket message
constexpr int kMaxRedirects = 5;
constexpr auto kUnitCheckEvery = 300s;
constexpr auto kNotifyDelay = 400ms;
constexpr auto kReconnectDelay = 15s;
constexpr std::uint16_t kGoingAway = 1001;

constexpr const char* kConnectFirst = "Connect Home Assistant first";
constexpr const char* kEnterAddress =
    "Enter the address of your Home Assistant, for example http://homeassistant.local:8123";
constexpr const char* kPasteToken = "Paste a long-lived access token (your profile in Home Assistant → Security).";
constexpr const char* kTokenRefused =
    "Home Assistant refused the token. Create a new long-lived access token and connect again.";

// Blanks inside the text stay: " a b\n" gives "a b". Text made up of blanks gives an empty string,
// which connect() and normalize() treat as nothing entered.
std::string trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// The members of an answer that is a list of objects; anything else is empty.
std::vector<Json> objectList(const std::optional<Json>& answer) {
    if (!answer || !answer->is_array()) return {};
    // One member that is not an object empties the whole list, so callers can read keys from the
    // members without checking their type.
    for (const auto& member : *answer)
        if (!member.is_object()) return {};
    return std::vector<Json>(answer->begin(), answer->end());
}

// The temperature unit in an answer of "/api/config".
std::optional<std::string> configUnit(const std::optional<Json>& answer) {
    if (!answer) return std::nullopt;
    const Json* system = json::object(*answer, "unit_system");
    return system ? json::text(*system, "temperature") : std::nullopt;
}

// The https base address that `base` + `path` was redirected to when the
// redirect changed only the scheme (and the port) on the same host; nothing
// otherwise.
std::optional<std::string> upgradedBase(const std::string& base, const std::string& answeredAt, std::string_view path) {
    // Example: a base with scheme http and port 8123, answered at https and port 8443 on the same
    // host, with "/api/config" at the end. Cutting those 11 characters leaves the https base with
    // port 8443, which is returned. An answer that ends in another path gives nothing.
    if (!answeredAt.ends_with(path)) return std::nullopt;
    std::string candidate = answeredAt.substr(0, answeredAt.size() - path.size());
    auto before = boost::urls::parse_uri(base);
    auto after = boost::urls::parse_uri(candidate);
    if (!before || !after || before->scheme() != "http" || after->scheme() != "https") return std::nullopt;
    // The candidate is stored as the base that paths are appended to, so a query or fragment would
    // break later requests, and a user name would be saved along with it.
    if (after->has_userinfo() || after->has_query() || after->has_fragment()) return std::nullopt;
    if (!net::equalsIgnoringCase(before->encoded_host(), after->encoded_host())) return std::nullopt;
    // A server reached below a path prefix must keep that prefix; a redirect that alters it is
    // more than a change of scheme and port.
    if (before->encoded_path() != after->encoded_path()) return std::nullopt;
    return candidate;
}

// One socket of the listener. A run acts only while the service still holds
// its socket; closing it (a new listen(), disconnect()) ends the run.
struct ListenerSocket {
    std::shared_ptr<net::WebSocket> connection;  // once connected
    bool closed = false;

    // While the connection is still being made there is nothing to close, so the flag alone is
    // left behind; run() reads it when connecting returns and closes the new connection itself.
    void close() {
        closed = true;
        if (connection) connection->close(kGoingAway);
    }
};

// REST coroutines hold a shared pointer to the client while they are suspended, so it outlives an
// exchange in progress. The listener and its timers hold weak pointers, so they do not prolong its
// life.
class HomeAssistantClient final : public HomeAssistantService,
                                  public std::enable_shared_from_this<HomeAssistantClient> {
public:
    HomeAssistantClient(Executor executor, std::shared_ptr<SecretStore> vault)
        : executor_(std::move(executor)), vault_(std::move(vault)) {}

    // The listener's run shares ownership of the socket, so it may outlast the client; its weak
    // pointer then yields nothing and it ends without scheduling a reconnect.
    ~HomeAssistantClient() override {
        if (retry_) retry_.cancel();
        if (socket_) socket_->close();
    }

    // Reads the saved record once (a record that does not decode counts as
    // none and stays stored) and listens when there is one.
    void start() {
        config_ = homeassistant::decode(vault_->read());
        if (config_) listen();
    }

    // Tells whether a connection record is held, not whether the server can be reached at the
    // moment.
    bool isConnected() const override { return config_.has_value(); }

    Json info() const override {
        if (!config_) return Json{{"connected", false}};
        return Json{{"connected", true},
                    {"url", config_->url},
                    {"name", config_->name.value_or("Home Assistant")},
                    {"version", config_->version.value_or("")}};
    }

    // A missing name or version is handed over as empty text. The temperature unit is left out, so
    // a receiver has to learn it from the server.
    std::optional<Json> shareable() const override {
        if (!config_) return std::nullopt;
        return Json{{"url", config_->url},
                    {"token", config_->token},
                    {"name", config_->name.value_or("")},
                    {"version", config_->version.value_or("")}};
    }

    void adopt(const std::optional<Json>& shared) override {
        auto url = shared ? json::text(*shared, "url") : std::nullopt;
        auto token = shared ? json::text(*shared, "token") : std::nullopt;
        if (!url || !token) {
            if (config_) disconnect();
            return;
        }
        auto name = json::text(*shared, "name");
        // shareable() writes a missing name as "". Without turning it back into nothing, an
        // unnamed connection would look changed in the comparison below and restart the listener
        // on every adoption.
        if (name && name->empty()) name.reset();
        // The version is not compared: a record that differs in nothing else is ignored and leaves
        // both vault and listener alone.
        if (config_ && config_->url == *url && config_->token == *token && config_->name == name) return;
        config_ = Config{*url, *token, name, json::text(*shared, "version"), std::nullopt};
        vault_->write(homeassistant::encode(*config_));
        listen();
    }

    void disconnect() override {
        // Cleared before the socket closes, so a run that wakes from the closing finds no record
        // and schedules no reconnect.
        config_.reset();
        vault_->write(std::nullopt);
        if (retry_) retry_.cancel();
        if (socket_) {
            socket_->close();
            socket_.reset();
        }
    }

    void watch(std::set<std::string> ids) override { watched_ = std::move(ids); }

    Task<void> connect(std::string url, std::string token) override {
        auto self = shared_from_this();
        std::string address = normalize(url);
        std::string key = trim(token);
        if (key.empty()) throw ServiceFailure(kPasteToken);
        // The trial runs on this local record, passed to request() explicitly, so the current
        // connection stays in use until the new one has proved itself.
        Config record{address, key};
        std::string answeredAt;
        auto answer = co_await request("GET", "/api/config", std::nullopt, false, record, &answeredAt);
        // A server that moved the trial to https is kept at its https address,
        // so the token and the listener travel encrypted from now on.
        if (auto upgraded = upgradedBase(address, answeredAt, "/api/config")) record.url = *upgraded;
        if (answer && answer->is_object()) {
            record.name = json::text(*answer, "location_name");
            record.version = json::text(*answer, "version");
            record.temperatureUnit = configUnit(answer);
        }
        checkedUnitAt_ = Clock::now();
        // Stored before it becomes current: if the write throws, the old record and its listener
        // remain in place.
        vault_->writeChecked(homeassistant::encode(record));
        config_ = record;
        listen();
    }

    Task<std::vector<ServiceDevice>> devices() override {
        auto self = shared_from_this();
        // A failure here ends the listing, whereas the unit and the areas below are extras whose
        // ServiceFailure is swallowed.
        auto states = objectList(co_await request("GET", "/api/states"));

        // The comparison is strict: a listing exactly 300 seconds after the last check does not
        // ask again, one at 301 seconds does.
        if (!checkedUnitAt_ || Clock::now() - *checkedUnitAt_ > kUnitCheckEvery) {
            std::optional<Json> answer;
            try {
                answer = co_await request("GET", "/api/config");
            } catch (const ServiceFailure&) {
                // Asked again on the next listing.
            }
            auto unit = configUnit(answer);
            // An answer without one of these two units leaves the time of the check untouched, so
            // the next listing asks again. The record is tested as well because a disconnect() may
            // have cleared it while the request was waiting.
            if (unit && (*unit == "°C" || *unit == "°F") && config_) {
                checkedUnitAt_ = Clock::now();
                Config record = *config_;
                record.temperatureUnit = unit;
                try {
                    vault_->writeChecked(homeassistant::encode(record));
                } catch (const ServiceFailure&) {
                    // The unit is kept in memory all the same.
                }
                config_ = record;
            }
        }

        std::map<std::string, std::string> areas;
        try {
            areas = co_await areaNames();
        } catch (const ServiceFailure&) {
            // Devices without rooms.
        }
        auto fallbackUnit = config_ ? config_->temperatureUnit : std::nullopt;
        std::vector<ServiceDevice> listed;
        for (const auto& state : states) {
            auto device = homeassistant::device(state, fallbackUnit);
            if (!device) continue;
            // Both sides are keyed by entity id; a device without an entry keeps its empty room.
            if (auto area = areas.find(device->id); area != areas.end()) device->room = area->second;
            listed.push_back(std::move(*device));
        }
        homeassistant::sortDevices(listed);
        co_return listed;
    }

    Task<std::map<std::string, DeviceReading>> read(std::set<std::string> ids) override {
        auto self = shared_from_this();
        std::map<std::string, DeviceReading> readings;
        if (ids.empty()) co_return readings;
        // One request fetches the states of all entities, and the wanted ones are picked out here.
        // An id the server does not list is simply absent from the result.
        auto states = objectList(co_await request("GET", "/api/states"));
        for (const auto& state : states) {
            auto id = json::text(state, "entity_id");
            if (!id || !ids.count(*id)) continue;
            if (id->starts_with("climate.")) {
                const Json* attributes = json::object(state, "attributes");
                Json none = Json::object();
                // Remembered for send(), which has to turn panel names back into the entity's own.
                // With "fan_only" and "heat_cool" on offer but no "auto", the mode table maps
                // "fan" to "fan_only" and "auto" to "heat_cool". Each reading replaces the
                // entity's earlier tables.
                fanNames_[*id] = FanNames::table(homeassistant::textList(attributes ? *attributes : none, "fan_modes"));
                modeNames_[*id] =
                    homeassistant::modeTable(homeassistant::textList(attributes ? *attributes : none, "hvac_modes"));
            }
            readings[*id] = homeassistant::reading(state);
        }
        co_return readings;
    }

    Task<void> send(DeviceKind, std::string id, Json patch, Json state) override {
        auto self = shared_from_this();
        // An entity that has not been read yet gets an empty table, so its panel names have no
        // translation.
        auto table = [&id](const std::map<std::string, std::map<std::string, std::string>>& tables) {
            auto found = tables.find(id);
            return found == tables.end() ? std::map<std::string, std::string>{} : found->second;
        };
        // The whole list is built before the first post, so a value that calls() refuses stops the
        // change before anything reaches the server.
        auto calls = homeassistant::calls(id, patch, state, table(fanNames_), table(modeNames_));
        // Posted one after another in the given order. A failing call throws out of the loop: the
        // earlier ones have taken effect, the later ones are not sent.
        for (const auto& call : calls)
            co_await request("POST", "/api/services/" + call.domain + "/" + call.service, call.data);
    }

private:
    // One REST exchange with the given record, else the current one (copied
    // now); `answeredAt`, when given, receives the address that answered
    // (another after a redirect). Throws ServiceFailure with the sentence for
    // the user.
    Task<std::optional<Json>> request(std::string method, std::string path, std::optional<Json> body = std::nullopt,
                                      bool raw = false, std::optional<Config> given = std::nullopt,
                                      std::string* answeredAt = nullptr) {
        auto self = shared_from_this();
        // The copy keeps address and token consistent for the whole exchange, even if the
        // connection is replaced while it waits.
        std::optional<Config> record = given ? given : config_;
        if (!record) throw ServiceFailure(kConnectFirst);
        std::string address = record->url + path;
        if (!boost::urls::parse_uri(address)) throw ServiceFailure(kConnectFirst);

        net::HttpRequest http;
        http.method = method;
        http.url = address;
        http.headers.push_back({"Authorization", "Bearer " + record->token});
        if (body) {
            http.headers.push_back({"Content-Type", "application/json"});
            http.body = json::dump(*body);
        }
        http.timeout = kTimeLimit;
        http.maxBodyBytes = kMaxBody;
        http.maxRedirects = kMaxRedirects;
        // The token stays with its server; a move from http to https on the
        // same host is the same server.
        http.sameOriginRedirectsOnly = true;
        http.followHttpsUpgrade = true;

        net::HttpResponse answer;
        try {
            answer = co_await net::request(std::move(http));
        } catch (const net::HttpError& error) {
            throw ServiceFailure("Home Assistant at " + record->url + " did not answer: " + error.what());
        }
        // Set before the status is examined; connect() compares it with the address it asked to
        // detect a move to https.
        if (answeredAt) *answeredAt = answer.url;
        if (answer.ok()) {
            if (raw) {
                // Text has at most as many characters as bytes, so this limit cuts nothing and the
                // call serves purely as a UTF-8 check. The template answer is plain text, not
                // JSON, and is wrapped as a JSON string to fit the return type.
                auto text = homeassistant::utf8Prefix(answer.body, answer.body.size());
                if (!text) co_return std::nullopt;
                co_return Json(*text);
            }
            if (answer.body.empty()) co_return std::nullopt;
            co_return json::parse(answer.body);
        }
        if (answer.status == 401 || answer.status == 403) throw ServiceFailure(kTokenRefused);
        if (answer.status == 404)
            throw ServiceFailure("Home Assistant does not know " + path + ". Is the API enabled?");
        // At most 200 characters of the body are quoted, so a long error page does not fill the
        // message; a body that is not valid UTF-8 adds nothing.
        throw ServiceFailure("Home Assistant answered " + std::to_string(answer.status) + " " +
                             homeassistant::utf8Prefix(answer.body, 200).value_or(""));
    }

    // Entity id to area name, for every entity of the server.
    Task<std::map<std::string, std::string>> areaNames() {
        // Takes no reference to the client itself; devices(), which awaits it, holds one for the
        // whole time.
        Json body = Json::object();
        body["template"] = std::string(homeassistant::kAreaTemplate);
        auto answer = co_await request("POST", "/api/template", std::move(body), true);
        if (!answer || !answer->is_string()) co_return std::map<std::string, std::string>{};
        co_return homeassistant::parseAreas(answer->get<std::string>());
    }

    // Replaces the listener: the old socket is closed (1001) and a pending
    // reconnect cancelled; with a saved record a new socket is opened.
    void listen() {
        if (retry_) retry_.cancel();
        if (socket_) socket_->close();
        if (!config_) return;
        std::string text = config_->url + "/api/websocket";
        auto parsed = boost::urls::parse_uri(text);
        if (!parsed) return;
        boost::urls::url address(*parsed);
        address.set_scheme(address.scheme() == "https" ? "wss" : "ws");
        // The new socket has to be in place before the run starts, because a run that finds
        // another socket here takes itself for replaced and stops.
        socket_ = std::make_shared<ListenerSocket>();
        spawn(executor_, run(weak_from_this(), socket_, std::string(address.buffer()), config_->token));
    }

    // One socket's life: greeting, authentication, subscription, then the
    // reads. Any failure while the socket is still the service's and a record
    // is saved schedules a reconnect.
    static Task<void> run(std::weak_ptr<HomeAssistantClient> weak, std::shared_ptr<ListenerSocket> socket,
                          std::string url, std::string token) {
        try {
            // One deadline is shared by all steps up to authentication: if connecting takes 4
            // seconds, 6 are left for the greeting and the token exchange.
            auto deadline = Clock::now() + kTimeLimit;
            net::WebSocketRequest request;
            request.url = url;
            request.timeout = kTimeLimit;
            request.maxMessageBytes = kMaxMessage;
            auto connection = co_await net::WebSocket::connect(std::move(request));
            // listen() or disconnect() may have closed the socket during the connect, when it had
            // no connection to close yet.
            if (socket->closed) {
                connection->close(kGoingAway);
                co_return;
            }
            socket->connection = connection;
            connection->expireAt(deadline);
            co_await connection->read();  // the greeting
            Json auth = Json::object();
            auth["type"] = "auth";
            auth["access_token"] = token;
            co_await connection->write(json::dump(auth));
            co_await connection->read();  // auth_ok or auth_invalid: a refusal ends in a closed socket
            // Without lifting the deadline, a socket on which nothing happens would expire 10
            // seconds after the start.
            connection->expireAt(std::nullopt);
            Json subscription = Json::object();
            // Home Assistant wants a number on each command after authentication, increasing
            // within a connection; this is the sole command sent, so a fixed 1 is enough.
            subscription["id"] = 1;
            subscription["type"] = "subscribe_events";
            subscription["event_type"] = "state_changed";
            co_await connection->write(json::dump(subscription));
            for (;;) {
                {
                    // The strong pointer lives just inside this block. Held across the read below,
                    // it would keep the client alive for as long as the socket stays quiet.
                    auto self = weak.lock();
                    if (!self || self->socket_ != socket) co_return;
                }
                auto message = co_await connection->read();
                auto self = weak.lock();
                if (!self) co_return;
                self->handle(message);
            }
        } catch (...) {
            // Every failure of the socket ends up here without a report.
        }
        // A replaced socket fails this test and ends silently, since its successor does its own
        // reconnecting. The handle is stored so that listen(), disconnect() and the destructor can
        // cancel the wait.
        auto self = weak.lock();
        if (self && self->socket_ == socket && self->config_)
            self->retry_ = spawn(self->executor_, reconnectLater(weak));
    }

    void handle(const net::WebSocketMessage& message) {
        if (message.binary) return;
        auto parsed = json::parseObject(message.data);
        if (!parsed) return;
        const Json* event = json::object(*parsed, "event");
        const Json* data = event ? json::object(*event, "data") : nullptr;
        auto entity = data ? json::text(*data, "entity_id") : std::nullopt;
        // Messages without an event, such as the reply to the subscription, have no entity and
        // drop out here. Changes at 0, 0.1 and 0.3 seconds give one notice at 0.4; another at 0.5
        // opens a new window that ends at 0.9.
        if (!entity || !watched_.count(*entity) || changePending_) return;
        changePending_ = true;
        spawn(executor_, notifyLater(weak_from_this()));
    }

    static Task<void> notifyLater(std::weak_ptr<HomeAssistantClient> weak) {
        try {
            co_await sleepFor(kNotifyDelay);
        } catch (...) {
            // Cut short: notify all the same.
        }
        auto self = weak.lock();
        if (!self) co_return;
        // Cleared before the callback runs, so a change arriving from then on opens a new window
        // and is not lost. The callback is copied first, which lets it replace onChange while it
        // is running.
        self->changePending_ = false;
        if (auto callback = self->onChange) callback();
    }

    static Task<void> reconnectLater(std::weak_ptr<HomeAssistantClient> weak) {
        // Not caught, unlike in notifyLater(): a wait that ends with an exception must not go on
        // to reconnect.
        co_await sleepFor(kReconnectDelay);
        if (auto self = weak.lock()) {
            // listen() cancels the task in this handle, which is the one running now; emptying it
            // first keeps the task from cancelling itself.
            self->retry_ = {};
            self->listen();
        }
    }

    Executor executor_;
    std::shared_ptr<SecretStore> vault_;
    std::optional<Config> config_;
    // The current listener's socket. Its identity matters as much as its state: run() compares
    // pointers to see whether it is still in charge.
    std::shared_ptr<ListenerSocket> socket_;
    TaskHandle retry_;
    // Entity id to a table from panel name to the entity's own name; modeNames_ has the same
    // shape.
    std::map<std::string, std::map<std::string, std::string>> fanNames_;
    std::map<std::string, std::map<std::string, std::string>> modeNames_;
    std::set<std::string> watched_;
    // True from the first watched change until notifyLater() wakes; meanwhile further changes
    // start no second timer.
    bool changePending_ = false;
    // When the server's unit was last read; nothing: never.
    std::optional<Clock::time_point> checkedUnitAt_;
};

}  // namespace

std::string HomeAssistantService::normalize(std::string_view typed) {
    std::string text = trim(typed);
    if (text.empty()) throw ServiceFailure(kEnterAddress);
    if (text.find("://") == std::string::npos) text = "http://" + text;
    while (!text.empty() && text.back() == '/') text.pop_back();
    auto refused = [&typed] { return ServiceFailure("“" + std::string(typed) + "” is not a web address"); };
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) throw refused();
    boost::urls::url url(*parsed);
    bool http = url.scheme_id() == boost::urls::scheme::http;
    if ((!http && url.scheme_id() != boost::urls::scheme::https) || url.encoded_host().empty()) throw refused();
    // A user name or password in the address would be kept and shown with it.
    if (url.has_userinfo()) throw refused();
    if (!net::portFits(text)) throw ServiceFailure(net::kAddressPortRule);
    // A port that was typed is kept, and an https address gets none added, so it stays on the
    // scheme's default port.
    if (http && !url.has_port()) {
        std::string host = url.host();
        if (host.ends_with(".local") || host == "homeassistant") {
            url.set_port_number(8123);
            text = std::string(url.buffer());
        }
    }
    return text;
}

std::shared_ptr<HomeAssistantService> HomeAssistantService::create(Executor executor,
                                                                   std::shared_ptr<SecretStore> vault) {
    // Built and started in two steps: listen() needs weak_from_this(), which is still empty while
    // the constructor runs.
    auto client = std::make_shared<HomeAssistantClient>(std::move(executor), std::move(vault));
    client->start();
    return client;
}

}  // namespace brindle
