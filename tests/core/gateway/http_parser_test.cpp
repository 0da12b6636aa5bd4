/*
 * Checks the two ways of reading an HTTP request against each other and against tables of expected
 * results. HTTPParser::parse is stateless and takes a finished request off the front of the
 * buffer, while HTTPRequestReader keeps its progress between calls and reports how much it
 * consumed. cases() holds inputs with their result and leftover bytes, refusedCases() holds
 * malformed or unsupported ones with their status, and describe() turns results into text so that
 * they can be compared. Both tables go through parse whole and then through the reader in pieces,
 * so a new row is tested both ways without further code.
 */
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
using Fields = HTTPFields;

// 4 MiB (4 × 1,048,576). Rows that are not about the body limit use it and stay far below; under
// this limit, only the two rows announcing 9223372036854775807 bytes are answered 413.
constexpr std::size_t kDefaultMax = 4'194'304;

// Turns a result into one line of text, so that a failed comparison prints both sides readably. A
// refusal is reduced to its status; a request shows method, path, whether the connection stays
// open, and every query item and field.
std::string describe(const HTTPParser::Result& result) {
    if (std::holds_alternative<Incomplete>(result)) return "incomplete";
    if (auto* bad = std::get_if<Invalid>(&result)) return "invalid " + std::to_string(bad->status);
    const auto& [r, keepAlive] = std::get<Request>(result);
    std::string text = "request " + r.method + " " + r.path + (keepAlive ? " keep-alive" : " close");
    for (const auto& [k, v] : r.query) text += " q[" + k + "]=" + v;
    for (const auto& [k, v] : r.headers) text += " h[" + k + "]=" + v;
    // The body is shown by its full size and its first 40 bytes, which keeps messages short for
    // large bodies. Two bodies of equal length that differ only after byte 40 therefore give the
    // same text.
    return text + " body(" + std::to_string(r.body.size()) + ")=" + r.body.substr(0, 40);
}

// Builds an expected request in one expression for the tables. The query and the fields are given
// as the parser should deliver them: query items decoded, field names in lower case.
HTTPRequest request(std::string method, std::string path, Fields query = {}, Fields headers = {},
                    std::string body = {}) {
    HTTPRequest r(std::move(method), std::move(path));
    r.query = std::move(query);
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}

// One row of a table: the bytes sent and the result expected for them. It is filled by position,
// so a row that sets maxBody must also spell out rest, which is why the rows with a limit of 10
// carry an empty string before it.
struct Case {
    std::string name;
    std::string input;
    HTTPParser::Result expected;
    // Compared only when the result is a request; for the other results the whole input must
    // remain. The empty default means that the request uses up every byte.
    std::string rest = {};  // what a request leaves in the buffer
    std::size_t maxBody = kDefaultMax;
};

// A chunk-size line padded with an extension to exactly `total` bytes, not counting its CR LF.
// chunkLine(1024, "1") is "1;" and 1,022 times e, 1,026 bytes with the line end.
std::string chunkLine(std::size_t total, std::string_view size) {
    std::string line(size);
    line += ';';
    // total must exceed the length of size by at least 2. With one less the extension would be
    // empty, which the parser refuses; with less still the unsigned subtraction would wrap to a
    // huge count.
    line.append(total - line.size(), 'e');
    return line + "\r\n";
}

// The fields every HTTP/1.1 request of the tables carries, as sent and as read.
const std::string kHost = "Host: h\r\n";
// Adds the host as the parser reports it, under a lower-case name, to the fields a row expects.
// emplace keeps a host already present, so a caller's own value would win.
Fields withHost(Fields fields = {}) {
    fields.emplace("host", "h");
    return fields;
}

// The table of inputs with a settled result: complete requests, requests still arriving, and those
// refused because of a length or size. Rows sit on both sides of each limit, so moving a limit by
// one byte breaks at least one of them.
std::vector<Case> cases() {
    // get is a complete request of 27 bytes. post stops after the Host line, so a row can add its
    // own fields and must supply the empty line itself; chunked has ended its head, and what a row
    // appends to it is already body.
    const std::string get = "GET / HTTP/1.1\r\n" + kHost + "\r\n";
    const std::string post = "POST / HTTP/1.1\r\n" + kHost;
    const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
    const Fields chunkedFields = withHost({{"transfer-encoding", "chunked"}});
    // A head of exactly the limit: the request line, the host, one long field
    // and the empty line.
    std::string fullHead = get.substr(0, get.size() - 2) + "X-Long: ";
    // The 4 stands for the CR LF after the field and the empty line. Here fullHead has 33 bytes
    // (16 for the request line, 9 for the host, 8 for "X-Long: "), so the filler gets kMaxHead -
    // 37 and the head ends at exactly kMaxHead.
    std::string filler(HTTPParser::kMaxHead - fullHead.size() - 4, 'a');
    fullHead += filler + "\r\n\r\n";
    std::string manyChunks = chunked;
    // Each round adds 1,005 bytes of input for a single byte of body. The 200 body bytes stay well
    // under that row's limit of 1,000, so only the bound on all bytes together can refuse these
    // 201,000; without it a client could send framing without end.
    for (int i = 0; i < 200; ++i) manyChunks += chunkLine(1000, "1") + "A\r\n";
    // Some rules the rows fix: the path keeps its escapes while query items are decoded, and a
    // plus stays a plus. Of a repeated query name the last value wins, so "x=1&y&x=2" gives x=2
    // and an empty y. A repeated ordinary field also keeps its last value, but Connection lines
    // are joined: "foo" and "CLOSE, bar" become "foo, CLOSE, bar", and the close among them still
    // ends the connection. A length up to 2^63 - 1 is a number that may be too large (413); one
    // more is malformed (400).
    return {
        {"target with query", "GET /a%20b?x=1&y&x=2 HTTP/1.1\r\n" + kHost + "\r\n",
         Request{request("GET", "/a%20b", {{"x", "2"}, {"y", ""}}, withHost()), true}},
        {"query items decoded, plus kept", "GET /p?n%20m=v%2Fw&s=a+b HTTP/1.1\r\n" + kHost + "\r\n",
         Request{request("GET", "/p", {{"n m", "v/w"}, {"s", "a+b"}}, withHost()), true}},
        {"query with empty items and a question mark", "GET /p?&a=%41?b&=v HTTP/1.1\r\n" + kHost + "\r\n",
         Request{request("GET", "/p", {{"", "v"}, {"a", "A?b"}}, withHost()), true}},
        {"absolute target gives its own path and query",
         "GET http://example.com/x/y?k=v HTTP/1.1\r\nHost: example.com\r\n\r\n",
         Request{request("GET", "/x/y", {{"k", "v"}}, {{"host", "example.com"}}), true}},
        {"an absolute https target with a port and escapes",
         "GET HTTPS://h:8443/a%20b?n%20m=v HTTP/1.1\r\n" + kHost + "\r\n",
         Request{request("GET", "/a%20b", {{"n m", "v"}}, withHost()), true}},
        {"every path character and a query with slashes and question marks",
         "GET /a-._~!$&'()*+,;=:@/b%2F?c=/d?e HTTP/1.1\r\n" + kHost + "\r\n",
         Request{request("GET", "/a-._~!$&'()*+,;=:@/b%2F", {{"c", "/d?e"}}, withHost()), true}},
        {"an absolute target with the highest port, one with an empty port",
         "GET http://127.0.0.1:65535/health HTTP/1.1\r\n" + kHost + "\r\nGET http://h:/x HTTP/1.1\r\n" + kHost + "\r\n",
         Request{request("GET", "/health", {}, withHost()), true}, "GET http://h:/x HTTP/1.1\r\n" + kHost + "\r\n"},
        {"an absolute target of an IP literal with a port",
         "GET http://[::1]:80/health?k=v HTTP/1.1\r\n" + kHost + "\r\n",
         Request{request("GET", "/health", {{"k", "v"}}, withHost()), true}},
        {"an absolute target of a name that begins as an address does",
         "GET http://10.0.0.1.example/x HTTP/1.1\r\n" + kHost + "\r\n",
         Request{request("GET", "/x", {}, withHost()), true}},
        {"an absolute target without a path, with a query", "GET http://h?k=v HTTP/1.1\r\n" + kHost + "\r\n",
         Request{request("GET", "", {{"k", "v"}}, withHost()), true}},
        {"a path that begins with two slashes is a path", "GET //h/health HTTP/1.1\r\n" + kHost + "\r\n",
         Request{request("GET", "//h/health", {}, withHost()), true}},
        {"OPTIONS of the whole server", "OPTIONS * HTTP/1.1\r\n" + kHost + "\r\n",
         Request{request("OPTIONS", "*", {}, withHost()), true}},
        {"HTTP/1.0 needs no host and closes even with keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         Request{request("GET", "/", {}, {{"connection", "keep-alive"}}), false}},
        {"host with a port, an address or nothing",
         "GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\nGET / HTTP/1.1\r\nHost:\r\n\r\n",
         Request{request("GET", "/", {}, {{"host", "[::1]:8080"}}), true}, "GET / HTTP/1.1\r\nHost:\r\n\r\n"},
        {"connection Close closes", "GET / HTTP/1.1\r\n" + kHost + "Connection: Close\r\n\r\n",
         Request{request("GET", "/", {}, withHost({{"connection", "Close"}})), false}},
        {"connection listing close among other options closes",
         "GET / HTTP/1.1\r\n" + kHost + "Connection: foo\r\nConnection: CLOSE, bar\r\n\r\n",
         Request{request("GET", "/", {}, withHost({{"connection", "foo, CLOSE, bar"}})), false}},
        {"connection keep-alive, foo stays open", "GET / HTTP/1.1\r\n" + kHost + "Connection: keep-alive, foo\r\n\r\n",
         Request{request("GET", "/", {}, withHost({{"connection", "keep-alive, foo"}})), true}},
        {"header names lowered, values trimmed of spaces and tabs only, last wins",
         "GET / HTTP/1.1\r\nHost:example\r\nX-A:  a \t\r\nX-A: b\r\nX-T: a:b:c\r\n"
         "X-U:\xc2\xa0v\xe3\x80\x80\r\nX-E:\r\n!#$%&'*+-.^_`|~09az: token\r\n\r\n",
         Request{request("GET", "/", {},
                         {{"host", "example"},
                          {"x-a", "b"},
                          {"x-t", "a:b:c"},
                          {"x-u", "\xc2\xa0v\xe3\x80\x80"},
                          {"x-e", ""},
                          {"!#$%&'*+-.^_`|~09az", "token"}}),
                 true}},
        {"every implemented method as sent",
         "DELETE / HTTP/1.1\r\n" + kHost + "\r\nPUT / HTTP/1.1\r\n" + kHost + "\r\n",
         Request{request("DELETE", "/", {}, withHost()), true}, "PUT / HTTP/1.1\r\n" + kHost + "\r\n"},
        {"head of exactly the limit", fullHead, Request{request("GET", "/", {}, withHost({{"x-long", filler}})), true}},
        {"unterminated head one byte short of the limit", std::string(HTTPParser::kMaxHead - 1, 'a'), Incomplete{}},
        {"a target one byte short of the limit", "GET /" + std::string(HTTPParser::kMaxHead - 6, 't'), Incomplete{}},
        {"content-length at maxBody", post + "Content-Length: 10\r\n\r\n0123456789",
         Request{request("POST", "/", {}, withHost({{"content-length", "10"}}), "0123456789"), true}, "", 10},
        {"content-length with leading zeros", post + "Content-Length: 005\r\n\r\nhello",
         Request{request("POST", "/", {}, withHost({{"content-length", "005"}}), "hello"), true}, "", 10},
        {"content-length over maxBody before the body", post + "Content-Length: 11\r\n\r\n", Invalid{413}, "", 10},
        {"content-length past 64 bits", post + "Content-Length: 9223372036854775808\r\n\r\n", Invalid{400}},
        {"content-length at the 64-bit maximum", post + "Content-Length: 9223372036854775807\r\n\r\n", Invalid{413}},
        {"content-length body still arriving", post + "Content-Length: 5\r\n\r\nhel", Incomplete{}},
        {"chunked with extensions", chunked + "5;name=value ; flag;q=\"a \\\" b\"\r\nhello\r\n000\r\n\r\n",
         Request{request("POST", "/", {}, chunkedFields, "hello"), true}},
        {"chunked with a trailer dropped", chunked + "5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n",
         Request{request("POST", "/", {}, chunkedFields, "hello"), true}},
        {"transfer codings in any case, with empty list elements",
         post + "Transfer-Encoding: , ChunKed\r\n\r\n0\r\n\r\n",
         Request{request("POST", "/", {}, withHost({{"transfer-encoding", ", ChunKed"}})), true}},
        {"chunk size in both cases of hexadecimal", chunked + "A\r\n0123456789\r\nb\r\nabcdefghijk\r\n0\r\n\r\n",
         Request{request("POST", "/", {}, chunkedFields, "0123456789abcdefghijk"), true}},
        {"chunk size past 64 bits", chunked + "8000000000000000\r\n", Invalid{400}},
        {"chunk size at the 64-bit maximum", chunked + "7fffffffffffffff\r\n", Invalid{413}},
        {"chunks adding up past maxBody before the data", chunked + "6\r\n012345\r\n5\r\n", Invalid{413}, "", 10},
        {"chunk-size line of 1,024 bytes", chunked + chunkLine(1024, "1") + "A\r\n0\r\n\r\n",
         Request{request("POST", "/", {}, chunkedFields, "A"), true}},
        {"chunk-size line of 1,025 bytes", chunked + chunkLine(1025, "1"), Invalid{400}},
        {"trailers over 64 KiB", chunked + "0\r\nX: " + std::string(65'536, 't'), Invalid{400}},
        {"framing past head, body and framing allowance", manyChunks, Invalid{413}, "", 1000},
        {"two pipelined requests", get + "GET /second HTTP/1.1\r\n" + kHost + "\r\n",
         Request{request("GET", "/", {}, withHost()), true}, "GET /second HTTP/1.1\r\n" + kHost + "\r\n"},
        {"POST without framing has no body", post + "\r\nGET /next",
         Request{request("POST", "/", {}, withHost()), true}, "GET /next"},
        {"empty buffer", "", Incomplete{}},
    };
}

// Requests that RFC 9112 does not allow, each with the status it gets. Every
// one of them is also refused with a second request behind it, which must
// never be read as one.
std::vector<Case> refusedCases() {
    // As in cases(), post leaves its head open for further fields, while chunked has closed it and
    // is followed by chunk data.
    const std::string post = "POST / HTTP/1.1\r\n" + kHost;
    const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
    // Puts one line into a request that is otherwise valid, so that nothing but this line can
    // cause the refusal. It takes a std::string because the row with a NUL has to pass its length
    // of 6; a plain literal would end at the NUL.
    auto withField = [](const std::string& line) { return "GET / HTTP/1.1\r\n" + kHost + line + "\r\n\r\n"; };
    // The body is correctly chunked whatever the coding says. A parser that overlooked the bad
    // coding would read "hello" and report a request, so the refusal must come from the field
    // itself.
    auto withCoding = [&](const std::string& coding) {
        return post + "Transfer-Encoding: " + coding + "\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    };
    // The status tells the reasons apart. 400 is for bytes that break the grammar or leave the
    // body's length in doubt, 501 for a method or coding that is well formed but not implemented,
    // 505 for another version, 431 for a head past its limit and 414 when the target is what fills
    // it. So "chunked, gzip" is 400, because the last coding does not mark the body's end, but
    // "gzip, chunked" is 501. Rows whose input stops early show that a refusal does not wait for
    // the end of the head.
    std::vector<Case> cases = {
        // The length of the body cannot be known, or is known two ways.
        {"last transfer coding gzip", withCoding("gzip"), Invalid{400}},
        {"last transfer coding identity", withCoding("identity"), Invalid{400}},
        {"chunked then gzip", withCoding("chunked, gzip"), Invalid{400}},
        {"chunked then gzip on two lines",
         post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n5\r\nhello\r\n0\r\n\r\n", Invalid{400}},
        {"a coding that merely contains chunked", withCoding("xchunked"), Invalid{400}},
        {"a coding that begins with chunked", withCoding("chunked-x"), Invalid{400}},
        {"chunked twice", withCoding("chunked, chunked"), Invalid{400}},
        {"an empty transfer coding", withCoding(""), Invalid{400}},
        {"a transfer coding that is no token", withCoding("chu nked"), Invalid{400}},
        {"a coding not implemented before chunked", withCoding("gzip, chunked"), Invalid{501}},
        {"chunked with a parameter", withCoding("chunked;q=1"), Invalid{501}},
        {"transfer coding in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         Invalid{400}},
        {"two lengths, the first zero", post + "Content-Length: 0\r\nContent-Length: 5\r\n\r\nhello", Invalid{400}},
        {"two lengths, the first larger", post + "Content-Length: 5\r\nContent-Length: 0\r\n\r\nhello", Invalid{400}},
        {"two spellings of one length", post + "Content-Length: 5\r\ncontent-length: 05\r\n\r\nhello", Invalid{400}},
        {"length then chunked", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         Invalid{400}},
        {"chunked then length", post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
         Invalid{400}},
        {"length with another coding", post + "Transfer-Encoding: gzip\r\nContent-Length: 0\r\n\r\n", Invalid{400}},
        {"content-length with plus", post + "Content-Length: +5\r\n\r\nhello", Invalid{400}},
        {"content-length negative", post + "Content-Length: -1\r\n\r\n", Invalid{400}},
        {"content-length not a number", post + "Content-Length: abc\r\n\r\n", Invalid{400}},
        {"content-length as a list", post + "Content-Length: 5, 5\r\n\r\nhello", Invalid{400}},
        {"content-length with a blank inside", post + "Content-Length: 1 0\r\n\r\n0123456789", Invalid{400}},
        // Field lines.
        {"a space inside a field name", withField("X Y: a"), Invalid{400}},
        {"a space before the colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", Invalid{400}},
        {"a tab before the colon", withField("Content-Length\t: 0"), Invalid{400}},
        {"an empty field name", withField(": a"), Invalid{400}},
        {"a field name that is no token", withField("X(Y): a"), Invalid{400}},
        {"NUL in a field value", withField(std::string("X: a\0b", 6)), Invalid{400}},
        {"CR in a field value", withField("X: a\rb"), Invalid{400}},
        {"LF in a field value", withField("X: a\nb"), Invalid{400}},
        {"another control character in a field value",
         withField("X: a\x01"
                   "b"),
         Invalid{400}},
        {"DEL in a field value", withField("X: a\x7f"), Invalid{400}},
        {"a line without a colon", withField("no colon here"), Invalid{400}},
        {"a folded line", withField("X-A: a\r\n b: c"), Invalid{400}},
        {"a line folded with a tab", withField("X-A: a\r\n\tmore"), Invalid{400}},
        {"a folded first field", "GET / HTTP/1.1\r\n Host: h\r\n\r\n", Invalid{400}},
        {"a field value that is not UTF-8", withField("X: \xc0\xaf"), Invalid{400}},
        {"two hosts", "GET / HTTP/1.1\r\nHost: h\r\nHost: h\r\n\r\n", Invalid{400}},
        {"two credentials in any case", withField("Authorization: Bearer a\r\nAUTHORIZATION: Bearer b"), Invalid{400}},
        {"HTTP/1.1 without host", "GET / HTTP/1.1\r\nX: a\r\n\r\n", Invalid{400}},
        {"a host with user information", "GET / HTTP/1.1\r\nHost: user@h\r\n\r\n", Invalid{400}},
        {"a host with a blank inside", "GET / HTTP/1.1\r\nHost: h h\r\n\r\n", Invalid{400}},
        // The request line.
        {"two spaces in the request line", "GET  / HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"a leading space", " GET / HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"a trailing space", "GET / HTTP/1.1 \r\n" + kHost + "\r\n", Invalid{400}},
        {"junk after the version", "GET / HTTP/1.1 junk\r\n" + kHost + "\r\n", Invalid{400}},
        {"a version with a longer number", "GET / HTTP/1.10\r\n" + kHost + "\r\n", Invalid{400}},
        {"a tab as separator", "GET\t/ HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"four words", "GET /a b HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"two words", "GET /\r\n" + kHost + "\r\n", Invalid{400}},
        {"a lower-case version", "GET / http/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"a target that is not ASCII", "GET /caf\xc3\xa9 HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"a target with a control character",
         "GET /a\x0b"
         "b HTTP/1.1\r\n" +
             kHost + "\r\n",
         Invalid{400}},
        {"a method that is no token", "GE(T / HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        // Targets in none of the forms a server takes (another parser could
        // read them as another path).
        {"a path without its leading slash", "GET health HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"a fragment", "GET /health#part HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"a fragment after a query", "GET /x/y?k=v#frag HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"an absolute target with a fragment",
         "GET http://example.com/x/y?k=v#frag HTTP/1.1\r\nHost: example.com\r\n\r\n", Invalid{400}},
        {"a malformed percent escape", "GET /a%zz?q=1 HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"a percent escape cut at the end", "GET /a%2 HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"characters a path cannot hold", "GET /a{b}|c HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"a backslash", "GET /a\\b HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"a bare query", "GET ?x=1 HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"a relative path with dots", "GET ../health HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"an absolute target of another scheme", "GET health:/x HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"an absolute target without an authority", "GET http:/health HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        // An absolute target whose authority names no server, or names it
        // with user information (another host may hide behind it).
        {"an absolute target with a user and password",
         "GET http://user:pw@127.0.0.1/health HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"an absolute target with a user", "GET https://user@127.0.0.1/health HTTP/1.1\r\n" + kHost + "\r\n",
         Invalid{400}},
        {"an absolute target with empty user information", "GET http://@h/health HTTP/1.1\r\n" + kHost + "\r\n",
         Invalid{400}},
        {"an absolute target with an empty host", "GET http:///health HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"an absolute target of a port alone", "GET http://:80/health HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"a scheme and two slashes", "GET http:// HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"an absolute target with a port out of range",
         "GET http://127.0.0.1:99999/health HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"an absolute target with a port one past the highest",
         "GET http://h:65536/health HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"a host field with a port out of range", "GET / HTTP/1.1\r\nHost: h:65536\r\n\r\n", Invalid{400}},
        {"an absolute target with an unclosed IP literal", "GET http://[::1/health HTTP/1.1\r\n" + kHost + "\r\n",
         Invalid{400}},
        {"an absolute target whose host holds characters no name may hold",
         "GET http://h<x>/health HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"the authority form outside CONNECT", "GET h:80 HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"an asterisk outside OPTIONS", "GET * HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"an asterisk with more", "OPTIONS *x HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"a blank line before the request line", "\r\nGET / HTTP/1.1\r\n" + kHost + "\r\n", Invalid{400}},
        {"an unknown version", "GET / HTTP/1.9\r\n" + kHost + "\r\n", Invalid{505}},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n" + kHost + "\r\n", Invalid{505}},
        {"a lower-case method", "get / HTTP/1.1\r\n" + kHost + "\r\n", Invalid{501}},
        {"a method in mixed case", "Post / HTTP/1.1\r\n" + kHost + "Content-Length: 0\r\n\r\n", Invalid{501}},
        {"a method not implemented", "CONNECT h:443 HTTP/1.1\r\n" + kHost + "\r\n", Invalid{501}},
        {"a lower-case method, refused before the head ends", "get / HTTP/1.1\r\n", Invalid{501}},
        // Line ends.
        {"lines ended by LF alone", "GET / HTTP/1.1\nHost: h\n\n", Invalid{400}},
        {"LF alone, refused before the head ends", "GET / HTTP/1.1\r\nHost: h\n", Invalid{400}},
        {"CR LF LF", "GET / HTTP/1.1\r\n" + kHost + "\n", Invalid{400}},
        {"CR alone", "GET / HTTP/1.1\r\n" + kHost + "\r\r\n", Invalid{400}},
        // Chunks.
        {"a chunk size with plus", chunked + "+5\r\nhello\r\n0\r\n\r\n", Invalid{400}},
        {"a chunk size with minus", chunked + "-5\r\nhello\r\n0\r\n\r\n", Invalid{400}},
        {"a blank before the chunk size", chunked + " 5\r\nhello\r\n0\r\n\r\n", Invalid{400}},
        {"a blank after the chunk size", chunked + "5 \r\nhello\r\n0\r\n\r\n", Invalid{400}},
        {"no chunk size", chunked + ";x\r\n", Invalid{400}},
        {"a chunk size that is not hexadecimal", chunked + "xyz\r\n", Invalid{400}},
        {"a chunk size that is not ASCII", chunked + "5\xc3\xa9\r\nhello\r\n0\r\n\r\n", Invalid{400}},
        {"an empty chunk extension", chunked + "5;\r\nhello\r\n0\r\n\r\n", Invalid{400}},
        {"two semicolons", chunked + "5;;a\r\nhello\r\n0\r\n\r\n", Invalid{400}},
        {"an extension without a value after =", chunked + "5;a=\r\nhello\r\n0\r\n\r\n", Invalid{400}},
        {"an extension with an open quote", chunked + "5;a=\"b\r\nhello\r\n0\r\n\r\n", Invalid{400}},
        {"a last chunk with an empty extension", chunked + "0;\r\n\r\n", Invalid{400}},
        {"chunk data not followed by CRLF", chunked + "3\r\nabcXY0\r\n\r\n", Invalid{400}},
        {"chunk data followed by LF alone", chunked + "3\r\nabc\n0\r\n\r\n", Invalid{400}},
        {"a chunk-size line ended by LF alone", chunked + "3\nabc\r\n0\r\n\r\n", Invalid{400}},
        {"a trailer without a colon", chunked + "0\r\nno colon\r\n\r\n", Invalid{400}},
        {"a trailer ended by LF alone", chunked + "0\r\nX: a\n\n", Invalid{400}},
        // The size of the head.
        {"unterminated head of the limit", std::string(HTTPParser::kMaxHead, 'a'), Invalid{431}},
        {"a head of 70,000 bytes", withField("X-Long: " + std::string(70'000, 'a')), Invalid{431}},
        {"a head of 100,000 bytes in many fields",
         [] {
             // Many short fields must count towards the limit just as one long field does. Every
             // X-Many line has 100 bytes and the start has 25, so the loop adds 1,000 lines and
             // stops at 100,025 bytes.
             std::string head = "GET / HTTP/1.1\r\n" + kHost;
             while (head.size() < 100'000) head += "X-Many: " + std::string(90, 'm') + "\r\n";
             return head + "\r\n";
         }(),
         Invalid{431}},
        {"a head one byte over the limit",
         [] {
             // These 33 bytes are counted by head.size() below, so the filler adapts if the
             // opening changes.
             std::string head = "GET / HTTP/1.1\r\n" + kHost + "X-Long: ";
             // The 3 is one less than the 4 bytes appended after the filler. 33 + (kMaxHead - 36)
             // + 4 gives kMaxHead + 1, the smallest complete head that is too large.
             return head + std::string(HTTPParser::kMaxHead - head.size() - 3, 'a') + "\r\n\r\n";
         }(),
         Invalid{431}},
        // A target too long for the head is 414 (URI Too Long).
        {"a target of 70,000 bytes", "GET /" + std::string(70'000, 't') + " HTTP/1.1\r\n" + kHost + "\r\n",
         Invalid{414}},
        {"an absolute target still going on at the limit",
         "POST http://h/" + std::string(HTTPParser::kMaxHead - 14, 't'), Invalid{414}},
        {"a long target within the limit, then a field past it",
         "GET /" + std::string(60'000, 't') + " HTTP/1.1\r\n" + kHost + "X: " + std::string(10'000, 'x') + "\r\n\r\n",
         Invalid{431}},
        {"a method of the limit, no target yet", std::string(HTTPParser::kMaxHead, 'M'), Invalid{431}},
    };
    // An authority that breaks RFC 3986's grammar, in an absolute target
    // (read whole, never as a host and the start of a path) and in Host.
    const std::pair<const char*, const char*> broken[] = {
        {"a negative port", "127.0.0.1:-1"},      {"a signed port", "127.0.0.1:+80"},
        {"a hexadecimal port", "127.0.0.1:0x50"}, {"a port given twice", "127.0.0.1:80:80"},
        {"text after an IP literal", "[::1]x"},
    };
    // Each broken authority yields two rows, since it can arrive in the target or in the Host
    // field and both places must apply the same grammar.
    for (const auto& [what, authority] : broken) {
        // The Host field of this row is valid, so the refusal can come only from the target. If
        // the authority were read just as far as it makes sense, "[::1]x/health" could pass for a
        // host followed by a path.
        cases.push_back({std::string("an absolute target with ") + what,
                         "GET http://" + std::string(authority) + "/health HTTP/1.1\r\n" + kHost + "\r\n",
                         Invalid{400}});
        // Here the target is a plain "/", which leaves the Host value as the only cause.
        cases.push_back({std::string("a host field with ") + what,
                         "GET / HTTP/1.1\r\nHost: " + std::string(authority) + "\r\n\r\n", Invalid{400}});
    }
    return cases;
}

// Runs the first table through the stateless parser, each input in one piece, and checks the
// result together with what happens to the buffer.
TEST(HTTPParserTest, ParsesEveryCaseOfTheTable) {
    for (const auto& c : cases()) {
        // A copy, because parse changes the buffer it is given and the row's input is still needed
        // for the comparison below.
        std::string buffer = c.input;
        auto result = HTTPParser::parse(buffer, c.maxBody);
        EXPECT_EQ(describe(result), describe(c.expected)) << c.name;
        if (std::holds_alternative<Request>(result)) {
            // A finished request must take exactly its own bytes. One too many would damage the
            // next pipelined request, one too few would be read as its beginning.
            EXPECT_EQ(buffer, c.rest) << c.name;
        } else {
            // The caller appends further bytes to an incomplete buffer and parses again from the
            // start, so removing anything early would lose part of the request.
            EXPECT_EQ(buffer, c.input) << c.name << ": the buffer must stay as it was";
        }
    }
}

// Checks when the reader says that a client is waiting for 100 Continue. That takes a complete
// head that was not refused, HTTP/1.1, the expectation among those listed, and a body that has not
// fully arrived.
TEST(HTTPParserTest, ExpectsContinueOnlyWhileTheBodyOfAnHTTP11RequestThatAsksForItIsToCome) {
    struct Expectation {
        std::string name;
        std::string input;
        bool expects;
        std::string result = "incomplete";
    };
    const std::string post = "POST / HTTP/1.1\r\n" + kHost;
    // The limit for these rows is 10 bytes, so the last one, announcing 11, is refused by its
    // head: the client must get the 413 and no invitation to send. The texts in the result column
    // are those describe() produces, with the fields sorted by name.
    const Expectation cases[] = {
        {"a length, nothing of the body yet", post + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n", true},
        {"part of the body here", post + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\nhe", true},
        {"chunked, in any case, among other expectations",
         post + "Expect: foo, 100-Continue\r\nTransfer-Encoding: chunked\r\n\r\n", true},
        {"on a second Expect line", post + "Expect: foo\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\n", true},
        {"no expectation", post + "Content-Length: 5\r\n\r\n", false},
        {"another expectation", post + "Expect: 100-continued\r\nContent-Length: 5\r\n\r\n", false},
        {"the head not ended yet", post + "Expect: 100-continue\r\nContent-Length: 5\r\n", false},
        {"HTTP/1.0, whose expectation is ignored",
         "POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", false},
        {"no body", post + "Expect: 100-continue\r\nContent-Length: 0\r\n\r\n", false,
         "request POST / keep-alive h[content-length]=0 h[expect]=100-continue h[host]=h body(0)="},
        {"the body all here", post + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\nhi", false,
         "request POST / keep-alive h[content-length]=2 h[expect]=100-continue h[host]=h body(2)=hi"},
        {"refused by its head", post + "Expect: 100-continue\r\nContent-Length: 11\r\n\r\n", false, "invalid 413"},
    };
    for (const auto& c : cases) {
        // A new reader for each row, so that no state of the row before can decide the answer.
        HTTPRequestReader reader;
        auto result = reader.read(c.input, 10);
        EXPECT_EQ(describe(result), c.result) << c.name;
        EXPECT_EQ(reader.expectsContinue(), c.expects) << c.name;
    }
    // The next request on the connection asks afresh.
    HTTPRequestReader reader;
    // This head has 69 bytes and announces a body of 2, none of which is here yet, so the reader
    // is incomplete and expects to continue.
    std::string first = post + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n";
    EXPECT_TRUE(std::holds_alternative<Incomplete>(reader.read(first, 10)));
    EXPECT_TRUE(reader.expectsContinue());
    // The same bytes again with the body and a second request behind them: read takes everything
    // from the start of the current request, not only what is new.
    std::string both = first + "hi" + post + "Content-Length: 2\r\n\r\n";
    ASSERT_TRUE(std::holds_alternative<Request>(reader.read(both, 10)));
    // Once the request is complete its client waits for nothing, so the flag must drop even though
    // the field was there.
    EXPECT_FALSE(reader.expectsContinue());
    // consumed() is 71 here (69 bytes of head and 2 of body), so the view begins at the second
    // POST. That one lacks its body but never asked, and a flag left over from the first request
    // would show up as true.
    EXPECT_TRUE(std::holds_alternative<Incomplete>(reader.read(std::string_view(both).substr(reader.consumed()), 10)));
    EXPECT_FALSE(reader.expectsContinue());
}

// Shows the loop a connection needs for pipelined requests: parse until no request comes out, with
// each call removing the one it returns.
TEST(HTTPParserTest, PipelinedRequestsComeOffTheBufferOneAtATime) {
    std::string buffer = "GET /one HTTP/1.1\r\n" + kHost + "\r\nPOST /two HTTP/1.1\r\n" + kHost +
                         "Content-Length: 3\r\n\r\nabcGET /three HTTP/1.0\r\n\r\n";
    // Each entry is method, path and body, so a request without a body ends in a blank. An "abc"
    // given to the wrong request would change the entries.
    std::vector<std::string> seen;
    for (;;) {
        auto result = HTTPParser::parse(buffer, 10);
        auto* r = std::get_if<Request>(&result);
        // After the third request the buffer is empty and the result is incomplete, which ends the
        // loop. A refusal would end it too, but would leave its bytes behind and fail the check of
        // the buffer below.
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
    // One reader serves all the cuts, since its memory between calls is what is being tested. The
    // cuts are lengths counted from the start and must increase; the last should be the size of
    // the input, or its end is never read.
    HTTPRequestReader reader;
    for (std::size_t cut : cuts) {
        std::string prefix = input.substr(0, cut);
        // parse removes a finished request from its buffer, so it works on a copy and the reader
        // gets the untouched prefix.
        std::string copy = prefix;
        auto expected = HTTPParser::parse(copy, maxBody);
        auto got = reader.read(prefix, maxBody);
        // A failed ASSERT leaves only this helper. The calling test goes on with its next row,
        // which is why the message carries the row's name and the byte count.
        ASSERT_EQ(describe(got), describe(expected)) << name << " after " << cut << " bytes";
        if (!std::holds_alternative<Incomplete>(got)) {
            if (std::holds_alternative<Request>(got)) {
                // The reader leaves the buffer alone and reports a count instead, so both sides
                // are compared by the bytes left over. With two requests of 27 and 33 bytes and
                // everything read at once, consumed() is 27 and both leave 33.
                ASSERT_EQ(prefix.size() - reader.consumed(), copy.size()) << name << " after " << cut << " bytes";
            }
            // A request or a refusal ends the comparison; the cuts after it would belong to
            // another request or to a connection already given up.
            return;
        }
    }
}

// Feeds the rows to the reader one byte at a time and then in two pieces for every possible split,
// so that a piece can end inside any name, number or line end. The row with an empty input
// produces no cuts, and only the table test covers it.
TEST(HTTPParserTest, ReadingInPiecesGivesTheSameResultsAsParsingTheWholeBytes) {
    for (const auto& c : cases()) {
        // The work grows with the square of the length, as the stateless parser starts anew for
        // each prefix: 4,096 bytes taken singly already mean over 8 million parsed. Longer rows
        // are left to the next test.
        if (c.input.size() > 4096) continue;
        std::vector<std::size_t> bytewise;
        for (std::size_t n = 1; n <= c.input.size(); ++n) bytewise.push_back(n);
        expectSameAsStateless(c.input, bytewise, c.maxBody, c.name + " (byte by byte)");
        // Splitting finds what single bytes cannot: the second piece may bring the rest of one
        // request together with the next one, whereas byte by byte the first request ends before
        // anything follows it.
        for (std::size_t split = 1; split < c.input.size(); ++split)
            expectSameAsStateless(c.input, {split, c.input.size()}, c.maxBody,
                                  c.name + " (split at " + std::to_string(split) + ")");
    }
}

// Covers the rows the previous test leaves out, such as those at the head's limit and the long run
// of padded chunks, with pieces large enough to keep the repeated parsing affordable.
TEST(HTTPParserTest, LongRequestsReadInLargePiecesGiveTheSameResults) {
    for (const auto& c : cases()) {
        if (c.input.size() <= 4096) continue;
        std::vector<std::size_t> cuts;
        // Steps of 997 bytes do not match the 1,005 bytes of a padded chunk, so the cuts wander
        // through its size line, data and line ends. The loop stops short of the full size, which
        // is then added exactly once.
        for (std::size_t n = 997; n < c.input.size(); n += 997) cuts.push_back(n);
        cuts.push_back(c.input.size());
        expectSameAsStateless(c.input, cuts, c.maxBody, c.name);
    }
}

// The limit is passed with each call, not fixed when the reader begins. What the reader remembers
// must therefore not let through a body that a smaller limit forbids.
TEST(HTTPParserTest, AChangedMaxBodyIsAppliedToWhatWasAlreadyRead) {
    // The first chunk is complete; the second has announced 3 bytes and delivered them, but its
    // closing CR LF is still to come. Under a limit of 100 the 9 bytes are merely unfinished.
    std::string input = "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n3\r\nabc";
    HTTPRequestReader reader;
    EXPECT_TRUE(std::holds_alternative<Incomplete>(reader.read(input, 100)));
    // 6 + 3 bytes no longer fit: as if the whole buffer had been parsed anew.
    EXPECT_EQ(describe(reader.read(input, 8)), "invalid 413");
}

// Grows a body of 1 MiB by one byte per call, as a slow connection might. Nothing here counts the
// work, but a reader starting over each time would go through some 600 billion bytes, so a loss of
// its progress shows as a test that hardly ends.
TEST(HTTPParserTest, ABodyArrivingOneByteAtATimeIsReadWithWorkLinearInItsLength) {
    const std::size_t size = 1 << 20;
    // The two chunks are 0x40000 = 262,144 and 0xc0000 = 786,432 bytes, together exactly `size`,
    // which is also the limit. Padded size lines and a trailer of 60,000 bytes, below the 64 KiB
    // at which trailers are refused, make the reader keep its place in those parts as well as in
    // the data.
    std::string input = "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n" + chunkLine(40, "40000") +
                        std::string(0x40000, 'a') + "\r\n" + chunkLine(900, "c0000") + std::string(0xc0000, 'b') +
                        "\r\n0\r\nX-Trailer: " + std::string(60'000, 't') + "\r\n\r\n";
    HTTPRequestReader reader;
    // Prefixes of a view cost nothing to take. Copying a string for each of the 1.1 million calls
    // would itself make the test quadratic.
    std::string_view all(input);
    HTTPParser::Result result = Incomplete{};
    for (std::size_t n = 1; n <= input.size() && std::holds_alternative<Incomplete>(result); ++n)
        result = reader.read(all.substr(0, n), size);
    ASSERT_TRUE(std::holds_alternative<Request>(result)) << describe(result);
    EXPECT_EQ(std::get<Request>(result).request.body.size(), size);
    // The request must end with the last byte of the input, after the trailer and its empty line,
    // so neither the trailer nor the second chunk was cut short.
    EXPECT_EQ(reader.consumed(), input.size());
}

// Runs the second table, each row alone and with another request behind it. Neither the status nor
// the buffer may depend on what follows the refused bytes.
TEST(HTTPParserTest, RefusesWhatRFC9112DoesNotAllowWithItsStatusWhateverFollows) {
    // A valid request on its own. A parser that lost track of where the bad one ends could come
    // upon it and hand it out as a request.
    const std::string hidden = "GET /hidden HTTP/1.1\r\n" + kHost + "\r\n";
    for (const auto& c : refusedCases()) {
        for (const std::string& input : {c.input, c.input + hidden}) {
            std::string buffer = input;
            // The default limit applies to every row here and a row's own maxBody is not read, so
            // a refusal that needs a smaller limit belongs in cases().
            auto result = HTTPParser::parse(buffer, kDefaultMax);
            EXPECT_EQ(describe(result), describe(c.expected)) << c.name;
            // No bytes are taken off for a refused request, because the place where the next one
            // would begin cannot be relied on.
            EXPECT_EQ(buffer, input) << c.name << ": the buffer must stay as it was";
        }
        // However the bytes arrive, the answer is the same.
        if (c.input.size() > 4096) continue;
        std::vector<std::size_t> bytewise;
        for (std::size_t n = 1; n <= c.input.size(); ++n) bytewise.push_back(n);
        // The reader must refuse at the same byte as the stateless parser, not merely in the end:
        // for a lower-case method, for instance, before the rest of the head has arrived. Only the
        // row's own bytes are fed here, without the hidden request.
        expectSameAsStateless(c.input, bytewise, kDefaultMax, c.name);
    }
}

}  // namespace
