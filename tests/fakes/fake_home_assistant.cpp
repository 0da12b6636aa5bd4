/*
 * Answers Home Assistant's REST and WebSocket interface on the loopback addresses, from one server
 * thread that runs an `io_context`. `accept` hands each connection to `serve`, which answers a
 * single HTTP request or passes an upgrade on to `socket`, where commands go through `answerTo`. A
 * service call from either side changes `states` in `callService`, and `announce` then queues the
 * resulting events to the subscribed sockets. Tests set up behaviour and read back what was
 * recorded from their own thread, under `Shared::mutex`. Whatever touches `subscribed` or a
 * session is posted to the server thread instead, as those have no lock.
 */
#include "tests/fakes/fake_home_assistant.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cmath>
#include <cstdio>
#include <deque>
#include <future>
#include <set>

#include "core/net/http_client.h"
#include "core/runtime/dates.h"

namespace fakes {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using brindle::Json;
template <class T = void>
using Awaitable = asio::awaitable<T>;

namespace {

// One open WebSocket, as the pushes reach it.
struct Outgoing {
    // A ping carries no data; it travels in the same queue so that it reaches the client after the
    // message queued before it.
    enum Kind { text, binary, ping } kind;
    std::string data;
};

// Hides whether the stream below is plain TCP or TLS, so that `subscribed` can hold both kinds in
// one map.
class SocketSession {
public:
    virtual ~SocketSession() = default;
    virtual void send(Outgoing message) = 0;  // on the server's thread
    // Closes the TCP connection without a WebSocket close frame, so the client sees it break off.
    virtual void drop() = 0;
};

}  // namespace

struct FakeHomeAssistant::Shared {
    Options options;
    asio::io_context io;
    // Null when the server speaks plain HTTP; `accept` picks the stream type by it.
    std::unique_ptr<ssl::context> tls;
    // Held by pointer because each `accept` coroutine keeps a reference to its acceptor for as
    // long as it runs.
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;

    // Guards the data that the server thread shares with the tests' threads. It is not recursive:
    // `callService` locks it itself, so it must be free at that call, while `newContext` and
    // `renderTemplate` expect the caller to hold it.
    mutable std::mutex mutex;
    Json config =
        Json{{"location_name", "Test Home"}, {"version", "2024.6.0"}, {"unit_system", {{"temperature", "°C"}}}};
    Json states = Json::array();
    std::map<std::string, std::string> areas;
    // When set, it is the whole answer of "/api/template"; otherwise the answer is made from
    // `states` and `areas`.
    std::optional<std::string> templateAnswer;
    bool greet = true;
    // Keyed by the request's path without its query. An entry stays in force for every matching
    // request until `clearFailures`.
    std::map<std::string, HaFailure> failures;
    // Keyed by path like `failures`; this delays the answer, not the effect of the request.
    std::map<std::string, brindle::Clock::duration> lateAnswers;
    // Keyed by "domain/service", such as "light/turn_on". Only calls over HTTP look here; a
    // "call_service" command on a socket takes effect at once.
    std::map<std::string, brindle::Clock::duration> lateServices;
    // The service calls held for applyHeld().
    struct HeldCall {
        std::string domain, service;
        Json data, context;
    };
    // Like `lateServices`, this is read for HTTP calls only.
    bool holdCalls = false;
    std::vector<HeldCall> heldCalls;
    std::vector<HaRequest> requests;
    std::size_t socketsOpened = 0;
    std::vector<brindle::Clock::time_point> socketTimes;
    // One entry for each socket that ended: the close code the client sent, -1 when it ended
    // without a close frame, or -2 when the server refused its token.
    std::vector<int> closeCodes;
    // Each message read as JSON, the authentication included, in order of arrival over all
    // sockets. Text that does not parse is kept as null.
    std::vector<Json> socketMessages;
    // The pongs received. Each push sends a ping behind its message, so a pong for it shows that
    // the client has read past that message.
    std::size_t acknowledged = 0;
    // The brightness a light had when it was switched off, by entity.
    std::map<std::string, Json> offBrightness;
    // Counts up for the ids of `newContext` and is never reset, so no two calls share a context
    // id.
    std::uint64_t contexts = 0;
    // Server thread only: each socket's subscriptions, id to event type
    // ("" for every event).
    std::map<std::shared_ptr<SocketSession>, std::map<std::int64_t, std::string>> subscribed;

    // A service call as the server runs it: the states it changed (old and
    // new), or nothing when the server has no such service. Takes the mutex.
    std::optional<std::vector<std::pair<Json, Json>>> callService(const std::string& domain, const std::string& service,
                                                                  const Json& data, const Json& context);
    Json newContext();
    // Sends the call's "call_service" event and a "state_changed" for each
    // change to every subscription that asks for them. Server thread only.
    void announce(const std::string& domain, const std::string& service, const Json& data,
                  const std::vector<std::pair<Json, Json>>& changes, const Json& context);
    Json answerTo(const std::shared_ptr<SocketSession>& session, const Json& command, std::int64_t id);

    // Runs a service call `delay` from now and announces what it changed.
    // Server thread only.
    Awaitable<void> applyLater(std::string domain, std::string service, Json data, Json context,
                               brindle::Clock::duration delay);
    Awaitable<void> accept(tcp::acceptor& acceptor);
    template <class Stream>
    Awaitable<void> serve(Stream stream);
    template <class Stream>
    Awaitable<void> socket(websocket::stream<Stream> ws, http::request<http::string_body> upgrade);
    std::string renderTemplate();
};

namespace {

// Writes one socket's messages in the order they were sent. It only refers to the stream, which
// lives in the coroutine frame of `socket`; that coroutine sets `gone` and removes the session
// from `subscribed` before it ends, so that no later message reaches for the stream.
template <class Stream>
class TypedSession : public SocketSession, public std::enable_shared_from_this<TypedSession<Stream>> {
public:
    explicit TypedSession(websocket::stream<Stream>& ws) : ws_(ws) {}
    // Starts a writer only when none is running, since Beast allows one `async_write` at a time on
    // a stream. A running writer picks the new message up from the queue. The writer holds a
    // shared pointer, so the session outlives its removal from `subscribed`.
    void send(Outgoing message) override {
        queue_.push_back(std::move(message));
        if (writing_) return;
        writing_ = true;
        asio::co_spawn(ws_.get_executor(), writeAll(this->shared_from_this()), asio::detached);
    }
    // The pending read then completes with an error, and `socket` does the clean-up from there.
    // That happens in a later handler, so a loop over `subscribed` may call this without the map
    // changing under it.
    void drop() override {
        error_code ignored;
        beast::get_lowest_layer(ws_).close(ignored);
    }
    // Set by `socket` as it finishes; `writeAll` looks at it before each use of the stream.
    bool gone = false;

private:
    static Awaitable<void> writeAll(std::shared_ptr<TypedSession> self) {
        while (!self->queue_.empty() && !self->gone) {
            // Moved into the coroutine's frame, because the buffer given to `async_write` must
            // stay valid until the write completes, while `send` may change the queue in the
            // meantime.
            auto message = std::move(self->queue_.front());
            self->queue_.pop_front();
            error_code ec;
            if (message.kind == Outgoing::ping) {
                co_await self->ws_.async_ping({}, asio::redirect_error(asio::use_awaitable, ec));
            } else {
                // The stream keeps the frame type of the last message, so it is set anew for each
                // one.
                self->ws_.binary(message.kind == Outgoing::binary);
                co_await self->ws_.async_write(asio::buffer(message.data),
                                               asio::redirect_error(asio::use_awaitable, ec));
            }
            if (ec) break;
        }
        // After an error the rest of the queue cannot be delivered and is dropped. Clearing
        // `writing_` lets a later `send` start a writer again.
        self->queue_.clear();
        self->writing_ = false;
    }
    websocket::stream<Stream>& ws_;
    std::deque<Outgoing> queue_;
    bool writing_ = false;
};

// With its overload for TLS streams, gives `serve` the TCP socket below either stream type, for
// the socket options and the close.
tcp::socket& lowest(tcp::socket& socket) { return socket; }

// The server's messages before the events.
Json message(const std::string& type) {
    Json message{{"type", type}, {"ha_version", "2024.6.0"}};
    if (type == "auth_invalid") message = Json{{"type", type}, {"message", "Invalid access token or password"}};
    return message;
}
// The "result" message for a command that worked; `result` is null for commands that return
// nothing.
Json success(std::int64_t id, Json result = nullptr) {
    return Json{{"id", id}, {"type", "result"}, {"success", true}, {"result", std::move(result)}};
}
Json failure(std::int64_t id, const std::string& code, const std::string& message) {
    return Json{{"id", id}, {"type", "result"}, {"success", false}, {"error", {{"code", code}, {"message", message}}}};
}
tcp::socket& lowest(ssl::stream<tcp::socket>& stream) { return stream.next_layer(); }

// The services of the domains the fake's entities belong to, as the server
// lists them.
const std::map<std::string, std::vector<std::string>>& services() {
    // `offered` decides by this table whether a call is accepted, and "get_services" lists it, so
    // a service added here also needs its effect in `callService`; without one the call succeeds
    // and changes nothing.
    static const std::map<std::string, std::vector<std::string>> table = {
        {"homeassistant", {"turn_on", "turn_off", "toggle"}},
        {"light", {"turn_on", "turn_off", "toggle"}},
        {"switch", {"turn_on", "turn_off", "toggle"}},
        {"fan", {"turn_on", "turn_off", "toggle"}},
        {"input_boolean", {"turn_on", "turn_off", "toggle"}},
        {"climate",
         {"turn_on", "turn_off", "set_hvac_mode", "set_temperature", "set_fan_mode", "set_swing_mode",
          "set_preset_mode"}},
    };
    return table;
}

// Whether the server has the service.
bool offered(const std::string& domain, const std::string& service) {
    auto listed = services().find(domain);
    return listed != services().end() &&
           std::find(listed->second.begin(), listed->second.end(), service) != listed->second.end();
}

// The entity ids a service call names: "entity_id" as a text or a list of
// texts.
std::vector<std::string> targetsOf(const Json& data) {
    // Other entries, such as numbers in the list, are skipped, and a missing "entity_id" gives no
    // targets, so the call succeeds without a change. Duplicates are kept: a light named twice in
    // a "toggle" is switched twice and ends as it began.
    std::vector<std::string> ids;
    const Json* given = brindle::json::member(data, "entity_id");
    if (given && given->is_string()) ids.push_back(given->get<std::string>());
    if (given && given->is_array())
        for (const auto& id : *given)
            if (id.is_string()) ids.push_back(id.get<std::string>());
    return ids;
}

std::string now() { return brindle::dates::iso8601Fractional(std::chrono::system_clock::now()); }

// Rounded to `places` decimals, and a whole number with halves to even, as
// the server's language rounds.
double rounded(double value, int places) {
    double scale = std::pow(10.0, places);
    // For example, 30.1176 to 3 places is 30117.6 after scaling, 30118 after rounding and 30.118
    // as the result.
    return std::nearbyint(value * scale) / scale;
}
// In the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
int wholeOf(double value) { return static_cast<int>(std::nearbyint(value)); }

// Takes "rgb_color" into a light that keeps its colour as hue and
// saturation ("hs") or as a chromaticity ("xy"), as the server does for a
// light without "rgb" among its modes: the colour as the light keeps it,
// and the "rgb_color" the server reports of that, at full value.
void holdColour(const Json& rgb, const std::string& mode, Json& attributes) {
    // Needs three numbers in `rgb`; `at` and `get` throw on anything else. The channels are
    // brought from 0..255 to 0..1.
    double r = rgb.at(0).get<double>() / 255, g = rgb.at(1).get<double>() / 255, b = rgb.at(2).get<double>() / 255;
    Json reported;
    if (mode == "hs") {
        // The usual conversion to hue and saturation. The brightest channel is left out of what
        // the light keeps, so a dark red [128, 0, 0] is reported as [255, 0, 0]. For a grey,
        // `high` equals `low`, and both hue and saturation stay 0, which also avoids dividing by
        // zero.
        double high = std::max({r, g, b}), low = std::min({r, g, b});
        double hue = 0, saturation = high == low ? 0 : (high - low) / high;
        if (high != low) {
            double rc = (high - r) / (high - low), gc = (high - g) / (high - low), bc = (high - b) / (high - low);
            // The hue in sixths of the circle, counted from the brightest channel: red at 0, green
            // at 2, blue at 4. For [255, 128, 0] it is 1 - 0.498 = 0.502, which becomes 30.118
            // degrees.
            hue = r == high ? bc - gc : g == high ? 2 + rc - bc : 4 + gc - rc;
            // A red that leans to blue gives a negative hue, and `fmod` keeps the sign, so a full
            // turn is added first: [255, 0, 128] gives -0.502 / 6 + 1 = 0.916, or 329.882 degrees.
            hue = std::fmod(hue / 6 + 1, 1.0);
        }
        double h = rounded(hue * 360, 3), s = rounded(saturation * 100, 3);
        attributes["hs_color"] = Json::array({h, s});
        // At full value.
        double sixth = h / 360 * 6, whole = std::floor(sixth), part = sixth - whole, sat = s / 100;
        double p = 1 - sat, q = 1 - sat * part, t = 1 - sat * (1 - part);
        double channels[6][3] = {{1, t, p}, {q, 1, p}, {p, 1, t}, {p, q, 1}, {t, p, 1}, {1, p, q}};
        // The remainder keeps a hue that was rounded up to 360 inside the table: sixth 6 is row 0
        // again.
        const double* at = channels[static_cast<int>(whole) % 6];
        reported = Json::array({wholeOf(at[0] * 255), wholeOf(at[1] * 255), wholeOf(at[2] * 255)});
    } else {
        // Undoes the sRGB gamma, since the matrix that follows works on linear light.
        auto linear = [](double c) { return c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92; };
        r = linear(r), g = linear(g), b = linear(b);
        double X = r * 0.664511 + g * 0.154324 + b * 0.162028;
        double Y = r * 0.283881 + g * 0.668433 + b * 0.047685;
        double Z = r * 0.000088 + g * 0.072310 + b * 0.986039;
        // Black has a sum of 0 and gets the chromaticity 0, 0 instead of a division by zero. Pure
        // red gives 0.6645 / 0.9485 = 0.701 and 0.2839 / 0.9485 = 0.299.
        double x = X + Y + Z > 0 ? rounded(X / (X + Y + Z), 3) : 0, y = X + Y + Z > 0 ? rounded(Y / (X + Y + Z), 3) : 0;
        attributes["xy_color"] = Json::array({x, y});
        // Written back from a luminance of 1, gamma before the brightest
        // channel is brought down to full, each channel cut.
        double yy = y == 0 ? 1e-11 : y;
        // `X` and `Z` are used again, now relative to a `Y` of 1, which is why the matrix below
        // has plain constants in place of a factor for `Y`. For pure red, `X` is 0.701 / 0.299 =
        // 2.344 and `Z` is 0.
        X = x / yy, Z = (1 - x - yy) / yy;
        double light[3] = {X * 1.656492 - 0.354851 - Z * 0.255038, -X * 0.707196 + 1.655397 + Z * 0.036152,
                           X * 0.051713 - 0.121364 + Z * 1.011530};
        double most = 0;
        for (double& c : light) {
            // A chromaticity outside the sRGB range gives negative channels. They take the linear
            // branch, so `pow` never sees them, and are then raised to 0. Pure red arrives here as
            // about 3.529, -0.003 and -0.0001, and ends as [255, 0, 0].
            c = std::max(c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055, 0.0);
            most = std::max(most, c);
        }
        // Only scales down: a colour whose brightest channel is below 1 keeps its level.
        if (most > 1)
            for (double& c : light) c /= most;
        reported = Json::array(
            {static_cast<int>(light[0] * 255), static_cast<int>(light[1] * 255), static_cast<int>(light[2] * 255)});
    }
    attributes["rgb_color"] = std::move(reported);
    attributes["color_mode"] = mode;
}

}  // namespace

// Runs once per acceptor until that acceptor fails. Each connection gets a coroutine of its own,
// and the TLS handshake is left to `serve`, so a slow client does not keep others from being
// accepted.
Awaitable<void> FakeHomeAssistant::Shared::accept(tcp::acceptor& acceptor) {
    for (;;) {
        error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        if (tls) {
            ssl::stream<tcp::socket> stream(std::move(socket), *tls);
            asio::co_spawn(io, serve(std::move(stream)), asio::detached);
        } else {
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }
}

// Does not look at the template the client sent. It writes one line per entity, id and area parted
// by a tab, in the order of `states`: "light.kitchen", a tab and "Kitchen". An entity without an
// area has nothing after its tab. The caller holds the mutex.
std::string FakeHomeAssistant::Shared::renderTemplate() {
    if (templateAnswer) return *templateAnswer;
    std::string rendered;
    for (const auto& state : states) {
        auto id = brindle::json::text(state, "entity_id");
        if (!id) continue;
        auto area = areas.find(*id);
        rendered += *id + "\t" + (area == areas.end() ? std::string() : area->second) + "\n";
    }
    return rendered;
}

// Answers one request and closes the connection. It works out the answer under the mutex, then
// leaves the lock for whatever waits: a failure that holds the request, a late answer, and the
// write itself.
template <class Stream>
Awaitable<void> FakeHomeAssistant::Shared::serve(Stream stream) {
    error_code ec;
    if constexpr (std::is_same_v<Stream, ssl::stream<tcp::socket>>) {
        co_await stream.async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
    }
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // 64 MiB, as Beast by default refuses request bodies above 1 MiB.
    parser.body_limit(64u << 20);
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    auto message = parser.release();
    std::string target(message.target());
    // Failures, delays and routes go by the path alone; the record keeps the target with its
    // query.
    std::string path = target.substr(0, target.find('?'));

    // An upgrade leaves here before a record is made, so it is counted in `socketsOpened` and does
    // not appear in `requests`, and neither failures nor late answers apply to it.
    if (websocket::is_upgrade(message) && path == "/api/websocket") {
        websocket::stream<Stream> ws(std::move(stream));
        co_await socket(std::move(ws), std::move(message));
        co_return;
    }

    HaRequest record{std::string(message.method_string()), target, {}, message.body()};
    for (const auto& field : message.base())
        record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    std::optional<HaFailure> failure;
    unsigned status = 200;
    std::string body;
    std::string type = "application/json";
    std::optional<std::vector<std::pair<Json, Json>>> changes;
    Json context, callData;
    std::string callDomain, callName;
    brindle::Clock::duration answerDelay{};
    std::optional<brindle::Clock::duration> applyDelay;
    {
        std::unique_lock lock(mutex);
        // Recorded before anything is decided, so that requests which are refused, reset or held
        // are seen by the tests too.
        requests.push_back(record);
        // Copied out, because a test may clear or replace the entry while this coroutine waits
        // without the lock. A failure goes before the token check and the routes, so a failing
        // service call changes nothing.
        if (auto found = failures.find(path); found != failures.end()) failure = found->second;
        if (auto found = lateAnswers.find(path); found != lateAnswers.end()) answerDelay = found->second;
        if (!failure) {
            // Checked before the routes: with a wrong token an unknown path gives 401, not 404.
            if (record.header("Authorization") != "Bearer " + options.token) {
                status = 401;
                body = "401: Unauthorized";
                type = "text/plain";
            } else if (record.method == "GET" && path == "/api/config") {
                body = config.dump();
            } else if (record.method == "GET" && path == "/api/states") {
                body = states.dump();
            } else if (record.method == "POST" && path == "/api/template") {
                body = renderTemplate();
                type = "text/plain; charset=utf-8";
            } else if (record.method == "POST" && path.starts_with("/api/services/")) {
                // "/api/services/<domain>/<service>": the states it changed,
                // announced to the subscribers once answered.
                std::string rest = path.substr(std::string("/api/services/").size());
                std::string domain = rest.substr(0, rest.find('/'));
                // "light/turn_on" gives the domain "light" and the service "turn_on". Without a
                // second slash the service is empty, which no domain offers, so the answer is 400.
                std::string service = rest.find('/') == std::string::npos ? "" : rest.substr(rest.find('/') + 1);
                // An empty body counts as an empty object. Text that does not parse, or JSON that
                // is no object, leads to the 400 below.
                auto data = brindle::json::parse(record.body.empty() ? "{}" : record.body);
                context = newContext();
                callDomain = domain;
                callName = service;
                callData = data && data->is_object() ? *data : Json::object();
                if (auto late = lateServices.find(domain + "/" + service);
                    late != lateServices.end() && late->second > brindle::Clock::duration::zero())
                    applyDelay = late->second;
                // Only a call that would be accepted is held; a wrong one still gets its 400 at
                // once.
                bool held = holdCalls && data && data->is_object() && offered(domain, service);
                if (held) {
                    heldCalls.push_back({domain, service, *data, context});
                    applyDelay.reset();
                }
                // `callService` locks the mutex itself and would deadlock here. A test may change
                // `states` in this gap, but no other request can, as this thread serves them all
                // and does not suspend here.
                lock.unlock();
                if (held || (applyDelay && data && data->is_object() && offered(domain, service)))
                    changes.emplace();  // nothing yet: applied later
                else
                    changes = data && data->is_object() ? callService(domain, service, *data, context) : std::nullopt;
                lock.lock();
                if (!changes) {
                    status = 400;
                    body = "400: Bad Request";
                    type = "text/plain";
                } else {
                    // The answer lists the new states only. For a call that is held or applied
                    // later the list is empty.
                    Json changed = Json::array();
                    for (const auto& change : *changes) changed.push_back(change.second);
                    body = changed.dump();
                }
            } else {
                status = 404;
                body = "404: Not Found";
                type = "text/plain";
            }
        }
    }
    if (failure && failure->reset) {
        // A linger time of 0 makes the close send a reset in place of the normal end of the
        // connection, so the client's read fails.
        lowest(stream).set_option(asio::socket_base::linger(true, 0), ec);
        lowest(stream).close(ec);
        co_return;
    }
    if (failure && failure->hold) {
        // Keeps the connection open without an answer. It runs on the real steady clock, so a test
        // that moves virtual time does not end the wait; the client's own timeout has to.
        asio::steady_timer forever(io, std::chrono::hours(24));
        co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_return;
    }
    // The body was made before this wait, so a late "/api/states" answer shows the states as they
    // were when the request arrived.
    if (answerDelay > brindle::Clock::duration::zero()) {
        brindle::Timer late(io);
        late.expires_after(answerDelay);
        co_await late.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    http::response<http::string_body> answer;
    answer.version(11);
    // The connection is closed after this answer, and the client is told so.
    answer.keep_alive(false);
    if (failure) {
        answer.result(failure->status);
        answer.body() = failure->body;
        for (const auto& [name, value] : failure->headers) answer.set(name, value);
    } else {
        answer.result(status);
        answer.set(http::field::content_type, type);
        answer.body() = body;
    }
    answer.prepare_payload();
    // The delay of a late service starts here, after the delay of the answer: with 2 s for the
    // answer and 3 s for the service, the call takes effect 5 s after the request was read. Calls
    // applied at once have changed `states` already, and their events are queued before the answer
    // is written, so a subscriber may hear of the change before the caller has its answer.
    if (changes && applyDelay)
        asio::co_spawn(io, applyLater(callDomain, callName, callData, context, *applyDelay), asio::detached);
    else if (changes)
        announce(callDomain, callName, callData, *changes, context);
    co_await http::async_write(stream, answer, asio::redirect_error(asio::use_awaitable, ec));
    if constexpr (std::is_same_v<Stream, ssl::stream<tcp::socket>>) {
        // Ends the TLS session before the TCP connection, so the client can tell a finished answer
        // from one cut short.
        co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
    }
    lowest(stream).close(ec);
}

// Serves one socket from the handshake to its end: greeting, token check, then commands until a
// read fails. The stream, `ec` and the lambdas that refer to them live in this coroutine's frame.
template <class Stream>
Awaitable<void> FakeHomeAssistant::Shared::socket(websocket::stream<Stream> ws,
                                                  http::request<http::string_body> upgrade) {
    error_code ec;
    co_await ws.async_accept(upgrade, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    {
        std::lock_guard lock(mutex);
        ++socketsOpened;
        socketTimes.push_back(brindle::Clock::now());
    }
    // Beast calls this from within a read, so pongs are counted only while the loop below keeps
    // reading.
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::pong) return;
        std::lock_guard lock(mutex);
        ++acknowledged;
    });
    auto session = std::make_shared<TypedSession<Stream>>(ws);
    // Writes directly, without the session's queue. That is allowed only until "auth_ok" is sent:
    // a socket cannot subscribe before then, so no push can be writing at the same time.
    auto write = [&](const Json& message) -> Awaitable<bool> {
        ws.text(true);
        // The text made by `dump` is a temporary, but it lives until the end of the full
        // expression, which includes the wait for the write.
        co_await ws.async_write(asio::buffer(message.dump()), asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec;
    };
    // No value means that the connection ended. Text that is no JSON comes back as null, which the
    // callers treat as a message without the field they look for.
    auto readJson = [&]() -> Awaitable<std::optional<Json>> {
        beast::flat_buffer buffer;
        co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return std::nullopt;
        auto parsed = brindle::json::parse(beast::buffers_to_string(buffer.data()));
        std::lock_guard lock(mutex);
        socketMessages.push_back(parsed.value_or(Json()));
        co_return parsed.value_or(Json());
    };
    // Must run on every way out once the session may have been subscribed, before the frame and
    // its stream are gone. `ec` is then that of the last direct read or write; the session's
    // writer has its own, so a failed push does not alter the code recorded here.
    auto finish = [&] {
        session->gone = true;
        subscribed.erase(session);
        int code = ec == websocket::error::closed ? static_cast<int>(ws.reason().code) : -1;
        std::lock_guard lock(mutex);
        closeCodes.push_back(code);
    };

    bool greeting = true;
    {
        std::lock_guard lock(mutex);
        greeting = greet;
    }
    // The server stays silent, so that a client's wait for "auth_required" can be tested. The
    // first message or the end of the connection finishes the socket; a message is not recorded,
    // and gives the code -1.
    if (!greeting) {
        beast::flat_buffer ignored;
        co_await ws.async_read(ignored, asio::redirect_error(asio::use_awaitable, ec));
        co_return finish();
    }
    if (!co_await write(message("auth_required"))) co_return finish();
    auto auth = co_await readJson();
    if (!auth) co_return finish();
    // A message without a token compares as unequal to any text, so it is refused like a wrong
    // one.
    if (brindle::json::text(*auth, "access_token") != options.token) {
        co_await write(message("auth_invalid"));
        // This path does not call `finish`: the session was never subscribed, and -2 is recorded
        // in place of a code from the client.
        co_await ws.async_close(websocket::close_code::policy_error, asio::redirect_error(asio::use_awaitable, ec));
        std::lock_guard lock(mutex);
        closeCodes.push_back(-2);  // refused by the server
        co_return;
    }
    if (!co_await write(message("auth_ok"))) co_return finish();
    // From here on every command is answered by its "id", before and after
    // the subscription; pushes may interleave, so every write goes through
    // the session's queue. A message without an integer "id" is not
    // answered.
    for (;;) {
        auto command = co_await readJson();
        if (!command) break;
        auto id = brindle::json::integer(*command, "id");
        // This also skips messages that did not parse, without closing the socket.
        if (!id) continue;
        session->send({Outgoing::text, answerTo(session, *command, *id).dump()});
    }
    finish();
}

Awaitable<void> FakeHomeAssistant::Shared::applyLater(std::string domain, std::string service, Json data, Json context,
                                                      brindle::Clock::duration delay) {
    // The call is worked out when the timer ends, against the states of that moment, so changes
    // made during the delay are taken into account.
    brindle::Timer late(io);
    late.expires_after(delay);
    error_code ec;
    co_await late.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (auto changes = callService(domain, service, data, context)) announce(domain, service, data, *changes, context);
}

Json FakeHomeAssistant::Shared::newContext() {
    // 26 characters and the terminating zero: "01FAKE" and a counter padded to 20 digits, as in
    // "01FAKE00000000000000000001". The largest 64-bit number has 20 digits, so the id is never
    // cut. The caller holds the mutex, which guards the counter.
    char id[27];
    std::snprintf(id, sizeof id, "01FAKE%020llu", static_cast<unsigned long long>(++contexts));
    return Json{{"id", id}, {"parent_id", nullptr}, {"user_id", nullptr}};
}

std::optional<std::vector<std::pair<Json, Json>>> FakeHomeAssistant::Shared::callService(const std::string& domain,
                                                                                         const std::string& service,
                                                                                         const Json& data,
                                                                                         const Json& context) {
    // No value stands for a service that does not exist. An existing one called with unknown
    // entities gives an empty list instead, which the callers answer as a success.
    if (!offered(domain, service)) return std::nullopt;
    std::vector<std::pair<Json, Json>> changes;
    std::lock_guard lock(mutex);
    std::string at = now();
    for (const auto& id : targetsOf(data)) {
        std::string entityDomain = id.substr(0, id.find('.'));
        // A domain's service leaves entities of other domains alone: "light.turn_on" with
        // "switch.fan" does nothing, while "homeassistant.turn_on" reaches both.
        if (domain != "homeassistant" && entityDomain != domain) continue;
        for (auto& state : states) {
            if (brindle::json::text(state, "entity_id") != id) continue;
            // The state is edited in place, so this copy serves both to detect a change and as the
            // "old_state" of the event.
            Json old = state;
            if (!state.contains("attributes") || !state["attributes"].is_object()) state["attributes"] = Json::object();
            Json& attributes = state["attributes"];
            std::string was = brindle::json::text(state, "state").value_or("");
            std::string action = service;
            // Only "off" toggles to on; any other state, a climate mode such as "cool" included,
            // toggles to off.
            if (action == "toggle") action = was == "off" ? "turn_on" : "turn_off";
            if (entityDomain == "climate") {
                auto modes = brindle::json::array(attributes, "hvac_modes");
                if (action == "turn_off") state["state"] = "off";
                // A climate entity has a mode as its state, so it takes the first listed mode
                // other than "off": "cool" for ["off", "cool", "heat"]. It is "on" only when there
                // is none. One that is running already keeps its mode.
                if (action == "turn_on" && was == "off") {
                    state["state"] = "on";
                    if (modes)
                        for (const auto& mode : *modes)
                            if (mode.is_string() && mode != "off") {
                                state["state"] = mode;
                                break;
                            }
                }
                if (action == "set_hvac_mode" && brindle::json::text(data, "hvac_mode"))
                    state["state"] = *brindle::json::text(data, "hvac_mode");
                for (const auto& [call, key] :
                     std::vector<std::pair<std::string, std::string>>{{"set_temperature", "temperature"},
                                                                      {"set_fan_mode", "fan_mode"},
                                                                      {"set_swing_mode", "swing_mode"},
                                                                      {"set_preset_mode", "preset_mode"}})
                    if (action == call && data.contains(key)) attributes[key] = data[key];
            } else if (action == "turn_off") {
                state["state"] = "off";
                if (entityDomain == "light" && attributes.contains("brightness")) {
                    // A second "turn_off" finds null here and so does not overwrite the brightness
                    // kept by the first.
                    if (!attributes["brightness"].is_null()) offBrightness[id] = attributes["brightness"];
                    attributes["brightness"] = nullptr;
                }
            } else if (action == "turn_on") {
                state["state"] = "on";
                if (entityDomain == "light") {
                    auto modes = brindle::json::array(attributes, "supported_color_modes");
                    bool dims = modes && std::any_of(modes->begin(), modes->end(),
                                                     [](const Json& mode) { return mode != "onoff"; });
                    // The percentage goes before "brightness" when both are given: 50 percent is
                    // 127.5 and becomes 128. Without either, a light that can be dimmed gets back
                    // what it had when it was switched off, or 255 if nothing was kept; a light
                    // that is on keeps its level.
                    if (auto percent = brindle::json::number(data, "brightness_pct")) {
                        attributes["brightness"] = static_cast<int>(std::lround(*percent * 255 / 100));
                    } else if (auto level = brindle::json::number(data, "brightness")) {
                        attributes["brightness"] = static_cast<int>(std::lround(*level));
                    } else if (dims && (!attributes.contains("brightness") || attributes["brightness"].is_null())) {
                        auto kept = offBrightness.find(id);
                        attributes["brightness"] = kept == offBrightness.end() ? Json(255) : kept->second;
                    }
                    if (data.contains("color_temp_kelvin")) {
                        attributes["color_temp_kelvin"] = data["color_temp_kelvin"];
                        attributes["color_mode"] = "color_temp";
                    }
                    if (data.contains("rgb_color")) {
                        auto has = [&](const char* mode) {
                            return modes && std::find(modes->begin(), modes->end(), Json(mode)) != modes->end();
                        };
                        // A light with "rgb" among its modes, or with none of the three, keeps the
                        // colour as given. Otherwise "hs" is preferred to "xy".
                        if (!has("rgb") && (has("hs") || has("xy"))) {
                            holdColour(data["rgb_color"], has("hs") ? "hs" : "xy", attributes);
                        } else {
                            attributes["rgb_color"] = data["rgb_color"];
                            attributes["color_mode"] = "rgb";
                        }
                    }
                }
            }
            // A call that changes nothing leaves the times and the context as they were and causes
            // no "state_changed" event.
            if (state == old) continue;
            // "last_changed" moves only with the state itself; a new brightness alone moves
            // "last_updated".
            if (state["state"] != old["state"]) state["last_changed"] = at;
            state["last_updated"] = at;
            state["context"] = context;
            changes.emplace_back(std::move(old), state);
        }
    }
    return changes;
}

void FakeHomeAssistant::Shared::announce(const std::string& domain, const std::string& service, const Json& data,
                                         const std::vector<std::pair<Json, Json>>& changes, const Json& context) {
    // Taken once, so that all events of one call carry the same time.
    std::string fired = now();
    std::vector<std::pair<std::string, Json>> events;
    events.emplace_back("call_service", Json{{"domain", domain}, {"service", service}, {"service_data", data}});
    for (const auto& change : changes)
        events.emplace_back(
            "state_changed",
            Json{{"entity_id", change.second["entity_id"]}, {"old_state", change.first}, {"new_state", change.second}});
    // An event goes out once per matching subscription, with that subscription's id: a socket that
    // subscribed twice to the same type gets it twice. `send` only queues, so the map does not
    // change during the loop.
    for (const auto& [session, subscriptions] : subscribed)
        for (const auto& [id, eventType] : subscriptions)
            for (const auto& [type, eventData] : events) {
                if (!eventType.empty() && eventType != type) continue;
                Json event{{"id", id},
                           {"type", "event"},
                           {"event",
                            {{"event_type", type},
                             {"data", eventData},
                             {"origin", "LOCAL"},
                             {"time_fired", fired},
                             {"context", context}}}};
                session->send({Outgoing::text, event.dump()});
            }
}

// The server's answer to one command after the authentication, by its "id",
// as Home Assistant answers the commands it knows here, a pong for a ping,
// and an "unknown_command" error for anything else.
Json FakeHomeAssistant::Shared::answerTo(const std::shared_ptr<SocketSession>& session, const Json& command,
                                         std::int64_t id) {
    auto type = brindle::json::text(command, "type").value_or("");
    if (type == "ping") return Json{{"id", id}, {"type", "pong"}};
    if (type == "supported_features") return success(id);
    if (type == "subscribe_events") {
        // A command without "event_type" subscribes to every event. An id used again replaces the
        // type it stood for.
        subscribed[session][id] = brindle::json::text(command, "event_type").value_or("");
        return success(id);
    }
    if (type == "unsubscribe_events") {
        auto subscription = brindle::json::integer(command, "subscription");
        auto found = subscribed.find(session);
        if (!subscription || found == subscribed.end() || !found->second.erase(*subscription))
            return failure(id, "not_found", "Subscription not found.");
        // A socket without subscriptions leaves the map, so `subscribedSockets` no longer counts
        // it and pushes no longer reach it.
        if (found->second.empty()) subscribed.erase(found);
        return success(id);
    }
    if (type == "get_states") {
        std::lock_guard lock(mutex);
        return success(id, states);
    }
    if (type == "get_config") {
        std::lock_guard lock(mutex);
        return success(id, config);
    }
    if (type == "get_services") {
        Json all = Json::object();
        for (const auto& [domain, names] : services())
            for (const auto& name : names)
                all[domain][name] = Json{{"name", name}, {"description", ""}, {"fields", Json::object()}};
        return success(id, all);
    }
    if (type == "call_service") {
        auto domain = brindle::json::text(command, "domain").value_or("");
        auto service = brindle::json::text(command, "service").value_or("");
        const Json* given = brindle::json::object(command, "service_data");
        Json data = given ? *given : Json::object();
        // The target's "entity_id" replaces one in "service_data". The other ways to name a
        // target, such as areas, are not read.
        if (const Json* target = brindle::json::object(command, "target"))
            if (const Json* ids = brindle::json::member(*target, "entity_id")) data["entity_id"] = *ids;
        Json context;
        {
            std::lock_guard lock(mutex);
            // The lock ends with this block, as `callService` takes the mutex itself.
            context = newContext();
        }
        auto changes = callService(domain, service, data, context);
        if (!changes) return failure(id, "not_found", "Service " + domain + "." + service + " not found.");
        // Queues the events before the result is returned, so a socket that is subscribed sees the
        // events of its own call ahead of the answer to it.
        announce(domain, service, data, *changes, context);
        return success(id, Json{{"context", context}});
    }
    return failure(id, "unknown_command", "Unknown command.");
}

// Both acceptors listen before the thread starts, so a client can connect as soon as the
// constructor returns. A failure on the IPv4 address throws; one on IPv6 does not.
FakeHomeAssistant::FakeHomeAssistant(Options options) : shared_(std::make_shared<Shared>()) {
    shared_->options = options;
    if (options.tls) {
        shared_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
        shared_->tls->use_certificate_chain(asio::buffer(options.tls->certificatePem));
        shared_->tls->use_private_key(asio::buffer(options.tls->privateKeyPem), ssl::context::pem);
    }
    auto v4 =
        std::make_unique<tcp::acceptor>(shared_->io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), options.port));
    // With port 0 the system picks a free one, so the port is read back here, and IPv6 then asks
    // for the same number.
    port_ = v4->local_endpoint().port();
    shared_->acceptors.push_back(std::move(v4));
    try {
        auto v6 = std::make_unique<tcp::acceptor>(shared_->io);
        tcp::endpoint endpoint(asio::ip::make_address("::1"), port_);
        v6->open(endpoint.protocol());
        // Keeps the IPv6 socket from taking IPv4 connections as well, which the first acceptor
        // serves.
        v6->set_option(asio::ip::v6_only(true));
        v6->bind(endpoint);
        v6->listen();
        shared_->acceptors.push_back(std::move(v6));
        ipv6_ = true;
    } catch (const std::exception&) {
        ipv6_ = false;  // no IPv6 loopback here
    }
    for (auto& acceptor : shared_->acceptors) asio::co_spawn(shared_->io, shared_->accept(*acceptor), asio::detached);
    // The raw pointer is enough, because the destructor joins the thread before `shared_` is
    // released.
    thread_ = std::thread([shared = shared_.get()] { shared->io.run(); });
}

FakeHomeAssistant::~FakeHomeAssistant() {
    // Coroutines that are waiting are not resumed after this, so `finish` does not run for sockets
    // still open. Their entries in `subscribed` are cleared here, after the join, when no other
    // thread can use the map.
    shared_->io.stop();
    thread_.join();
    shared_->subscribed.clear();
}

std::string FakeHomeAssistant::baseUrl(bool ipv6) const {
    return std::string(shared_->options.tls ? "https" : "http") + "://" + (ipv6 ? "[::1]" : "127.0.0.1") + ":" +
           std::to_string(port_);
}

void FakeHomeAssistant::setConfig(Json config) {
    std::lock_guard lock(shared_->mutex);
    shared_->config = std::move(config);
}
// Replaces the states without telling subscribers; only service calls and the pushes send events.
void FakeHomeAssistant::setStates(Json states) {
    std::lock_guard lock(shared_->mutex);
    shared_->states = std::move(states);
}
void FakeHomeAssistant::setSampleStates() {
    setStates(Json::parse(R"([
      {"entity_id": "light.kitchen", "state": "on",
       "attributes": {"friendly_name": "Kitchen", "supported_color_modes": ["color_temp", "hs"],
                      "brightness": 128, "color_mode": "color_temp", "color_temp_kelvin": 2700,
                      "min_color_temp_kelvin": 2000, "max_color_temp_kelvin": 6500}},
      {"entity_id": "switch.fan", "state": "off", "attributes": {"friendly_name": "Fan"}},
      {"entity_id": "climate.living", "state": "cool",
       "attributes": {"friendly_name": "Living room", "hvac_modes": ["off", "cool", "heat"],
                      "min_temp": 16, "max_temp": 30, "temperature": 22, "current_temperature": 24,
                      "fan_modes": ["auto", "low", "high"], "fan_mode": "auto"}},
      {"entity_id": "sensor.attic", "state": "19.5",
       "attributes": {"friendly_name": "Attic", "device_class": "temperature", "unit_of_measurement": "°C"}}
    ])"));
    // Each of the two setters locks the mutex itself, so none is held here. "switch.fan" and
    // "sensor.attic" are left without an area.
    setAreas({{"light.kitchen", "Kitchen"}, {"climate.living", "Living room"}});
}

void FakeHomeAssistant::setAreas(std::map<std::string, std::string> areas) {
    std::lock_guard lock(shared_->mutex);
    shared_->areas = std::move(areas);
}
void FakeHomeAssistant::setTemplateAnswer(std::optional<std::string> raw) {
    std::lock_guard lock(shared_->mutex);
    shared_->templateAnswer = std::move(raw);
}
void FakeHomeAssistant::setGreeting(bool greet) {
    std::lock_guard lock(shared_->mutex);
    shared_->greet = greet;
}
// `path` must be without a query. A second failure for the same path replaces the first.
void FakeHomeAssistant::fail(const std::string& path, HaFailure failure) {
    std::lock_guard lock(shared_->mutex);
    shared_->failures[path] = std::move(failure);
}
void FakeHomeAssistant::clearFailures() {
    std::lock_guard lock(shared_->mutex);
    shared_->failures.clear();
}
// A delay of zero puts the path back to answering at once.
void FakeHomeAssistant::answerLate(const std::string& path, brindle::Clock::duration delay) {
    std::lock_guard lock(shared_->mutex);
    shared_->lateAnswers[path] = delay;
}
// `service` is written "domain/service", with a slash. A delay of zero switches it off again.
void FakeHomeAssistant::applyLate(const std::string& service, brindle::Clock::duration delay) {
    std::lock_guard lock(shared_->mutex);
    shared_->lateServices[service] = delay;
}
// Switching this off does not run the calls already held; they wait for `applyHeld`.
void FakeHomeAssistant::holdServiceCalls(bool hold) {
    std::lock_guard lock(shared_->mutex);
    shared_->holdCalls = hold;
}
// Applies every held call in order of arrival before the first event goes out, so a client that
// asks for the states on the first event already sees the result of all. It returns once the work
// is posted, which may be before the calls are applied.
void FakeHomeAssistant::applyHeld() {
    std::vector<Shared::HeldCall> calls;
    {
        std::lock_guard lock(shared_->mutex);
        // Emptied under the lock, so a call that arrives from now on waits for the next
        // `applyHeld`.
        calls.swap(shared_->heldCalls);
    }
    // On the server's one thread, so no request is served in between.
    asio::post(shared_->io, [shared = shared_.get(), calls = std::move(calls)] {
        std::vector<std::vector<std::pair<Json, Json>>> changed;
        for (const auto& call : calls)
            changed.push_back(shared->callService(call.domain, call.service, call.data, call.context)
                                  .value_or(std::vector<std::pair<Json, Json>>{}));
        for (std::size_t i = 0; i < calls.size(); ++i)
            shared->announce(calls[i].domain, calls[i].service, calls[i].data, changed[i], calls[i].context);
    });
}
std::vector<HaRequest> FakeHomeAssistant::requests() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->requests;
}
// Compares with the target as sent, query included.
std::vector<HaRequest> FakeHomeAssistant::requests(const std::string& pathPrefix) const {
    std::vector<HaRequest> matching;
    for (auto& request : requests())
        if (request.target.starts_with(pathPrefix)) matching.push_back(request);
    return matching;
}
std::size_t FakeHomeAssistant::socketsOpened() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->socketsOpened;
}
std::vector<brindle::Clock::time_point> FakeHomeAssistant::socketTimes() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->socketTimes;
}
// Asks the server thread and waits for its answer, as `subscribed` has no lock. Calling it on that
// thread would wait for ever. Work posted earlier by the same caller, such as a push, has been
// started by the time it returns.
std::size_t FakeHomeAssistant::subscribedSockets() const {
    std::promise<std::size_t> count;
    asio::post(shared_->io, [&] { count.set_value(shared_->subscribed.size()); });
    return count.get_future().get();
}
std::vector<int> FakeHomeAssistant::closeCodes() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->closeCodes;
}
std::vector<Json> FakeHomeAssistant::socketMessages() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->socketMessages;
}
std::size_t FakeHomeAssistant::acknowledged() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->acknowledged;
}

// Sends the text unchanged, once to each subscribed socket however many subscriptions it has, so
// an "id" within it must already suit the client. The ping behind it is what `acknowledged` counts
// the answer to.
void FakeHomeAssistant::push(const std::string& text) {
    asio::post(shared_->io, [shared = shared_.get(), text] {
        for (const auto& [session, subscriptions] : shared->subscribed) {
            session->send({Outgoing::text, text});
            session->send({Outgoing::ping, {}});
        }
    });
}
void FakeHomeAssistant::pushEvent(const std::string& entityId) { push(event(entityId)); }
void FakeHomeAssistant::pushBinary(const std::string& bytes) {
    asio::post(shared_->io, [shared = shared_.get(), bytes] {
        for (const auto& [session, subscriptions] : shared->subscribed) {
            session->send({Outgoing::binary, bytes});
            session->send({Outgoing::ping, {}});
        }
    });
}
// Reaches subscribed sockets only. Each ends without a close frame and is recorded as -1.
void FakeHomeAssistant::dropSockets() {
    asio::post(shared_->io, [shared = shared_.get()] {
        for (const auto& [session, subscriptions] : shared->subscribed) session->drop();
    });
}

// Builds a "state_changed" message with the state "on" and neither reads nor changes `states`, so
// the entity need not exist there.
std::string FakeHomeAssistant::event(const std::string& entityId, int id) {
    Json message{{"id", id},
                 {"type", "event"},
                 {"event",
                  {{"event_type", "state_changed"},
                   {"data", {{"entity_id", entityId}, {"new_state", {{"entity_id", entityId}, {"state", "on"}}}}},
                   {"origin", "LOCAL"}}}};
    return message.dump();
}

}  // namespace fakes
