// An LG webOS television for the camera helper's tests: its local WebSocket
// API ("SSAP") on port 3000 and, with a certificate made on the spot, on
// port 3001 with TLS, on every address it has. Run it in a network namespace
// of its own, so it has an address (and a MAC address) of its own.
//
//   fake-lg-tv LOG PAIRING
//
// PAIRING decides what the prompt on the screen gets: "accept" (the user
// accepts: "registered" with a new client key), "refuse" ("403 User denied
// access"), or "close" (the television closes the connection while the
// prompt is up). A registration that carries a key the television issued is
// accepted without a prompt. Hostile sets: "nag" repeats the prompt's
// response every 500 ms and never registers; "huge" answers a registration
// with a frame that announces 2^62 bytes, then holds the connection and says
// nothing more; "slow" pairs as "accept" does but answers every request
// 5 seconds late.
//
// Every message it receives is appended to LOG as one JSON line: {"type",
// "uri"?, "payload"} (a register's as {"type", "secure": over TLS,
// "payload": {"client-key": whether it carried one}}).
// "ssap://system/turnOff" answers, then the television goes dark: it closes
// every connection and its ports, as a switched-off set does. It prints
// "ready" once it listens and runs until it is killed.
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "core/runtime/crypto.h"
#include "core/runtime/json.h"
#include "tests/fakes/fake_http_server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using brindle::Json;

struct Television {
    std::string log;
    std::string pairing;
    std::set<std::string> keys;
    int volume = 12;
    bool muted = false;
    std::string input = "HDMI_1";
    std::string app = "com.webos.app.hdmi1";
    bool off = false;
    std::vector<tcp::acceptor*> acceptors;
    std::vector<std::function<void()>> closers;

    void record(const Json& message) { std::ofstream(log, std::ios::app) << brindle::json::dump(message) << "\n"; }

    void switchOff() {
        if (off) return;
        off = true;
        error_code ignored;
        for (auto* acceptor : acceptors) acceptor->close(ignored);
        for (auto& close : closers) close();
    }

    // The answer's payload to one request, or an error text.
    std::pair<Json, std::string> answer(const std::string& uri, const Json& payload) {
        auto ok = [](Json more = Json::object()) {
            more["returnValue"] = true;
            return std::pair<Json, std::string>{more, ""};
        };
        if (uri == "ssap://audio/getVolume")
            return ok({{"volumeStatus", {{"volume", volume}, {"muteStatus", muted}, {"soundOutput", "tv_speaker"}}},
                       {"callerId", "secondscreen.client"}});
        if (uri == "ssap://audio/setVolume") {
            auto level = brindle::json::integer(payload, "volume");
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
        if (uri == "ssap://system/turnOff") return ok();
        for (const char* control : {"play", "pause", "stop", "rewind", "fastForward"})
            if (uri == std::string("ssap://media.controls/") + control) return ok();
        return {Json::object(), "404 no such service or method"};
    }

    // The MAC address of the namespace's first Ethernet interface.
    static std::string macAddress() {
        std::ifstream in("/sys/class/net/eth0/address");
        std::string mac;
        std::getline(in, mac);
        return mac.empty() ? "00:00:00:00:00:00" : mac;
    }
};

template <class Stream>
asio::awaitable<void> serve(Television& tv, websocket::stream<Stream> ws) {
    constexpr bool kSecure = !std::is_same_v<Stream, tcp::socket>;
    error_code ec;
    co_await ws.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    auto open = std::make_shared<bool>(true);
    tv.closers.push_back([&ws, open] {
        error_code ignored;
        if (*open) beast::get_lowest_layer(ws).close(ignored);
    });
    bool registered = false;
    asio::steady_timer timer(ws.get_executor());
    auto pause = [&](std::chrono::milliseconds delay) -> asio::awaitable<void> {
        timer.expires_after(delay);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    };
    auto send = [&](const Json& message) -> asio::awaitable<bool> {
        ws.text(true);
        co_await ws.async_write(asio::buffer(brindle::json::dump(message)),
                                asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec;
    };
    for (;;) {
        beast::flat_buffer buffer;
        co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || tv.off) break;
        auto message = brindle::json::parseObject(beast::buffers_to_string(buffer.data()));
        if (!message) continue;
        Json id = message->value("id", Json());
        auto type = brindle::json::text(*message, "type").value_or("");
        const Json* given = brindle::json::object(*message, "payload");
        Json payload = given ? *given : Json::object();
        if (type == "register") {
            auto key = brindle::json::text(payload, "client-key");
            tv.record({{"type", type}, {"secure", kSecure}, {"payload", {{"client-key", key.has_value()}}}});
            if (key && tv.keys.count(*key)) {
                registered = true;
                Json welcome = {{"type", "registered"}, {"id", id}, {"payload", {{"client-key", *key}}}};
                if (!co_await send(welcome)) break;
                continue;
            }
            if (tv.pairing == "huge") {
                // Text, final, unmasked, a 64-bit length of 2^62; no payload.
                std::string header = {'\x81', '\x7f', '\x40', 0, 0, 0, 0, 0, 0, 0};
                co_await asio::async_write(ws.next_layer(), asio::buffer(header),
                                           asio::redirect_error(asio::use_awaitable, ec));
                co_await pause(std::chrono::minutes(10));
                break;
            }
            Json prompt = {
                {"type", "response"}, {"id", id}, {"payload", {{"pairingType", "PROMPT"}, {"returnValue", true}}}};
            if (!co_await send(prompt)) break;
            if (tv.pairing == "nag") {
                for (;;) {
                    co_await pause(std::chrono::milliseconds(500));
                    if (ec || !co_await send(prompt)) break;
                }
                break;
            }
            if (tv.pairing == "close") break;
            if (tv.pairing == "refuse") {
                Json refusal = {{"type", "error"}, {"id", id}, {"error", "403 User denied access"}, {"payload", {}}};
                co_await send(refusal);
                continue;
            }
            std::string issued = brindle::crypto::hex(brindle::crypto::randomBytes(16));
            tv.keys.insert(issued);
            registered = true;
            Json welcome = {{"type", "registered"}, {"id", id}, {"payload", {{"client-key", issued}}}};
            if (!co_await send(welcome)) break;
            continue;
        }
        auto uri = brindle::json::text(*message, "uri").value_or("");
        tv.record({{"type", type}, {"uri", uri}, {"payload", payload}});
        if (type != "request") continue;
        if (!registered) {
            Json refusal = {{"type", "error"}, {"id", id}, {"error", "401 insufficient permissions"}, {"payload", {}}};
            if (!co_await send(refusal)) break;
            continue;
        }
        if (tv.pairing == "slow") co_await pause(std::chrono::seconds(5));
        auto [answer, error] = tv.answer(uri, payload);
        Json reply = error.empty() ? Json{{"type", "response"}, {"id", id}, {"payload", answer}}
                                   : Json{{"type", "error"}, {"id", id}, {"error", error}, {"payload", {}}};
        if (!co_await send(reply)) break;
        if (uri == "ssap://system/turnOff") tv.switchOff();
    }
    *open = false;
    error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
}

asio::awaitable<void> serveSecure(Television& tv, tcp::socket socket, ssl::context& tls) {
    websocket::stream<ssl::stream<tcp::socket>> ws(std::move(socket), tls);
    error_code ec;
    co_await ws.next_layer().async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) co_await serve(tv, std::move(ws));
}

asio::awaitable<void> listen(Television& tv, tcp::acceptor& acceptor, ssl::context* tls) {
    for (;;) {
        error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        auto executor = acceptor.get_executor();
        if (tls) {
            asio::co_spawn(executor, serveSecure(tv, std::move(socket), *tls), asio::detached);
        } else {
            asio::co_spawn(executor, serve(tv, websocket::stream<tcp::socket>(std::move(socket))), asio::detached);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fake-lg-tv LOG accept|refuse|close|nag|huge|slow\n");
        return 2;
    }
    Television tv;
    tv.log = argv[1];
    tv.pairing = argv[2];
    asio::io_context io;
    auto identity = fakes::TlsIdentity::selfSigned("LGE TV SSG");
    ssl::context tls(ssl::context::tls_server);
    tls.use_certificate_chain(asio::buffer(identity.certificatePem));
    tls.use_private_key(asio::buffer(identity.privateKeyPem), ssl::context::pem);
    tcp::acceptor plain(io, tcp::endpoint(tcp::v4(), 3000));
    tcp::acceptor secure(io, tcp::endpoint(tcp::v4(), 3001));
    tv.acceptors = {&plain, &secure};
    asio::co_spawn(io, listen(tv, plain, nullptr), asio::detached);
    asio::co_spawn(io, listen(tv, secure, &tls), asio::detached);
    std::printf("ready\n");
    std::fflush(stdout);
    io.run();
    // Switched off: nothing listens; the process waits to be killed.
    for (;;) ::pause();
}
