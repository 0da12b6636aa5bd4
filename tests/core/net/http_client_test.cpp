/*
 * Tests the HTTP client through real connections to fake servers on loopback. A test passes a
 * request to run(), which starts a coroutine on the fixture's io_context and runs the context
 * until the shared Outcome is done; start() alone is for tests that act while the request is under
 * way. The outcome then holds either a response, whatever its status, or an error whose HttpErrc
 * the test compares. Much of the checking is done on the server's side, by counting connections,
 * requests and bytes, because many rules concern what must not be sent.
 */
#include "core/net/http_client.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <map>
#include <optional>
#include <variant>

#include "core/runtime/files.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_support.h"

namespace {

using namespace brindle;
using namespace brindle::net;
using fakes::FakeHttpServer;
using fakes::Received;
using fakes::Reply;
using namespace std::chrono_literals;

// Runs one request on the test's io_context and keeps its outcome.
struct Outcome {
    // When done is set, either this or the error is filled, not both.
    std::optional<HttpResponse> response;
    std::exception_ptr error;
    bool done = false;

    // Needs a stored error, since rethrowing an empty exception_ptr is undefined; the tests assert
    // the error first. An exception that is not an HttpError passes through and fails the test.
    HttpErrc code() const {
        try {
            std::rethrow_exception(error);
        } catch (const HttpError& e) {
            return e.code();
        }
    }
};

class HttpClientTest : public ::testing::Test {
protected:
    std::shared_ptr<Outcome> start(HttpRequest req) {
        auto outcome = std::make_shared<Outcome>();
        // Request and outcome are parameters and not captures, because the coroutine outlives the
        // temporary lambda but keeps its parameters. The parameter is called req so that it does
        // not hide the function request().
        spawn(io.get_executor(), [](HttpRequest req, std::shared_ptr<Outcome> outcome) -> Task<void> {
            try {
                outcome->response = co_await request(std::move(req));
            } catch (...) {
                outcome->error = std::current_exception();
            }
            outcome->done = true;
        }(std::move(req), outcome));
        return outcome;
    }

    // If the request does not finish, this records a failure but still returns, with neither
    // response nor error set; hence the assertions callers make before they read the outcome.
    std::shared_ptr<Outcome> run(HttpRequest req) {
        auto outcome = start(std::move(req));
        EXPECT_TRUE(testsupport::runUntil(io, [&] { return outcome->done; })) << "the request did not finish";
        return outcome;
    }

    static std::string url(const FakeHttpServer& server, const std::string& path, const char* scheme = "http") {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port()) + path;
    }

    boost::asio::io_context io;
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndReadsTheWholeAnswer) {
    FakeHttpServer server([](const Received&, Reply& reply) {
        reply.send(201, R"({"ok":true})", {{"Content-Type", "application/json"}, {"X-Extra", "1"}});
    });
    HttpRequest req;
    req.method = "POST";
    req.url = url(server, "/lights/1?x=2");
    req.headers = {
        {"Authorization", "Bearer abc"}, {"Content-Type", "text/plain"}, {"Content-Type", "application/json"}};
    req.body = R"({"on":true})";
    auto outcome = run(req);
    ASSERT_TRUE(outcome->response) << (outcome->error ? "failed" : "");
    EXPECT_EQ(outcome->response->status, 201u);
    EXPECT_TRUE(outcome->response->ok());
    EXPECT_EQ(outcome->response->body, R"({"ok":true})");
    // Header names are compared without regard to case.
    EXPECT_EQ(outcome->response->header("x-extra"), "1");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/lights/1?x=2");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer abc");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");  // set, not added
    // The port is part of Host because it is not the default one of the scheme.
    EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(requests[0].body, R"({"on":true})");
}

TEST_F(HttpClientTest, ErrorStatusesAreAnswersNotErrors) {
    // The request itself succeeded, so the 503 arrives as a response; only ok() tells it from a
    // success.
    FakeHttpServer server([](const Received&, Reply& reply) { reply.send(503, "busy"); });
    auto outcome = run({.url = url(server, "/")});
    ASSERT_TRUE(outcome->response);
    EXPECT_EQ(outcome->response->status, 503u);
    EXPECT_FALSE(outcome->response->ok());
    EXPECT_EQ(outcome->response->body, "busy");
}

TEST_F(HttpClientTest, TimesOutOnTheDrivenClock) {
    // Has to exist before the request starts, so that its 2 s are counted on the driven clock.
    testsupport::VirtualClock clock;
    FakeHttpServer server([](const Received&, Reply& reply) { reply.hold(); });
    auto outcome = start({.url = url(server, "/"), .timeout = 2s});
    // Makes sure the request is waiting for its answer before any time passes.
    ASSERT_TRUE(testsupport::runUntil(io, [&] { return server.requests().size() == 1; }));
    // 1900 ms is just inside the limit of 2000 ms; the next 200 ms bring it to 2100 ms.
    testsupport::advance(io, 1900ms);
    EXPECT_FALSE(outcome->done);
    testsupport::advance(io, 200ms);
    ASSERT_TRUE(testsupport::runUntil(io, [&] { return outcome->done; }));
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->code(), HttpErrc::timedOut);
}

TEST_F(HttpClientTest, BodyLimitIsEnforcedWhileReading) {
    // Under virtual time nothing can time out: each request ends because of
    // the bytes it read, not because of a clock.
    testsupport::VirtualClock clock;
    constexpr std::size_t limit = 100000;
    FakeHttpServer server([&](const Received& request, Reply& reply) {
        std::string big(limit + 5000, 'x');
        if (request.target == "/stream") {
            // No length: the body runs until the connection ends, which it
            // does not, so only the limit can end the read.
            reply.write("HTTP/1.1 200 OK\r\n\r\n");
            reply.write(big);
            reply.hold();
        } else if (request.target == "/chunked") {
            reply.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            // Each chunk has 0x1000 = 4096 bytes. 24 of them make 98,304 and the 25th brings the
            // total to 102,400, over the limit, so reading ends before the 30 chunks are through.
            for (int i = 0; i < 30; ++i) reply.write("1000\r\n" + std::string(0x1000, 'y') + "\r\n");
            reply.hold();
        } else if (request.target == "/declared") {
            // Refused from the declared length alone, before any body byte.
            reply.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(limit + 1) + "\r\n\r\n");
            reply.hold();
        } else if (request.target == "/exact") {
            // A body of exactly the limit is allowed; one byte more, as in "/declared", is not.
            reply.send(200, std::string(limit, 'z'));
        }
    });
    for (const char* path : {"/stream", "/chunked", "/declared"}) {
        SCOPED_TRACE(path);
        auto outcome = run({.url = url(server, path), .maxBodyBytes = limit});
        // run() does not stop the test when a request hangs, so this does, before the error is
        // looked at.
        ASSERT_TRUE(outcome->done);
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(outcome->code(), HttpErrc::responseTooLarge);
    }
    auto exact = run({.url = url(server, "/exact"), .maxBodyBytes = limit});
    ASSERT_TRUE(exact->response);
    EXPECT_EQ(exact->response->body.size(), limit);
}

TEST_F(HttpClientTest, RedirectsAreReturnedUnlessTheCallerAsks) {
    FakeHttpServer other([](const Received&, Reply& reply) { reply.send(200, "elsewhere"); });
    std::string otherUrl = url(other, "/landing");
    FakeHttpServer server([&](const Received& request, Reply& reply) {
        // This Location is only a path and has to be resolved against the address of the request.
        if (request.target == "/old") return reply.send(302, "", {{"Location", "/new"}});
        if (request.target == "/away") return reply.send(307, "", {{"Location", otherUrl}});
        if (request.target == "/loop") return reply.send(301, "", {{"Location", "/loop"}});
        reply.send(200, "new:" + request.method + ":" + request.body);
    });

    // Without maxRedirects the 302 itself is the answer, and the server sees no second request.
    auto kept = run({.url = url(server, "/old")});
    ASSERT_TRUE(kept->response);
    EXPECT_EQ(kept->response->status, 302u);
    EXPECT_EQ(kept->response->header("Location"), "/new");
    EXPECT_EQ(server.requests().size(), 1u);

    auto followed = run({.method = "POST", .url = url(server, "/old"), .body = "data", .maxRedirects = 3});
    ASSERT_TRUE(followed->response);
    EXPECT_EQ(followed->response->body, "new:GET:");  // a 302 after POST continues as GET
    // The response names the address that finally answered, not the one asked for.
    EXPECT_EQ(followed->response->url, url(server, "/new"));

    // Credentials stay behind when the redirect leaves the origin.
    auto away = run({.url = url(server, "/away"), .headers = {{"Authorization", "Bearer secret"}}, .maxRedirects = 1});
    ASSERT_TRUE(away->response);
    EXPECT_EQ(away->response->body, "elsewhere");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests()[0].header("Authorization"));

    // Once the caller has asked for redirects to be followed, running out of them is an error, and
    // the last 301 is not returned as an answer.
    auto loop = run({.url = url(server, "/loop"), .maxRedirects = 2});
    ASSERT_TRUE(loop->error);
    EXPECT_EQ(loop->code(), HttpErrc::tooManyRedirects);
}

TEST_F(HttpClientTest, AMoveToHttpsOnTheSameHostCountsAsTheSameServerOnlyWhenAsked) {
    FakeHttpServer secure([](const Received& request, Reply& reply) { reply.send(200, "secure:" + request.target); },
                          {.tls = fakes::TlsIdentity::selfSigned()});
    FakeHttpServer sideways([](const Received&, Reply& reply) { reply.send(200, "sideways"); });
    std::string securePort = std::to_string(secure.port());
    // Each target departs from the plain server's origin in its own way: the scheme (with its
    // port), the host name as well, a user in the address, or just the port.
    std::map<std::string, std::string> locations{
        {"/up", "https://127.0.0.1:" + securePort + "/api"},
        {"/up-other-host", "https://localhost:" + securePort + "/api"},
        {"/up-with-user", "https://user@127.0.0.1:" + securePort + "/api"},
        {"/other-port", "http://127.0.0.1:" + std::to_string(sideways.port()) + "/api"},
    };
    FakeHttpServer plain([&](const Received& request, Reply& reply) {
        reply.send(301, "", {{"Location", locations.at(request.target)}});
    });
    struct Case {
        const char* path;
        bool sameOriginOnly;
        bool upgrade;
        unsigned status;  // of the answer the caller gets
        // Whether the Authorization header reaches the secure server.
        bool tokenArrives;
    } cases[] = {
        {"/up", true, true, 200, true},
        {"/up", true, false, 301, false},
        {"/up", false, false, 200, false},  // followed, but the credentials stay behind
        {"/up", false, true, 200, true},
        {"/up-other-host", true, true, 301, false},
        {"/up-with-user", true, true, 301, false},
        {"/other-port", true, true, 301, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.sameOriginOnly ? " same origin only" : "") +
                     (c.upgrade ? " upgrade" : ""));
        // The secure server collects requests over all cases, so each case is judged by the
        // difference.
        auto before = secure.requests().size();
        auto outcome = run({.url = url(plain, c.path),
                            .headers = {{"Authorization", "Bearer secret"}},
                            .maxRedirects = 3,
                            .sameOriginRedirectsOnly = c.sameOriginOnly,
                            .followHttpsUpgrade = c.upgrade,
                            .verifyTls = [](const TlsPeer&) { return true; }});
        ASSERT_TRUE(outcome->response);
        EXPECT_EQ(outcome->response->status, c.status);
        auto reached = secure.requests();
        if (c.status == 200) {
            // The body repeats the target, which shows that the path of the Location was
            // requested.
            EXPECT_EQ(outcome->response->body, "secure:/api");
            EXPECT_EQ(outcome->response->url, locations.at(c.path));
            ASSERT_EQ(reached.size(), before + 1);
            EXPECT_EQ(reached.back().header("Authorization").has_value(), c.tokenArrives);
        } else {
            EXPECT_EQ(reached.size(), before);
        }
    }
    // Another port with the same scheme is not an upgrade, so this server must not be contacted.
    EXPECT_TRUE(sideways.requests().empty());
}

TEST_F(HttpClientTest, SelfSignedCertificateIsAcceptedOnlyThroughThePinHook) {
    auto identity = fakes::TlsIdentity::selfSigned();
    FakeHttpServer server([](const Received&, Reply& reply) { reply.send(200, "secure"); }, {.tls = identity});
    std::string target = url(server, "/pinned", "https");

    // The system's trust store does not know it: refused, nothing sent.
    auto plain = run({.url = target});
    ASSERT_TRUE(plain->error);
    EXPECT_EQ(plain->code(), HttpErrc::certificateRejected);

    // A hook with another pin refuses it too, before any request byte.
    std::optional<TlsPeer> seen;
    auto wrongPin = run({.url = target, .verifyTls = [&](const TlsPeer& peer) {
                             // Copied, because the reference is only certain to be valid during
                             // the call.
                             seen = peer;
                             return peer.leafSha256 == crypto::sha256("another certificate");
                         }});
    ASSERT_TRUE(wrongPin->error);
    EXPECT_EQ(wrongPin->code(), HttpErrc::certificateRejected);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->host, "127.0.0.1");
    EXPECT_FALSE(seen->chainTrusted);
    EXPECT_TRUE(seen->hostMatches);
    EXPECT_EQ(seen->leafSha256, identity.leafSha256);
    EXPECT_EQ(server.bytesReceived(), 0u);
    EXPECT_TRUE(server.requests().empty());

    // The matching hash is enough even though the chain is not trusted: with a hook set, its
    // answer decides.
    auto pinned =
        run({.url = target, .verifyTls = [&](const TlsPeer& peer) { return peer.leafSha256 == identity.leafSha256; }});
    ASSERT_TRUE(pinned->response);
    EXPECT_EQ(pinned->response->body, "secure");
    // Counts the pinned request alone; the two refused ones did not get this far.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, WithoutAHookTheTrustStoreAndTheHostNameDecide) {
    // The trust store is the test's own two certificates (OpenSSL reads
    // SSL_CERT_FILE for its default paths).
    auto local = fakes::TlsIdentity::selfSigned("localhost");
    auto misnamed = fakes::TlsIdentity::selfSigned("other.example");
    testsupport::TempDir temp;
    // Both certificates go into one PEM file, so both servers have a trusted chain and only the
    // host name can make the difference between them.
    brindle::files::writeAtomic(temp / "trust.pem", local.certificatePem + misnamed.certificatePem);
    testsupport::ScopedEnv trust("SSL_CERT_FILE", (temp / "trust.pem").string());

    auto answer = [](const Received&, Reply& reply) { reply.send(200, "secure"); };
    FakeHttpServer named(answer, {.tls = local});
    FakeHttpServer other(answer, {.tls = misnamed});
    auto at = [](const FakeHttpServer& server, const std::string& host) {
        return "https://" + host + ":" + std::to_string(server.port()) + "/";
    };

    // By name: the name goes out as SNI, the certificate names it.
    auto byName = run({.url = at(named, "localhost")});
    ASSERT_TRUE(byName->response);
    EXPECT_EQ(byName->response->body, "secure");
    // By address: no SNI (an address is never sent as a name), and the
    // certificate's address entry matches.
    auto byAddress = run({.url = at(named, "127.0.0.1")});
    ASSERT_TRUE(byAddress->response);
    // One entry per handshake; the empty one stands for the connection made by address.
    EXPECT_EQ(named.serverNames(), (std::vector<std::string>{"localhost", ""}));

    // A trusted certificate for another name: refused before any request byte.
    auto wrongName = run({.url = at(other, "localhost")});
    ASSERT_TRUE(wrongName->error);
    EXPECT_EQ(wrongName->code(), HttpErrc::certificateRejected);
    // (The server ends its side of the handshake on its own thread.)
    EXPECT_TRUE(testsupport::runUntil(io, [&] { return !other.serverNames().empty(); }));
    EXPECT_EQ(other.serverNames(), (std::vector<std::string>{"localhost"}));
    EXPECT_EQ(other.bytesReceived(), 0u);

    // A hook is shown the same verdicts.
    std::optional<TlsPeer> seen;
    // The outcome is of no interest here: the hook refuses, and only what it was shown is checked.
    run({.url = at(other, "localhost"), .verifyTls = [&](const TlsPeer& peer) {
             seen = peer;
             return false;
         }});
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->host, "localhost");
    EXPECT_TRUE(seen->chainTrusted);
    EXPECT_FALSE(seen->hostMatches);
    EXPECT_TRUE(other.requests().empty());
}

TEST_F(HttpClientTest, ConnectionsAreKeptAliveAndReusedPerOrigin) {
    FakeHttpServer server([](const Received& request, Reply& reply) { reply.send(200, request.target); },
                          {.keepAlive = true});
    // A second origin, to show that kept connections are not shared between servers.
    FakeHttpServer other([](const Received&, Reply& reply) { reply.send(200, "other"); }, {.keepAlive = true});
    for (const char* path : {"/a", "/b", "/c"}) {
        auto outcome = run({.url = url(server, path)});
        ASSERT_TRUE(outcome->response);
        EXPECT_EQ(outcome->response->body, path);
    }
    ASSERT_TRUE(run({.url = url(other, "/")})->response);
    // A POST uses the kept connection as well.
    ASSERT_TRUE(run({.method = "POST", .url = url(server, "/d"), .body = "x"})->response);
    EXPECT_EQ(server.connections(), 1u) << "one connection carried every request to the origin";
    EXPECT_EQ(other.connections(), 1u);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    // The count starts at 1 for each connection, so "/d" as the fourth request after "/a", "/b"
    // and "/c" has 4.
    EXPECT_EQ(requests[3].onConnection, 4u);
    EXPECT_EQ(requests[3].body, "x");

    // A caller that asks for the connection to close gets a new one next time.
    ASSERT_TRUE(run({.url = url(server, "/e"), .headers = {{"Connection", "close"}}})->response);
    ASSERT_TRUE(run({.url = url(server, "/f")})->response);
    EXPECT_EQ(server.connections(), 2u);
}

TEST_F(HttpClientTest, AKeptConnectionTheServerDroppedIsReplacedOnceForRepeatableMethodsOnly) {
    // The server answers the first request of each connection and drops the
    // connection at the second one without a byte of answer.
    FakeHttpServer server(
        [](const Received& request, Reply& reply) {
            // Returning without a reply makes the server close the connection.
            if (request.onConnection == 1) reply.send(200, request.method + " " + request.target);
        },
        {.keepAlive = true});
    ASSERT_TRUE(run({.url = url(server, "/first")})->response);
    // It goes out as the second request on the kept connection and is dropped, then again as the
    // first on a new connection, where it is answered.
    auto repeated = run({.url = url(server, "/again")});
    ASSERT_TRUE(repeated->response) << "a GET is sent again on a new connection";
    EXPECT_EQ(repeated->response->body, "GET /again");
    EXPECT_EQ(server.connections(), 2u);

    // Again the second request on a kept connection, but a POST may already have taken effect when
    // the connection is lost, so the caller gets the error.
    auto posted = run({.method = "POST", .url = url(server, "/order"), .body = "once"});
    ASSERT_TRUE(posted->error);
    EXPECT_EQ(posted->code(), HttpErrc::connectionLost);
    std::size_t posts = 0;
    // The comparison adds 1 for a POST and 0 for other methods.
    for (const auto& request : server.requests()) posts += request.method == "POST";
    EXPECT_EQ(posts, 1u) << "a POST is never sent twice";
}

TEST_F(HttpClientTest, EachRequestOnAKeptTlsConnectionIsJudgedByItsOwnHook) {
    auto identity = fakes::TlsIdentity::selfSigned();
    FakeHttpServer server([](const Received&, Reply& reply) { reply.send(200, "secure"); },
                          {.tls = identity, .keepAlive = true});
    std::string target = url(server, "/", "https");
    int judged = 0;
    auto pin = [&](const TlsPeer& peer) {
        ++judged;
        return peer.leafSha256 == identity.leafSha256;
    };
    ASSERT_TRUE(run({.url = target, .verifyTls = pin})->response);
    ASSERT_TRUE(run({.url = target, .verifyTls = pin})->response);
    // One connection but two verdicts: the hook is asked for each request, not only at the
    // handshake, so a kept connection does not carry over an earlier approval.
    EXPECT_EQ(judged, 2);
    EXPECT_EQ(server.connections(), 1u);
    // Without a hook the trust store decides, also on the kept connection:
    // refused before any byte of the request.
    auto refused = run({.url = target});
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(refused->code(), HttpErrc::certificateRejected);
    // Still the two requests that were approved.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpClientTest, TransportFailuresHaveTheirOwnCodes) {
    FakeHttpServer server([](const Received& request, Reply& reply) {
        // Announces 100 bytes but sends 11 before the connection closes.
        if (request.target == "/cut") reply.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part");
        if (request.target == "/garbage") reply.write("this is not HTTP at all\r\n\r\n");
        // "/silent": the connection closes without an answer.
    });
    struct Case {
        std::string url;
        HttpErrc code;
    } cases[] = {
        {url(server, "/cut"), HttpErrc::connectionLost},
        {url(server, "/garbage"), HttpErrc::badResponse},
        {url(server, "/silent"), HttpErrc::connectionLost},
        {"http://127.0.0.1:" + std::to_string(fakes::freePort()) + "/", HttpErrc::connectFailed},
        {"http://no-such-host.invalid/", HttpErrc::resolveFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // There is no virtual clock in this test, so the limit is real time and keeps a case from
        // hanging for long.
        auto outcome = run({.url = c.url, .timeout = 3s});
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(outcome->code(), c.code);
    }
}

TEST_F(HttpClientTest, MalformedRequestsAreRefusedBeforeConnecting) {
    FakeHttpServer server([](const Received&, Reply& reply) { reply.send(200, ""); });
    std::string good = url(server, "/");
    // Line breaks in a method or header value could add lines to the request, so they are refused.
    // A port such as 40000 + 65536 = 105536 would become 40000 again if cut to 16 bits and reach
    // the running server.
    std::vector<HttpRequest> cases = {
        {.url = "ftp://127.0.0.1/"},
        {.url = "http:///nohost"},
        {.url = "not a url"},
        {.url = good + "a b"},
        // A host name that decodes to control characters: resolving it would
        // look up another name ("localhost") than the URL shows.
        {.url = "http://localhost%00.example:" + std::to_string(server.port()) + "/"},
        {.url = "http://localhost%0d%0aX:" + std::to_string(server.port()) + "/"},
        // A port past 65535 that would wrap round to the server's.
        {.url = "http://127.0.0.1:" + std::to_string(server.port() + 65536) + "/"},
        {.method = "GET /x HTTP/1.1\r\nX:", .url = good},
        {.method = "", .url = good},
        {.url = good, .headers = {{"X-Bad", "a\r\nInjected: 1"}}},
        {.url = good, .headers = {{"Bad Name", "1"}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.url + " " + c.method);
        auto outcome = run(c);
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(outcome->code(), HttpErrc::invalidRequest);
    }
    // Several cases use the running server's own address, so zero connections shows that the check
    // comes before connecting.
    EXPECT_EQ(server.connections(), 0u);
}

}  // namespace
