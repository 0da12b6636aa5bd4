#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: plain or TLS, one thread a
// connection, one request a connection (unless asked to keep connections
// alive). The handler decides what goes back:
// a whole answer, raw bytes (an answer cut short, a body that never ends), or
// nothing at all (a connection held open until the server stops).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/crypto.h"

namespace fakes {

// A certificate and key made on the spot, valid for "localhost" and 127.0.0.1.
struct TlsIdentity {
    std::string certificatePem;
    std::string privateKeyPem;
    brindle::crypto::Bytes leafSha256;  // SHA-256 of the certificate's DER form

    static TlsIdentity selfSigned(const std::string& commonName = "localhost");
};

struct Received {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::size_t onConnection = 1;  // the how-manieth request on its connection

    // The first header of that name, compared without letter case.
    std::optional<std::string> header(std::string_view name) const;
};

class FakeHttpServer;

class Reply {
public:
    // A whole answer with its Content-Length.
    void send(unsigned status, std::string_view body,
              const std::vector<std::pair<std::string, std::string>>& headers = {});
    // Raw bytes as they are; false once the peer is gone.
    bool write(std::string_view bytes);
    // Keeps the connection open and unanswered until the server stops.
    void hold();
    // Waits, or less when the server stops; false when it stopped.
    bool pause(std::chrono::milliseconds delay);

private:
    friend class FakeHttpServer;
    Reply(FakeHttpServer& server, std::function<bool(std::string_view)> writer)
        : server_(server), writer_(std::move(writer)) {}
    FakeHttpServer& server_;
    std::function<bool(std::string_view)> writer_;
    bool whole_ = false;  // answered with send()
};

using Handler = std::function<void(const Received&, Reply&)>;

class FakeHttpServer {
public:
    struct Options {
        std::uint16_t port = 0;  // 0: any free port
        std::optional<TlsIdentity> tls;
        // Answers made with send() leave the connection open for the next
        // request (no "Connection: close"); any other ending closes it.
        bool keepAlive = false;
    };

    explicit FakeHttpServer(Handler handler) : FakeHttpServer(std::move(handler), Options{}) {}
    // Throws std::system_error when the port cannot be bound.
    FakeHttpServer(Handler handler, Options options);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::vector<Received> requests() const;
    // The name each TLS client asked for (SNI) in order of handshake; "" for
    // a client that named none.
    std::vector<std::string> serverNames() const;
    std::size_t connections() const { return connections_.load(); }
    // Bytes of application data received on all connections (after TLS).
    std::size_t bytesReceived() const { return bytesReceived_.load(); }
    void stop();

private:
    friend class Reply;
    struct State;
    void serve(int fd);
    void acceptLoop();
    bool waitStop(std::chrono::milliseconds delay);

    Handler handler_;
    Options options_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::atomic<std::size_t> bytesReceived_{0};
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    std::set<int> open_;
    std::vector<std::thread> workers_;
    std::vector<Received> requests_;
    std::vector<std::string> serverNames_;
    std::thread acceptor_;
    std::shared_ptr<void> tlsContext_;
};

// A loopback port on which nothing listens right now.
std::uint16_t freePort();

// Whether a cloud request's signed time is what the Tuya and Smart Life
// clouds accept: decimal milliseconds since 1970 within five minutes of now
// (brindle::Clock's wall time, so it follows a test's virtual time).
bool timeIsFreshMilliseconds(std::string_view time);

// The clouds' answer to a signed time they refuse (code 1013).
std::string staleTimeRefusal();

// The standard answer of a fake: status, JSON body, Content-Type.
inline void sendJson(Reply& reply, unsigned status, const std::string& json) {
    reply.send(status, json, {{"Content-Type", "application/json"}});
}

}  // namespace fakes
