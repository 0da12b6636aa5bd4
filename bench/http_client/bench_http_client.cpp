// Sequences of GET requests over kept-alive HTTP and HTTPS connections to a
// local server: brindle::net::request against a minimal Beast client that
// shares one TLS context and keeps one connection, both verifying the server
// against the system's trust store (SSL_CERT_FILE) and its name. Each
// sequence is timed from its second request on: the first one sets up what
// both clients keep (the TLS context with its trust store, the connection).
//
// Usage: bench_http_client <certificate.pem> <key.pem>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/net/http_client.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Seconds = std::chrono::duration<double>;

constexpr int kRequests = 400;
constexpr int kRounds = 9;
const std::string kBody(512, 'x');

// A keep-alive server on 127.0.0.1: one thread a connection, a fixed answer.
// Every thread it starts ends before it does: each socket those threads hold
// belongs to its io_context, and a socket that outlives the io_context's
// reactor frees what the reactor already freed.
class Server {
public:
    Server(const std::string& certificate, const std::string& key) : tls_(ssl::context::tls_server) {
        tls_.use_certificate_chain_file(certificate);
        tls_.use_private_key_file(key, ssl::context::pem);
        plain_ = listen();
        secure_ = listen();
        acceptThreads_.emplace_back([this] { acceptLoop(*plainAcceptor_, false); });
        acceptThreads_.emplace_back([this] { acceptLoop(*secureAcceptor_, true); });
    }
    ~Server() {
        // Shutting a listening socket down ends an accept() that waits on it
        // (closing it would not); after that no connection thread is added.
        ::shutdown(plainAcceptor_->native_handle(), SHUT_RDWR);
        ::shutdown(secureAcceptor_->native_handle(), SHUT_RDWR);
        for (auto& thread : acceptThreads_) thread.join();
        {
            // A connection still open ends its thread's read with an end of stream.
            std::lock_guard guard(lock_);
            for (int descriptor : open_) ::shutdown(descriptor, SHUT_RDWR);
        }
        for (auto& thread : connections_) thread.join();
    }

    unsigned short plainPort() const { return plain_; }
    unsigned short securePort() const { return secure_; }

private:
    unsigned short listen() {
        auto acceptor = std::make_unique<tcp::acceptor>(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        unsigned short port = acceptor->local_endpoint().port();
        (plainAcceptor_ ? secureAcceptor_ : plainAcceptor_) = std::move(acceptor);
        return port;
    }

    void acceptLoop(tcp::acceptor& acceptor, bool secure) {
        for (;;) {
            beast::error_code ec;
            tcp::socket socket(io_);
            acceptor.accept(socket, ec);
            if (ec) return;
            socket.set_option(tcp::no_delay(true));
            std::lock_guard guard(lock_);
            // Registered here, so that the destructor sees every connection
            // once the accepting threads have ended; each thread takes its
            // descriptor out again before its socket closes.
            open_.insert(socket.native_handle());
            connections_.emplace_back([this, socket = std::move(socket), secure]() mutable {
                if (!secure) {
                    serve(socket);
                } else {
                    ssl::stream<tcp::socket&> stream(socket, tls_);
                    beast::error_code handshake;
                    stream.handshake(ssl::stream_base::server, handshake);
                    if (!handshake) serve(stream);
                }
                std::lock_guard finished(lock_);
                open_.erase(socket.native_handle());
            });
        }
    }

    template <class Stream>
    void serve(Stream& stream) {
        beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> request;
            beast::error_code ec;
            http::read(stream, buffer, request, ec);
            if (ec) return;
            http::response<http::string_body> response(http::status::ok, 11);
            response.set(http::field::content_type, "application/json");
            response.body() = kBody;
            response.keep_alive(request.keep_alive());
            response.prepare_payload();
            http::write(stream, response, ec);
            if (ec || !request.keep_alive()) return;
        }
    }

    asio::io_context io_;
    ssl::context tls_;
    std::unique_ptr<tcp::acceptor> plainAcceptor_;
    std::unique_ptr<tcp::acceptor> secureAcceptor_;
    unsigned short plain_ = 0;
    unsigned short secure_ = 0;
    std::vector<std::thread> acceptThreads_;
    std::mutex lock_;
    std::set<int> open_;                    // the connections' descriptors, while their threads serve them
    std::vector<std::thread> connections_;  // one a connection, added under lock_
};

// The reference: a minimal Beast client on an io_context, as the application
// runs its requests (asynchronous, one coroutine), with one shared TLS
// context and one connection kept for the whole sequence.
template <class Stream>
brindle::Task<void> referenceRequests(Stream& stream, unsigned short port, double* elapsed) {
    beast::flat_buffer buffer;
    auto started = std::chrono::steady_clock::now();
    for (int i = -1; i < kRequests; ++i) {
        if (i == 0) started = std::chrono::steady_clock::now();  // the first one set the connection up
        http::request<http::string_body> request(http::verb::get, "/item/" + std::to_string(i), 11);
        request.set(http::field::host, "localhost:" + std::to_string(port));
        co_await http::async_write(stream, request, asio::use_awaitable);
        http::response<http::string_body> response;
        co_await http::async_read(stream, buffer, response, asio::use_awaitable);
        if (response.body().size() != kBody.size()) throw std::runtime_error("reference: wrong answer");
    }
    *elapsed = Seconds(std::chrono::steady_clock::now() - started).count();
}

brindle::Task<void> referenceSequence(bool secure, unsigned short port, double* elapsed) {
    auto executor = co_await asio::this_coro::executor;
    ssl::context context(ssl::context::tls_client);
    context.set_default_verify_paths();
    context.set_verify_mode(ssl::verify_peer);
    tcp::resolver resolver(executor);
    auto endpoints = co_await resolver.async_resolve("localhost", std::to_string(port), asio::use_awaitable);
    tcp::socket socket(executor);
    co_await asio::async_connect(socket, endpoints, asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    if (!secure) {
        co_await referenceRequests(socket, port, elapsed);
        co_return;
    }
    ssl::stream<tcp::socket&> stream(socket, context);
    stream.set_verify_callback(ssl::host_name_verification("localhost"));
    SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
    co_await stream.async_handshake(ssl::stream_base::client, asio::use_awaitable);
    co_await referenceRequests(stream, port, elapsed);
}

// The same sequence through brindle::net::request on one io_context.
brindle::Task<void> requestAll(std::string base, double* elapsed, std::exception_ptr* failure) {
    try {
        auto started = std::chrono::steady_clock::now();
        for (int i = -1; i < kRequests; ++i) {
            if (i == 0) started = std::chrono::steady_clock::now();  // the first one set the connection up
            brindle::net::HttpRequest request;
            request.url = base + "/item/" + std::to_string(i);
            auto response = co_await brindle::net::request(std::move(request));
            if (response.body.size() != kBody.size()) throw std::runtime_error("orvello: wrong answer");
        }
        *elapsed = Seconds(std::chrono::steady_clock::now() - started).count();
    } catch (...) {
        *failure = std::current_exception();
    }
}

// Runs one sequence on a fresh io_context; the seconds it took.
double timedOn(const std::function<brindle::Task<void>(double*, std::exception_ptr*)>& sequence) {
    asio::io_context io;
    double elapsed = 0;
    std::exception_ptr failure;
    brindle::spawn(io.get_executor(), sequence(&elapsed, &failure));
    io.run();
    if (failure) std::rethrow_exception(failure);
    return elapsed;
}

double orvelloSequence(bool secure, unsigned short port) {
    std::string base = std::string(secure ? "https" : "http") + "://localhost:" + std::to_string(port);
    return timedOn([&](double* elapsed, std::exception_ptr* failure) { return requestAll(base, elapsed, failure); });
}

brindle::Task<void> catching(brindle::Task<void> work, std::exception_ptr* failure) {
    try {
        co_await std::move(work);
    } catch (...) {
        *failure = std::current_exception();
    }
}

double referenceTime(bool secure, unsigned short port) {
    return timedOn([&](double* elapsed, std::exception_ptr* failure) {
        return catching(referenceSequence(secure, port, elapsed), failure);
    });
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <certificate.pem> <key.pem>\n", argv[0]);
        return 2;
    }
    Server server(argv[1], argv[2]);
    struct Row {
        const char* name;
        bool secure;
        unsigned short port;
    };
    const Row rows[] = {{"HTTP GET, keep-alive", false, server.plainPort()},
                        {"HTTPS GET, keep-alive", true, server.securePort()}};
    constexpr double kGoal = 1.2;
    bool allMet = true;
    std::printf(
        "%d GET requests in sequence on a kept connection, median of %d rounds; reference: minimal Beast client, same "
        "io_context model\n",
        kRequests, kRounds);
    std::printf("%-24s %14s %16s %8s %8s\n", "case", "orvello us/req", "reference us/req", "ratio", "goal");
    for (const auto& row : rows) {
        referenceTime(row.secure, row.port);  // warm-up
        orvelloSequence(row.secure, row.port);
        std::vector<double> ours, reference;
        for (int round = 0; round < kRounds; ++round) {
            reference.push_back(referenceTime(row.secure, row.port));
            ours.push_back(orvelloSequence(row.secure, row.port));
        }
        double usOurs = median(ours) / kRequests * 1e6;
        double usReference = median(reference) / kRequests * 1e6;
        double ratio = usOurs / usReference;
        bool met = ratio <= kGoal;
        allMet = allMet && met;
        std::printf("%-24s %14.1f %16.1f %8.2f %5s%.1f %s\n", row.name, usOurs, usReference, ratio, "<=", kGoal,
                    met ? "met" : "MISSED");
    }
    return allMet ? 0 : 1;
}
