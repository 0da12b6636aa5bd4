/*
 * Checks how a page's JSON reaches the application and how an answer goes back: the size measure,
 * the two readers that refuse malformed or oversized bodies, the test of where a message came
 * from, and the object that delivers a single answer. The readers run over tables of named cases,
 * and SCOPED_TRACE puts the case name beside a failure. Size limits are probed at the last
 * accepted byte and the first refused one. Those bodies are built from slashes because a slash
 * takes two bytes once written, which tells written size from raw size.
 */
#include "app/web/page_bridge.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using brindle::Json;
using orvello::PageAnswer;
using testsupport::repeated;

// {"k": n slashes then m letters}: 8 + 2n + m bytes of compact JSON, because
// each slash is written as "\/".
Json slashes(int n, int m) { return Json{{"k", repeated("/", n) + repeated("a", m)}}; }

// A discarded argument leaves its key out altogether, whereas nullptr writes the key with a JSON
// null. The table below needs both, since missing params and null params are separate refusals.
Json envelope(Json v, Json method, Json params) {
    Json body = Json::object();
    if (!v.is_discarded()) body["v"] = v;
    if (!method.is_discarded()) body["method"] = method;
    if (!params.is_discarded()) body["params"] = params;
    return body;
}

const Json kMissing = Json(Json::value_t::discarded);

TEST(CompactJsonSize, CountsEachSlashTwiceAndNonAsciiRaw) {
    EXPECT_EQ(orvello::compactJsonSize(Json::object()), 2u);
    EXPECT_EQ(orvello::compactJsonSize(slashes(3, 0)), 8u + 6u);
    EXPECT_EQ(orvello::compactJsonSize(Json{{"k", "é"}}), 8u + 2u);  // two UTF-8 bytes, no \u escape
    // A lone 0xff is not UTF-8, so there is no JSON text to measure and the result is nullopt, not
    // a number.
    EXPECT_EQ(orvello::compactJsonSize(Json{{"k", std::string("\xff")}}), std::nullopt);
}

TEST(ReadEnvelope, AcceptsOnlyVersionOneAShortMethodAndAnObjectOfParameters) {
    // Three emoji and two joiners make 5 code points and 18 UTF-8 bytes. Repeated 63 times that is
    // 315 code points and 1,134 bytes, yet the method is accepted, so its limit counts perceived
    // characters.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one user-perceived character
    struct Case {
        std::string name;
        Json body;
        bool accepted;
    };
    // The version is compared as a number: 1.0 passes, while 1.5, true and the text "1" do not.
    // The size limit is on params as written: 65,532 slashes make 8 + 131,064 = 131,072 bytes and
    // pass, and one letter more is refused. The row with 65,533 slashes would pass if raw bytes
    // were counted.
    for (const Case& c : std::vector<Case>{
             {"the plain request", envelope(1, "menu.close", Json::object()), true},
             {"v as 1.0", envelope(1.0, "menu.close", Json::object()), true},
             {"other keys ignored",
              [] {
                  auto b = envelope(1, "x", Json::object());
                  b["extra"] = 5;
                  return b;
              }(),
              true},
             {"v 2", envelope(2, "x", Json::object()), false},
             {"v as text", envelope("1", "x", Json::object()), false},
             {"v true", envelope(true, "x", Json::object()), false},
             {"v 1.5", envelope(1.5, "x", Json::object()), false},
             {"v missing", envelope(kMissing, "x", Json::object()), false},
             {"method of 63", envelope(1, repeated("m", 63), Json::object()), true},
             {"method of 64", envelope(1, repeated("m", 64), Json::object()), false},
             {"method of 63 emoji", envelope(1, repeated("\U0001F600", 63), Json::object()), true},
             {"method of 64 emoji", envelope(1, repeated("\U0001F600", 64), Json::object()), false},
             {"method of 63 joined families", envelope(1, repeated(family, 63), Json::object()), true},
             {"method not text", envelope(1, 7, Json::object()), false},
             {"method missing", envelope(1, kMissing, Json::object()), false},
             {"params missing", envelope(1, "x", kMissing), false},
             {"params null", envelope(1, "x", nullptr), false},
             {"params array", envelope(1, "x", Json::array()), false},
             {"params text", envelope(1, "x", "{}"), false},
             {"params of 131,072 bytes", envelope(1, "x", slashes(65532, 0)), true},
             {"params of 131,073 bytes", envelope(1, "x", slashes(65532, 1)), false},
             {"params of 65,541 raw bytes, 131,074 written", envelope(1, "x", slashes(65533, 0)), false},
             {"params not writable", envelope(1, "x", Json{{"k", std::string("\xc3")}}), false},
             {"body an array", Json::array({1, "x", Json::object()}), false},
         }) {
        SCOPED_TRACE(c.name);
        auto request = orvello::readEnvelope(c.body);
        // This expectation does not end the test, so the check below keeps a wrongly refused case
        // from being dereferenced.
        EXPECT_EQ(request.has_value(), c.accepted);
        if (request) {
            EXPECT_EQ(c.body["method"], request->method);
            EXPECT_EQ(request->params, c.body["params"]);
        }
    }
}

TEST(ReadEnvelope, AsksForTheAnswerAsTextOnlyWithTheTextTextAndForNoneOnlyWithNone) {
    struct Case {
        Json answer;  // null: no "answer"
        bool asText;
        // True by default because near misses such as "None", "none " and false act as if no
        // answer member had been sent.
        bool wanted = true;
    } cases[] = {{"text", true}, {nullptr, false},       {"Text", false}, {" text", false}, {1, false},
                 {true, false},  {"none", false, false}, {"None", false}, {"none ", false}, {false, false}};
    for (const auto& c : cases) {
        Json body{{"v", 1}, {"method", "snapshot"}, {"params", Json::object()}};
        if (!c.answer.is_null()) body["answer"] = c.answer;
        auto request = orvello::readEnvelope(body);
        // Ends the test on a refusal, because the next lines dereference the request.
        ASSERT_TRUE(request.has_value()) << c.answer.dump();  // never a reason to refuse
        EXPECT_EQ(request->answerAsText, c.asText) << c.answer.dump();
        EXPECT_EQ(request->answerWanted, c.wanted) << c.answer.dump();
    }
}

TEST(ReadRoomMessage, NeedsATextTypeAndAtMost524288Bytes) {
    // {"k":"…","type":"t"} is 19 bytes besides the text.
    auto message = [](int n, int m) {
        // Here 262,134 slashes take 524,268 bytes, the frame adds 19 and one letter brings the
        // message to 524,288, the last accepted size. A second letter is refused.
        Json body{{"type", "t"}, {"k", repeated("/", n) + repeated("a", m)}};
        return body;
    };
    struct Case {
        std::string name;
        Json body;
        bool accepted;
    };
    for (const Case& c : std::vector<Case>{
             {"type only", Json{{"type", "ready"}}, true},
             {"with callId", Json{{"type", "savePlan"}, {"callId", 3}}, true},
             {"524,288 bytes", message(262134, 1), true},
             {"524,289 bytes", message(262134, 2), false},
             {"no type", Json{{"callId", 1}}, false},
             {"numeric type", Json{{"type", 5}}, false},
             {"not an object", Json::array({"ready"}), false},
         }) {
        SCOPED_TRACE(c.name);
        auto accepted = orvello::readRoomMessage(c.body);
        EXPECT_EQ(accepted.has_value(), c.accepted);
        if (accepted) {
            EXPECT_EQ(c.body["type"], accepted->type);
            // The body is handed on whole, so members beside type, such as callId, survive the
            // reading.
            EXPECT_EQ(accepted->body, c.body);
        }
    }
}

TEST(TrustedSource, AdmitsOnlyTheMainFrameOfTheApplicationsOwnOrigin) {
    struct Case {
        std::string origin;
        bool mainFrame;
        bool trusted;
    };
    // Port, path and query make no difference, but scheme and host must match in full and in case:
    // neither "apps" nor "APP" passes for "app". In "orvello:app" there is no "//", so it names no
    // host.
    for (const Case& c : std::vector<Case>{
             {"orvello://app/index.html", true, true},
             {"orvello://app/rooms/view.html?x#y", true, true},
             {"orvello://app:8080/", true, true},
             {"orvello://app/index.html", false, false},
             {"orvello://apps/index.html", true, false},
             {"orvello://APP/index.html", true, false},
             {"orvello:app/index.html", true, false},
             {"quarrow://app/index.html", true, false},
             {"https://app/index.html", true, false},
             {"about:blank", true, false},
             {"", true, false},
         }) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(orvello::trustedSource(c.origin, c.mainFrame), c.trusted);
    }
}

TEST(ReplyOnce, AnswersExactlyOnceAndAnswersTheClosedWindowWhenDropped) {
    std::vector<PageAnswer> answers;
    {
        orvello::ReplyOnce reply([&](PageAnswer a) { answers.push_back(std::move(a)); });
        reply.answer(PageAnswer::value(Json{{"ok", true}}));
        reply.answer(PageAnswer::error("later"));
        EXPECT_TRUE(reply.answered());
    }
    // Counted after the scope has closed, so it also shows that the destructor adds nothing once
    // an answer was given and that "later" was dropped, not held back.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(std::get<Json>(answers[0].result), (Json{{"ok", true}}));

    answers.clear();
    {
        orvello::ReplyOnce reply([&](PageAnswer a) { answers.push_back(std::move(a)); });
        // Both objects are destroyed at the brace, moved first and then reply. One answer in total
        // means the move handed the duty over and left its source silent.
        orvello::ReplyOnce moved(std::move(reply));
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(std::get<std::string>(answers[0].result), "This Orvello window has closed.");
}

}  // namespace
