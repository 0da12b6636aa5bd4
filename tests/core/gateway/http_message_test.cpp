/*
 * Pins down how HTTPResponse builds answers: the text and JSON factories, the shared 404, the
 * answer to HEAD, the Allow value and the reason phrases. The tests build responses directly and
 * compare status, fields and body, with no server or parser involved. Where a whole field map is
 * compared, a factory that adds a field of its own fails as surely as one that drops one.
 */
#include "core/gateway/http_message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using brindle::HTTPResponse;
using brindle::Json;

TEST(HTTPResponseTest, TextCarriesItsTypeAsTheOnlyFieldAndTheTextAsBody) {
    auto plain = HTTPResponse::text("héllo");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.headers, (std::map<std::string, std::string>{{"Content-Type", "text/plain; charset=utf-8"}}));
    EXPECT_EQ(plain.body, "héllo");

    auto markdown = HTTPResponse::text("# Guide\n", 202, "text/markdown; charset=utf-8");
    EXPECT_EQ(markdown.status, 202);
    EXPECT_EQ(markdown.headers.at("Content-Type"), "text/markdown; charset=utf-8");
}

TEST(HTTPResponseTest, JsonIsCompactWithSortedKeysAndUnescapedSlashes) {
    // The JSON library takes a braced list for an object when each element is a pair led by a
    // string, so m, with three plain values, becomes an array. Keys are written sorted: a before
    // b, and m before z although z was given first.
    Json value = {{"b", "x/y"}, {"a", "/"}, {"nested", {{"z", 1}, {"m", {true, nullptr, 2.5}}}}};
    auto response = HTTPResponse::json(value, 403);
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(response.headers, (std::map<std::string, std::string>{{"Content-Type", "application/json"}}));
    EXPECT_EQ(response.body, R"({"a":"/","b":"x/y","nested":{"m":[true,null,2.5],"z":1}})");
    EXPECT_EQ(HTTPResponse::json(Json::array({1, "a/b"})).body, R"([1,"a/b"])");
}

TEST(HTTPResponseTest, JsonThatCannotBeWrittenBecomesAnEmptyObjectWithTheStatusAskedFor) {
    // Three kinds of value are turned away: a top level that is neither object nor array, numbers
    // JSON has no notation for inside an object or a list, and text that is not UTF-8.
    const Json cases[] = {
        Json("just text"),
        Json(42),
        Json(nullptr),
        Json{{"n", std::numeric_limits<double>::quiet_NaN()}},
        Json{{"list", {1, std::numeric_limits<double>::infinity()}}},
        Json{{"text", std::string("\xff\xfe")}},
    };
    for (const auto& value : cases) {
        auto response = HTTPResponse::json(value, 429);
        EXPECT_EQ(response.body, "{}") << value.type_name();
        EXPECT_EQ(response.status, 429);
        EXPECT_EQ(response.headers.at("Content-Type"), "application/json");
    }
}

TEST(HTTPResponseTest, NotFoundIsOneSharedPlainTextAnswer) {
    // Comparing addresses shows that both calls return a reference to one object, not equal
    // copies.
    EXPECT_EQ(&HTTPResponse::notFound(), &HTTPResponse::notFound());
    EXPECT_EQ(HTTPResponse::notFound(), HTTPResponse::text("Not found\n", 404));
}

TEST(HTTPResponseTest, TheAnswerToHeadKeepsTheStatusFieldsAndLengthOfTheBodyItLeavesOut) {
    HTTPResponse refused = HTTPResponse::json(Json{{"detail", "Not here."}}, 405);
    refused.headers.emplace("Allow", "GET");
    // The compact body {"detail":"Not here."} has 22 bytes; that number must survive as
    // Content-Length although the body itself is emptied.
    auto head = HTTPResponse::answerToHead(refused);
    EXPECT_EQ(head.status, 405);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.headers, (std::map<std::string, std::string>{{"Allow", "GET"},
                                                                {"Content-Length", std::to_string(refused.body.size())},
                                                                {"Content-Type", "application/json"}}));
    // A length the handler names for a body it left out stands; a body's own
    // length replaces another.
    HTTPResponse named(200);
    named.headers.emplace("Content-Length", "1234");
    EXPECT_EQ(HTTPResponse::answerToHead(named).headers.at("Content-Length"), "1234");
    named.body = "short";
    EXPECT_EQ(HTTPResponse::answerToHead(named).headers.at("Content-Length"), "5");
    // A length only the content would tell is left out rather than guessed.
    named.lengthUnknown = true;
    // The flag outranks both sources of a length: the field naming 1234 and the five bytes of the
    // body.
    auto unknown = HTTPResponse::answerToHead(named);
    EXPECT_FALSE(unknown.headers.contains("Content-Length"));
    EXPECT_EQ(unknown.body, "");
}

// HEAD is added directly after GET, ahead of the methods that follow; a route without GET gains
// nothing, and the order given is kept.
TEST(HTTPResponseTest, AllowNamesTheMethodsOfARouteWithHeadBesideGet) {
    EXPECT_EQ(HTTPResponse::allowing({"GET"}), "GET, HEAD");
    EXPECT_EQ(HTTPResponse::allowing({"GET", "POST"}), "GET, HEAD, POST");
    EXPECT_EQ(HTTPResponse::allowing({"POST", "DELETE"}), "POST, DELETE");
    EXPECT_EQ(HTTPResponse::allowing({"POST"}), "POST");
}

TEST(HTTPResponseTest, ReasonPhrasesFollowTheTableThenErrorOrOk) {
    // The last four rows have no phrase of their own and show the fallback: 500 and 418 become
    // Error, 201 and 302 become OK.
    const std::pair<int, std::string_view> cases[] = {
        {200, "OK"},
        {202, "Accepted"},
        {204, "No Content"},
        {400, "Bad Request"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {501, "Not Implemented"},
        {503, "Service Unavailable"},
        {505, "HTTP Version Not Supported"},
        {500, "Error"},
        {418, "Error"},
        {201, "OK"},
        {302, "OK"},
    };
    for (auto [status, phrase] : cases) EXPECT_EQ(HTTPResponse::reason(status), phrase) << status;
}

}  // namespace
