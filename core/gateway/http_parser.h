#pragma once
// The request parser of the loopback server: it takes one whole HTTP/1.1
// request off the front of the bytes received on a connection, says that more
// bytes are needed, or refuses the connection with a status. It never throws.
//
// It reads a request one way only, the way RFC 9112 frames it, and refuses
// whatever that grammar does not allow, so that no parser on the way can read
// the same bytes as another request:
//  - Lines end with CRLF. A line ended by LF alone is refused (400) as soon
//    as that LF arrives, and so is a bare CR anywhere in the head.
//  - The request line is method SP target SP version, one space each, nothing
//    before or after. The method is a token, compared with its letter case
//    (GET, HEAD, POST, PUT, DELETE, OPTIONS and PATCH are implemented; any
//    other token, "get" included, is 501); the target is one or more visible
//    ASCII characters; the version is "HTTP/" digit "." digit, of which
//    HTTP/1.1 and HTTP/1.0 are served (another, HTTP/1.9 or HTTP/2.0, is
//    505). Anything else in the line is 400. A blank line before the request
//    line is 400. Of a served method, the target must be in origin form (an
//    absolute path of RFC 3986 path characters and well-formed percent
//    escapes, then an optional "?" and query), in absolute form (an "http" or
//    "https" URI whose authority is, by RFC 3986's grammar read whole, a
//    host that is not empty (an IP literal, an IPv4 address or a registered
//    name) and an optional port of digits only up to 65535, no user
//    information; no fragment) or, for OPTIONS, "*"; another ("health",
//    "/health#part", "/a%zz", "/a{b}", "http://", "http://user@h/",
//    "http://h:99999/", "http://h:-1/", "http://h:0x50/", "http://h:80:80/",
//    "http://[::1]x/") is 400.
//  - A field line is name ":" value: the name a token (no blank inside or
//    before the colon, not empty), the value visible characters, spaces and
//    tabs (no NUL, CR, LF or other control character) between optional
//    spaces and tabs, which are removed. A folded line (one that starts with
//    a space or tab) or a line without ":" is 400. The head is valid UTF-8.
//  - An HTTP/1.1 request has exactly one "host" field, empty or a host and
//    an optional port by the same grammar as an absolute target's (400
//    otherwise; HTTP/1.0 may leave it out). A repeated "authorization" is
//    400 too.
//  - The body is framed by "transfer-encoding" or "content-length", never
//    both (400), or is absent. Transfer-Encoding is a list of transfer
//    codings (repeated lines make one list) whose last is "chunked", which
//    appears once: otherwise the length cannot be known and it is 400; so is
//    Transfer-Encoding in an HTTP/1.0 request. Any coding before "chunked"
//    (gzip, say), or "chunked" with parameters, is one the parser does not
//    implement: 501. Content-Length is one or more decimal digits, no sign
//    (400 otherwise); repeated lines must carry the same value (400
//    otherwise).
//  - A chunk is size [extensions] CRLF data CRLF: the size hexadecimal digits
//    with no sign or blank before them, each extension ";" name ["=" value]
//    (a token, or a quoted string for the value) with optional spaces and
//    tabs around ";" and "="; an empty extension, a missing size or data not
//    followed by CRLF is 400. Trailer lines, read as field lines, are checked
//    and dropped.
//
// Limits: a head (the request line, the fields and the empty line that ends
// them) longer than 65,536 bytes is 431, decided once 65,536 bytes have come
// without its end; when those bytes are a method, one space and a target
// that has not ended, the target is what is too long: 414. A body over maxBody is 413, decided as soon as its
// declared length (or the next chunk's size) is known, before its bytes
// arrive. Chunked framing is bounded too: a chunk-size line over 1,024 bytes
// or trailers over 65,536 bytes are 400, and a whole request (head, framing
// and body) over 65,536 + maxBody + 65,536 bytes is 413. Size arithmetic
// never overflows (a length past a signed 64-bit integer is 400).
//
// The request: the method as sent, path percent-encoded as sent ("*" for
// OPTIONS *; an absolute target's own path), query items
// percent-decoded ("+" stays "+", a missing value is "", the last of a
// repeated name wins), header names in lower case (ASCII letters) and values
// without the spaces and tabs at both ends (a later field replaces an earlier
// one, but "connection" and "transfer-encoding" lines are joined with ", "),
// the body de-chunked. keepAlive is false when "connection" lists the option
// "close" (any case), else true only for HTTP/1.1.
#include <boost/container/small_vector.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/gateway/http_message.h"

namespace brindle {

namespace HTTPParser {

// The longest head, its final empty line included.
inline constexpr std::size_t kMaxHead = 65536;
// The longest chunk-size line (extensions included) and trailer section.
inline constexpr std::size_t kMaxChunkLine = 1024;
inline constexpr std::size_t kMaxTrailers = 65536;

// The buffer does not begin with an acceptable request: answer with `status`
// (400, 413, 414, 431, 501 or 505) and give the connection up.
struct Invalid {
    int status;
    bool operator==(const Invalid&) const = default;
};
// One whole request; keepAlive says whether another may follow on the
// connection after the response to this one.
struct Request {
    HTTPRequest request;
    bool keepAlive;
    bool operator==(const Request&) const = default;
};
// The beginning of a request that may still become acceptable.
struct Incomplete {
    bool operator==(const Incomplete&) const = default;
};
using Result = std::variant<Incomplete, Invalid, Request>;

// Parses `buffer` from its first byte. On Request the bytes of the request are
// removed from its front (what is left is the start of further pipelined
// requests); on Invalid and Incomplete the buffer is left as it was.
Result parse(std::string& buffer, std::size_t maxBody);

}  // namespace HTTPParser

// The parser with its place kept between arrivals, for a connection whose
// bytes come in pieces: the lines of the head read so far, where the search
// for the next line's end stopped, and the chunk cursor. Each call gives exactly what
// HTTPParser::parse would give for the same bytes, but the work over a whole
// request is the same however finely it arrives (each byte is looked at once
// for a line's end, each line checked once).
//
// Contract: between calls that return Incomplete the caller only appends to
// the bytes it passes (the same request start each time). After Request,
// consumed() is the request's length and the reader starts afresh for the
// bytes after it; after Invalid it starts afresh too. A shorter view or a
// changed maxBody also starts it afresh.
class HTTPRequestReader {
public:
    HTTPRequestReader();
    // It points into the request it is building: movable, not copyable.
    HTTPRequestReader(const HTTPRequestReader&) = delete;
    HTTPRequestReader& operator=(const HTTPRequestReader&) = delete;
    HTTPRequestReader(HTTPRequestReader&&) = default;
    HTTPRequestReader& operator=(HTTPRequestReader&&) = default;

    HTTPParser::Result read(std::string_view bytes, std::size_t maxBody);
    std::size_t consumed() const { return consumed_; }
    // True until the head of the pending request has been read whole.
    bool readingHead() const { return stage_ == Stage::head; }
    // True once the head of the pending request has been read whole when it
    // is an HTTP/1.1 request whose "expect" lists "100-continue" (any case)
    // and that has a body to come: its client may wait for "100 Continue"
    // before it sends the body.
    bool expectsContinue() const { return continueExpected_; }
    void reset();

private:
    enum class Stage { head, fixedBody, sizeLine, chunkData, trailers };
    // Why nextLine gives no line: its end has not come yet, it ends with LF
    // alone, or it cannot end before the limit.
    enum class NoLine { pending, bareLF, tooLong };
    // The fields the parser reads itself; the others are "other".
    enum class FieldKind : std::uint8_t {
        other,
        host,
        authorization,
        connection,
        contentLength,
        transferEncoding,
        expect
    };
    // A field line of the head, checked and noted where it lies in the
    // request's bytes; the fields become the request's map once the head has
    // ended. `key` holds the first 16 bytes of the name in lower case (zeros
    // after a shorter name), big-endian, so that names mostly sort by it.
    struct Field {
        std::uint64_t key[2];
        std::uint32_t nameAt;
        std::uint32_t valueAt;
        std::uint16_t nameLength;
        std::uint16_t valueLength;
        std::uint16_t order;  // of arrival: of a repeated name the later counts
        FieldKind kind;
    };
    // The next line of the head, a chunk-size line or the trailers, which
    // must end before `limit`: its bytes without the CRLF.
    std::optional<std::string_view> nextLine(std::string_view bytes, std::size_t limit, NoLine& why);
    std::optional<HTTPParser::Invalid> requestLine(std::string_view line);
    std::optional<HTTPParser::Invalid> field(std::string_view bytes, std::string_view line);
    std::optional<HTTPParser::Invalid> headEnded(std::string_view bytes);
    void fillHeaders(std::string_view bytes);
    HTTPParser::Result step(std::string_view bytes);
    bool overLimit(std::size_t end) const;
    HTTPParser::Request finish(std::size_t end);

    // reset() sets each of these back as it is here.
    Stage stage_ = Stage::head;
    std::size_t maxBody_ = 0;
    std::size_t seen_ = 0;       // the length of the bytes at the last call
    std::size_t lineStart_ = 0;  // the start of the pending line of the head or the trailers
    std::size_t scanFrom_ = 0;   // where the pending search for a line's end goes on
    std::size_t cursor_ = 0;     // start of the body, size line or chunk data
    std::size_t length_ = 0;     // Content-Length, or the pending chunk's size
    bool http11_ = false;
    bool keepAlive_ = false;
    std::optional<HTTPRequest> request_;
    // The field lines of the head so far (their storage is kept from one
    // request to the next), and what the parser checks as they arrive.
    boost::container::small_vector<Field, 16> fields_;
    bool sawHost_ = false;
    bool sawAuthorization_ = false;
    bool continueExpected_ = false;
    std::size_t firstContentLength_ = SIZE_MAX;  // its index in fields_
    // Values in request_->headers of the fields that frame the request, once
    // the head has ended.
    const std::string* connection_ = nullptr;
    const std::string* contentLength_ = nullptr;
    const std::string* transferEncoding_ = nullptr;
    const std::string* host_ = nullptr;
    std::size_t consumed_ = 0;
};

}  // namespace brindle
