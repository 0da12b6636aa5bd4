#pragma once
// A loopback server on the test's io_context with a recording handler, and a
// raw socket client that reads whatever the server sends.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/gateway/loopback_server.h"
#include "tests/support/test_support.h"

namespace gatewaytest {

using namespace std::chrono_literals;

// Generous: the machine may be loaded; a wait returns as soon as it holds.
constexpr auto kPatience = 60s;

// A blocking connect, then non-blocking reads gathered by pump().
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd entry{fd_, POLLOUT, 0};
                ::poll(&entry, 1, 100);
            } else {
                return;
            }
        }
    }

    // Sends what the socket takes now, without waiting; how many bytes. A
    // connection the peer closed takes nothing more.
    std::size_t sendSome(std::string_view bytes) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) refused_ = true;
        return 0;
    }
    // A send failed because the peer closed the connection.
    bool refused() const { return refused_; }

    // Reads what has arrived; notes the end of the stream (or a reset).
    void pump() {
        char chunk[65536];
        for (;;) {
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                data_.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                closed_ = true;
                return;
            } else {
                return;
            }
        }
    }

    std::string& data() { return data_; }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    bool refused_ = false;
    std::string data_;
};

// One response as it came over the wire.
struct Wire {
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> fields;  // in the order sent
    std::string body;
    std::string head;  // status line and fields, as sent

    std::optional<std::string> field(const std::string& name) const {
        for (const auto& [n, v] : fields)
            if (n == name) return v;
        return std::nullopt;
    }
};

// Takes one whole response off the front of `data`; its body is as long as
// its Content-Length unless `bodyless` (the answer to HEAD).
inline std::optional<Wire> takeResponse(std::string& data, bool bodyless = false) {
    auto end = data.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    Wire wire;
    wire.head = data.substr(0, end + 4);
    std::size_t at = data.find("\r\n");
    wire.statusLine = data.substr(0, at);
    while (at < end) {
        std::size_t next = data.find("\r\n", at + 2);
        std::string line = data.substr(at + 2, next - at - 2);
        auto colon = line.find(": ");
        wire.fields.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        at = next;
    }
    std::size_t length = 0;
    if (auto given = wire.field("Content-Length"); given && !bodyless) length = std::stoul(*given);
    if (data.size() < end + 4 + length) return std::nullopt;
    wire.body = data.substr(end + 4, length);
    data.erase(0, end + 4 + length);
    return wire;
}

// A server with a handler that records every request and answers through
// `reply` (by default 200 with the method and the path).
class ServerFixture {
public:
    explicit ServerFixture(brindle::LoopbackHTTPServer::Limits limits = {}) {
        server = std::make_unique<brindle::LoopbackHTTPServer>(
            io.get_executor(),
            [this](brindle::HTTPRequest request) -> brindle::Task<brindle::HTTPResponse> {
                seen.push_back(request);
                ++running;
                auto response = co_await reply(std::move(request));
                --running;
                co_return response;
            },
            limits);
    }

    // Starts on `preferred` and waits for ready; the port or nothing.
    std::optional<std::uint16_t> start(std::uint16_t preferred = 0) {
        std::optional<boost::system::result<std::uint16_t>> outcome;
        server->start(preferred, [&](boost::system::result<std::uint16_t> r) { outcome = r; });
        if (!testsupport::runUntil(
                io, [&] { return outcome.has_value(); }, kPatience))
            return std::nullopt;
        if (!*outcome) return std::nullopt;
        return outcome->value();
    }

    // Runs the io_context until `client` has a whole response (or its end).
    std::optional<Wire> response(RawClient& client, bool bodyless = false) {
        std::optional<Wire> wire;
        testsupport::runUntil(
            io,
            [&] {
                client.pump();
                wire = takeResponse(client.data(), bodyless);
                return wire.has_value() || client.closed();
            },
            kPatience);
        return wire;
    }

    // Sends `bytes` while the server runs (so it may read them as they go),
    // until all are sent or the server answers or closes; whether all went.
    bool feed(RawClient& client, std::string_view bytes) {
        testsupport::runUntil(
            io,
            [&] {
                bytes.remove_prefix(client.sendSome(bytes));
                client.pump();
                return bytes.empty() || client.refused() || client.closed() || !client.data().empty();
            },
            kPatience);
        return bytes.empty();
    }

    // Sends `bytes` and waits for one response.
    std::optional<Wire> ask(RawClient& client, std::string_view bytes, bool bodyless = false) {
        client.send(bytes);
        return response(client, bodyless);
    }

    // Runs the io_context until the server has closed `client`.
    bool closedByServer(RawClient& client) {
        return testsupport::runUntil(
            io,
            [&] {
                client.pump();
                return client.closed();
            },
            kPatience);
    }

    boost::asio::io_context io;
    std::vector<brindle::HTTPRequest> seen;
    int running = 0;
    std::function<brindle::Task<brindle::HTTPResponse>(brindle::HTTPRequest)> reply =
        [](brindle::HTTPRequest request) -> brindle::Task<brindle::HTTPResponse> {
        co_return brindle::HTTPResponse::text(request.method + " " + request.path);
    };
    std::unique_ptr<brindle::LoopbackHTTPServer> server;
};

}  // namespace gatewaytest
