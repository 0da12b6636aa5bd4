/*
 * Drives the supervisor's request call against fake companions or a fake server: what is refused
 * before sending, what is sent, how status and detail become an answer or an error, the size limit
 * and transport failures. Each request runs as a coroutine on the fixture's io_context and leaves
 * its outcome in a shared Result. The coroutine moves only while the test runs that context, so a
 * test makes the supervisor, starts the request, waits for done and only then reads the outcome.
 */
#include "core/net/http_client.h"
#include "tests/app/companions/end_to_end/runtime_fixture.h"
#include "tests/fakes/fake_http_server.h"

namespace {

using namespace runtimetest;
using orvello::RuntimeRequest;

// Outcome of one request, shared by the coroutine that fills it and the test that reads it. A
// finished request has either answer or error set; before that both are empty, so done must be
// checked first.
struct Result {
    std::optional<Json> answer;
    std::exception_ptr error;
    bool done = false;

    // The failure's text, or what stands in its place: a test that reads it
    // fails on a wrong text, never crashes.
    std::string message() const {
        if (!done) return "(the request has not finished)";
        if (!error) return "(the request did not fail)";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "(a failure that is no std::exception)";
        }
    }
};

class RuntimeRequestTest : public RuntimeTest {
protected:
    // Returns at once with a Result still to be filled, for tests that must act while the request
    // is under way. The values go in as parameters, not captures: the closure is a temporary that
    // dies with this statement, while a coroutine's parameters live on in its frame.
    std::shared_ptr<Result> start(RuntimeRequest request) {
        auto result = std::make_shared<Result>();
        brindle::spawn(io.get_executor(),
                       [](std::shared_ptr<orvello::CompanionSupervisor> runtime, RuntimeRequest request,
                          std::shared_ptr<Result> result) -> brindle::Task<void> {
                           try {
                               result->answer = co_await runtime->request(std::move(request));
                           } catch (...) {
                               result->error = std::current_exception();
                           }
                           // Set last and on both paths, so whoever sees done also finds the
                           // answer or the error in place.
                           result->done = true;
                       }(runtime, std::move(request), result));
        return result;
    }

    std::shared_ptr<Result> send(RuntimeRequest request) {
        auto result = start(std::move(request));
        // EXPECT, not ASSERT: a fatal assertion cannot leave a function that returns a value.
        // After a time-out the caller still gets the Result, with both answer and error empty.
        EXPECT_TRUE(waitFor([&] { return result->done; })) << "the request did not finish";
        return result;
    }

    // A supervisor whose camera helper (and voice bridge) run and answer.
    void startCompanions() {
        make()->start();
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(waitServing("cameras", 1));
        ASSERT_TRUE(waitServing("alexa", 1));
    }
};

TEST_F(RuntimeRequestTest, InvalidRequestsAreRefusedBeforeAnythingIsSent) {
    // Even a service on the port that would answer gets nothing.
    fakes::FakeHttpServer squatter([](const fakes::Received&, fakes::Reply& reply) { reply.send(200, "{}"); },
                                   {.port = camerasPort, .tls = std::nullopt});
    // Made but not started, so no companion competes with the fake server for the camera port.
    make();
    // Each entry spoils one field and leaves the others valid or at their defaults. "/..hidden" is
    // refused although it is no parent segment, and "Cameras" differs from a known component only
    // in case. The NUL case passes its length 4, since a plain literal would end at "/a" and test
    // nothing.
    std::vector<RuntimeRequest> cases = {
        {.path = "health"},
        {.path = ""},
        {.path = "/a/../b"},
        {.path = "/..hidden"},
        {.path = "/x?y=1"},
        {.component = "Cameras", .path = "/health"},
        {.component = "", .path = "/health"},
        {.component = "hue", .path = "/health"},
        // Nothing may reach the request line but a plain route.
        {.path = "/a b"},
        {.path = "/a\r\nX-Injected: 1"},
        {.path = "/a\nb"},
        {.path = "/a#b"},
        {.path = "/a\tb"},
        {.path = std::string("/a\0b", 4)},
        {.path = "/a\x7f"},
        {.path = "/caf\xc3\xa9"},
        {.path = "/a%zz"},
        {.path = "/health", .method = "GET /x HTTP/1.1\r\nX:"},
        {.path = "/health", .method = ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.component + " " + c.path + " " + c.method);
        auto result = send(c);
        ASSERT_TRUE(result->error);
        EXPECT_EQ(result->message(), "Invalid runtime request.");
    }
    // Counted over the whole loop: a refusal that came only after connecting would have the right
    // text and still fail here.
    EXPECT_EQ(squatter.connections(), 0u);
}

TEST_F(RuntimeRequestTest, RequestsCarryTheTokenAndJsonHeaders) {
    startCompanions();
    // No component given: the camera helper.
    auto get = send({.path = "/echo"});
    ASSERT_TRUE(get->answer) << get->message();
    EXPECT_EQ((*get->answer)["method"], "GET");
    EXPECT_EQ((*get->answer)["headers"]["authorization"], "Bearer " + runtime->token());
    EXPECT_EQ((*get->answer)["headers"]["content-type"], "application/json");
    EXPECT_EQ((*get->answer)["body"], "");
    // The token in the header is the one the helper was handed as its session in the start
    // message, which is how it can recognise its supervisor.
    EXPECT_EQ(report("cameras", 1)["message"]["session"], runtime->token());

    auto post = send({.component = "alexa", .path = "/echo", .method = "PATCH", .body = Json{{"on", true}, {"n", 2}}});
    ASSERT_TRUE(post->answer) << post->message();
    EXPECT_EQ((*post->answer)["method"], "PATCH");
    // Compared as parsed JSON, so key order and spacing in the sent text do not matter.
    EXPECT_EQ(brindle::json::parse((*post->answer)["body"].get<std::string>()), (Json{{"on", true}, {"n", 2}}));
    // The voice bridge answered: it was started with the entry argument.
    EXPECT_EQ(report("alexa", 1)["argv"].size(), 2u);
}

TEST_F(RuntimeRequestTest, AnswersAreJudgedByStatusAndDetail) {
    startCompanions();
    // With answer set the request must succeed with exactly that value; without it, it must fail
    // with the text in error. The first two rows succeed with an empty object, and two of the
    // failures get the general sentence in place of one of their own.
    struct Case {
        std::string path;
        std::optional<Json> answer;
        std::string error;
    } cases[] = {
        {"/empty", Json::object(), ""},
        {"/array", Json::object(), ""},
        {"/fail", std::nullopt, "Camera is offline."},
        {"/fail-number", std::nullopt, "The device service could not complete this request."},
        {"/fail-text", std::nullopt, "The device service could not complete this request."},
        {"/missing", std::nullopt, "Not found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = send({.path = c.path});
        ASSERT_TRUE(result->done);
        if (c.answer) {
            ASSERT_TRUE(result->answer) << result->message();
            EXPECT_EQ(*result->answer, *c.answer);
        } else {
            ASSERT_TRUE(result->error);
            EXPECT_EQ(result->message(), c.error);
        }
    }
    // The bytes ff fe are not valid UTF-8, so the body cannot become JSON text. The path is valid,
    // and the failure has its own sentence, apart from the one for invalid requests.
    auto unencodable = send({.path = "/echo", .body = Json{{"bad", std::string("\xff\xfe")}}});
    ASSERT_TRUE(unencodable->error);
    EXPECT_EQ(unencodable->message(), "The request body could not be encoded as JSON.");
}

TEST_F(RuntimeRequestTest, AnswersOfFourMebibytesAreRefusedEvenMidStream) {
    // Under virtual time no request can time out: the limit alone ends them.
    testsupport::VirtualClock clock;
    startCompanions();
    // 4 MiB is 4194304 bytes and the limit is exclusive: 4194303 still passes, one byte more is
    // refused.
    auto below = send({.path = "/bytes/4194303"});
    ASSERT_TRUE(below->answer) << below->message();
    // The wrapping {"pad":""} takes 10 characters, so a body of 4194303 bytes leaves 4194293 for
    // the padding.
    EXPECT_EQ((*below->answer)["pad"].get<std::string>().size(), 4194303u - 10);

    for (const char* path : {"/bytes/4194304", "/stream/6000000"}) {
        SCOPED_TRACE(path);
        auto result = send({.path = path});
        ASSERT_TRUE(result->error);
        EXPECT_EQ(result->message(), "Runtime response exceeded its limit.");
    }
}

TEST_F(RuntimeRequestTest, TransportFailuresPassThrough) {
    testsupport::VirtualClock clock;
    // Orders count for the next launches, so they must be written before the companions start. A
    // hanging helper still listens and reports, which is all startCompanions waits for.
    orders("cameras", {{"modes", {"hang"}}});
    startCompanions();
    // start, not send: under the virtual clock the 2 s limit comes due only when the test moves
    // time, which send gives no chance to do.
    auto hung = start({.path = "/health", .timeout = 2});
    // 100 ms past the request's limit, yet well short of the supervisor's 5 s tick.
    testsupport::advance(io, 2100ms);
    ASSERT_TRUE(waitFor([&] { return hung->done; }));
    ASSERT_TRUE(hung->error);
    // Any other exception type escapes the handler and fails the test, so the type is checked as
    // well as the code.
    try {
        std::rethrow_exception(hung->error);
    } catch (const brindle::net::HttpError& e) {
        EXPECT_EQ(e.code(), brindle::net::HttpErrc::timedOut);
    }

    runtime->stop();
    auto stopped = send({.path = "/health"});
    ASSERT_TRUE(stopped->error);
    // Two outcomes are accepted, depending on whether the port is already free; any other type
    // escapes and fails the test.
    try {
        std::rethrow_exception(stopped->error);
    } catch (const brindle::net::HttpError&) {
    } catch (const orvello::ForeignRuntime&) {
        // The stopped companion may still be on its way out.
    }
}

}  // namespace
