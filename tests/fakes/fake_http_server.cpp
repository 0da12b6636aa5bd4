#include "tests/fakes/fake_http_server.h"

#include "core/net/http_client.h"
#include "core/runtime/clock.h"
#include "core/runtime/json.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace fakes {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// BIO_get_mem_data only lends the BIO's own buffer, so the text is copied here, before the caller
// frees the BIO.
std::string toPem(BIO* bio) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// A sync stream that counts what it reads.
template <class Next>
struct Counting {
    // Wraps the stream the HTTP parser reads from, so over TLS the count is of decrypted bytes,
    // without the handshake. Connections add to the same counter from their own threads, hence the
    // atomic.
    Next& next;
    std::atomic<std::size_t>& counter;

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        auto n = next.read_some(buffers);
        counter += n;
        return n;
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, error_code& ec) {
        auto n = next.read_some(buffers, ec);
        counter += n;
        return n;
    }
};

}  // namespace

TlsIdentity TlsIdentity::selfSigned(const std::string& commonName) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
    // X.509 versions count from zero, so 2 means version 3, the one that allows extensions such as
    // the alternative names below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(brindle::crypto::randomBytes(1)[0]) + 1);
    // Valid from an hour ago, so a clock slightly behind still accepts it, until a day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    std::string names = "DNS:" + commonName + ",IP:127.0.0.1,IP:::1";
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, names.c_str());
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    // Signing comes after every field and extension is set, because the signature covers them all.
    X509_sign(cert, key, EVP_sha256());

    TlsIdentity identity;
    BIO* certBio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(certBio, cert);
    identity.certificatePem = toPem(certBio);
    BIO_free(certBio);
    BIO* keyBio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    identity.privateKeyPem = toPem(keyBio);
    BIO_free(keyBio);
    // The first i2d_X509 call only measures. The second writes and moves its pointer past the end,
    // so it gets a separate pointer and not the string's own.
    int length = i2d_X509(cert, nullptr);
    std::string der(static_cast<std::size_t>(length), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(cert, &out);
    identity.leafSha256 = brindle::crypto::sha256(der);
    X509_free(cert);
    EVP_PKEY_free(key);
    return identity;
}

std::optional<std::string> Received::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (brindle::net::equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

void Reply::send(unsigned status, std::string_view body,
                 const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " Fake\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    // Responses 204 and 304 end at the blank line, so they get no length. Elsewhere the length
    // lets a client on a kept connection find the end of the body.
    if (status != 204 && status != 304) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (!server_.options_.keepAlive) text += "Connection: close\r\n";
    text += "\r\n";
    text += body;
    // serve() reads whole_ to decide whether the connection may carry another request; a failed
    // write ends it.
    whole_ = write(text);
}

bool Reply::write(std::string_view bytes) { return writer_(bytes); }

// waitStop() returns true each time a second passes without a stop, so this blocks until stop()
// and then returns promptly, with nothing sent.
void Reply::hold() {
    while (server_.waitStop(std::chrono::milliseconds(1000))) {}
}

bool Reply::pause(std::chrono::milliseconds delay) { return server_.waitStop(delay); }

// Binding to port 0 makes the system choose, and getsockname reads the choice back. The port is
// not reserved once the socket is closed.
std::uint16_t freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

FakeHttpServer::FakeHttpServer(Handler handler, Options options)
    : handler_(std::move(handler)), options_(std::move(options)) {
    if (options_.tls) {
        auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
        context->use_certificate_chain(asio::buffer(options_.tls->certificatePem));
        context->use_private_key(asio::buffer(options_.tls->privateKeyPem), ssl::context::pem);
        tlsContext_ = context;
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0) {
        // Saved first, since close() may overwrite errno.
        int error = errno;
        ::close(listener_);
        throw std::system_error(error, std::generic_category(), "bind");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because the accept loop uses the listener and options set up above.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeHttpServer::~FakeHttpServer() { stop(); }

// Must not be called from a handler: it joins the connection threads, and a thread cannot join
// itself. A repeated call returns at once, so the destructor may follow an explicit stop.
void FakeHttpServer::stop() {
    if (stopping_.exchange(true)) return;
    {
        // stopping_ is already set when the lock is taken, so a new connection is either in open_
        // and shut down here, or refused by acceptLoop(). Shutdown wakes blocked calls while
        // leaving each descriptor to its owner to close.
        std::lock_guard lock(mutex_);
        ::shutdown(listener_, SHUT_RDWR);
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    stopped_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listener_);
    // No worker can be added once the acceptor is joined. The list is moved out because finishing
    // workers need mutex_, and joining them under the lock would deadlock.
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
}

std::vector<Received> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> FakeHttpServer::serverNames() const {
    std::lock_guard lock(mutex_);
    return serverNames_;
}

// True when the whole delay passed, false as soon as the server stops. The wait runs in real time,
// not on brindle::Clock.
bool FakeHttpServer::waitStop(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !stopped_.wait_for(lock, delay, [this] { return stopping_.load(); });
}

void FakeHttpServer::acceptLoop() {
    while (!stopping_) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These two errors concern a single call or connection. Any other, including the one
            // caused by stop() shutting the listener down, ends the loop.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;
        }
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            break;
        }
        ++connections_;
        open_.insert(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void FakeHttpServer::serve(int fd) {
    asio::io_context io;
    tcp::socket socket(io);
    error_code ec;
    socket.assign(tcp::v4(), fd, ec);

    // Kept across requests, because a read may take in the start of the next request along with
    // the current one.
    boost::beast::flat_buffer buffer;
    std::size_t served = 0;
    // Answers one request; true when the connection stays open for another.
    auto answer = [&](auto& stream) {
        http::request_parser<http::string_body> parser;
        // 64 MiB. A larger body is a read error, so the connection ends with the request neither
        // recorded nor answered.
        parser.body_limit(64u << 20);
        Counting<std::remove_reference_t<decltype(stream)>> counting{stream, bytesReceived_};
        error_code readError;
        http::read(counting, buffer, parser, readError);
        if (readError) return false;
        const auto& message = parser.get();
        Received received;
        received.onConnection = ++served;
        received.method = std::string(message.method_string());
        received.target = std::string(message.target());
        for (const auto& field : message.base())
            received.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        received.body = message.body();
        {
            std::lock_guard lock(mutex_);
            // Recorded before the handler runs, so a test that has its answer finds the request in
            // requests().
            requests_.push_back(received);
        }
        Reply reply(*this, [&stream](std::string_view bytes) {
            error_code writeError;
            asio::write(stream, asio::buffer(bytes.data(), bytes.size()), writeError);
            return !writeError;
        });
        // Called without mutex_, which waitStop() needs. Handlers of different connections can run
        // at the same time.
        handler_(received, reply);
        return options_.keepAlive && reply.whole_ && message.keep_alive() && !stopping_;
    };

    if (!ec) {
        if (tlsContext_) {
            auto& context = *std::static_pointer_cast<ssl::context>(tlsContext_);
            ssl::stream<tcp::socket&> stream(socket, context);
            error_code handshake;
            stream.handshake(ssl::stream_base::server, handshake);
            if (!handshake) {
                // Null when the client names no server, which is recorded as an empty string.
                const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
                {
                    std::lock_guard lock(mutex_);
                    serverNames_.push_back(name ? name : "");
                }
                while (answer(stream)) {}
            }
        } else {
            while (answer(socket)) {}
        }
    }
    {
        // Removed before the close: the system may reuse the number afterwards, and stop() would
        // then shut down an unrelated descriptor.
        std::lock_guard lock(mutex_);
        open_.erase(fd);
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

bool timeIsFreshMilliseconds(std::string_view time) {
    // Fifteen digits stay below 10^15, so the sum cannot overflow 64 bits. Empty text, signs and
    // spaces are refused.
    if (time.empty() || time.size() > 15) return false;
    std::int64_t milliseconds = 0;
    for (char c : time) {
        if (c < '0' || c > '9') return false;
        milliseconds = milliseconds * 10 + (c - '0');
    }
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(brindle::Clock::wallNow().time_since_epoch());
    // Five minutes either way, limit included: at 1300000 the time "1000000" is 300000 ms old and
    // passes, but at 1300001 it fails.
    return std::llabs(milliseconds - now.count()) <= std::chrono::milliseconds(std::chrono::minutes(5)).count();
}

std::string staleTimeRefusal() {
    return brindle::Json{{"success", false}, {"code", 1013}, {"msg", "request time is invalid"}, {"t", 0}}.dump();
}

}  // namespace fakes
