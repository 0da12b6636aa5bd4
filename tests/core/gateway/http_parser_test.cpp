#include "core/gateway/http_parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace brindle;
using HTTPParser::Incomplete;
using HTTPParser::Invalid;
using HTTPParser::Request;
using Fields = std::map<std::string, std::string>;

constexpr std::size_t kDefaultMax = 4'194'304;

std::string describe(const HTTPParser::Result& result) {
    if (std::holds_alternative<Incomplete>(result)) return "incomplete";
    if (auto* bad = std::get_if<Invalid>(&result)) return "invalid " + std::to_string(bad->status);
    const auto& [r, keepAlive] = std::get<Request>(result);
    std::string text = "request " + r.method + " " + r.path + (keepAlive ? " keep-alive" : " close");
    for (const auto& [k, v] : r.query) text += " q[" + k + "]=" + v;
    for (const auto& [k, v] : r.headers) text += " h[" + k + "]=" + v;
    return text + " body(" + std::to_string(r.body.size()) + ")=" + r.body.substr(0, 40);
}

HTTPRequest request(std::string method, std::string path, Fields query = {}, Fields headers = {},
                    std::string body = {}) {
    HTTPRequest r(std::move(method), std::move(path));
    r.query = std::move(query);
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}

struct Case {
    std::string name;
    std::string input;
    HTTPParser::Result expected;
    std::string rest = {};  // what a request leaves in the buffer
    std::size_t maxBody = kDefaultMax;
};

std::string chunkLine(std::size_t total, std::string_view size) {
    std::string line(size);
    line += ';';
    line.append(total - line.size(), 'e');
    return line + "\r\n";
}

std::vector<Case> cases() {
    const std::string get = "GET / HTTP/1.1\r\n\r\n";
    std::string longHead = "GET / HTTP/1.1\r\nX-Long: " + std::string(70'000, 'a') + "\r\n\r\n";
    std::string manyChunks = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 200; ++i) manyChunks += chunkLine(1000, "1") + "A\r\n";
    return {
        {"target with query", "GET /a%20b?x=1&y&x=2 HTTP/1.1\r\n\r\n",
         Request{request("GET", "/a%20b", {{"x", "2"}, {"y", ""}}), true}},
        {"query items decoded, plus kept", "GET /p?n%20m=v%2Fw&s=a+b HTTP/1.1\r\n\r\n",
         Request{request("GET", "/p", {{"n m", "v/w"}, {"s", "a+b"}}), true}},
        {"fragment dropped", "GET /x/y?k=v#frag HTTP/1.1\r\n\r\n", Request{request("GET", "/x/y", {{"k", "v"}}), true}},
        {"query with empty items and a question mark", "GET /p?&a=%41?b&=v HTTP/1.1\r\n\r\n",
         Request{request("GET", "/p", {{"", "v"}, {"a", "A?b"}}), true}},
        {"absolute target gives its own path and query", "GET http://example.com/x/y?k=v#frag HTTP/1.1\r\n\r\n",
         Request{request("GET", "/x/y", {{"k", "v"}}), true}},
        {"unreadable target kept whole", "GET /a%zz?q=1 HTTP/1.1\r\n\r\n", Request{request("GET", "/a%zz?q=1"), true}},
        {"lower-case method", "post / HTTP/1.1\r\n\r\n", Request{request("POST", "/"), true}},
        {"runs of spaces in the request line", "  GET   /   HTTP/1.1  \r\n\r\n", Request{request("GET", "/"), true}},
        {"lower-case version", "GET / http/1.1\r\n\r\n", Invalid{400}},
        {"four words", "GET /a b HTTP/1.1\r\n\r\n", Invalid{400}},
        {"two words", "GET /\r\n\r\n", Invalid{400}},
        {"tab is no separator", "GET\t/ HTTP/1.1\r\n\r\n", Invalid{400}},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", Invalid{400}},
        {"blank line before the request line", "\r\nGET / HTTP/1.1\r\n\r\n", Invalid{400}},
        {"head that is not UTF-8", "GET /\xff HTTP/1.1\r\n\r\n", Invalid{400}},
        {"overlong UTF-8 in a field", "GET / HTTP/1.1\r\nX: \xc0\xaf\r\n\r\n", Invalid{400}},
        {"HTTP/1.0 closes even with keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         Request{request("GET", "/", {}, {{"connection", "keep-alive"}}), false}},
        {"connection Close closes", "GET / HTTP/1.1\r\nConnection: Close\r\n\r\n",
         Request{request("GET", "/", {}, {{"connection", "Close"}}), false}},
        {"connection close, foo stays open", "GET / HTTP/1.1\r\nConnection: close, foo\r\n\r\n",
         Request{request("GET", "/", {}, {{"connection", "close, foo"}}), true}},
        {"HTTP/1.2 is accepted and closes", "GET / HTTP/1.2\r\n\r\n", Request{request("GET", "/"), false}},
        {"header names lowered, values trimmed, last wins",
         "GET / HTTP/1.1\r\nHost:example\r\nX-A :  a \r\nX-A: b\r\nX-T: a:b:c\r\n"
         "X-U:\xc2\xa0v\xe3\x80\x80\r\n: empty name\r\n\r\n",
         Request{request("GET", "/", {},
                         {{"host", "example"}, {"x-a", "b"}, {"x-t", "a:b:c"}, {"x-u", "v"}, {"", "empty name"}}),
                 true}},
        {"lines ended by LF alone never end the head", "GET / HTTP/1.1\nHost: a\n\n", Incomplete{}},
        {"LF-only head over the limit", "GET / HTTP/1.1\n" + std::string(65'600, 'a') + "\n\n", Invalid{400}},
        {"unterminated head of exactly the limit", std::string(65'536, 'a'), Incomplete{}},
        {"unterminated head one byte over the limit", std::string(65'537, 'a'), Invalid{400}},
        {"terminated head longer than the limit", longHead,
         Request{request("GET", "/", {}, {{"x-long", std::string(70'000, 'a')}}), true}},
        {"content-length at maxBody", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789",
         Request{request("POST", "/", {}, {{"content-length", "10"}}, "0123456789"), true}, "", 10},
        {"content-length over maxBody before the body", "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n", Invalid{413},
         "", 10},
        {"content-length negative", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Invalid{400}, "", 10},
        {"content-length not a number", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", Invalid{400}, "", 10},
        {"content-length with plus", "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello",
         Request{request("POST", "/", {}, {{"content-length", "+5"}}, "hello"), true}, "", 10},
        {"content-length past 64 bits", "POST / HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n", Invalid{400}},
        {"content-length at the 64-bit maximum", "POST / HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\n",
         Invalid{413}},
        {"content-length body still arriving", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhel", Incomplete{}},
        {"chunked with extension",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;name=value\r\nhello\r\n0\r\n\r\n",
         Request{request("POST", "/", {}, {{"transfer-encoding", "chunked"}}, "hello"), true}},
        {"chunked with a trailer dropped",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n",
         Request{request("POST", "/", {}, {{"transfer-encoding", "chunked"}}, "hello"), true}},
        {"gzip, chunked is chunked",
         "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
         "+3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n",
         Request{request("POST", "/", {}, {{"transfer-encoding", "gzip, chunked"}}, "abc0123456789"), true}},
        {"bytes after chunk data skipped unseen",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n",
         Request{request("POST", "/", {}, {{"transfer-encoding", "chunked"}}, "abc"), true}},
        {"chunk size empty", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n;x\r\n", Invalid{400}},
        {"chunk size negative", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\n", Invalid{400}},
        {"chunk size not hexadecimal", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n", Invalid{400}},
        {"chunk size not ASCII", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\xc3\xa9\r\n", Invalid{400}},
        {"chunk size past 64 bits", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n8000000000000000\r\n",
         Invalid{400}},
        {"chunk size at the 64-bit maximum",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\n", Invalid{413}},
        {"chunks adding up past maxBody before the data",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n5\r\n", Invalid{413}, "", 10},
        {"chunk-size line of 1,024 bytes",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkLine(1024, "1") + "A\r\n0\r\n\r\n",
         Request{request("POST", "/", {}, {{"transfer-encoding", "chunked"}}, "A"), true}},
        {"chunk-size line of 1,025 bytes",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkLine(1025, "1"), Invalid{400}},
        {"trailers over 64 KiB",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + std::string(65'536, 't'), Invalid{400}},
        {"framing past head, body and framing allowance", manyChunks, Invalid{413}, "", 1000},
        {"two pipelined requests", get + "GET /second HTTP/1.1\r\n\r\n", Request{request("GET", "/"), true},
         "GET /second HTTP/1.1\r\n\r\n"},
        {"POST without framing has no body", "POST / HTTP/1.1\r\n\r\nGET /next", Request{request("POST", "/"), true},
         "GET /next"},
        {"empty buffer", "", Incomplete{}},
    };
}

// Requests that two parsers could frame or attribute differently: each is
// refused as a whole, its body never read as the next request.
std::vector<Case> ambiguousCases() {
    const std::string post = "POST / HTTP/1.1\r\n";
    return {
        {"two lengths, the first zero", post + "Content-Length: 0\r\nContent-Length: 5\r\n\r\nhello", Invalid{400}},
        {"two lengths, the first larger", post + "Content-Length: 5\r\nContent-Length: 0\r\n\r\nhello", Invalid{400}},
        {"two spellings of one length", post + "Content-Length: 5\r\ncontent-length: +5\r\n\r\nhello", Invalid{400}},
        {"length then chunked", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         Invalid{400}},
        {"chunked then length", post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
         Invalid{400}},
        {"length with another coding", post + "Transfer-Encoding: gzip\r\nContent-Length: 0\r\n\r\n", Invalid{400}},
        {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", Invalid{400}},
        {"two credentials in any case", "GET / HTTP/1.1\r\nAuthorization: Bearer a\r\nAUTHORIZATION: Bearer b\r\n\r\n",
         Invalid{400}},
        {"a line without a colon", "GET / HTTP/1.1\r\nHost: a\r\nno colon here\r\n\r\n", Invalid{400}},
        {"a folded line", "GET / HTTP/1.1\r\nX-A: a\r\n b: c\r\n\r\n", Invalid{400}},
        {"a line folded with a tab", "GET / HTTP/1.1\r\nX-A: a\r\n\tmore\r\n\r\n", Invalid{400}},
        {"a folded first field", "GET / HTTP/1.1\r\n Host: a\r\n\r\n", Invalid{400}},
        {"the same length twice counts once", post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhelloGET",
         Request{request("POST", "/", {}, {{"content-length", "5"}}, "hello"), true}, "GET"},
    };
}

TEST(HTTPParserTest, ParsesEveryCaseOfTheTable) {
    for (const auto& c : cases()) {
        std::string buffer = c.input;
        auto result = HTTPParser::parse(buffer, c.maxBody);
        EXPECT_EQ(describe(result), describe(c.expected)) << c.name;
        if (std::holds_alternative<Request>(result)) {
            EXPECT_EQ(buffer, c.rest) << c.name;
        } else {
            EXPECT_EQ(buffer, c.input) << c.name << ": the buffer must stay as it was";
        }
    }
}

TEST(HTTPParserTest, PipelinedRequestsComeOffTheBufferOneAtATime) {
    std::string buffer =
        "GET /one HTTP/1.1\r\n\r\nPOST /two HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /three HTTP/1.0\r\n\r\n";
    std::vector<std::string> seen;
    for (;;) {
        auto result = HTTPParser::parse(buffer, 10);
        auto* r = std::get_if<Request>(&result);
        if (!r) break;
        seen.push_back(r->request.method + " " + r->request.path + " " + r->request.body);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"GET /one ", "POST /two abc", "GET /three "}));
    EXPECT_EQ(buffer, "");
}

// Feeds `input` through one reader in the given pieces; after every piece the
// reader must answer exactly what the stateless parser answers for the bytes
// so far.
void expectSameAsStateless(const std::string& input, const std::vector<std::size_t>& cuts, std::size_t maxBody,
                           const std::string& name) {
    HTTPRequestReader reader;
    for (std::size_t cut : cuts) {
        std::string prefix = input.substr(0, cut);
        std::string copy = prefix;
        auto expected = HTTPParser::parse(copy, maxBody);
        auto got = reader.read(prefix, maxBody);
        ASSERT_EQ(describe(got), describe(expected)) << name << " after " << cut << " bytes";
        if (!std::holds_alternative<Incomplete>(got)) {
            if (std::holds_alternative<Request>(got)) {
                ASSERT_EQ(prefix.size() - reader.consumed(), copy.size()) << name << " after " << cut << " bytes";
            }
            return;
        }
    }
}

TEST(HTTPParserTest, ReadingInPiecesGivesTheSameResultsAsParsingTheWholeBytes) {
    for (const auto& c : cases()) {
        if (c.input.size() > 4096) continue;
        std::vector<std::size_t> bytewise;
        for (std::size_t n = 1; n <= c.input.size(); ++n) bytewise.push_back(n);
        expectSameAsStateless(c.input, bytewise, c.maxBody, c.name + " (byte by byte)");
        for (std::size_t split = 1; split < c.input.size(); ++split)
            expectSameAsStateless(c.input, {split, c.input.size()}, c.maxBody,
                                  c.name + " (split at " + std::to_string(split) + ")");
    }
}

TEST(HTTPParserTest, LongRequestsReadInLargePiecesGiveTheSameResults) {
    for (const auto& c : cases()) {
        if (c.input.size() <= 4096) continue;
        std::vector<std::size_t> cuts;
        for (std::size_t n = 997; n < c.input.size(); n += 997) cuts.push_back(n);
        cuts.push_back(c.input.size());
        expectSameAsStateless(c.input, cuts, c.maxBody, c.name);
    }
}

TEST(HTTPParserTest, AChangedMaxBodyIsAppliedToWhatWasAlreadyRead) {
    std::string input = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n3\r\nabc";
    HTTPRequestReader reader;
    EXPECT_TRUE(std::holds_alternative<Incomplete>(reader.read(input, 100)));
    // 6 + 3 bytes no longer fit: as if the whole buffer had been parsed anew.
    EXPECT_EQ(describe(reader.read(input, 8)), "invalid 413");
}

TEST(HTTPParserTest, ABodyArrivingOneByteAtATimeIsReadWithWorkLinearInItsLength) {
    const std::size_t size = 1 << 20;
    std::string input = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkLine(40, "40000") +
                        std::string(0x40000, 'a') + "\r\n" + chunkLine(900, "c0000") + std::string(0xc0000, 'b') +
                        "\r\n0\r\nX-Trailer: " + std::string(60'000, 't') + "\r\n\r\n";
    HTTPRequestReader reader;
    std::string_view all(input);
    HTTPParser::Result result = Incomplete{};
    for (std::size_t n = 1; n <= input.size() && std::holds_alternative<Incomplete>(result); ++n)
        result = reader.read(all.substr(0, n), size);
    ASSERT_TRUE(std::holds_alternative<Request>(result)) << describe(result);
    EXPECT_EQ(std::get<Request>(result).request.body.size(), size);
    EXPECT_EQ(reader.consumed(), input.size());
}

TEST(HTTPParserTest, RefusesRequestsThatCouldBeFramedOrAttributedTwoWays) {
    for (const auto& c : ambiguousCases()) {
        std::string buffer = c.input;
        auto result = HTTPParser::parse(buffer, kDefaultMax);
        EXPECT_EQ(describe(result), describe(c.expected)) << c.name;
        EXPECT_EQ(buffer, std::holds_alternative<Request>(result) ? c.rest : c.input) << c.name;
        // However the bytes arrive, the answer is the same.
        std::vector<std::size_t> bytewise;
        for (std::size_t n = 1; n <= c.input.size(); ++n) bytewise.push_back(n);
        expectSameAsStateless(c.input, bytewise, kDefaultMax, c.name);
    }
}

}  // namespace
