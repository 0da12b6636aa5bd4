// The built helper's own server refuses a request that HTTP/1.1 does not
// allow before any route sees it, and closes the connection: a second request
// hidden behind the refused one (in its body, or after a framing another
// parser would read otherwise) is never answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "tests/helper/end_to_end/helper_fixture.h"

namespace {

using namespace helpertest;

// What came back on one connection that sent `bytes` at once, and whether
// the server closed it within `limit`.
struct Exchange {
    std::string received;
    bool closed = false;
};

Exchange sentAlone(const std::string& bytes, std::chrono::milliseconds limit) {
    Exchange exchange;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(18788);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd entry{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
            char chunk[4096];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                exchange.closed = true;  // the end of the stream, or a reset
                break;
            }
            exchange.received.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return exchange;
}

TEST(HelperRequestRefusalTest, ARefusedRequestIsAnsweredAloneAndTheRequestHiddenBehindItNeverIs) {
    if (!testsupport::enterPrivateNetwork()) return;
    testsupport::TempDir temp;
    Helper helper(temp / "cameras", newKey());
    ASSERT_TRUE(helper.start());
    const std::string authorized = "Host: 127.0.0.1:18788\r\nAuthorization: Bearer " + helper.session() + "\r\n";
    const std::string hidden = "GET /health HTTP/1.1\r\n" + authorized + "\r\n";
    struct Case {
        std::string bytes;
        std::string status;
    };
    const Case cases[] = {
        {"POST /native/lg HTTP/1.1\r\n" + authorized + "Transfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 400 "},
        {"POST /native/lg HTTP/1.1\r\n" + authorized + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}XY0\r\n\r\n",
         "HTTP/1.1 400 "},
        {"POST /native/lg HTTP/1.1\r\n" + authorized + "Content-Length: +2\r\n\r\n{}", "HTTP/1.1 400 "},
        {"GET /health HTTP/1.1\r\nAuthorization: Bearer " + helper.session() + "\r\n\r\n", "HTTP/1.1 400 "},
        {"GET /health HTTP/1.1\n" + authorized + "\n", "HTTP/1.1 400 "},
        {"GET health HTTP/1.1\r\n" + authorized + "\r\n", "HTTP/1.1 400 "},
        {"GET /health#part HTTP/1.1\r\n" + authorized + "\r\n", "HTTP/1.1 400 "},
        // Authorities that break RFC 3986's grammar, in the target and in
        // Host: never read as a host and the start of a path.
        {"GET http://127.0.0.1:-1/health HTTP/1.1\r\n" + authorized + "\r\n", "HTTP/1.1 400 "},
        {"GET http://127.0.0.1:+80/health HTTP/1.1\r\n" + authorized + "\r\n", "HTTP/1.1 400 "},
        {"GET http://127.0.0.1:0x50/health HTTP/1.1\r\n" + authorized + "\r\n", "HTTP/1.1 400 "},
        {"GET http://127.0.0.1:80:80/health HTTP/1.1\r\n" + authorized + "\r\n", "HTTP/1.1 400 "},
        {"GET http://[::1]x/health HTTP/1.1\r\n" + authorized + "\r\n", "HTTP/1.1 400 "},
        {"GET /health HTTP/1.1\r\nHost: 127.0.0.1:18788:18788\r\nAuthorization: Bearer " + helper.session() +
             "\r\n\r\n",
         "HTTP/1.1 400 "},
        {"get /health HTTP/1.1\r\n" + authorized + "\r\n", "HTTP/1.1 501 "},
        {"GET /health HTTP/1.9\r\n" + authorized + "\r\n", "HTTP/1.1 505 "},
        {"GET /health HTTP/1.1\r\n" + authorized + "X: " + std::string(70'000, 'x') + "\r\n\r\n", "HTTP/1.1 431 "},
        {"GET /health?" + std::string(70'000, 'q') + " HTTP/1.1\r\n" + authorized + "\r\n",
         "HTTP/1.1 414 URI Too Long\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 60));
        auto answer = sentAlone(c.bytes + hidden, 30s);
        EXPECT_TRUE(answer.closed) << "the helper did not close the connection within 30 s: " << answer.received;
        EXPECT_TRUE(answer.received.starts_with(c.status)) << answer.received;
        EXPECT_EQ(answer.received.find("HTTP/1.1", 1), std::string::npos) << "a second answer came";
    }
    // The same hidden request alone is answered: the refusals were the server's.
    auto alone = sentAlone("GET /health HTTP/1.1\r\nConnection: close\r\n" + authorized + "\r\n", 30s);
    EXPECT_TRUE(alone.closed) << "the helper did not answer a valid request within 30 s";
    EXPECT_TRUE(alone.received.starts_with("HTTP/1.1 200 ")) << alone.received;
    EXPECT_EQ(helper.stop(), 0);
}

}  // namespace
