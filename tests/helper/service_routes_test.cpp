// The helper's routing as its loopback server hands it requests, in virtual
// time: a HEAD is answered as the GET of its path (the server leaves the
// content out), and a route refuses another method with 405 naming the
// methods it takes.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "core/runtime/crypto.h"
#include "helper/helper_service.h"
#include "tests/support/test_support.h"

namespace {

using brindle::HTTPRequest;
using brindle::HTTPResponse;
using brindle::Json;
using namespace orvello::helper;
using namespace std::chrono_literals;

// Goes both into the service's settings and into the bearer header that send() writes. The two
// must match, or the authorized rows would be refused with 401.
constexpr const char* kSession = "test-session";

// Each test gets its own folder, key, event loop and service. Requests within one test share that
// service, so what an earlier request changes is seen by later ones.
class ServiceRoutesTest : public ::testing::Test {
protected:
    // A helper whose saved state holds one camera, `cameraId`.
    ServiceRoutesTest() {
        Camera camera = cameraFromRequest(Json{{"ip", "10.0.0.2"}, {"name", "Porch"}});
        // Replaces the id so that the table's removal path names this very camera.
        camera.id = cameraId;
        PrivateFolder folder = PrivateFolder::open(temp.path()).value();
        // Saved before the service is built, with the same folder and key as the service's own
        // store, so that the camera is there for it to read.
        StateStore(folder, key).save(Json{{"version", 1}, {"cameras", Json::array({camera.saved()})}});
        ServiceSettings settings;
        settings.session = kSession;
        settings.privateFolder = folder;
        service = std::make_unique<HelperService>(io.get_executor(), settings, StateStore(folder, key));
    }

    // Handles one request to its end, moving virtual time on while it waits
    // (a minute at most).
    HTTPResponse send(std::string method, std::string path, bool authorized = true) {
        HTTPRequest request(std::move(method), std::move(path));
        if (authorized) request.headers.emplace("authorization", std::string("Bearer ") + kSession);
        // Shared with the coroutine, which may still be suspended when send() gives up. Its slot
        // then outlives this call. An empty optional means no answer yet.
        auto answer = std::make_shared<std::optional<HTTPResponse>>();
        // The lambda captures nothing and takes everything as parameters, because those are kept
        // in the coroutine's frame, while the lambda itself is gone after this statement.
        brindle::spawn(io.get_executor(),
                       [](HelperService& service, HTTPRequest request,
                          std::shared_ptr<std::optional<HTTPResponse>> answer) -> brindle::Task<void> {
                           *answer = co_await service.handle(std::move(request));
                       }(*service, std::move(request), answer));
        testsupport::drain(io);
        // 1200 steps of 50 ms make the 60 s limit. The answer is checked before each step, so time
        // moves no further than needed.
        for (int i = 0; !*answer && i < 1200; ++i) testsupport::advance(io, 50ms);
        if (!*answer) {
            ADD_FAILURE() << "the helper did not answer within a minute";
            return HTTPResponse(0);
        }
        return **answer;
    }

    // Members are destroyed in reverse order: the service goes first, while the loop, folder and
    // clock it was built on still exist.
    testsupport::VirtualClock clock;
    testsupport::TempDir temp;
    boost::asio::io_context io;
    const brindle::crypto::Bytes key = brindle::crypto::randomBytes(32);
    const std::string cameraId = "cam_0123456789abcdef";
    std::unique_ptr<HelperService> service;
};

TEST_F(ServiceRoutesTest, AHeadIsAnsweredAsTheGetOfItsPathAndEvery405NamesTheMethodsItsRouteTakes) {
    struct Route {
        const char* method;
        std::string path;
        int status;
        std::string allow;  // the "Allow" field; empty: none
        bool authorized = true;
    };
    // Well formed but never recorded, so reading it gives 404. A GET of its stop route still gives
    // 405: the method is refused before the recording matters.
    const std::string uuid = "6f1c2d3e-0000-4000-8000-000000000000";
    const Route routes[] = {
        {"GET", "/health", 200, ""},
        {"GET", "/v1/cameras", 200, ""},
        {"GET", "/v1/tapo/status", 200, ""},
        {"GET", "/native/snapshot", 200, ""},
        {"GET", "/v1/recordings/" + uuid, 404, ""},
        {"GET", "/v1/tapo/account", 501, ""},
        {"GET", "/no/such/route", 404, ""},
        {"GET", "/live/no-such-token/init.mp4", 404, ""},
        {"GET", "/health", 401, "", false},
        // Routes that take no GET refuse it, and so its HEAD, without running.
        {"GET", "/native/cameras/" + cameraId, 405, "DELETE"},
        {"GET", "/native/lg", 405, "POST, DELETE"},
        {"GET", "/v1/cameras/from-ip", 405, "POST"},
        {"GET", "/native/recordings/" + uuid + "/stop", 405, "POST"},
        // Other methods where GET is taken.
        {"PUT", "/health", 405, "GET, HEAD"},
        {"DELETE", "/v1/cameras", 405, "GET, HEAD, POST"},
        {"POST", "/native/wiz/discover", 405, "GET, HEAD"},
        {"POST", "/live/no-such-token/init.mp4", 405, "GET, HEAD"},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(std::string(route.method) + " " + route.path);
        auto answer = send(route.method, route.path, route.authorized);
        EXPECT_EQ(answer.status, route.status) << answer.body;
        auto allow = answer.headers.find("Allow");
        // A missing field reads as empty, so rows with an empty `allow` also check that no methods
        // are named.
        EXPECT_EQ(allow == answer.headers.end() ? "" : allow->second, route.allow);
        if (route.status == 405) {
            // A body without "detail" becomes an empty text, which matches neither sentence and
            // fails below.
            auto sentence = brindle::json::text(Json::parse(answer.body), "detail").value_or("");
            EXPECT_TRUE(sentence.starts_with("This route takes ") || sentence == "The live view is read with GET.")
                << sentence;
        }
        // The refused GET rows are repeated too: a HEAD of "/native/lg" must also give 405 with
        // "POST, DELETE".
        if (std::string_view(route.method) == "GET") {
            auto head = send("HEAD", route.path, route.authorized);
            EXPECT_EQ(head.status, answer.status) << "a HEAD got another answer than GET";
            EXPECT_EQ(head.headers, answer.headers);
            EXPECT_EQ(head.body, answer.body) << "the server, not the route, leaves the content out";
        }
    }
    // Asked after the loop, on the same service that took the GET and HEAD of the removal path.
    // The size is asserted because the next line indexes the first camera.
    auto cameras = Json::parse(send("GET", "/v1/cameras").body);
    ASSERT_EQ(cameras["cameras"].size(), 1u) << "a HEAD of the removal route removed the camera";
    EXPECT_EQ(cameras["cameras"][0]["id"], cameraId);
}

}  // namespace
