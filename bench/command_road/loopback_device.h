#pragma once
// The command-road benchmarks' fake device: an HTTP server on 127.0.0.1 (a
// thread of this process, TCP_NODELAY, keep-alive) that acknowledges every
// request with {"ok": true}, and the hub route that posts a command message
// to it and replies with its answer (an error's sentence as {"error"}).
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <string>
#include <thread>

#include "core/hub/device_hub.h"
#include "core/net/http_client.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace benchroad {

class LoopbackDevice {
public:
    LoopbackDevice() : acceptor_(io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { acceptLoop(); });
    }
    ~LoopbackDevice() {
        boost::beast::error_code ignored;
        acceptor_.close(ignored);
        thread_.detach();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/command"; }

private:
    void acceptLoop() {
        namespace http = boost::beast::http;
        for (;;) {
            boost::beast::error_code ec;
            boost::asio::ip::tcp::socket socket(io_);
            acceptor_.accept(socket, ec);
            if (ec) return;
            socket.set_option(boost::asio::ip::tcp::no_delay(true));
            std::thread([socket = std::move(socket)]() mutable {
                boost::beast::flat_buffer buffer;
                for (;;) {
                    boost::beast::error_code ec;
                    http::request<http::string_body> request;
                    http::read(socket, buffer, request, ec);
                    if (ec) return;
                    http::response<http::string_body> response(http::status::ok, 11);
                    response.set(http::field::content_type, "application/json");
                    response.body() = R"({"ok":true})";
                    response.keep_alive(request.keep_alive());
                    response.prepare_payload();
                    http::write(socket, response, ec);
                    if (ec) return;
                }
            }).detach();
        }
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::thread thread_;
};

// The round trip: `message` posted to the device at `url`, its answer.
inline brindle::Task<brindle::Json> roundTrip(std::string url, brindle::Json message) {
    brindle::net::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = brindle::json::dump(message);
    auto response = co_await brindle::net::request(std::move(request));
    co_return brindle::json::parseObject(response.body).value_or(brindle::Json::object());
}

// The hub route: the round trip, its answer replied.
inline brindle::Task<void> relay(std::string url, brindle::Json message, brindle::DeviceHub::Reply reply) {
    brindle::Json answer;
    try {
        answer = co_await roundTrip(std::move(url), std::move(message));
    } catch (const std::exception& error) {
        answer = brindle::Json{{"error", error.what()}};
    }
    reply(std::move(answer));
}

}  // namespace benchroad
