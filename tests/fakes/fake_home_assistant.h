#pragma once
// A fake Home Assistant server for tests, on Beast: plain HTTP or TLS, on
// 127.0.0.1 and (when the machine has it) [::1], on one port chosen by the
// system unless given. It serves the REST routes the integration uses
// ("/api/config", "/api/states", "/api/template", "/api/services/<d>/<s>")
// behind a bearer-token check, records every request, and can be told to fail
// a route (a status and body, held without an answer, reset). Its WebSocket
// "/api/websocket" greets, answers the authentication (auth_ok or
// auth_invalid, then closes), then answers every command by its "id" as Home
// Assistant does, before and after a subscription: "subscribe_events" (one
// event type, or every event without one) and "unsubscribe_events" (its
// "subscription"; "not_found" for one this socket does not hold),
// "get_states", "get_config", "get_services", "call_service",
// "supported_features", a "pong" for "ping", and a "result" with "success"
// false and the error code "unknown_command" for anything else.
//
// A service call, over REST or as "call_service", changes the states as the
// server would: "turn_on", "turn_off" and "toggle" (a light keeps its
// brightness while off and takes "brightness_pct", "brightness",
// "color_temp_kelvin" and "rgb_color"; a light whose "supported_color_modes"
// lack "rgb" but hold "hs" or "xy" keeps the colour as hue and saturation or
// as a chromaticity, rounded as the server rounds them, and reports its
// "rgb_color" from that at full value), and the climate services
// ("set_hvac_mode", "set_temperature", "set_fan_mode", "set_swing_mode",
// "set_preset_mode"); each changed entity gets "last_changed",
// "last_updated" and the call's "context", and every subscription to
// "state_changed" gets the event with its old and new state. The REST call
// answers the changed states; a service the server does not have answers 400
// ("not_found" over the socket).
//
// A test can make the server slow: a route that answers late (its answer
// made when the request came, sent that much later), and a REST service call
// applied late (answered at once with no change, then applied and announced
// that much later, as a device that takes its time); both wait on
// brindle::Clock. It can also hold the service calls and apply them together
// when the test says.
//
// A socket that has subscribed also gets what the test pushes; each push is
// followed by a WebSocket ping, so a test can wait for the pong
// (acknowledged()) to know the client has read everything before it.
// It records the client's messages, the close code of each socket and the
// time (brindle::Clock) each socket was opened.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/clock.h"
#include "core/runtime/json.h"
#include "tests/fakes/fake_http_server.h"

namespace fakes {

// What the server received: method, target, headers, body.
using HaRequest = Received;

// What a route answers instead of its normal answer.
struct HaFailure {
    unsigned status = 500;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool hold = false;   // never answer (until the server stops)
    bool reset = false;  // drop the connection at once (TCP reset)
};

class FakeHomeAssistant {
public:
    struct Options {
        std::uint16_t port = 0;
        std::string token = "test-token";
        std::optional<TlsIdentity> tls;
    };

    explicit FakeHomeAssistant(Options options);
    FakeHomeAssistant() : FakeHomeAssistant(Options{}) {}
    ~FakeHomeAssistant();
    FakeHomeAssistant(const FakeHomeAssistant&) = delete;
    FakeHomeAssistant& operator=(const FakeHomeAssistant&) = delete;

    std::uint16_t port() const { return port_; }
    bool hasIpv6() const { return ipv6_; }
    // "http://127.0.0.1:<port>" (or https, or [::1]).
    std::string baseUrl(bool ipv6 = false) const;

    // The REST content. The template answer is rendered from the states and
    // the areas unless set as raw text.
    void setConfig(brindle::Json config);
    void setStates(brindle::Json states);
    void setAreas(std::map<std::string, std::string> areas);
    void setTemplateAnswer(std::optional<std::string> raw);
    // Four sample entities (a light in the area "Kitchen", a switch, a
    // climate entity in the area "Living room" and a temperature sensor),
    // states and areas both.
    void setSampleStates();
    // Routes are matched by path (without query); "/api/services/" matches
    // every service call under it only when given exactly.
    void fail(const std::string& path, HaFailure failure);
    void clearFailures();
    // Every request of `path` is answered `delay` late (zero: at once).
    void answerLate(const std::string& path, brindle::Clock::duration delay);
    // Every REST call of `service` ("<domain>/<service>", e.g.
    // "switch/turn_off") changes the states `delay` after it was answered
    // (zero: at once).
    void applyLate(const std::string& service, brindle::Clock::duration delay);
    // While `hold` is set, every REST service call is answered at once with
    // no change and kept, as a server that queues what it is sent;
    // applyHeld() applies the calls kept so far, in the order they came, all
    // in one go (no read sees some of them without the others), and then
    // announces each.
    void holdServiceCalls(bool hold);
    void applyHeld();
    std::vector<HaRequest> requests() const;
    std::vector<HaRequest> requests(const std::string& pathPrefix) const;

    // The WebSocket side.
    std::size_t socketsOpened() const;
    std::vector<brindle::Clock::time_point> socketTimes() const;
    std::size_t subscribedSockets() const;  // sockets open and subscribed now
    std::vector<int> closeCodes() const;    // per ended socket: the client's code, or -1 for a drop
    std::vector<brindle::Json> socketMessages() const;
    // Whether new sockets are greeted; an ungreeted socket is accepted and
    // then left silent.
    void setGreeting(bool greet);
    // Sent to every subscribed socket, each followed by a ping.
    void push(const std::string& text);
    void pushEvent(const std::string& entityId);
    void pushBinary(const std::string& bytes);
    // Closes the TCP connection of every socket without a close frame.
    void dropSockets();
    std::size_t acknowledged() const;

    // A "state_changed" event message for an entity, as the server sends it.
    static std::string event(const std::string& entityId, int id = 1);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::uint16_t port_ = 0;
    bool ipv6_ = false;
    std::thread thread_;
};

}  // namespace fakes
