/*
 * Finds lights on the local network, remembers the added ones by MAC address and turns their
 * answers into device records and commands. Requests to a single light go through exchange(),
 * which retries and filters replies; discover() runs its own broadcast loop and uses exchange()
 * only for the module name. That name, through featuresOf(), decides both what deviceRecord()
 * advertises and what pilotFor() accepts, so the two must stay in step. lights_ is filled by
 * load() and add(), and changed_ runs only when add() has stored a light.
 */
#include "helper/wiz_lights.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cmath>
#include <set>

#include "core/runtime/text.h"
#include "helper/local_network.h"
#include "helper/request_error.h"

namespace orvello::helper {

namespace asio = boost::asio;
namespace json = brindle::json;
using asio::ip::udp;
using brindle::Clock;
using brindle::Json;
using brindle::Task;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr int kTries = 3;
constexpr auto kTryWait = 600ms;
constexpr std::size_t kMaxDatagram = 4096;

// A request datagram: {"method": method, "params": params}.
Json wizRequest(const std::string& method, Json params = Json::object()) {
    Json message = Json::object();
    message["method"] = method;
    message["params"] = std::move(params);
    return message;
}

// Uppercase digits fail this test, so answers from the network are lowercased before they are
// checked and used as keys of lights_.
bool isMac(std::string_view text) {
    return text.size() == 12 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

enum class Features { colour, tunable, dimmable, socket };

// The first match wins, whatever the case of the name: "shtw" becomes "SHTW" and is tunable.
// "SOCKET" is tested first so that a socket never gets light controls. An empty or unknown name
// counts as colour, so a light whose configuration could not be read still offers every control.
Features featuresOf(const std::string& module) {
    std::string name = upper(module);
    if (name.find("SOCKET") != std::string::npos) return Features::socket;
    if (name.find("RGB") != std::string::npos) return Features::colour;
    if (name.find("TW") != std::string::npos) return Features::tunable;
    if (name.find("DW") != std::string::npos) return Features::dimmable;
    return Features::colour;
}

// The answer of one datagram, or nothing when it is not one of the light's.
std::optional<Json> readAnswer(std::string_view datagram) {
    auto parsed = json::parseObject(datagram);
    if (!parsed || !json::text(*parsed, "method")) return std::nullopt;
    return parsed;
}

// Races one datagram against the limit, and the loser is cancelled. Nothing is returned both when
// time runs out and when the socket reports an error, so callers treat the two alike. The buffer
// lives in the inner coroutine's frame and so lasts as long as the receive that writes to it.
Task<std::optional<std::pair<std::string, udp::endpoint>>> receive(udp::socket& socket, Clock::duration limit) {
    auto once = [](udp::socket& socket) -> Task<std::optional<std::pair<std::string, udp::endpoint>>> {
        std::string buffer(kMaxDatagram, '\0');
        udp::endpoint from;
        auto [error, got] =
            co_await socket.async_receive_from(asio::buffer(buffer), from, asio::as_tuple(asio::use_awaitable));
        if (error) co_return std::nullopt;
        buffer.resize(got);
        co_return std::pair{std::move(buffer), from};
    };
    auto result = co_await (once(socket) || brindle::sleepFor(limit));
    // Index 0 means the receive finished first; its value may still be empty after a socket error.
    if (result.index() == 0) co_return std::get<0>(std::move(result));
    co_return std::nullopt;
}

}  // namespace

WizLights::WizLights(brindle::Executor executor, std::function<void()> changed, Clock::duration discoveryWait)
    : executor_(std::move(executor)), changed_(std::move(changed)), discoveryWait_(discoveryWait) {}

// Replaces whatever was held. An entry with a malformed MAC or IPv4 address is skipped without a
// report, and of two entries with the same MAC the later one stays. changed_ is not called, since
// nothing new needs saving.
void WizLights::load(const Json& saved) {
    lights_.clear();
    if (!saved.is_array()) return;
    for (const Json& item : saved) {
        WizLight light;
        light.mac = json::text(item, "mac").value_or("");
        light.ip = json::text(item, "ip").value_or("");
        boost::system::error_code error;
        asio::ip::make_address_v4(light.ip, error);
        if (!isMac(light.mac) || error) continue;
        light.name = json::text(item, "name").value_or("WiZ light");
        light.moduleName = json::text(item, "moduleName").value_or("");
        lights_[light.mac] = light;
    }
}

// The keys written here are the ones load() reads, so a renamed key would lose that value at the
// next start.
Json WizLights::saved() const {
    Json list = Json::array();
    for (const auto& [mac, light] : lights_)
        list.push_back({{"mac", mac}, {"ip", light.ip}, {"name", light.name}, {"moduleName", light.moduleName}});
    return list;
}

bool WizLights::owns(const std::string& deviceId) const {
    // 16 characters are the 4 of "wiz_" and the 12 of the MAC. The length is tested first, which
    // also keeps substr(4) within the text; command() relies on this check before it cuts the id
    // the same way.
    return deviceId.size() == 16 && deviceId.substr(0, 4) == "wiz_" && lights_.count(deviceId.substr(4)) > 0;
}

// An empty `pilot` means no answer came, while one without a "result" object means the light
// answered without its state. Both give "available" false and an empty state, and only the message
// differs. State values are added only for capabilities the module has.
Json WizLights::deviceRecord(const WizLight& light, const std::optional<Json>& pilot) {
    Features features = featuresOf(light.moduleName);
    Json capabilities = {{"power", {{"type", "boolean"}}}};
    if (features != Features::socket)
        capabilities["brightness"] = {{"type", "number"}, {"min", 10}, {"max", 100}, {"step", 1}, {"unit", "%"}};
    if (features == Features::colour || features == Features::tunable)
        capabilities["kelvin"] = {{"type", "number"}, {"min", 2200}, {"max", 6500}, {"step", 50}, {"unit", "K"}};
    if (features == Features::colour) capabilities["color"] = {{"type", "color"}};

    Json state = Json::object();
    // Points into `pilot`, so it is valid only as long as that answer is.
    const Json* result = pilot ? json::object(*pilot, "result") : nullptr;
    if (result) {
        if (auto on = json::truth(*result, "state")) state["power"] = *on;
        if (capabilities.contains("brightness"))
            if (auto dimming = json::number(*result, "dimming")) state["brightness"] = *dimming;
        // A temperature of 0 or less is left out rather than shown as a white setting.
        if (capabilities.contains("kelvin"))
            if (auto temp = json::number(*result, "temp"); temp && *temp > 0) state["kelvin"] = *temp;
        if (capabilities.contains("color")) {
            auto r = json::integer(*result, "r"), g = json::integer(*result, "g"), b = json::integer(*result, "b");
            if (r && g && b) {
                // Room for "#", six digits and the closing zero. Clamping each channel to 0–255
                // keeps it at two digits: 255, 128 and 0 give "#ff8000". The colour is left out
                // unless all three channels are present.
                char colour[8];
                std::snprintf(colour, sizeof colour, "#%02x%02x%02x",
                              static_cast<int>(std::clamp<std::int64_t>(*r, 0, 255)),
                              static_cast<int>(std::clamp<std::int64_t>(*g, 0, 255)),
                              static_cast<int>(std::clamp<std::int64_t>(*b, 0, 255)));
                state["color"] = colour;
            }
        }
    }
    Json record = {{"id", light.id()},
                   {"externalId", light.mac},
                   {"provider", "wiz"},
                   {"name", light.name},
                   {"room", "Home"},
                   {"kind", features == Features::socket ? "switch" : "light"},
                   {"available", result != nullptr},
                   {"ip", light.ip},
                   {"mac", light.mac},
                   {"moduleName", light.moduleName},
                   {"capabilities", capabilities},
                   {"state", state}};
    // Why it cannot be used, as the application shows it.
    if (!result)
        record["message"] = pilot ? "The WiZ light at " + light.ip + " answered without its state."
                                  : "The WiZ light did not answer at " + light.ip + ". Check that it is powered on.";
    return record;
}

// Checks action, module and value type together, and returns nothing when one does not fit.
// Numbers out of range are moved to the nearest limit instead of being refused: a brightness of 4
// is sent as 10.
std::optional<Json> WizLights::pilotFor(const WizLight& light, const std::string& action, const Json& value) {
    Features features = featuresOf(light.moduleName);
    if (action == "power" && value.is_boolean()) return Json{{"state", value.get<bool>()}};
    auto number = json::numberValue(value);
    if (action == "brightness" && features != Features::socket && number)
        return Json{{"dimming", std::clamp(static_cast<int>(std::lround(*number)), 10, 100)}};
    // Rounds to the advertised step of 50: 2730 / 50 is 54.6, rounded to 55, which gives 2750.
    // Both limits are multiples of 50, so clamping keeps the value on a step.
    if (action == "kelvin" && (features == Features::colour || features == Features::tunable) && number)
        return Json{{"temp", std::clamp(static_cast<int>(std::lround(*number / 50) * 50), 2200, 6500)}};
    if (action == "color" && features == Features::colour && value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text.size() != 7 || text[0] != '#' ||
            text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
            return std::nullopt;
        // The checks above leave exactly six hex digits after "#", so stoi cannot throw here.
        // "#ff8000" gives 255, 128 and 0; the short form "#fff" has already been refused.
        auto channel = [&](int at) { return std::stoi(text.substr(at, 2), nullptr, 16); };
        return Json{{"r", channel(1)}, {"g", channel(3)}, {"b", channel(5)}};
    }
    return std::nullopt;
}

// Sends the message and waits for the matching reply, trying again after silence. The parameters
// are taken by value so that they live in the coroutine's frame across the waits. Each call has
// its own socket, which keeps the replies of exchanges running at once apart. Nothing is returned
// for a bad address, a failed send or no reply; a reply is returned even without a "result", so
// callers must check for it.
Task<std::optional<Json>> WizLights::exchange(std::string ip, Json message) {
    boost::system::error_code error;
    auto address = asio::ip::make_address_v4(ip, error);
    if (error) co_return std::nullopt;
    udp::socket socket(executor_, udp::v4());
    udp::endpoint target(address, kPort);
    std::string datagram = json::dump(message);
    std::string method = json::text(message, "method").value_or("");
    for (int attempt = 0; attempt < kTries; ++attempt) {
        socket.send_to(asio::buffer(datagram), target, 0, error);
        if (error) co_return std::nullopt;
        // The deadline is fixed per try, so unrelated datagrams cannot prolong it. Three silent
        // tries take about 1.8 s.
        auto deadline = Clock::now() + kTryWait;
        while (Clock::now() < deadline) {
            auto got = co_await receive(socket, deadline - Clock::now());
            if (!got) break;
            // Both address and port must match; another sender's datagram is dropped and the wait
            // goes on for the time left.
            if (got->second != target) continue;
            auto answer = readAnswer(got->first);
            // All tries share the socket, so a late reply to an earlier one is accepted here too.
            if (answer && json::text(*answer, "method") == method) co_return answer;
        }
    }
    co_return std::nullopt;
}

// Gathers answers to the broadcast, then reads each light's module and returns the records.
// Nothing is added to lights_; a light is kept only through add().
Task<Json> WizLights::discover() {
    udp::socket socket(executor_, udp::v4());
    // Without this option the system refuses to send to a broadcast address.
    socket.set_option(asio::socket_base::broadcast(true));
    std::string datagram = json::dump(wizRequest("getPilot"));
    auto targets = broadcastAddresses();
    // A light usually answers several of the broadcasts; keyed by address, its answers fold into
    // one entry and the latest stays.
    std::map<std::string, std::pair<std::string, Json>> found;  // ip -> (mac, pilot)
    auto deadline = Clock::now() + discoveryWait_;
    auto nextSend = Clock::now();
    int sends = 0;
    while (Clock::now() < deadline) {
        if (sends < 3 && Clock::now() >= nextSend) {
            boost::system::error_code error;
            // A failed send is ignored so that one unusable interface does not stop the others.
            for (auto& address : targets)
                socket.send_to(asio::buffer(datagram), udp::endpoint(address, kPort), 0, error);
            ++sends;
            nextSend = Clock::now() + 400ms;
        }
        // While sends remain, the wait ends at the next one: they go out at about 0, 400 and 800
        // ms. After the third, it runs to the deadline.
        auto until = sends < 3 ? std::min(deadline, nextSend) : deadline;
        // The clock may pass `until` between the two readings; the floor of 1 ms keeps the limit
        // positive.
        auto got = co_await receive(socket, std::max<Clock::duration>(until - Clock::now(), 1ms));
        // Replies come from each light's own address, not the broadcast one, so only the port can
        // be compared here.
        if (!got || got->second.port() != kPort || !got->second.address().is_v4()) continue;
        auto answer = readAnswer(got->first);
        const Json* result = answer ? json::object(*answer, "result") : nullptr;
        auto mac = result ? json::text(*result, "mac") : std::nullopt;
        if (!mac || !isMac(brindle::text::asciiLowercase(*mac))) continue;
        found[got->second.address().to_string()] = {brindle::text::asciiLowercase(*mac), *answer};
    }
    // Every light found is asked for its module at once, so the scan ends
    // within one exchange of its gathering however many answered.
    std::vector<Task<Json>> reads;
    for (const auto& [ip, entry] : found) {
        WizLight light;
        light.ip = ip;
        light.mac = entry.first;
        // The lambda captures nothing and takes its data as parameters, which are copied into the
        // coroutine's frame. Captures would be gone with the temporary lambda before the task
        // finished.
        reads.push_back([](WizLights* self, WizLight light, Json pilot) -> Task<Json> {
            auto config = co_await self->exchange(light.ip, wizRequest("getSystemConfig"));
            const Json* result = config ? json::object(*config, "result") : nullptr;
            light.moduleName = result ? json::text(*result, "moduleName").value_or("") : "";
            // Looked up after the wait, so a light added or renamed meanwhile is shown with its
            // current name and "added" flag.
            auto kept = self->lights_.find(light.mac);
            light.name = kept != self->lights_.end() ? kept->second.name : "WiZ light " + upper(light.mac.substr(8));
            Json record = deviceRecord(light, pilot);
            record["added"] = kept != self->lights_.end();
            co_return record;
        }(this, light, entry.second));
    }
    Json devices = Json::array();
    for (auto& record : co_await brindle::allOf(std::move(reads))) devices.push_back(std::move(record));
    co_return Json{{"devices", devices}};
}

// `body` is a reference that is read again after the waits, so the caller must keep it alive until
// the task ends. The name is checked before anything is sent, and a light already kept under the
// same MAC is replaced, which is how its new address is taken over.
Task<Json> WizLights::add(const Json& body) {
    auto ip = json::text(body, "ip");
    boost::system::error_code error;
    if (ip) asio::ip::make_address_v4(*ip, error);
    if (!ip || error) throw RequestError(400, "Give the WiZ light's IPv4 address, such as 192.168.1.40.");
    std::string name = deviceNameOf(body, true, "light").value_or(std::string());
    auto pilot = co_await exchange(*ip, wizRequest("getPilot"));
    const Json* result = pilot ? json::object(*pilot, "result") : nullptr;
    auto mac = result ? json::text(*result, "mac") : std::nullopt;
    // The MAC address is the light's identity, so an answer without a valid one is treated like no
    // answer.
    if (!mac || !isMac(brindle::text::asciiLowercase(*mac)))
        throw RequestError(504, "The WiZ light did not answer at that address. Check that it is powered on.");
    // This answer is optional: without it the module name stays empty and the light is treated as
    // a colour one.
    auto config = co_await exchange(*ip, wizRequest("getSystemConfig"));
    const Json* configResult = config ? json::object(*config, "result") : nullptr;
    WizLight light;
    light.ip = *ip;
    light.mac = brindle::text::asciiLowercase(*mac);
    light.moduleName = configResult ? json::text(*configResult, "moduleName").value_or("") : "";
    auto kept = lights_.find(light.mac);
    // A given name comes first, then the name already kept, then one made from the last four
    // digits: "a8bb50123456" gives "WiZ light 3456".
    light.name = !name.empty()           ? name
                 : kept != lights_.end() ? kept->second.name
                                         : "WiZ light " + upper(light.mac.substr(8));
    Json record = deviceRecord(light, pilot);
    // Tested before the light is stored, so a refused device leaves lights_ unchanged. A socket
    // has the kind "switch" and fails when "light" is expected; without "expectedKind" both are
    // taken.
    if (auto expected = json::text(body, "expectedKind"); expected && *expected != json::text(record, "kind"))
        throw RequestError(
            409, *expected == "light" ? "That WiZ device is not a light." : "That WiZ device is of another kind.");
    lights_[light.mac] = light;
    changed_();
    co_return record;
}

Task<std::vector<Json>> WizLights::records() {
    std::vector<Task<Json>> reads;
    for (auto it = lights_.begin(); it != lights_.end(); ++it) {
        const WizLight& light = it->second;
        // Each task gets its own copy of the light, so changes to lights_ during the waits do not
        // affect it.
        reads.push_back([](WizLights* self, WizLight light) -> Task<Json> {
            auto pilot = co_await self->exchange(light.ip, wizRequest("getPilot"));
            co_return deviceRecord(light, pilot);
        }(this, light));
    }
    co_return co_await brindle::allOf(std::move(reads));
}

// An unknown id, an unsuitable value and silence throw, while a refusal by the light itself is a
// normal answer with the status "failed".
Task<Json> WizLights::command(const std::string& deviceId, const std::string& action, const Json& value) {
    if (!owns(deviceId)) throw RequestError(404, "No WiZ light with that id is added.");
    // Copied, so the entry may be replaced while the exchange is waiting.
    WizLight light = lights_.at(deviceId.substr(4));
    auto params = pilotFor(light, action, value);
    if (!params) throw RequestError(400, "This WiZ light does not take that control or value.");
    auto answer = co_await exchange(light.ip, wizRequest("setPilot", *params));
    if (!answer) throw RequestError(504, "The WiZ light did not answer. Check that it is powered on.");
    const Json* result = json::object(*answer, "result");
    // A missing "success" compares unequal to true and so counts as a refusal.
    if (!result || json::truth(*result, "success") != true)
        co_return Json{{"status", "failed"}, {"message", "The WiZ light refused the change."}};
    co_return Json{{"status", "adapter_acknowledged"}, {"message", "The WiZ light accepted the change."}};
}

}  // namespace orvello::helper
