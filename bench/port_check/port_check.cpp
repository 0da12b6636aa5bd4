// The port-owner check of a companion request against the GET it guards. A
// child process serves a fixed JSON answer on a loopback port (keep-alive,
// TCP_NODELAY), as a companion does; the parent times, in interleaved
// rounds, a GET through brindle::net::request with the companion request's
// headers, the whole check as every request makes it (listenerOwner with its
// memo of the verified listener), and its listing of the port's listeners
// alone. Prints medians; exits 1 when the check costs more than 0.2x the GET.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/companions/port_owner.h"
#include "core/net/http_client.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr int kRounds = 9;
constexpr int kPerRound = 200;
constexpr double kGoal = 0.2;

// The companion double: one connection at a time, every request answered.
[[noreturn]] void serve(tcp::acceptor& acceptor) {
    for (;;) {
        beast::error_code ec;
        tcp::socket socket(acceptor.get_executor());
        acceptor.accept(socket, ec);
        if (ec) _exit(0);
        socket.set_option(tcp::no_delay(true));
        beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> request;
            http::read(socket, buffer, request, ec);
            if (ec) break;
            http::response<http::string_body> response(http::status::ok, 11);
            response.set(http::field::content_type, "application/json");
            response.body() = R"({"status":"ok","cameras":[]})";
            response.keep_alive(request.keep_alive());
            response.prepare_payload();
            http::write(socket, response, ec);
            if (ec) break;
        }
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Microseconds per call of `call`, over kPerRound calls.
double microsPerCall(const std::function<void()>& call) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPerRound; ++i) call();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kPerRound;
}

brindle::Task<void> getAll(std::string url, int count, bool* failed) {
    for (int i = 0; i < count; ++i) {
        brindle::net::HttpRequest request;
        request.url = url;
        request.headers = {{"Authorization", "Bearer session-token"}, {"Content-Type", "application/json"}};
        auto response = co_await brindle::net::request(std::move(request));
        if (!response.ok()) *failed = true;
    }
}

}  // namespace

int main() {
    asio::io_context serverIo;
    tcp::acceptor acceptor(serverIo, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto port = acceptor.local_endpoint().port();
    pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        serve(acceptor);
    }
    acceptor.close();

    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/cameras";
    asio::io_context io;
    bool failed = false;
    auto gets = [&](int count) {
        brindle::spawn(io.get_executor(), getAll(url, count, &failed));
        io.restart();
        io.run();
    };
    gets(5);  // the connection is set up and kept
    std::optional<orvello::VerifiedListener> memo;
    if (orvello::listenerOwner(port, child, memo) != orvello::PortOwner::child) {
        std::fprintf(stderr, "port_check: the child's listener was not recognised\n");
        ::kill(child, SIGKILL);
        return 2;
    }

    std::vector<double> get, check, listing;
    for (int round = 0; round < kRounds; ++round) {
        get.push_back(microsPerCall([&] { gets(1); }));
        check.push_back(microsPerCall([&] {
            if (orvello::listenerOwner(port, child, memo) != orvello::PortOwner::child) failed = true;
        }));
        listing.push_back(microsPerCall([&] { orvello::loopbackListeners(port); }));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (failed) {
        std::fprintf(stderr, "port_check: a request or a check failed\n");
        return 2;
    }

    double g = median(get), c = median(check);
    std::printf("companion request: port-owner check against the GET it guards (median of %d rounds of %d)\n", kRounds,
                kPerRound);
    std::printf("%-52s %12s %10s\n", "operation", "us/call", "x GET");
    auto row = [&](const char* name, double us) { std::printf("%-52s %12.1f %10.2f\n", name, us, us / g); };
    row("GET, keep-alive, through brindle::net::request (ref.)", g);
    row("port-owner check as each request makes it", c);
    row("  of which: listing the port's listeners", median(listing));
    bool met = c / g <= kGoal;
    std::printf("check / GET: %.2f (goal <= %.1f: %s)\n", c / g, kGoal, met ? "met" : "MISSED");
    return met ? 0 : 1;
}
