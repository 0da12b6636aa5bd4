/*
 * Plays a Hue bridge over HTTPS with coroutines on one io_context, which a single thread runs. An
 * accepted connection gets its own coroutine, which logs it, does the TLS handshake, reads one
 * request and answers it from what the test has set, or turns into an event stream. The test's
 * thread and the bridge's thread share the settings and the log under one mutex. The open streams
 * need no lock, because the test reaches them through work posted to the io_context. Sockets are
 * bound before the constructor returns, so a client can connect at once.
 */
#include "tests/fakes/fake_hue_bridge.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <list>
#include <set>

#include "core/runtime/crypto.h"

namespace fakes {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using brindle::Json;
template <class T = void>
using Awaitable = asio::awaitable<T>;
// With this token an operation hands back its error as the first value of a tuple instead of
// throwing, so a dropped client shows up as an error code to test and not as an exception.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

namespace {

// One open event stream; touched on the bridge's thread only.
struct Stream {
    explicit Stream(const asio::any_io_executor& executor) : wake(executor) {}
    enum class Kind { chunk, end, cut };
    // Work waiting to be written, oldest first. Several pushes may arrive during one write, and
    // the queue keeps them apart and in order.
    std::deque<std::pair<Kind, std::string>> queue;
    // Used as a signal, not as a clock: the stream waits on it with an expiry that is never
    // reached, and cancel() ends the wait.
    asio::steady_timer wake;
    bool clientGone = false;
};

// The size line of an HTTP chunk is hexadecimal without a prefix: 26 bytes give "1a".
std::string hexSize(std::size_t size) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", size);
    return text;
}

}  // namespace

struct FakeHueBridge::Impl {
    // Declared first and so destroyed last, after the acceptors and streams that are built on it.
    asio::io_context io;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::vector<TlsIdentity> identities;
    std::vector<std::unique_ptr<ssl::context>> contexts;
    std::thread thread;

    // Guards the fields that the test's thread and the bridge's thread both use. The identities
    // and contexts above are filled before the thread starts and not changed later, so they are
    // read without it.
    mutable std::mutex mutex;
    std::size_t identity = 0;
    bool pressed = false;
    std::optional<Answer> apiAnswer;
    std::map<std::string, Json> resources;
    std::map<std::string, Answer> failures;
    std::set<std::string> held;
    Answer putAnswer{200, R"({"data":[],"errors":[]})"};
    std::optional<Answer> streamAnswer;
    std::vector<Connection> log;
    std::vector<Put> puts;
    std::list<std::shared_ptr<Stream>> streams;  // bridge thread only
    std::size_t openStreams = 0;

    Awaitable<void> accept(tcp::acceptor& acceptor) {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(tuple);
            // An accept error ends this listener, while connections already being served go on.
            if (ec) co_return;
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }

    Awaitable<void> serve(tcp::socket socket) {
        std::size_t index = 0;
        std::size_t chosen = 0;
        {
            // The certificate is fixed here, so a later useIdentity() does not touch this
            // connection. Entries are addressed by index because the log may reallocate as other
            // connections are added. The lock is released before the next co_await: held across a
            // suspension, it would block the thread that has to resume this coroutine.
            std::lock_guard lock(mutex);
            chosen = identity;
            index = log.size();
            log.push_back(Connection{chosen});
        }
        // Shared because an event stream has two coroutines on it, the writer and watchClient(),
        // and either may finish last.
        auto shared = std::make_shared<ssl::stream<tcp::socket>>(std::move(socket), *contexts[chosen]);
        auto& stream = *shared;
        auto [handshake] = co_await stream.async_handshake(ssl::stream_base::server, tuple);
        // A client that rejects the certificate can end here. Its log entry stays, with the
        // identity but no method or target.
        if (handshake) co_return;
        boost::beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        parser.body_limit(1u << 20);
        auto [readError, size] = co_await http::async_read(stream, buffer, parser, tuple);
        (void)size;
        {
            std::lock_guard lock(mutex);
            // Set before the read error is looked at, so a request that broke off halfway still
            // counts as arrived, while a client that left straight after the handshake does not.
            log[index].requestArrived = parser.got_some() || buffer.size() > 0;
        }
        if (readError) co_return;
        const auto& message = parser.get();
        std::string method(message.method_string());
        std::string target(message.target());
        std::optional<std::string> key;
        if (auto found = message.find("hue-application-key"); found != message.end()) key = std::string(found->value());
        {
            std::lock_guard lock(mutex);
            log[index].method = method;
            log[index].target = target;
            log[index].key = key;
        }

        const std::string resourcePrefix = "/clip/v2/resource/";
        Answer answer{404, R"({"errors":[{"description":"resource not found"}]})"};
        // Comes before the key check, since a client asking for its key has none to send yet. From
        // the next branch on, a missing or different key gets 403, whatever the path.
        if (method == "POST" && target == "/api") {
            answer = apiReply();
        } else if (!(key && *key == kKey)) {
            answer = Answer{403, R"({"errors":[{"description":"unauthorized user"}]})"};
        } else if (method == "GET" && target == "/eventstream/clip/v2") {
            co_await eventStream(shared, index);
            co_return;
        } else if (method == "PUT" && target.starts_with(resourcePrefix + "light/")) {
            std::lock_guard lock(mutex);
            std::string type;
            if (auto found = message.find(http::field::content_type); found != message.end())
                type = std::string(found->value());
            // With exceptions turned off, a body that is not JSON is recorded as a discarded value
            // instead of throwing out of the coroutine.
            puts.push_back(Put{target, type, Json::parse(message.body(), nullptr, false)});
            answer = putAnswer;
        } else if (method == "GET" && target.starts_with(resourcePrefix)) {
            // Everything after the prefix is the name, so "/clip/v2/resource/light/1" looks up
            // "light/1" and not "light". A name without a fixture gives 200 with an empty array,
            // not 404; a failure set for the name replaces the fixture.
            std::string name = target.substr(resourcePrefix.size());
            bool hold = false;
            {
                std::lock_guard lock(mutex);
                hold = held.contains(name);
                auto found = resources.find(name);
                Json data = found == resources.end() ? Json::array() : found->second;
                answer = Answer{200, Json{{"errors", Json::array()}, {"data", data}}.dump()};
                if (auto failure = failures.find(name); failure != failures.end()) answer = failure->second;
            }
            if (hold) {
                char byte;
                // No answer is sent for a held resource, even one that is set to fail. The
                // one-byte read finishes when the client closes, which sets clientLeft, or when it
                // sends another byte, which leaves clientLeft false; either way the connection
                // then ends.
                auto [left, count] = co_await stream.async_read_some(asio::buffer(&byte, 1), tuple);
                (void)count;
                std::lock_guard lock(mutex);
                log[index].clientLeft = static_cast<bool>(left);
                co_return;
            }
        }
        co_await send(stream, answer);
        co_await stream.async_shutdown(tuple);
    }

    // Takes the mutex itself, so the caller must not hold it. An answer set by the test wins over
    // the button's state.
    Answer apiReply() {
        std::lock_guard lock(mutex);
        if (apiAnswer) return *apiAnswer;
        if (pressed)
            return Answer{200, R"([{"success":{"username":")" + std::string(kKey) + R"(","clientkey":"00AA"}}])"};
        return Answer{200, R"([{"error":{"type":101,"address":"","description":"link button not pressed"}}])"};
    }

    static Awaitable<void> send(ssl::stream<tcp::socket>& stream, const Answer& answer) {
        // This string lives in the coroutine's frame until the write is done, which the buffer
        // needs because it only points to the text.
        std::string text =
            "HTTP/1.1 " + std::to_string(answer.status) +
            " Fake\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(answer.body.size()) +
            "\r\nConnection: close\r\n\r\n" + answer.body;
        co_await asio::async_write(stream, asio::buffer(text), tuple);
    }

    // Notices a client that closes its end of an event stream.
    static Awaitable<void> watchClient(std::shared_ptr<ssl::stream<tcp::socket>> stream, std::shared_ptr<Stream> open) {
        char byte;
        for (;;) {
            auto [ec, count] = co_await stream->async_read_some(asio::buffer(&byte, 1), tuple);
            (void)count;
            if (ec) break;
        }
        // The flag is set before the cancel, so the woken writer finds it when it tests its loop
        // condition again.
        open->clientGone = true;
        open->wake.cancel();
    }

    Awaitable<void> eventStream(std::shared_ptr<ssl::stream<tcp::socket>> shared, std::size_t index) {
        auto& stream = *shared;
        std::optional<Answer> instead;
        {
            std::lock_guard lock(mutex);
            instead = streamAnswer;
        }
        if (instead) {
            Answer answer = *instead;
            co_await send(stream, answer);
            co_return;
        }
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
        auto [headError, headSize] = co_await asio::async_write(stream, asio::buffer(head), tuple);
        (void)headSize;
        if (headError) co_return;
        auto open = std::make_shared<Stream>(io.get_executor());
        // Registered before openStreams is raised, so a test that waits for the count knows its
        // next push reaches this stream. A push that runs earlier is not kept for it.
        streams.push_back(open);
        asio::co_spawn(io, watchClient(shared, open), asio::detached);
        {
            std::lock_guard lock(mutex);
            ++openStreams;
        }
        bool cut = false;
        for (bool running = true; running;) {
            while (open->queue.empty() && !open->clientGone) {
                // Waking is only a hint, so the loop tests the queue and the flag again. No
                // wake-up is lost between the test and the wait, because pushes and the watcher
                // run on this same thread.
                open->wake.expires_at(asio::steady_timer::time_point::max());
                co_await open->wake.async_wait(tuple);
            }
            if (open->clientGone) break;
            auto [kind, bytes] = open->queue.front();
            open->queue.pop_front();
            std::string text;
            // Nine bytes "data: x\n\n" go out as "9", a line break, the bytes and another line
            // break. A size of zero is what marks the end of the body, so a pushed chunk needs at
            // least one byte.
            if (kind == Stream::Kind::chunk) text = hexSize(bytes.size()) + "\r\n" + bytes + "\r\n";
            if (kind == Stream::Kind::end) text = "0\r\n\r\n";
            if (kind == Stream::Kind::cut) {
                cut = true;
                break;
            }
            auto [writeError, written] = co_await asio::async_write(stream, asio::buffer(text), tuple);
            (void)written;
            // Goes on after a chunk that was written; the end marker or a write error leaves the
            // loop.
            running = !writeError && kind == Stream::Kind::chunk;
        }
        // Removed before the wait below, so later pushes do not pile up in a stream that no longer
        // writes.
        streams.remove(open);
        {
            std::lock_guard lock(mutex);
            --openStreams;
        }
        // A cut closes the socket at once, without the final chunk, and leaves clientLeft false in
        // the log. In the other cases the connection stays until the watcher has seen the client
        // go.
        if (!cut) {
            // Until the client has closed its end.
            while (!open->clientGone) {
                open->wake.expires_at(asio::steady_timer::time_point::max());
                co_await open->wake.async_wait(tuple);
            }
            std::lock_guard lock(mutex);
            log[index].clientLeft = true;
        }
        error_code ignored;
        // Closes the TCP socket without a TLS shutdown. After a cut this also ends the watcher's
        // pending read, which lets go of the shared stream.
        stream.next_layer().close(ignored);
    }

    void toStreams(Stream::Kind kind, std::string bytes) {
        // Called from the test's thread, so the change is posted to the thread that owns the
        // streams. It returns before anything is written, and streams opened after the posted work
        // has run do not get it.
        asio::post(io, [this, kind, bytes = std::move(bytes)] {
            for (auto& open : streams) {
                open->queue.emplace_back(kind, bytes);
                open->wake.cancel();
            }
        });
    }
};

FakeHueBridge::FakeHueBridge() : impl_(std::make_unique<Impl>()) {
    for (int i = 0; i < 2; ++i) {
        impl_->identities.push_back(TlsIdentity::selfSigned("hue-bridge-" + std::to_string(i)));
        auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
        context->use_certificate_chain(asio::buffer(impl_->identities.back().certificatePem));
        context->use_private_key(asio::buffer(impl_->identities.back().privateKeyPem), ssl::context::pem);
        impl_->contexts.push_back(std::move(context));
    }
    // One port on both loopback addresses: take a free one on [::1], then the
    // same on 127.0.0.1 (another try when someone holds it there).
    for (int attempt = 0; attempt < 20 && impl_->acceptors.empty(); ++attempt) {
        auto six = std::make_unique<tcp::acceptor>(impl_->io);
        six->open(tcp::v6());
        six->set_option(asio::ip::v6_only(true));
        six->bind(tcp::endpoint(asio::ip::make_address("::1"), 0));
        six->listen();
        auto port = six->local_endpoint().port();
        auto four = std::make_unique<tcp::acceptor>(impl_->io);
        error_code ec;
        four->open(tcp::v4());
        four->bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        // The IPv6 acceptor is destroyed on the way to the next attempt, which gives its port
        // back. Errors on the IPv6 side are not caught here, so a machine without [::1] makes the
        // constructor throw.
        if (ec) continue;
        four->listen();
        port_ = port;
        impl_->acceptors.push_back(std::move(four));
        impl_->acceptors.push_back(std::move(six));
    }
    if (impl_->acceptors.empty()) throw std::runtime_error("no loopback port for the fake bridge");
    for (auto& acceptor : impl_->acceptors) asio::co_spawn(impl_->io, impl_->accept(*acceptor), asio::detached);
    // Started last, when the contexts and acceptors are complete. The pending accepts count as
    // work and keep run() from returning.
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeHueBridge::~FakeHueBridge() {
    // Makes run() return without waiting for open connections. The join must come before impl_ is
    // destroyed, since the thread still uses it until then.
    impl_->io.stop();
    impl_->thread.join();
}

std::string FakeHueBridge::host() const { return "127.0.0.1:" + std::to_string(port_); }
std::string FakeHueBridge::host6() const { return "[::1]:" + std::to_string(port_); }

std::string FakeHueBridge::fingerprint(std::size_t identity) const {
    return brindle::crypto::hex(impl_->identities.at(identity).leafSha256);
}

void FakeHueBridge::useIdentity(std::size_t identity) {
    std::lock_guard lock(impl_->mutex);
    // Used later as an index into the contexts, so it must be 0 or 1.
    impl_->identity = identity;
}

void FakeHueBridge::pressButton(bool pressed) {
    std::lock_guard lock(impl_->mutex);
    impl_->pressed = pressed;
}

void FakeHueBridge::answerApi(std::optional<Answer> answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->apiAnswer = std::move(answer);
}

void FakeHueBridge::setResource(const std::string& name, Json data) {
    std::lock_guard lock(impl_->mutex);
    impl_->resources[name] = std::move(data);
}

void FakeHueBridge::failResource(const std::string& name, Answer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->failures[name] = std::move(answer);
}

void FakeHueBridge::holdResource(const std::string& name) {
    std::lock_guard lock(impl_->mutex);
    impl_->held.insert(name);
}

void FakeHueBridge::answerPuts(Answer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->putAnswer = std::move(answer);
}

void FakeHueBridge::push(const std::string& bytes) { impl_->toStreams(Stream::Kind::chunk, bytes); }
void FakeHueBridge::endStreams() { impl_->toStreams(Stream::Kind::end, {}); }
void FakeHueBridge::breakStreams() { impl_->toStreams(Stream::Kind::cut, {}); }

void FakeHueBridge::answerStreams(std::optional<Answer> answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->streamAnswer = std::move(answer);
}

std::size_t FakeHueBridge::openStreams() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->openStreams;
}

std::vector<FakeHueBridge::Connection> FakeHueBridge::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::vector<FakeHueBridge::Connection> FakeHueBridge::connectionsTo(const std::string& target) const {
    std::vector<Connection> matching;
    // connections() takes the lock and returns a copy; locking here as well would deadlock on the
    // same mutex.
    for (auto& connection : connections())
        if (connection.target == target) matching.push_back(connection);
    return matching;
}

std::vector<FakeHueBridge::Put> FakeHueBridge::puts() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->puts;
}

}  // namespace fakes
