#include "core/gateway/http_parser.h"

#include <array>
#include <boost/url/parse.hpp>
#include <cstdint>
#include <cstring>
#include <limits>

namespace brindle {
namespace {

namespace urls = boost::urls;
using HTTPParser::Incomplete;
using HTTPParser::Invalid;

constexpr std::string_view kCRLF = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";
// A size line of at most kMaxChunkLine bytes has its CRLF within this many
// bytes from its start.
constexpr std::size_t kChunkLineWindow = HTTPParser::kMaxChunkLine + 2;

// The first CRLF (or CRLF CRLF) at or after `from`: a memchr for each CR,
// then the following bytes compared in place.
std::size_t findCRLF(std::string_view text, std::size_t from, bool twice) {
    std::size_t need = twice ? 4 : 2;
    const char* data = text.data();
    std::size_t size = text.size();
    while (from + need <= size) {
        const void* cr = std::memchr(data + from, '\r', size - need + 1 - from);
        if (!cr) break;
        std::size_t at = static_cast<const char*>(cr) - data;
        if (data[at + 1] == '\n' && (!twice || (data[at + 2] == '\r' && data[at + 3] == '\n'))) return at;
        from = at + 1;
    }
    return std::string_view::npos;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUTF8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                p += 8;
                continue;
            }
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        unsigned char c = *p;
        int extra;
        unsigned char low = 0x80, high = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (end - p <= extra) return false;
        if (p[1] < low || p[1] > high) return false;
        for (int i = 2; i <= extra; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += extra + 1;
    }
    return true;
}

// The length of the blank (space, tab or a Unicode space separator) that
// starts or ends `text`, or 0.
std::size_t leadingBlank(std::string_view t) {
    if (t.empty()) return 0;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
    if (b(0) < 0x80) return b(0) == ' ' || b(0) == '\t' ? 1 : 0;
    if (t.size() >= 2 && b(0) == 0xC2 && b(1) == 0xA0) return 2;  // U+00A0
    if (t.size() < 3) return 0;
    if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;                    // U+1680
    if (b(0) == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xAF)) return 3;  // U+2000-200A, U+202F
    if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;                    // U+205F
    if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;                    // U+3000
    return 0;
}

std::size_t trailingBlank(std::string_view t) {
    if (t.empty()) return 0;
    auto last = static_cast<unsigned char>(t.back());
    if (last < 0x80) return last == ' ' || last == '\t' ? 1 : 0;
    for (std::size_t n : {1u, 2u, 3u})
        if (t.size() >= n && leadingBlank(t.substr(t.size() - n)) == n) return n;
    return 0;
}

std::string_view trimBlanks(std::string_view t) {
    while (std::size_t n = leadingBlank(t)) t.remove_prefix(n);
    while (std::size_t n = trailingBlank(t)) t.remove_suffix(n);
    return t;
}

std::string lowerASCII(std::string_view t) {
    std::string out(t);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

char lowerASCIIChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` in lower case (ASCII letters) is `lower`, without a copy.
bool equalsLowerASCII(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lowerASCIIChar(text[i]) != lower[i]) return false;
    return true;
}

// Whether `text` in lower case (ASCII letters) contains `lower`.
bool containsLowerASCII(std::string_view text, std::string_view lower) {
    for (std::size_t at = 0; at + lower.size() <= text.size(); ++at)
        if (equalsLowerASCII(text.substr(at, lower.size()), lower)) return true;
    return false;
}

std::string upperASCII(std::string_view t) {
    std::string out(t);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

int digitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}

// An optional sign (as allowed) and one or more digits of `base`, within a
// signed 64-bit integer; nothing else.
std::optional<std::int64_t> readInteger(std::string_view text, int base, bool minusAllowed) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || (minusAllowed && text[0] == '-'))) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Negative values are gathered below zero so that the lowest one fits.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (char c : text) {
        int d = digitValue(c, base);
        if (d < 0) return std::nullopt;
        if (negative) {
            if (value < (kMin + d) / base) return std::nullopt;
            value = value * base - d;
        } else {
            if (value > (kMax - d) / base) return std::nullopt;
            value = value * base + d;
        }
    }
    return value;
}

// The size of a chunk from its size line: the first ";"-separated piece that is
// not empty, trimmed, read as hexadecimal with an optional "+".
std::optional<std::int64_t> chunkSize(std::string_view line) {
    for (char c : line)
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;  // not ASCII: an empty line
    std::size_t start = 0;
    while (start < line.size() && line[start] == ';') ++start;
    std::string_view first = line.substr(start, line.find(';', start) - start);
    return readInteger(trimBlanks(first), 16, false);
}

// Characters of a path segment (RFC 3986 pchar, "%" aside) and "/".
constexpr auto kPathChars = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                            "-._~!$&'()*+,;=:@/"))
        table[c] = true;
    return table;
}();

std::string percentDecoded(std::string_view text) {
    if (text.find('%') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            out += static_cast<char>(digitValue(text[i + 1], 16) * 16 + digitValue(text[i + 2], 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The usual target, "/path?query" of plain characters and well-formed
// percent escapes, read without a URL parser. False for anything else.
bool readOriginForm(std::string_view target, HTTPRequest& request) {
    if (target.empty() || target.front() != '/') return false;
    std::size_t queryAt = std::string_view::npos;
    for (std::size_t i = 0; i < target.size(); ++i) {
        auto c = static_cast<unsigned char>(target[i]);
        if (kPathChars[c]) continue;
        if (c == '?' && queryAt == std::string_view::npos) {
            queryAt = i;
        } else if (c == '?') {
            continue;  // a query may hold "?"
        } else if (c == '%' && i + 2 < target.size() && digitValue(target[i + 1], 16) >= 0 &&
                   digitValue(target[i + 2], 16) >= 0) {
            i += 2;
        } else {
            return false;
        }
    }
    request.path.assign(target.substr(0, queryAt));
    if (queryAt == std::string_view::npos || queryAt + 1 == target.size()) return true;
    std::string_view query = target.substr(queryAt + 1);
    for (;;) {
        std::size_t amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        std::size_t equals = item.find('=');
        std::string value = equals == std::string_view::npos ? std::string() : percentDecoded(item.substr(equals + 1));
        request.query.insert_or_assign(percentDecoded(item.substr(0, equals)), std::move(value));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return true;
}

void readTarget(std::string_view target, HTTPRequest& request) {
    if (readOriginForm(target, request)) return;
    std::string joined;
    urls::result<urls::url_view> url;
    if (!target.empty() && target.front() == '/') {
        // The usual form, read directly; the rest (a fragment, say) as part
        // of a URL on a loopback host.
        url = urls::parse_origin_form(target);
        if (!url) {
            joined = "http://localhost";
            joined += target;
            url = urls::parse_uri(joined);
        }
    } else {
        url = urls::parse_uri_reference(target);
    }
    if (!url) {
        request.path.assign(target);
        return;
    }
    request.path = std::string(url->encoded_path());
    if (!url->has_query() || url->encoded_query().empty()) return;
    for (auto param : url->params(urls::encoding_opts{}))
        request.query.insert_or_assign(param.key, param.has_value ? param.value : std::string());
}

}  // namespace

void HTTPRequestReader::reset() { *this = HTTPRequestReader(); }

bool HTTPRequestReader::overLimit(std::size_t end) const {
    // The head limit plus the body limit plus room for chunked framing.
    constexpr std::size_t kFraming = 65536;
    std::size_t fixed = HTTPParser::kMaxHead + kFraming;
    if (maxBody_ > std::numeric_limits<std::size_t>::max() - fixed) return false;
    return end > fixed + maxBody_;
}

std::optional<Invalid> HTTPRequestReader::parseHead(std::string_view head) {
    if (!validUTF8(head)) return Invalid{400};
    std::size_t lineEnd = findCRLF(head, 0, false);
    std::string_view requestLine = head.substr(0, lineEnd);

    std::string_view words[3];
    std::size_t count = 0;
    for (std::size_t at = 0; at < requestLine.size();) {
        std::size_t space = requestLine.find(' ', at);
        if (space == std::string_view::npos) space = requestLine.size();
        if (space > at) {
            if (count == 3) return Invalid{400};
            words[count++] = requestLine.substr(at, space - at);
        }
        at = space + 1;
    }
    if (count != 3 || !words[2].starts_with("HTTP/1.")) return Invalid{400};

    request_.emplace(upperASCII(words[0]), std::string());
    readTarget(words[1], *request_);
    while (lineEnd != std::string_view::npos) {
        std::size_t start = lineEnd + 2;
        lineEnd = findCRLF(head, start, false);
        std::string_view line =
            head.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
        // A folded continuation line, or a line that is no field at all,
        // could be read another way by another parser: refused.
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) return Invalid{400};
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return Invalid{400};
        // One descent of the tree; a repeated name (rare) then takes the
        // later value.
        std::string_view value = trimBlanks(line.substr(colon + 1));
        auto [field, added] =
            request_->headers.emplace(lowerASCII(trimBlanks(line.substr(0, colon))), std::string(value));
        const std::string& name = field->first;
        if (!added) {
            // Two hosts, two credentials or two different lengths leave it
            // open which one counts; the same length twice is one length.
            if (name == "host" || name == "authorization") return Invalid{400};
            if (name == "content-length" && field->second != value) return Invalid{400};
            field->second.assign(value);
        }
        // The fields that frame the request, noted on the way (a later line
        // of the same name updates the same entry).
        if (name.size() == 10 && name == "connection")
            connection_ = &field->second;
        else if (name.size() == 14 && name == "content-length")
            contentLength_ = &field->second;
        else if (name.size() == 17 && name == "transfer-encoding")
            transferEncoding_ = &field->second;
    }
    // A length and a transfer coding together frame the body two ways.
    if (contentLength_ && transferEncoding_) return Invalid{400};
    if (connection_ && equalsLowerASCII(*connection_, "close"))
        keepAlive_ = false;
    else
        keepAlive_ = words[2] == "HTTP/1.1";
    return std::nullopt;
}

HTTPParser::Request HTTPRequestReader::finish(std::size_t end) {
    HTTPParser::Request done{std::move(*request_), keepAlive_};
    reset();
    consumed_ = end;
    return done;
}

HTTPParser::Result HTTPRequestReader::read(std::string_view bytes, std::size_t maxBody) {
    if (maxBody != maxBody_ || bytes.size() < seen_) reset();
    maxBody_ = maxBody;
    seen_ = bytes.size();
    consumed_ = 0;
    auto result = step(bytes);
    if (std::holds_alternative<Invalid>(result)) reset();
    return result;
}

HTTPParser::Result HTTPRequestReader::step(std::string_view bytes) {
    constexpr auto npos = std::string_view::npos;
    if (stage_ == Stage::head) {
        std::size_t end = findCRLF(bytes, scanFrom_, true);
        if (end == npos) {
            scanFrom_ = bytes.size() >= 3 ? bytes.size() - 3 : 0;
            if (bytes.size() > HTTPParser::kMaxHead) return Invalid{400};
            return Incomplete{};
        }
        if (auto refused = parseHead(bytes.substr(0, end))) return *refused;
        cursor_ = scanFrom_ = end + kHeadEnd.size();
        if (transferEncoding_ && containsLowerASCII(*transferEncoding_, "chunked")) {
            stage_ = Stage::sizeLine;
        } else if (contentLength_) {
            auto value = readInteger(*contentLength_, 10, true);
            if (!value || *value < 0) return Invalid{400};
            if (static_cast<std::uint64_t>(*value) > maxBody_) return Invalid{413};
            length_ = static_cast<std::size_t>(*value);
            if (overLimit(cursor_ + length_)) return Invalid{413};
            stage_ = Stage::fixedBody;
        } else {
            if (overLimit(cursor_)) return Invalid{413};
            return finish(cursor_);
        }
    }
    for (;;) {
        switch (stage_) {
            case Stage::head: return Incomplete{};  // not reached: the head is parsed above
            case Stage::fixedBody:
                if (bytes.size() - cursor_ < length_) return Incomplete{};
                request_->body.assign(bytes.substr(cursor_, length_));
                return finish(cursor_ + length_);
            case Stage::sizeLine: {
                std::size_t windowEnd = std::min(bytes.size(), cursor_ + kChunkLineWindow);
                std::string_view window = bytes.substr(0, windowEnd);
                std::size_t crlf = findCRLF(window, std::max(scanFrom_, cursor_), false);
                if (crlf == npos) {
                    if (bytes.size() - cursor_ >= kChunkLineWindow) return Invalid{400};
                    scanFrom_ = windowEnd > cursor_ ? windowEnd - 1 : cursor_;
                    return Incomplete{};
                }
                auto size = chunkSize(bytes.substr(cursor_, crlf - cursor_));
                if (!size || *size < 0) return Invalid{400};
                std::size_t dataStart = crlf + kCRLF.size();
                auto chunk = static_cast<std::uint64_t>(*size);
                if (chunk == 0) {
                    if (overLimit(dataStart)) return Invalid{413};
                    stage_ = Stage::lastChunk;
                    cursor_ = scanFrom_ = dataStart;
                    continue;
                }
                if (chunk > maxBody_ - request_->body.size()) return Invalid{413};
                length_ = static_cast<std::size_t>(chunk);
                if (overLimit(dataStart + length_ + kCRLF.size())) return Invalid{413};
                stage_ = Stage::chunkData;
                cursor_ = dataStart;
                continue;
            }
            case Stage::chunkData:
                // The two bytes after the data are skipped without a look.
                if (bytes.size() - cursor_ < length_ + kCRLF.size()) return Incomplete{};
                request_->body.append(bytes.substr(cursor_, length_));
                cursor_ = scanFrom_ = cursor_ + length_ + kCRLF.size();
                stage_ = Stage::sizeLine;
                continue;
            case Stage::lastChunk: {
                if (bytes.substr(cursor_, 2) == kCRLF) {
                    if (overLimit(cursor_ + 2)) return Invalid{413};
                    return finish(cursor_ + 2);
                }
                // Trailers, dropped; their section ends with CRLF CRLF.
                std::size_t windowEnd = std::min(bytes.size(), cursor_ + HTTPParser::kMaxTrailers);
                std::size_t end = findCRLF(bytes.substr(0, windowEnd), std::max(scanFrom_, cursor_), true);
                if (end == npos) {
                    if (bytes.size() - cursor_ >= HTTPParser::kMaxTrailers) return Invalid{400};
                    scanFrom_ = windowEnd >= cursor_ + 3 ? windowEnd - 3 : cursor_;
                    return Incomplete{};
                }
                if (overLimit(end + kHeadEnd.size())) return Invalid{413};
                return finish(end + kHeadEnd.size());
            }
        }
    }
}

HTTPParser::Result HTTPParser::parse(std::string& buffer, std::size_t maxBody) {
    HTTPRequestReader reader;
    auto result = reader.read(buffer, maxBody);
    if (std::holds_alternative<Request>(result)) buffer.erase(0, reader.consumed());
    return result;
}

}  // namespace brindle
