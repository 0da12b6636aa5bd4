// The WebSocket client against a fake Home Assistant (a real WebSocket peer)
// and the plain fake HTTP server: the exchange, the time limit of the
// upgrade, the message size limit, the TLS check and the close code.
#include "core/net/websocket_client.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/runtime/files.h"
#include "tests/fakes/fake_home_assistant.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_support.h"

namespace {

using namespace brindle;
using namespace brindle::net;
using namespace std::chrono_literals;
namespace beast = boost::beast;
namespace websocket_beast = boost::beast::websocket;

// The outcome of one coroutine, held by shared_ptr in both the test and the coroutine so that it
// stays valid whichever of them ends first.
struct Session {
    // Set as the coroutine's last step, after success and after an HttpError alike, so a waiting
    // test needs just this flag and then looks at `error`.
    bool done = false;
    std::optional<HttpErrc> error;
    // Messages read before a failure stay here, so a test can tell which read failed by counting
    // them.
    std::vector<WebSocketMessage> received;
    std::shared_ptr<WebSocket> socket;
};

// Connects, reads `reads` messages (answering the greeting with `auth`), and
// keeps the socket.
Task<void> talk(WebSocketRequest request, std::optional<std::string> auth, int reads,
                std::shared_ptr<Session> session) {
    // An HttpError from the connect, a read or the write ends up in `session->error`. The messages
    // already received are kept, and `socket` stays null if the connect itself failed.
    try {
        session->socket = co_await WebSocket::connect(std::move(request));
        for (int i = 0; i < reads; ++i) {
            session->received.push_back(co_await session->socket->read());
            // The answer goes out between the first and the second read. With `reads` = 2, message
            // 0 is the greeting and message 1 is the server's verdict on `auth`.
            if (i == 0 && auth) co_await session->socket->write(*auth);
        }
    } catch (const HttpError& error) {
        session->error = error.code();
    }
    session->done = true;
}

class WebSocketClientTest : public ::testing::Test {
protected:
    // Declared before `io`, so it is constructed first and destroyed last: the clock exists for as
    // long as the io_context does.
    testsupport::VirtualClock clock;
    asio::io_context io;

    // Spawns the conversation without running `io`. The caller has to drive the context itself,
    // which lets a test act or advance time while the session is still going on.
    std::shared_ptr<Session> start(WebSocketRequest request, std::optional<std::string> auth, int reads) {
        auto session = std::make_shared<Session>();
        spawn(io.get_executor(), talk(std::move(request), std::move(auth), reads, session));
        return session;
    }
    // Like `start`, but drives `io` until the session is done. It uses EXPECT because the ASSERT
    // macros need a function that returns void, so after a timeout the caller gets an unfinished
    // session.
    std::shared_ptr<Session> run(WebSocketRequest request, std::optional<std::string> auth, int reads) {
        auto session = start(std::move(request), std::move(auth), reads);
        EXPECT_TRUE(testsupport::runUntil(
            io, [&] { return session->done; }, 60s))
            << "the session did not end";
        return session;
    }
    static std::string wsUrl(const fakes::FakeHomeAssistant& server, bool ipv6 = false) {
        std::string base = server.baseUrl(ipv6);
        return (base.starts_with("https") ? "wss" + base.substr(5) : "ws" + base.substr(4)) + "/api/websocket";
    }
};

TEST_F(WebSocketClientTest, ExchangesTextMessagesAndClosesWithItsCode) {
    fakes::FakeHomeAssistant server;
    // IPv4 is tested in every run; IPv6 joins in when the server reports that it has it, so the
    // test also passes on a machine without IPv6.
    std::vector<bool> families{false};
    if (server.hasIpv6()) families.push_back(true);
    for (bool ipv6 : families) {
        // Two reads cover the whole login: the greeting, then the reply to the token.
        auto session = run({.url = wsUrl(server, ipv6)}, R"({"type": "auth", "access_token": "test-token"})", 2);
        ASSERT_FALSE(session->error) << "ipv6: " << ipv6;
        ASSERT_EQ(session->received.size(), 2u);
        EXPECT_FALSE(session->received[0].binary);
        EXPECT_EQ(Json::parse(session->received[0].data)["type"], "auth_required");
        EXPECT_EQ(Json::parse(session->received[1].data)["type"], "auth_ok");
        // Nothing is awaited here, so the close code may reach the server later. The wait after
        // the loop keeps `io` running until one code per address family has been recorded.
        session->socket->close(1001);
    }
    ASSERT_TRUE(testsupport::runUntil(
        io, [&] { return server.closeCodes().size() == families.size(); }, 60s));
    for (int code : server.closeCodes()) EXPECT_EQ(code, 1001);
}

// Logs in normally, subscribes on the same socket, then has the server push one bad message. The
// login has to succeed under the same 1000 byte limit, so the failure can be pinned on the pushed
// message.
TEST_F(WebSocketClientTest, AMessageOverTheLimitOrTextThatIsNoUtf8FailsTheRead) {
    struct Case {
        const char* what;
        std::string pushed;
        HttpErrc error;
    };
    // The first case is one byte over the limit of 1000. In the second, 0xC3 opens a two-byte
    // UTF-8 sequence, but 0x28 is not a continuation byte, so the text is invalid although it is
    // short enough.
    const Case cases[] = {
        {"a message over the limit", std::string(1001, 'x'), HttpErrc::responseTooLarge},
        // The peer broke the protocol: this side closed the connection, the
        // peer did not.
        {"text that is no UTF-8", std::string("\xc3\x28"), HttpErrc::badResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each case, so the count of subscribed sockets starts at zero again and
        // the wait for 1 below refers to this case's socket.
        fakes::FakeHomeAssistant server;
        auto session = start({.url = wsUrl(server), .maxMessageBytes = 1000},
                             R"({"type": "auth", "access_token": "test-token"})", 2);
        ASSERT_TRUE(testsupport::runUntil(
            io, [&] { return session->done; }, 60s));
        ASSERT_FALSE(session->error);
        // A second Session on the same socket keeps the results of this phase apart from those of
        // the login: its `received` starts empty and its `done` starts false.
        auto reader = std::make_shared<Session>();
        reader->socket = session->socket;
        // The lambda captures nothing and takes the session as a parameter. Parameters are moved
        // into the coroutine's frame, whereas captures would live in the temporary lambda object,
        // which is gone after this statement while the coroutine is still suspended.
        spawn(io.get_executor(), [](std::shared_ptr<Session> s) -> Task<void> {
            try {
                co_await s->socket->write(R"({"id": 1, "type": "subscribe_events"})");
                s->received.push_back(co_await s->socket->read());  // the subscription's result
                s->received.push_back(co_await s->socket->read());
            } catch (const HttpError& error) {
                s->error = error.code();
            }
            s->done = true;
        }(reader));
        // Pushing before the server counts the subscription could leave the second read with
        // nothing to receive.
        ASSERT_TRUE(testsupport::runUntil(
            io, [&] { return server.subscribedSockets() == 1; }, 60s));
        server.push(c.pushed);
        ASSERT_TRUE(testsupport::runUntil(
            io, [&] { return reader->done; }, 60s));
        EXPECT_EQ(reader->error, c.error);
        // The one message is the subscription's result. It shows that the first read worked, that
        // the second one failed, and that the bad message was not handed out.
        EXPECT_EQ(reader->received.size(), 1u);
    }
}

// Sends a table of commands in lockstep, one answer read for each command written, and compares
// the answers afterwards.
TEST_F(WebSocketClientTest, TheFakeHomeAssistantAnswersEveryCommandByItsIdAsTheServerDoes) {
    // A client that asks for the supported features before it subscribes,
    // and keeps talking after the subscription.
    fakes::FakeHomeAssistant server;
    auto session = run({.url = wsUrl(server)}, R"({"type": "auth", "access_token": "test-token"})", 2);
    ASSERT_FALSE(session->error);
    struct Exchange {
        std::string command;
        Json answer;
    };
    // The answer shared by the commands that succeed without a value. `with` takes it by value and
    // stamps an id on the copy, so this original stays without one.
    const Json done{{"type", "result"}, {"success", true}, {"result", nullptr}};
    auto with = [](Json answer, int id) {
        answer["id"] = id;
        return answer;
    };
    // The order matters. Command 5 creates the subscription that command 7 removes, and command 8
    // repeats the removal to get "not_found". The subscription made by command 2 is left in place
    // to the end.
    const std::vector<Exchange> exchanges = {
        {R"({"id": 1, "type": "supported_features", "features": {"coalesce_messages": 1}})", with(done, 1)},
        {R"({"id": 2, "type": "subscribe_events", "event_type": "state_changed"})", with(done, 2)},
        {R"({"id": 3, "type": "ping"})", Json{{"id", 3}, {"type", "pong"}}},
        {R"({"id": 4, "type": "get_states"})",
         Json{{"id", 4}, {"type", "result"}, {"success", true}, {"result", Json::array()}}},
        {R"({"id": 5, "type": "subscribe_events", "event_type": "call_service"})", with(done, 5)},
        {R"({"id": 6, "type": "get_config"})",
         Json{{"id", 6},
              {"type", "result"},
              {"success", true},
              {"result",
               {{"location_name", "Test Home"}, {"version", "2024.6.0"}, {"unit_system", {{"temperature", "°C"}}}}}}},
        {R"({"id": 7, "type": "unsubscribe_events", "subscription": 5})", with(done, 7)},
        {R"({"id": 8, "type": "unsubscribe_events", "subscription": 5})",
         Json{{"id", 8},
              {"type", "result"},
              {"success", false},
              {"error", {{"code", "not_found"}, {"message", "Subscription not found."}}}}},
        {R"({"id": 9, "type": "render_everything"})",
         Json{{"id", 9},
              {"type", "result"},
              {"success", false},
              {"error", {{"code", "unknown_command"}, {"message", "Unknown command."}}}}},
    };
    auto reader = std::make_shared<Session>();
    reader->socket = session->socket;
    // The table is passed by value, so the coroutine owns its copy while the test keeps another to
    // compare with.
    spawn(io.get_executor(), [](std::shared_ptr<Session> s, std::vector<Exchange> exchanges) -> Task<void> {
        try {
            for (const auto& exchange : exchanges) {
                co_await s->socket->write(exchange.command);
                s->received.push_back(co_await s->socket->read());
            }
        } catch (const HttpError& error) {
            s->error = error.code();
        }
        s->done = true;
    }(reader, exchanges));
    ASSERT_TRUE(testsupport::runUntil(
        io, [&] { return reader->done; }, 60s))
        << "only " << reader->received.size() << " commands were answered";
    ASSERT_FALSE(reader->error);
    // Has to hold before the loop, which uses one index for both vectors.
    ASSERT_EQ(reader->received.size(), exchanges.size());
    // Whole JSON values are compared, so an extra or absent field fails as well as a wrong one.
    // The command is printed to identify the failing row.
    for (std::size_t i = 0; i < exchanges.size(); ++i)
        EXPECT_EQ(Json::parse(reader->received[i].data), exchanges[i].answer) << exchanges[i].command;
    // Subscription 5 is gone but subscription 2 is still active, so the socket still counts as
    // subscribed.
    EXPECT_EQ(server.subscribedSockets(), 1u);
}

// Follows state changes through three views that have to agree: the events and results on the
// socket, the REST answers, and a fresh `get_states`. All socket reads share one stream, so each
// step must consume exactly the messages it causes, or the next step reads a leftover.
TEST_F(WebSocketClientTest, AServiceCallOnTheFakeHomeAssistantChangesTheStateAndTellsItsSubscribers) {
    fakes::FakeHomeAssistant server;
    // The light starts off with a null brightness, the switch serves as an entity of another
    // domain, and the climate device has a mode and a temperature to change.
    server.setStates(Json::parse(R"([
      {"entity_id": "light.kitchen", "state": "off",
       "attributes": {"friendly_name": "Kitchen", "supported_color_modes": ["color_temp"], "brightness": null}},
      {"entity_id": "switch.fan", "state": "off", "attributes": {"friendly_name": "Fan"}},
      {"entity_id": "climate.den", "state": "off",
       "attributes": {"hvac_modes": ["off", "heat", "cool"], "temperature": 20}}])"));
    auto session = run({.url = wsUrl(server)}, R"({"type": "auth", "access_token": "test-token"})", 2);
    ASSERT_FALSE(session->error);
    // Writes `command` (unless empty) and reads `count` messages.
    auto exchange = [&](const std::string& command, int count) {
        // Results and flag are shared with the coroutine rather than referenced, since it can
        // still be suspended in a read when the wait below gives up and this call returns.
        auto out = std::make_shared<std::vector<Json>>();
        auto done = std::make_shared<bool>(false);
        spawn(io.get_executor(),
              [](std::shared_ptr<WebSocket> socket, std::string command, int count,
                 std::shared_ptr<std::vector<Json>> out, std::shared_ptr<bool> done) -> Task<void> {
                  try {
                      if (!command.empty()) co_await socket->write(command);
                      // `count` must match what the server sends. If it is too low, a message is
                      // left for the next exchange; if it is too high, the read waits until the
                      // time limit. An HttpError ends the loop early, and `out` then holds fewer
                      // messages than asked for.
                      for (int i = 0; i < count; ++i) out->push_back(Json::parse((co_await socket->read()).data));
                  } catch (const HttpError&) {}
                  *done = true;
              }(session->socket, command, count, out, done));
        EXPECT_TRUE(testsupport::runUntil(
            io, [&] { return *done; }, 60s))
            << "no answer to " << command;
        return *out;
    };
    // Asks the server anew each time and returns a null Json for an unknown id. It takes the next
    // message as its answer, so no event may be waiting unread. The fixed id 90 is used again and
    // again between smaller ones, so this relies on the server accepting ids that do not increase.
    auto stateOf = [&](const std::string& id) {
        Json states = exchange(R"({"id": 90, "type": "get_states"})", 1).at(0)["result"];
        for (const auto& state : states)
            if (state["entity_id"] == id) return state;
        return Json();
    };
    ASSERT_EQ(exchange(R"({"id": 1, "type": "subscribe_events", "event_type": "state_changed"})", 1).at(0)["success"],
              true);

    // Over the socket: the event of the change, then the result.
    auto answers = exchange(R"({"id": 2, "type": "call_service", "domain": "light", "service": "turn_on",
        "service_data": {"brightness_pct": 50}, "target": {"entity_id": "light.kitchen"}})",
                            2);
    ASSERT_EQ(answers.size(), 2u);
    const Json& event = answers[0];
    EXPECT_EQ(event["id"], 1) << "the subscription's id";
    EXPECT_EQ(event["type"], "event");
    EXPECT_EQ(event["event"]["event_type"], "state_changed");
    EXPECT_EQ(event["event"]["data"]["entity_id"], "light.kitchen");
    EXPECT_EQ(event["event"]["data"]["old_state"]["state"], "off");
    EXPECT_EQ(event["event"]["data"]["new_state"]["state"], "on");
    // 50 percent of 255 is 127.5, which is rounded up to 128.
    EXPECT_EQ(event["event"]["data"]["new_state"]["attributes"]["brightness"], 128);
    EXPECT_TRUE(event["event"]["data"]["new_state"]["last_changed"].is_string());
    EXPECT_EQ(answers[1]["id"], 2);
    EXPECT_EQ(answers[1]["success"], true);
    // The shared context ties the event to the call that caused it.
    EXPECT_EQ(answers[1]["result"]["context"], event["event"]["context"]);
    EXPECT_EQ(stateOf("light.kitchen")["attributes"]["brightness"], 128);

    // Off and on again: the light keeps its brightness while it is off.
    exchange(R"({"id": 3, "type": "call_service", "domain": "light", "service": "toggle",
        "service_data": {"entity_id": "light.kitchen"}})",
             2);
    // While the light is off its brightness reads as null, so the 128 expected after the next call
    // has to come from what the server remembered.
    EXPECT_EQ(stateOf("light.kitchen")["attributes"]["brightness"], nullptr);
    // No brightness is given here, so the old one must return. The calls also name the entity in
    // three ways: a string in `target`, a string in `service_data`, and now a list in `target`.
    exchange(R"({"id": 4, "type": "call_service", "domain": "light", "service": "turn_on",
        "target": {"entity_id": ["light.kitchen"]}})",
             2);
    EXPECT_EQ(stateOf("light.kitchen")["attributes"]["brightness"], 128);

    // Over REST: the changed states answer, and the subscribers hear of them.
    auto post = [&](const std::string& path, const std::string& body) {
        // An empty optional means that no answer has come yet, which a default HttpResponse could
        // not express.
        auto answer = std::make_shared<std::optional<HttpResponse>>();
        HttpRequest request;
        request.method = "POST";
        request.url = server.baseUrl() + path;
        request.headers = {{"Authorization", "Bearer test-token"}, {"Content-Type", "application/json"}};
        request.body = body;
        spawn(io.get_executor(),
              [](HttpRequest request, std::shared_ptr<std::optional<HttpResponse>> answer) -> Task<void> {
                  *answer = co_await net::request(std::move(request));
              }(std::move(request), answer));
        EXPECT_TRUE(testsupport::runUntil(
            io, [&] { return answer->has_value(); }, 60s))
            << path;
        // After a failed wait the optional is still empty; the default response lets the test
        // carry on to its own checks instead of reading an empty optional.
        return answer->value_or(HttpResponse{});
    };
    HttpResponse changed =
        post("/api/services/climate/set_hvac_mode", R"({"entity_id": "climate.den", "hvac_mode": "heat"})");
    EXPECT_EQ(changed.status, 200u);
    Json states = Json::parse(changed.body);
    ASSERT_EQ(states.size(), 1u) << changed.body;
    EXPECT_EQ(states[0]["state"], "heat");
    // The REST call also caused an event on the subscribed socket. The empty command sends nothing
    // and just reads that event.
    auto heard = exchange("", 1);
    EXPECT_EQ(heard.at(0)["event"]["data"]["new_state"]["state"], "heat");
    EXPECT_EQ(
        post("/api/services/climate/set_temperature", R"({"entity_id": "climate.den", "temperature": 23})").status,
        200u);
    // Discards the temperature change's event. Left unread, it would be taken by `stateOf` on the
    // next line as the answer to `get_states`.
    exchange("", 1);
    EXPECT_EQ(stateOf("climate.den")["attributes"]["temperature"], 23);
    // A service of another domain leaves the entity alone; one the server
    // does not have is refused.
    EXPECT_EQ(post("/api/services/light/turn_on", R"({"entity_id": "switch.fan"})").body, "[]");
    // Also shows that the ignored call sent no event, since `stateOf` would have read that first.
    EXPECT_EQ(stateOf("switch.fan")["state"], "off");
    EXPECT_EQ(post("/api/services/light/dance", R"({"entity_id": "light.kitchen"})").status, 400u);
    // The REST call reports an unknown service by its status, the socket by an error object. One
    // message is read because nothing changed and so no event comes before the result.
    EXPECT_EQ(exchange(R"({"id": 5, "type": "call_service", "domain": "light", "service": "dance"})", 1).at(0)["error"],
              (Json{{"code", "not_found"}, {"message", "Service light.dance not found."}}));

    // The services it lists are the ones it runs.
    Json services = exchange(R"({"id": 6, "type": "get_services"})", 1).at(0)["result"];
    EXPECT_TRUE(services["light"].contains("turn_on"));
    EXPECT_TRUE(services["climate"].contains("set_temperature"));
    EXPECT_FALSE(services["light"].contains("dance"));

    // Unsubscribed, the socket hears of no more changes: the next message is
    // the call's result.
    EXPECT_EQ(exchange(R"({"id": 7, "type": "unsubscribe_events", "subscription": 1})", 1).at(0)["success"], true);
    // Subscription 1 was the socket's sole subscription, so the socket no longer counts.
    EXPECT_EQ(server.subscribedSockets(), 0u);
    answers = exchange(R"({"id": 8, "type": "call_service", "domain": "switch", "service": "turn_on",
        "target": {"entity_id": "switch.fan"}})",
                       1);
    EXPECT_EQ(answers.at(0)["id"], 8);
    // The change did take place; it was just not announced to this socket.
    EXPECT_EQ(stateOf("switch.fan")["state"], "on");
}

// A peer that accepts the upgrade, then sends the head of one text frame
// announcing 2^62 bytes and nothing more, holding the connection open.
template <class Stream>
Task<void> announceAHugeFrame(websocket_beast::stream<Stream>& ws) {
    boost::system::error_code ec;
    // `redirect_error` puts a failure into `ec` instead of throwing, so a client that goes away
    // early simply ends this coroutine.
    co_await ws.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // 0x81 is a final text frame. 0x7f has no mask bit and a length of 127, which means that the
    // real length follows in eight bytes: 0x40 and seven zeros, or 2^62. The initializer list
    // keeps the zero bytes, where a plain string literal would end at the first one.
    const std::string head = {'\x81', '\x7f', '\x40', 0, 0, 0, 0, 0, 0, 0};
    // Writes to the layer below the WebSocket stream, which would otherwise wrap these bytes in a
    // frame of its own. For wss that layer is the TLS stream, so the head is still encrypted.
    co_await asio::async_write(ws.next_layer(), asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
}

TEST_F(WebSocketClientTest, AFrameAnnouncingMoreThanTheLimitFailsAtOnceThoughThePeerThenSaysNothing) {
    using tcp = asio::ip::tcp;
    auto identity = fakes::TlsIdentity::selfSigned("localhost");
    asio::ssl::context tls(asio::ssl::context::tls_server);
    tls.use_certificate_chain(asio::buffer(identity.certificatePem));
    tls.use_private_key(asio::buffer(identity.privateKeyPem), asio::ssl::context::pem);
    for (bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "wss" : "ws");
        // Port 0 lets the system choose a free port, which the URL below reads back. The acceptor
        // listens from its construction on, so the client may connect before the accept is
        // awaited.
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        // Both streams are made in each round though one is used. They live outside the coroutine
        // that serves them, so the connection stays open after that coroutine has sent the head
        // and ended.
        websocket_beast::stream<tcp::socket> plain(io);
        websocket_beast::stream<asio::ssl::stream<tcp::socket>> wrapped(io, tls);
        spawn(io.get_executor(),
              [](tcp::acceptor& acceptor, websocket_beast::stream<tcp::socket>& plain,
                 websocket_beast::stream<asio::ssl::stream<tcp::socket>>& wrapped, bool secure) -> Task<void> {
                  // Both branches yield the bare TCP socket: `wrapped` has TLS between it and the
                  // WebSocket layer, `plain` has nothing in between.
                  auto& socket = secure ? beast::get_lowest_layer(wrapped) : plain.next_layer();
                  co_await acceptor.async_accept(socket, asio::use_awaitable);
                  if (secure) {
                      co_await wrapped.next_layer().async_handshake(asio::ssl::stream_base::server,
                                                                    asio::use_awaitable);
                      co_await announceAHugeFrame(wrapped);
                  } else {
                      co_await announceAHugeFrame(plain);
                  }
              }(acceptor, plain, wrapped, secure));
        std::string url = std::string(secure ? "wss" : "ws") +
                          "://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
        // No deadline of its own: only the failure can end the read.
        auto session =
            start({.url = url, .maxMessageBytes = 1u << 20, .verifyTls = [](const TlsPeer&) { return true; }},
                  std::nullopt, 1);
        // The limit is 1u << 20, or 1048576 bytes, far below the 2^62 announced. No payload
        // follows, so the client has to decide from the frame's head. The callback that returns
        // true lets the self-signed certificate through in the wss round.
        ASSERT_TRUE(testsupport::runUntil(
            io, [&] { return session->done; }, 30s))
            << "the read waited for the peer to close";
        EXPECT_EQ(session->error, HttpErrc::responseTooLarge);
    }
}

TEST_F(WebSocketClientTest, ARefusedUpgradeIsABadResponse) {
    fakes::FakeHomeAssistant server;
    std::string url = wsUrl(server);
    // "/websocket" has 10 characters, so the path "/api/websocket" becomes "/api/elsewhere" on the
    // same server. The connection works, but the upgrade does not.
    auto session = run({.url = url.substr(0, url.size() - 10) + "/elsewhere"}, std::nullopt, 1);
    EXPECT_EQ(session->error, HttpErrc::badResponse);
    // An http URL is expected to be refused as a request, not reported as a failed connection.
    EXPECT_EQ(run({.url = "http://127.0.0.1:1/"}, std::nullopt, 1)->error, HttpErrc::invalidRequest);
}

TEST_F(WebSocketClientTest, TheTimeLimitCoversTheUpgrade) {
    // Takes the request but holds back the reply, so the client is connected and stays waiting for
    // the answer to its upgrade.
    fakes::FakeHttpServer silent([](const fakes::Received&, fakes::Reply& reply) { reply.hold(); });
    auto session = start({.url = "ws://127.0.0.1:" + std::to_string(silent.port()) + "/api/websocket", .timeout = 10s},
                         std::nullopt, 1);
    // Time is advanced once the request has arrived, so the limit is tested against the upgrade
    // and not against the connect.
    ASSERT_TRUE(testsupport::runUntil(
        io, [&] { return silent.requests().size() == 1; }, 60s));
    // Brackets the limit of 10 s: after 9.9 s the session must still be waiting, and after 10.1 s
    // in total it must have ended.
    testsupport::advance(io, 9900ms);
    EXPECT_FALSE(session->done);
    testsupport::advance(io, 200ms);
    ASSERT_TRUE(testsupport::runUntil(
        io, [&] { return session->done; }, 60s));
    EXPECT_EQ(session->error, HttpErrc::timedOut);
    silent.stop();
}

TEST_F(WebSocketClientTest, TlsIsCheckedLikeTheHttpClientBeforeTheUpgrade) {
    auto identity = fakes::TlsIdentity::selfSigned("localhost");
    fakes::FakeHomeAssistant server({.tls = identity});
    // Uses the name "localhost" because the certificate was made for it; the later check against
    // the trust file needs a matching name.
    std::string url = "wss://localhost:" + std::to_string(server.port()) + "/api/websocket";
    EXPECT_EQ(run({.url = url}, std::nullopt, 1)->error, HttpErrc::certificateRejected);
    // No WebSocket was opened, so the certificate was refused before the upgrade.
    EXPECT_EQ(server.socketsOpened(), 0u);

    // The same certificate passes when the callback recognises the hash of the leaf. Capturing
    // `identity` by reference works because `run` finishes the session before it returns.
    auto pinned =
        run({.url = url, .verifyTls = [&](const TlsPeer& peer) { return peer.leafSha256 == identity.leafSha256; }},
            std::nullopt, 1);
    EXPECT_FALSE(pinned->error);

    testsupport::TempDir temp;
    files::writeAtomic(temp / "trust.pem", identity.certificatePem);
    // OpenSSL reads its default trust file from SSL_CERT_FILE, so the self-signed certificate
    // becomes a trusted root without any callback. Declared after `temp`, this object is destroyed
    // before the directory that holds the file.
    testsupport::ScopedEnv trust("SSL_CERT_FILE", (temp / "trust.pem").string());
    EXPECT_FALSE(run({.url = url}, std::nullopt, 1)->error);
    // The pinned and the trusted connection; the refused one added nothing.
    EXPECT_EQ(server.socketsOpened(), 2u);
}

}  // namespace
