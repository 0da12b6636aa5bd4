#include "helper/lg_television.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/net/websocket_client.h"
#include "core/runtime/crypto.h"
#include "helper/local_network.h"
#include "helper/request_error.h"

namespace orvello::helper {

namespace asio = boost::asio;
namespace json = brindle::json;
namespace crypto = brindle::crypto;
namespace net = brindle::net;
using brindle::Clock;
using brindle::Json;
using brindle::Task;

namespace {

constexpr std::size_t kLgMaxMessage = 1u << 20;
constexpr std::size_t kLgMaxListed = 200;  // inputs or apps kept from one list
constexpr const char* kLgSwitchedOff = "The LG television is switched off or not on this network. Switch it on first.";
constexpr const char* kLgNotPaired = "No LG television is paired. Pair one from the connections page.";
constexpr const char* kLgNotItsApi = "The LG television sent something that is not its API's.";
constexpr const char* kLgKeyRefused =
    "The LG television no longer accepts this computer's pairing. Pair it again from the connections page.";
// Only a pairing the person starts takes a new certificate: it names that
// step as the pages show it (the LG television card in Connections).
constexpr const char* kLgOtherCertificate =
    "The LG television at that address shows another certificate than when it was paired. If the television was "
    "replaced or reset, enter its address on the LG television card in Connections and choose Pair.";
const char* const kLgMediaControls[] = {"play", "pause", "stop", "rewind", "fastForward"};

// The permissions a remote control asks for when it registers.
Json lgManifest() {
    Json permissions = Json::array();
    for (const char* permission :
         {"LAUNCH", "LAUNCH_WEBAPP", "APP_TO_APP", "CONTROL_AUDIO", "CONTROL_DISPLAY", "CONTROL_INPUT_MEDIA_PLAYBACK",
          "CONTROL_INPUT_TV", "CONTROL_POWER", "READ_APP_STATUS", "READ_CURRENT_CHANNEL", "READ_INPUT_DEVICE_LIST",
          "READ_NETWORK_STATE", "READ_RUNNING_APPS", "READ_TV_CHANNEL_LIST", "READ_INSTALLED_APPS", "READ_POWER_STATE",
          "READ_SETTINGS"})
        permissions.push_back(permission);
    Json manifest = Json::object();
    manifest["manifestVersion"] = 1;
    manifest["appVersion"] = "1.0";
    manifest["permissions"] = std::move(permissions);
    return manifest;
}

// "aa:bb:cc:dd:ee:ff" from a MAC address in any of its usual spellings.
std::optional<std::string> normalMac(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == ':' || c == '-' || c == '.') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (digits.size() != 12 || digits == "000000000000" || digits == "ffffffffffff") return std::nullopt;
    std::string mac;
    for (std::size_t i = 0; i < 12; i += 2) {
        if (!mac.empty()) mac += ':';
        mac += digits.substr(i, 2);
    }
    return mac;
}

std::string urlHost(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

// The ids (and their labels) of a list in an answer, at most kLgMaxListed.
std::vector<std::pair<std::string, std::string>> listed(const Json& answer, std::string_view list,
                                                        std::string_view label) {
    std::vector<std::pair<std::string, std::string>> items;
    const Json* entries = json::array(answer, list);
    if (!entries) return items;
    for (const Json& entry : *entries) {
        if (items.size() >= kLgMaxListed) break;
        auto id = entry.is_object() ? json::text(entry, "id") : std::nullopt;
        if (!id || id->empty() || id->size() > 200) continue;
        items.emplace_back(*id, json::text(entry, label).value_or(*id));
    }
    return items;
}

RequestError lgTransportError(const net::HttpError& error) {
    switch (error.code()) {
        case net::HttpErrc::timedOut: return RequestError(504, "The LG television did not answer in time.");
        case net::HttpErrc::responseTooLarge:
            return RequestError(502, "The LG television sent a message larger than 1 MiB.");
        // The television broke the WebSocket protocol (text that is no
        // UTF-8, a bad frame): this side closed the connection.
        case net::HttpErrc::badResponse: return RequestError(502, kLgNotItsApi);
        default: return RequestError(502, "The LG television closed the connection.");
    }
}

}  // namespace

std::string LgPairing::id() const {
    std::string digits;
    for (char c : mac)
        if (c != ':') digits += c;
    if (digits.size() == 12) return "lg_" + digits;
    return "lg_" + crypto::hex(crypto::sha256(host)).substr(0, 12);
}

// One open, registered connection, for one operation: every request on it
// ends by the operation's deadline, which the connection keeps.
class LgTelevision::Session {
public:
    explicit Session(std::shared_ptr<net::WebSocket> socket) : socket_(std::move(socket)) {}
    ~Session() { socket_->close(1000); }

    // The next message as a JSON object; throws on anything else.
    Task<Json> next() {
        auto message = co_await socket_->read();
        auto parsed = json::parseObject(message.data);
        if (!parsed) throw RequestError(502, kLgNotItsApi);
        co_return *parsed;
    }

    // One request: the answer's payload. Throws RequestError.
    Task<Json> request(std::string uri, Json payload = Json::object()) {
        std::string id = "request_" + std::to_string(++counter_);
        Json message = Json::object();
        message["type"] = "request";
        message["id"] = id;
        message["uri"] = uri;
        message["payload"] = std::move(payload);
        try {
            co_await socket_->write(json::dump(message));
            for (;;) {
                Json answer = co_await next();
                if (json::text(answer, "id") != id) continue;
                const Json* given = json::object(answer, "payload");
                Json result = given ? *given : Json::object();
                if (json::text(answer, "type") == "error" || json::truth(result, "returnValue") == false)
                    throw RequestError(422, "The LG television refused the request.");
                co_return result;
            }
        } catch (const net::HttpError& error) {
            throw lgTransportError(error);
        }
    }

    std::shared_ptr<net::WebSocket> socket_;
    int counter_ = 0;
};

LgTelevision::LgTelevision(brindle::Executor executor, std::function<void()> changed, LgSettings settings)
    : executor_(std::move(executor)), changed_(std::move(changed)), settings_(settings) {}

void LgTelevision::load(const Json& saved) {
    pairing_.reset();
    if (!saved.is_object()) return;
    LgPairing pairing;
    pairing.host = json::text(saved, "host").value_or("");
    pairing.clientKey = json::text(saved, "clientKey").value_or("");
    pairing.name = json::text(saved, "name").value_or("LG television");
    pairing.mac = normalMac(json::text(saved, "mac").value_or("")).value_or("");
    pairing.certificate = json::text(saved, "certificate").value_or("");
    if (!isHostText(pairing.host) || pairing.clientKey.empty()) return;
    pairing_ = std::move(pairing);
}

Json LgTelevision::saved() const {
    if (!pairing_) return nullptr;
    return Json{{"host", pairing_->host},
                {"clientKey", pairing_->clientKey},
                {"name", pairing_->name},
                {"mac", pairing_->mac},
                {"certificate", pairing_->certificate}};
}

Task<std::unique_ptr<LgTelevision::Session>> LgTelevision::open(LgPairing pairing, bool pairingNow,
                                                                Clock::time_point deadline, std::string keptMac) {
    std::shared_ptr<net::WebSocket> socket;
    auto leaf = std::make_shared<std::string>();
    auto attempt = [](net::WebSocketRequest request) -> Task<std::shared_ptr<net::WebSocket>> {
        co_return co_await net::WebSocket::connect(std::move(request));
    };
    bool reached = false;
    for (int secure = 1; secure >= 0 && !socket; --secure) {
        // A television paired over TLS is reached over TLS only.
        if (!secure && !pairing.certificate.empty()) break;
        net::WebSocketRequest request;
        request.url = std::string(secure ? "wss://" : "ws://") + urlHost(pairing.host) + ":" +
                      std::to_string(secure ? settings_.securePort : settings_.plainPort);
        // Each attempt has a limit of its own within the operation's
        // deadline.
        request.timeout = std::min(settings_.connectWait, deadline - Clock::now());
        request.maxMessageBytes = kLgMaxMessage;
        // The television's certificate is its own (self-signed): the one of
        // the pairing is pinned; a pairing the person starts takes what the
        // television that answers presents (its prompt is the consent).
        request.verifyTls = [leaf,
                             expected = pairingNow ? std::string() : pairing.certificate](const net::TlsPeer& peer) {
            *leaf = crypto::hex(peer.leafSha256);
            return expected.empty() || *leaf == expected;
        };
        try {
            socket = co_await attempt(std::move(request));
            if (!secure) leaf->clear();
        } catch (const net::HttpError& error) {
            if (error.code() == net::HttpErrc::certificateRejected) {
                // Said until the television shows the pinned one again or is
                // paired again (unless a pairing pinned another meanwhile).
                if (pairing_ && pairing_->certificate == pairing.certificate) problem_ = kLgOtherCertificate;
                throw RequestError(422, kLgOtherCertificate);
            }
            if (error.code() != net::HttpErrc::connectFailed && error.code() != net::HttpErrc::timedOut &&
                error.code() != net::HttpErrc::resolveFailed)
                reached = true;
        }
    }
    if (!socket) {
        if (pairingNow && !reached)
            throw RequestError(504,
                               "Nothing answered at that address on the LG television's ports 3001 and 3000. Check "
                               "that the television is switched on and on this network.");
        if (pairingNow) throw RequestError(502, "The LG television at that address does not speak its usual API.");
        throw RequestError(409, kLgSwitchedOff);
    }
    auto session = std::make_unique<Session>(socket);
    // Another television than the one paired at this address (its
    // certificate is not the pinned one) is never offered the kept key, and
    // its MAC address is read anew; the pairing kept stays until this one
    // succeeds.
    bool sameTelevision = pairing.certificate.empty() || *leaf == pairing.certificate;
    if (pairingNow && !sameTelevision) pairing.clientKey.clear();
    if (pairingNow && sameTelevision && pairing.mac.empty()) pairing.mac = keptMac;

    Json payload = Json::object();
    payload["forcePairing"] = false;
    payload["pairingType"] = "PROMPT";
    payload["manifest"] = lgManifest();
    if (!pairing.clientKey.empty()) payload["client-key"] = pairing.clientKey;
    Json message = Json::object();
    message["type"] = "register";
    message["id"] = "register_0";
    message["payload"] = std::move(payload);
    // The registration has a limit, and the user's prompt one of its own,
    // set when the prompt comes up; both end by the operation's deadline.
    // Messages that keep coming, of the registration or any other, never
    // move either.
    socket->expireAt(std::min(Clock::now() + settings_.registerWait, deadline));
    bool prompting = false;
    try {
        co_await socket->write(json::dump(message));
        for (;;) {
            Json answer = co_await session->next();
            if (json::text(answer, "id") != "register_0") continue;
            auto type = json::text(answer, "type").value_or("");
            const Json* given = json::object(answer, "payload");
            if (type == "registered") {
                auto key = given ? json::text(*given, "client-key") : std::nullopt;
                if (!key || key->empty() || key->size() > 512)
                    throw RequestError(502, "The LG television sent no usable pairing key.");
                pairing.clientKey = *key;
                break;
            }
            if (type == "error") {
                if (pairingNow)
                    throw RequestError(422,
                                       "The LG television refused the pairing. Try again and accept the prompt on the "
                                       "television.");
                problem_ = kLgKeyRefused;
                throw RequestError(422, kLgKeyRefused);
            }
            if (type == "response") {
                // The prompt is on the screen: a pairing waits for the user;
                // a kept key that brings up the prompt was forgotten.
                if (!pairingNow) {
                    problem_ = kLgKeyRefused;
                    throw RequestError(422, kLgKeyRefused);
                }
                if (!prompting) socket->expireAt(std::min(Clock::now() + settings_.promptWait, deadline));
                prompting = true;
            }
        }
    } catch (const net::HttpError& error) {
        if (pairingNow && error.code() == net::HttpErrc::timedOut && prompting)
            throw RequestError(504,
                               "The pairing prompt on the LG television was not accepted in time. Try again and "
                               "accept it on the television.");
        // No prompt came up: the television took the connection and then
        // said nothing of the pairing.
        if (pairingNow && error.code() == net::HttpErrc::timedOut)
            throw RequestError(504,
                               "The LG television did not answer the pairing request in time. Check that it is "
                               "switched on and try again.");
        if (pairingNow && error.code() == net::HttpErrc::connectionLost)
            throw RequestError(422,
                               "The LG television closed the connection before the pairing was finished. Try again "
                               "and accept the prompt on the television.");
        throw lgTransportError(error);
    }
    // The rest of the operation, on this connection, by its deadline.
    socket->expireAt(deadline);
    // The paired television shows its own certificate again.
    if (!pairingNow && problem_ == kLgOtherCertificate) problem_.reset();
    if (pairingNow) {
        pairing.certificate = *leaf;
        if (pairing.mac.empty()) {
            try {
                Json info = co_await session->request("ssap://com.webos.service.connectionmanager/getinfo");
                for (const char* link : {"wiredInfo", "wifiInfo"}) {
                    const Json* section = json::object(info, link);
                    auto mac = section ? normalMac(json::text(*section, "macAddress").value_or("")) : std::nullopt;
                    if (mac) {
                        pairing.mac = *mac;
                        break;
                    }
                }
            } catch (const RequestError&) {
                // Without it the television cannot be woken; it stays paired.
            }
        }
        if (!sameTelevision) {
            // Its inputs and apps are its own, read again.
            inputs_.clear();
            apps_.clear();
        }
        pairing_ = pairing;
        problem_.reset();
        changed_();
    }
    co_return session;
}

Task<Json> LgTelevision::connect(const Json& body) {
    auto host = json::text(body, "ip");
    if (!host) host = json::text(body, "host");
    if (!host || !isHostText(*host)) throw RequestError(400, "Give the LG television's address, such as 192.168.1.50.");
    LgPairing pairing;
    pairing.host = *host;
    pairing.name = "LG television";
    if (auto name = deviceNameOf(body, false, "television")) pairing.name = std::move(*name);
    if (const Json* mac = json::member(body, "mac"); mac && !mac->is_null()) {
        auto normal = mac->is_string() ? normalMac(mac->get<std::string>()) : std::nullopt;
        if (!normal) throw RequestError(400, "Give the television's MAC address as six pairs of hex digits.");
        pairing.mac = *normal;
    }
    // The same television again (the certificate pinned at this address)
    // keeps its key and MAC address, so it does not ask again.
    std::string keptMac;
    if (pairing_ && pairing_->host == pairing.host) {
        pairing.clientKey = pairing_->clientKey;
        pairing.certificate = pairing_->certificate;
        keptMac = pairing_->mac;
    }
    // One deadline for the whole pairing: connecting, the user's prompt and
    // the television's first read, over the same connection.
    auto deadline = Clock::now() + settings_.pairWait;
    auto session = co_await open(pairing, true, deadline, keptMac);
    LgPairing paired = pairing_.value_or(pairing);
    std::optional<Json> read;
    std::string refusal;
    try {
        // Read as a snapshot reads it, by the pairing's deadline.
        session->socket_->expireAt(std::min(Clock::now() + settings_.recordWait, deadline));
        read = co_await readTelevision(*session);
    } catch (const RequestError& error) {
        // Paired, and listed as a snapshot lists it.
        refusal = refusalOf(error);
    }
    co_return Json{{"connected", true}, {"device", recordOf(paired, std::move(read), refusal)}};
}

void LgTelevision::disconnect() {
    pairing_.reset();
    problem_.reset();
    inputs_.clear();
    apps_.clear();
    changed_();
}

bool LgTelevision::owns(const std::string& deviceId) const { return pairing_ && pairing_->id() == deviceId; }

std::optional<std::string> LgTelevision::magicPacket(const std::string& mac) {
    auto normal = normalMac(mac);
    if (!normal) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < normal->size(); i += 3)
        bytes += static_cast<char>(std::stoi(normal->substr(i, 2), nullptr, 16));
    std::string packet(6, '\xff');
    for (int i = 0; i < 16; ++i) packet += bytes;
    return packet;
}

Task<void> LgTelevision::wake(LgPairing pairing) {
    auto packet = magicPacket(pairing.mac);
    if (!packet)
        throw RequestError(409,
                           "This computer does not know the LG television's network card to wake it. Switch it on "
                           "with its remote.");
    asio::ip::udp::socket socket(executor_, asio::ip::udp::v4());
    socket.set_option(asio::socket_base::broadcast(true));
    std::vector<asio::ip::udp::endpoint> targets;
    for (const auto& address : broadcastAddresses()) targets.emplace_back(address, settings_.wakePort);
    boost::system::error_code error;
    auto own = asio::ip::make_address_v4(pairing.host, error);
    if (!error) targets.emplace_back(own, settings_.wakePort);
    bool sent = false;
    for (int round = 0; round < 3; ++round) {
        if (round > 0) co_await brindle::sleepFor(std::chrono::milliseconds(100));
        for (const auto& target : targets) {
            socket.send_to(asio::buffer(*packet), target, 0, error);
            if (!error) sent = true;
        }
    }
    if (!sent) throw RequestError(502, "The wake-up signal for the LG television could not be sent on this network.");
}

std::optional<std::pair<std::string, Json>> LgTelevision::requestFor(const std::string& action, const Json& value,
                                                                     const std::vector<std::string>& inputs,
                                                                     const std::vector<std::string>& apps) {
    auto among = [&](const std::vector<std::string>& ids) {
        return value.is_string() && std::find(ids.begin(), ids.end(), value.get<std::string>()) != ids.end();
    };
    if (action == "power" && value == false) return std::pair{std::string("ssap://system/turnOff"), Json::object()};
    if (action == "volume") {
        auto number = json::numberValue(value);
        if (!number || *number < 0 || *number > 100) return std::nullopt;
        return std::pair{std::string("ssap://audio/setVolume"),
                         Json{{"volume", static_cast<int>(std::lround(*number))}}};
    }
    if (action == "mute" && value.is_boolean())
        return std::pair{std::string("ssap://audio/setMute"), Json{{"mute", value.get<bool>()}}};
    if (action == "input" && among(inputs))
        return std::pair{std::string("ssap://tv/switchInput"), Json{{"inputId", value.get<std::string>()}}};
    if (action == "app" && among(apps))
        return std::pair{std::string("ssap://system.launcher/launch"), Json{{"id", value.get<std::string>()}}};
    if (action == "media" && value.is_string())
        for (const char* control : kLgMediaControls)
            if (value == control) return std::pair{std::string("ssap://media.controls/") + control, Json::object()};
    return std::nullopt;
}

Task<Json> LgTelevision::readTelevision(Session& session) {
    Json volume = co_await session.request("ssap://audio/getVolume");
    // Newer sets answer {"volumeStatus": {"volume", "muteStatus"}},
    // older ones {"volume", "muted"}.
    const Json* status = json::object(volume, "volumeStatus");
    const Json& levels = status ? *status : volume;
    Json inputList = co_await session.request("ssap://tv/getExternalInputList");
    Json appList = co_await session.request("ssap://com.webos.applicationManager/listLaunchPoints");
    Json front = co_await session.request("ssap://com.webos.applicationManager/getForegroundAppInfo");
    auto inputs = listed(inputList, "devices", "label");
    auto apps = listed(appList, "launchPoints", "title");
    inputs_.clear();
    apps_.clear();
    Json inputChoices = Json::array(), inputLabels = Json::object();
    Json appChoices = Json::array(), appLabels = Json::object();
    for (const auto& item : inputs) {
        inputs_.push_back(item.first);
        inputChoices.push_back(item.first);
        inputLabels[item.first] = item.second;
    }
    for (const auto& item : apps) {
        apps_.push_back(item.first);
        appChoices.push_back(item.first);
        appLabels[item.first] = item.second;
    }
    Json mediaChoices = Json::array();
    for (const char* control : kLgMediaControls) mediaChoices.push_back(control);
    Json capabilities = {{"power", {{"type", "boolean"}}}};
    capabilities["volume"] = {{"type", "number"}, {"min", 0}, {"max", 100}, {"step", 1}};
    capabilities["mute"] = {{"type", "boolean"}};
    capabilities["input"] = {{"type", "enum"}, {"choices", inputChoices}, {"labels", inputLabels}};
    capabilities["app"] = {{"type", "enum"}, {"choices", appChoices}, {"labels", appLabels}};
    // A media press leaves nothing in the state to read back.
    capabilities["media"] = {{"type", "enum"}, {"choices", mediaChoices}, {"reported", false}};
    Json state = {{"power", true}};
    if (auto level = json::integer(levels, "volume")) state["volume"] = *level;
    auto muted = json::truth(levels, "muteStatus");
    if (!muted) muted = json::truth(levels, "muted");
    if (muted) state["mute"] = *muted;
    if (auto appId = json::text(front, "appId")) {
        state["app"] = *appId;
        if (const Json* devices = json::array(inputList, "devices"))
            for (const Json& device : *devices)
                if (device.is_object() && json::text(device, "appId") == appId)
                    state["input"] = json::text(device, "id").value_or("");
    }
    co_return Json{{"capabilities", std::move(capabilities)}, {"state", std::move(state)}};
}

Task<std::vector<Json>> LgTelevision::records() {
    std::vector<Json> list;
    if (!pairing_) co_return list;
    LgPairing pairing = *pairing_;
    std::optional<Json> read;
    std::string refusal;
    try {
        // The whole read has one deadline, so the television delays a
        // snapshot by that much at most.
        auto session = co_await open(pairing, false, Clock::now() + settings_.recordWait);
        read = co_await readTelevision(*session);
    } catch (const RequestError& error) {
        refusal = refusalOf(error);
    }
    list.push_back(recordOf(pairing, std::move(read), refusal));
    co_return list;
}

std::string LgTelevision::refusalOf(const RequestError& error) {
    // A television that answered and refused (another certificate, a key it
    // no longer takes, a read it refused) is on and cannot be used; any
    // other failure is one that does not answer, as a set switched off.
    return error.status() == 422 ? error.what() : std::string();
}

Json LgTelevision::recordOf(const LgPairing& pairing, std::optional<Json> read, const std::string& refusal) {
    Json capabilities = {{"power", {{"type", "boolean"}}}};
    // Not known to be off while it answers.
    Json state = refusal.empty() ? Json{{"power", false}} : Json::object();
    if (read) {
        capabilities = std::move((*read)["capabilities"]);
        state = std::move((*read)["state"]);
    }
    Json record = {{"id", pairing.id()}, {"externalId", pairing.mac.empty() ? pairing.host : pairing.mac},
                   {"provider", "lg"},   {"name", pairing.name},
                   {"room", "Home"},     {"kind", "media"},
                   {"available", true},  {"ip", pairing.host},
                   {"mac", pairing.mac}, {"capabilities", capabilities},
                   {"state", state}};
    if (!read && !refusal.empty()) {
        record["available"] = false;
        record["message"] = refusal;
    }
    return record;
}

Task<Json> LgTelevision::command(const std::string& deviceId, const std::string& action, const Json& value) {
    if (!pairing_) throw RequestError(404, kLgNotPaired);
    if (!owns(deviceId)) throw RequestError(404, "No LG television with that id is paired.");
    static const char* const known[] = {"power", "volume", "mute", "input", "app", "media"};
    if (std::find(std::begin(known), std::end(known), action) == std::end(known) ||
        (action == "power" && !value.is_boolean()))
        throw RequestError(400, "The LG television does not take that control or value.");
    LgPairing pairing = *pairing_;
    if (action == "power" && value == true) {
        co_await wake(pairing);
        co_return Json{{"status", "adapter_acknowledged"},
                       {"message", "The LG television was sent the wake-up signal; it comes on in a few seconds."}};
    }
    // One deadline for the whole command: connecting, the registration and
    // every request.
    auto deadline = Clock::now() + settings_.commandWait;
    std::unique_ptr<Session> session;
    if ((action == "input" && inputs_.empty()) || (action == "app" && apps_.empty())) {
        // The choices are read by the snapshot; without one, read them now.
        session = co_await open(pairing, false, deadline);
        Json inputList = co_await session->request("ssap://tv/getExternalInputList");
        Json appList = co_await session->request("ssap://com.webos.applicationManager/listLaunchPoints");
        for (const auto& item : listed(inputList, "devices", "label")) inputs_.push_back(item.first);
        for (const auto& item : listed(appList, "launchPoints", "title")) apps_.push_back(item.first);
    }
    auto request = requestFor(action, value, inputs_, apps_);
    if (!request) throw RequestError(400, "The LG television does not take that control or value.");
    if (!session) session = co_await open(pairing, false, deadline);
    try {
        co_await session->request(request->first, request->second);
    } catch (const RequestError& error) {
        // A refusal is the command's outcome; anything else is the route's.
        if (error.status() != 422) throw;
        co_return Json{{"status", "failed"}, {"message", error.what()}};
    }
    co_return Json{{"status", "adapter_acknowledged"}, {"message", "The LG television accepted the change."}};
}

}  // namespace orvello::helper
