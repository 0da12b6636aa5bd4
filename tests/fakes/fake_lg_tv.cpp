/*
 * Plays a webOS television that speaks JSON over WebSocket on a plain and a TLS port. A listener
 * for each port starts a coroutine for each connection, which answers "register" messages as the
 * chosen pairing mode says and, once registered, passes requests to the answer function. The
 * connections share one state with volume, app, issued keys and recorded messages, so a change
 * made over one is seen over the others. Nothing takes a lock: the code relies on the executor
 * running one coroutine at a time, and on callers reading the state without running alongside it.
 */
#include "tests/fakes/fake_lg_tv.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fstream>
#include <functional>
#include <set>

#include "core/runtime/crypto.h"
#include "tests/fakes/fake_http_server.h"

namespace fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using brindle::Json;
using brindle::Task;

struct FakeLgTelevision::State {
    State(brindle::Executor executor, LgTelevisionOptions given)
        : options(std::move(given)), plain(executor), secure(executor), tls(ssl::context::tls_server) {}

    LgTelevisionOptions options;
    tcp::acceptor plain;
    tcp::acceptor secure;
    ssl::context tls;
    std::vector<Json> messages;
    // Keys that skip the pairing prompt, on either port and on later connections, until
    // renewCertificate(true) clears them.
    std::set<std::string> keys;
    std::string certificateSha256;
    int volume = 12;
    bool muted = false;
    std::string input = "HDMI_1";
    std::string app = "com.webos.app.hdmi1";
    bool off = false;
    // One entry for each accepted WebSocket, kept after the connection has ended.
    std::vector<std::function<void()>> closers;

    void record(const Json& message) {
        messages.push_back(message);
        // The file is opened and closed for each message, so a line is written out before the
        // message is answered.
        if (!options.log.empty()) std::ofstream(options.log, std::ios::app) << brindle::json::dump(message) << "\n";
    }

    void switchOff() {
        // Runs once: both the turnOff request and the destructor call it. Closing the acceptors
        // ends the listeners, and the closers end reads and writes that are still pending.
        if (off) return;
        off = true;
        error_code ignored;
        plain.close(ignored);
        secure.close(ignored);
        for (auto& close : closers) close();
    }

    brindle::Clock::duration answerDelay() const {
        // A delay set by the test wins over the mode: "slow" with 200 ms waits 200 ms, and "slow"
        // with zero waits 5 seconds.
        if (options.answerDelay > brindle::Clock::duration::zero()) return options.answerDelay;
        return options.pairing == "slow" ? std::chrono::seconds(5) : brindle::Clock::duration::zero();
    }

    // The answer's payload to one request, or an error text.
    std::pair<Json, std::string> answer(const std::string& uri, const Json& payload) {
        // Success is an empty error text beside a payload with returnValue added; a filled text
        // makes the caller send an "error" message instead.
        auto ok = [](Json more = Json::object()) {
            more["returnValue"] = true;
            return std::pair<Json, std::string>{more, ""};
        };
        if (uri == "ssap://audio/getVolume")
            return ok({{"volumeStatus", {{"volume", volume}, {"muteStatus", muted}, {"soundOutput", "tv_speaker"}}},
                       {"callerId", "secondscreen.client"}});
        if (uri == "ssap://audio/setVolume") {
            auto level = brindle::json::integer(payload, "volume");
            // A missing level or one outside 0 to 100 is refused and the volume stays as it was:
            // 101 is an error here, while volumeUp at 100 succeeds and stays at 100.
            if (!level || *level < 0 || *level > 100) return {Json::object(), "500 Application error"};
            volume = static_cast<int>(*level);
            return ok();
        }
        if (uri == "ssap://audio/setMute") {
            auto mute = brindle::json::truth(payload, "mute");
            if (!mute) return {Json::object(), "500 Application error"};
            muted = *mute;
            return ok();
        }
        // The comma runs the assignment first and then returns ok(), so 12 becomes 13 before the
        // reply is built.
        if (uri == "ssap://audio/volumeUp") return volume = std::min(volume + 1, 100), ok();
        if (uri == "ssap://audio/volumeDown") return volume = std::max(volume - 1, 0), ok();
        if (uri == "ssap://com.webos.service.tvpower/power/getPowerState") return ok({{"state", "Active"}});
        if (uri == "ssap://tv/getExternalInputList")
            return ok(
                {{"devices",
                  Json::array({{{"id", "HDMI_1"}, {"label", "HDMI 1"}, {"appId", "com.webos.app.hdmi1"}},
                               {{"id", "HDMI_2"}, {"label", "Game console"}, {"appId", "com.webos.app.hdmi2"}}})}});
        if (uri == "ssap://tv/switchInput") {
            auto id = brindle::json::text(payload, "inputId").value_or("");
            if (id != "HDMI_1" && id != "HDMI_2") return {Json::object(), "500 Application error"};
            input = id;
            // Choosing an input also changes the foreground app, as getForegroundAppInfo reports
            // it.
            app = id == "HDMI_1" ? "com.webos.app.hdmi1" : "com.webos.app.hdmi2";
            return ok();
        }
        if (uri == "ssap://com.webos.applicationManager/listLaunchPoints")
            return ok({{"launchPoints", Json::array({{{"id", "netflix"}, {"title", "Netflix"}},
                                                     {{"id", "youtube.leanback.v4"}, {"title", "YouTube"}}})}});
        if (uri == "ssap://system.launcher/launch") {
            auto id = brindle::json::text(payload, "id").value_or("");
            if (id != "netflix" && id != "youtube.leanback.v4") return {Json::object(), "404 no such app"};
            app = id;
            return ok({{"id", id}, {"sessionId", "c2Vzc2lvbg=="}});
        }
        if (uri == "ssap://com.webos.applicationManager/getForegroundAppInfo")
            return ok({{"appId", app}, {"windowId", ""}, {"processId", ""}});
        if (uri == "ssap://com.webos.service.connectionmanager/getinfo")
            return ok({{"wiredInfo", {{"macAddress", macAddress()}, {"state", "connected"}}},
                       {"wifiInfo", {{"macAddress", "00:00:00:00:00:00"}, {"state", "disconnected"}}}});
        // Only agrees. The connection's coroutine switches off after this reply has been sent,
        // because switching off closes that very connection.
        if (uri == "ssap://system/turnOff") return ok();
        for (const char* control : {"play", "pause", "stop", "rewind", "fastForward"})
            if (uri == std::string("ssap://media.controls/") + control) return ok();
        return {Json::object(), "404 no such service or method"};
    }

    // The MAC address of the namespace's first Ethernet interface.
    static std::string macAddress() {
        std::ifstream in("/sys/class/net/eth0/address");
        std::string mac;
        // Without such an interface the read leaves the string empty, and the all-zero address is
        // reported.
        std::getline(in, mac);
        return mac.empty() ? "00:00:00:00:00:00" : mac;
    }
};

namespace {

using State = FakeLgTelevision::State;

Task<void> pause(brindle::Clock::duration delay) {
    // A zero delay returns without suspending on the timer.
    if (delay > brindle::Clock::duration::zero()) co_await brindle::sleepFor(delay);
}

template <class Stream>
Task<void> serve(std::shared_ptr<State> tv, websocket::stream<Stream> ws) {
    constexpr bool kSecure = !std::is_same_v<Stream, tcp::socket>;
    error_code ec;
    co_await ws.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    auto open = std::make_shared<bool>(true);
    // The closer refers to ws in this coroutine's frame and stays in the list after the
    // connection. The shared flag, cleared when the loop below is left, tells it that ws is no
    // longer to be touched.
    tv->closers.push_back([&ws, open] {
        error_code ignored;
        if (*open) beast::get_lowest_layer(ws).close(ignored);
    });
    // A reference, so a mode changed through options() counts from the next "register", even on a
    // connection that is already open.
    const std::string& pairing = tv->options.pairing;
    bool registered = false;
    auto send = [&](const Json& message) -> Task<bool> {
        ws.text(true);
        // The dumped text is a temporary that lasts until this whole statement ends, and so until
        // the write is done.
        co_await ws.async_write(asio::buffer(brindle::json::dump(message)),
                                asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec;
    };
    // Bytes straight onto the connection, past the WebSocket layer's checks.
    auto sendRaw = [&](const std::string& bytes) -> Task<bool> {
        co_await asio::async_write(ws.next_layer(), asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec;
    };
    // One message is handled to its end before the next is read. During a pause the connection
    // reads nothing, so further requests, pings and a close from the client wait too.
    for (;;) {
        beast::flat_buffer buffer;
        co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || tv->off) break;
        auto message = brindle::json::parseObject(beast::buffers_to_string(buffer.data()));
        // Text that is not a JSON object is dropped without a record or an answer.
        if (!message) continue;
        // Sent back just as it came, whatever its JSON type; null when the message had none.
        Json id = message->value("id", Json());
        auto type = brindle::json::text(*message, "type").value_or("");
        const Json* given = brindle::json::object(*message, "payload");
        Json payload = given ? *given : Json::object();
        if (type == "register") {
            auto key = brindle::json::text(payload, "client-key");
            // Records whether a key was sent, not the key itself.
            tv->record({{"type", type}, {"secure", kSecure}, {"payload", {{"client-key", key.has_value()}}}});
            // Tested before the pairing modes, so those affect just clients without a known key.
            // An unknown key is treated like none at all.
            if (key && tv->keys.count(*key)) {
                registered = true;
                Json welcome = {{"type", "registered"}, {"id", id}, {"payload", {{"client-key", *key}}}};
                if (!co_await send(welcome)) break;
                continue;
            }
            if (pairing == "huge") {
                // Text, final, unmasked, a 64-bit length of 2^62; no payload.
                co_await sendRaw(std::string{'\x81', '\x7f', '\x40', 0, 0, 0, 0, 0, 0, 0});
                co_await pause(std::chrono::minutes(10));
                break;
            }
            if (pairing == "silent") continue;
            if (pairing == "flood") {
                // The ids "other_0", "other_1" and so on differ from the usual reply's id, and
                // about fifty messages a second go out. Only a failed send ends this; the break
                // after the loop then leaves the connection loop as well.
                for (int n = 0;; ++n) {
                    Json other = {{"type", "response"},
                                  {"id", "other_" + std::to_string(n)},
                                  {"payload", {{"returnValue", true}}}};
                    if (!co_await send(other)) break;
                    co_await pause(std::chrono::milliseconds(20));
                }
                break;
            }
            if (pairing == "trickle") {
                // Text, final, unmasked, 128 bytes announced; one at a time.
                if (!co_await sendRaw(std::string{'\x81', '\x7e', 0, '\x80'})) break;
                // At 500 ms a byte the whole message takes 64 seconds, so a client that restarts
                // its time limit on each byte would wait that long. The connection closes
                // afterwards.
                for (int n = 0; n < 128; ++n) {
                    co_await pause(std::chrono::milliseconds(500));
                    if (!co_await sendRaw(" ")) break;
                }
                break;
            }
            if (pairing == "badutf8") {
                // Text, final, unmasked, two bytes that are no UTF-8.
                if (!co_await sendRaw(std::string{'\x81', '\x02', '\xc3', '\x28'})) break;
                // Goes on reading, so closing the connection is left to the client.
                continue;
            }
            Json prompt = {
                {"type", "response"}, {"id", id}, {"payload", {{"pairingType", "PROMPT"}, {"returnValue", true}}}};
            if (!co_await send(prompt)) break;
            if (pairing == "nag") {
                // The same prompt goes out twice a second until a send fails; the registration is
                // never completed.
                for (;;) {
                    co_await pause(std::chrono::milliseconds(500));
                    if (!co_await send(prompt)) break;
                }
                break;
            }
            if (pairing == "close") break;
            if (pairing == "refuse") {
                Json refusal = {{"type", "error"}, {"id", id}, {"error", "403 User denied access"}, {"payload", {}}};
                co_await send(refusal);
                // The connection stays open, and the client may send "register" again.
                continue;
            }
            // Reached by "slow" and by any mode not named above. The wait stands for the time
            // until somebody accepts the prompt.
            co_await pause(tv->options.promptDelay);
            std::string issued = brindle::crypto::hex(brindle::crypto::randomBytes(16));
            // Stored before the welcome is sent, so the key stays valid even if the client drops
            // at that moment. Sixteen random bytes make 32 hexadecimal digits.
            tv->keys.insert(issued);
            registered = true;
            Json welcome = {{"type", "registered"}, {"id", id}, {"payload", {{"client-key", issued}}}};
            if (!co_await send(welcome)) break;
            continue;
        }
        auto uri = brindle::json::text(*message, "uri").value_or("");
        tv->record({{"type", type}, {"uri", uri}, {"payload", payload}});
        // Messages of other types, and requests before registration, are recorded too, but other
        // types get no answer.
        if (type != "request") continue;
        if (!registered) {
            Json refusal = {{"type", "error"}, {"id", id}, {"error", "401 insufficient permissions"}, {"payload", {}}};
            if (!co_await send(refusal)) break;
            continue;
        }
        // The wait comes before the request is carried out, so a change to the state takes effect,
        // and a value is read, at the end of the delay.
        co_await pause(tv->answerDelay());
        auto [answer, error] = tv->answer(uri, payload);
        Json reply = error.empty() ? Json{{"type", "response"}, {"id", id}, {"payload", answer}}
                                   : Json{{"type", "error"}, {"id", id}, {"error", error}, {"payload", {}}};
        if (!co_await send(reply)) break;
        if (uri == "ssap://system/turnOff") tv->switchOff();
    }
    *open = false;
    error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
}

// A connection's whole life; nothing escapes it.
template <class Stream>
Task<void> serveQuietly(std::shared_ptr<State> tv, websocket::stream<Stream> ws) {
    try {
        co_await serve(std::move(tv), std::move(ws));
    } catch (const std::exception&) {
        // A connection dropped while the television waited.
    }
}

Task<void> serveSecure(std::shared_ptr<State> tv, tcp::socket socket) {
    // The TLS session takes its certificate from the context here, so a renewal affects later
    // connections and leaves this one as it is.
    websocket::stream<ssl::stream<tcp::socket>> ws(std::move(socket), tv->tls);
    error_code ec;
    co_await ws.next_layer().async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    // A failed handshake, such as a client refusing the certificate, ends the connection without a
    // recorded message.
    if (!ec) co_await serveQuietly(std::move(tv), std::move(ws));
}

Task<void> listen(std::shared_ptr<State> tv, tcp::acceptor& acceptor, bool secure) {
    for (;;) {
        error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            // switchOff() closes the acceptor, which ends the loop; after other errors it accepts
            // again. The acceptor lives inside the state, which tv keeps alive for as long as this
            // coroutine runs.
            if (!acceptor.is_open()) co_return;
            continue;
        }
        // Small writes go out at once instead of being gathered, which the byte-by-byte pairing
        // mode depends on. A failure to set it is ignored.
        socket.set_option(tcp::no_delay(true), ec);
        auto executor = acceptor.get_executor();
        if (secure) {
            brindle::spawn(executor, serveSecure(tv, std::move(socket)));
        } else {
            brindle::spawn(executor, serveQuietly(tv, websocket::stream<tcp::socket>(std::move(socket))));
        }
    }
}

void open(tcp::acceptor& acceptor, const std::string& address, std::uint16_t port) {
    tcp::endpoint endpoint(asio::ip::make_address(address), port);
    acceptor.open(endpoint.protocol());
    // Lets a fixed port be bound again while old connections on it are still winding down. A
    // failure in any step here throws, and so the constructor does too.
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
}

}  // namespace

FakeLgTelevision::FakeLgTelevision(brindle::Executor executor, LgTelevisionOptions options)
    : state_(std::make_shared<State>(executor, std::move(options))) {
    // The TLS context needs its certificate before the first handshake. Both ports listen before
    // the coroutines are spawned, so early clients queue up instead of being refused.
    renewCertificate(false);
    open(state_->plain, state_->options.address, state_->options.plainPort);
    open(state_->secure, state_->options.address, state_->options.securePort);
    brindle::spawn(executor, listen(state_, state_->plain, false));
    brindle::spawn(executor, listen(state_, state_->secure, true));
}

// The coroutines hold the state themselves, so it outlives this object until the last of them has
// finished.
FakeLgTelevision::~FakeLgTelevision() { state_->switchOff(); }

void FakeLgTelevision::renewCertificate(bool forgetKeys) {
    auto identity = TlsIdentity::selfSigned("LGE TV SSG");
    state_->tls.use_certificate_chain(asio::buffer(identity.certificatePem));
    state_->tls.use_private_key(asio::buffer(identity.privateKeyPem), ssl::context::pem);
    state_->certificateSha256 = brindle::crypto::hex(identity.leafSha256);
    // Without forgetKeys a client meets a new certificate but its old key still works; with it,
    // the client must pair again.
    if (forgetKeys) state_->keys.clear();
}

const std::string& FakeLgTelevision::certificateSha256() const { return state_->certificateSha256; }

// Gives the real port when 0 was asked for. It needs an open acceptor: after the television has
// switched off, local_endpoint() throws.
std::uint16_t FakeLgTelevision::plainPort() const { return state_->plain.local_endpoint().port(); }
std::uint16_t FakeLgTelevision::securePort() const { return state_->secure.local_endpoint().port(); }
// A live reference: delays and the pairing mode may be changed while connections are open, but the
// address and ports were used in the constructor.
LgTelevisionOptions& FakeLgTelevision::options() { return state_->options; }
const std::vector<Json>& FakeLgTelevision::messages() const { return state_->messages; }

}  // namespace fakes
