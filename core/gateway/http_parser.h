#pragma once
// The request parser of the loopback server: it takes one whole HTTP/1.1
// request off the front of the bytes received on a connection, says that more
// bytes are needed, or refuses the connection with 400 or 413. It never throws.
//
// What it accepts: a head ended by CRLF CRLF (an unterminated head may grow to
// 65,536 bytes, then it is 400; a terminated one may be longer) that is valid
// UTF-8 and starts with a request line of exactly three words separated by
// spaces, the third beginning with "HTTP/1."; header lines "name: value" (a
// later field replaces an earlier one); a body framed by chunked transfer
// coding (any "transfer-encoding" containing "chunked"), by "content-length",
// or absent.
//
// Ambiguous requests, which another parser on the way could read otherwise
// (the shape of request smuggling), are 400: a header line without ":", a
// folded line (one that starts with a space or tab), two "content-length"
// fields with different values (the same value repeated counts once),
// "content-length" together with "transfer-encoding", and a repeated "host"
// or "authorization".
//
// Limits: a body over maxBody is 413, decided as soon as its declared length
// (or the next chunk's size) is known, before its bytes arrive. Chunked framing
// is bounded too: a chunk-size line over 1,024 bytes or trailers over 65,536
// bytes are 400, and a whole request (head, framing and body) over
// 65,536 + maxBody + 65,536 bytes is 413. Size arithmetic never overflows.
//
// The request: method in upper case (ASCII letters), path percent-encoded as
// sent (an unreadable target is kept whole as the path, with no query), query
// items percent-decoded ("+" stays "+", a missing value is "", the last of a
// repeated name wins), header names in lower case (ASCII letters) and values
// with the blanks at both ends removed, the body de-chunked (trailers are
// dropped). keepAlive is false when "connection" is "close" (any case), else
// true only for version "HTTP/1.1".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/gateway/http_message.h"

namespace brindle {

namespace HTTPParser {

// The longest unterminated head that may still become a request.
inline constexpr std::size_t kMaxHead = 65536;
// The longest chunk-size line (extensions included) and trailer section.
inline constexpr std::size_t kMaxChunkLine = 1024;
inline constexpr std::size_t kMaxTrailers = 65536;

// The buffer does not begin with an acceptable request: answer with `status`
// (400 or 413) and give the connection up.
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
// bytes come in pieces: where the search for the head's end stopped, the
// parsed head and the chunk cursor. Each call gives exactly what
// HTTPParser::parse would give for the same bytes, but the work over a whole
// request is linear in its length however finely it arrives.
//
// Contract: between calls that return Incomplete the caller only appends to
// the bytes it passes (the same request start each time). After Request,
// consumed() is the request's length and the reader starts afresh for the
// bytes after it; after Invalid it starts afresh too. A shorter view or a
// changed maxBody also starts it afresh.
class HTTPRequestReader {
public:
    HTTPRequestReader() = default;
    // It points into the request it is building: movable, not copyable.
    HTTPRequestReader(const HTTPRequestReader&) = delete;
    HTTPRequestReader& operator=(const HTTPRequestReader&) = delete;
    HTTPRequestReader(HTTPRequestReader&&) = default;
    HTTPRequestReader& operator=(HTTPRequestReader&&) = default;

    HTTPParser::Result read(std::string_view bytes, std::size_t maxBody);
    std::size_t consumed() const { return consumed_; }
    // True until the head of the pending request has been read whole.
    bool readingHead() const { return stage_ == Stage::head; }
    void reset();

private:
    enum class Stage { head, fixedBody, sizeLine, chunkData, lastChunk };
    HTTPParser::Result step(std::string_view bytes);
    std::optional<HTTPParser::Invalid> parseHead(std::string_view head);
    bool overLimit(std::size_t end) const;
    HTTPParser::Request finish(std::size_t end);

    Stage stage_ = Stage::head;
    std::size_t maxBody_ = 0;
    std::size_t seen_ = 0;      // the length of the bytes at the last call
    std::size_t scanFrom_ = 0;  // where the pending terminator search goes on
    std::size_t cursor_ = 0;    // start of the body, size line or chunk data
    std::size_t length_ = 0;    // Content-Length, or the pending chunk's size
    bool keepAlive_ = false;
    std::optional<HTTPRequest> request_;
    // Values in request_->headers of the fields that frame the request.
    const std::string* connection_ = nullptr;
    const std::string* contentLength_ = nullptr;
    const std::string* transferEncoding_ = nullptr;
    std::size_t consumed_ = 0;
};

}  // namespace brindle
