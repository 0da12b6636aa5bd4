// One of three loopback servers answering every request with the same fixed
// 200 response, for bench/gateway.sh to load with wrk:
//   ours     the agent gateway's LoopbackHTTPServer
//   beast    a minimal single-threaded Beast server on one io_context
//   httplib  cpp-httplib with TCP_NODELAY, no cap on the requests of a
//            kept connection and one worker thread per connection (each of
//            its workers serves one connection at a time, so it gets as
//            many threads as wrk has connections; the other two serve
//            everything on one thread). Its answers carry its own
//            "Keep-Alive" field.
// Usage: gateway_bench_server <ours|beast|httplib> [maxConnections]
//        (for httplib: [workers], default 64)
// Binds 127.0.0.1 on a free port, prints "port <n>" and serves until killed.
#include <httplib.h>
#include <sys/resource.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/gateway/loopback_server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

constexpr std::string_view kBody = "Hello, agent\n";
constexpr auto kType = "text/plain; charset=utf-8";

void announce(unsigned port) {
    std::printf("port %u\n", port);
    std::fflush(stdout);
}

int runOurs(std::size_t maxConnections) {
    asio::io_context io;
    brindle::LoopbackHTTPServer::Limits limits;
    limits.maxConnections = maxConnections;
    brindle::LoopbackHTTPServer server(
        io.get_executor(),
        [](brindle::HTTPRequest) -> brindle::Task<brindle::HTTPResponse> {
            co_return brindle::HTTPResponse::text(kBody);
        },
        limits);
    server.start(0, [](boost::system::result<std::uint16_t> port) {
        if (!port) std::exit(1);
        announce(*port);
    });
    io.run();
    return 0;
}

asio::awaitable<void> beastSession(tcp::socket socket) {
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> request;
        auto [error, read] = co_await http::async_read(socket, buffer, request, asio::as_tuple(asio::use_awaitable));
        if (error) break;
        bool keep = request.keep_alive();
        http::response<http::string_body> response{http::status::ok, 11};
        response.set(http::field::cache_control, "no-store");
        response.set(http::field::connection, keep ? "keep-alive" : "close");
        response.set(http::field::content_type, kType);
        response.set("X-Robots-Tag", "noindex, nofollow");
        response.body() = kBody;
        response.content_length(kBody.size());
        auto [written, bytes] = co_await http::async_write(socket, response, asio::as_tuple(asio::use_awaitable));
        if (written || !keep) break;
    }
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> beastListen(tcp::acceptor& acceptor) {
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (error) continue;
        socket.set_option(tcp::no_delay(true));
        asio::co_spawn(acceptor.get_executor(), beastSession(std::move(socket)), asio::detached);
    }
}

int runBeast() {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    announce(acceptor.local_endpoint().port());
    asio::co_spawn(io, beastListen(acceptor), asio::detached);
    io.run();
    return 0;
}

int runHttplib(std::size_t workers) {
    // Its defaults would stop it short of what it can do: Nagle on, a kept
    // connection closed after 5 requests, 8 workers for 64 connections.
    httplib::Server server;
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
    server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_header("X-Robots-Tag", "noindex, nofollow");
        response.set_content(std::string(kBody), kType);
    });
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    announce(static_cast<unsigned>(port));
    server.listen_after_bind();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    std::string kind = argc > 1 ? argv[1] : "";
    if (kind == "ours") return runOurs(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256);
    if (kind == "beast") return runBeast();
    if (kind == "httplib") return runHttplib(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 64);
    std::fprintf(stderr, "usage: gateway_bench_server <ours|beast|httplib> [maxConnections]\n");
    return 2;
}
