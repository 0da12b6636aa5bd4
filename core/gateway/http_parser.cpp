#include "core/gateway/http_parser.h"

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace brindle {
namespace {

namespace urls = boost::urls;
using HTTPParser::Incomplete;
using HTTPParser::Invalid;

constexpr std::string_view kCRLF = "\r\n";
// A size line of at most kMaxChunkLine bytes has its LF within this many
// bytes from its start.
constexpr std::size_t kChunkLineWindow = HTTPParser::kMaxChunkLine + 2;

constexpr std::array<bool, 256> charTable(std::string_view chars) {
    std::array<bool, 256> table{};
    for (char c : chars) table[static_cast<unsigned char>(c)] = true;
    return table;
}

constexpr std::string_view kAlphaNumeric = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The characters of a token (method, field name, transfer coding, extension).
constexpr auto kTokenChars = [] {
    auto table = charTable("!#$%&'*+-.^_`|~");
    for (char c : kAlphaNumeric) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// Where the run of token characters that starts at `from` ends.
std::size_t tokenEnd(std::string_view text, std::size_t from = 0) {
    while (from < text.size() && kTokenChars[static_cast<unsigned char>(text[from])]) ++from;
    return from;
}

bool isToken(std::string_view text) { return !text.empty() && tokenEnd(text) == text.size(); }

// Each token character in lower case (ASCII letters), 0 for the others.
constexpr auto kTokenLower = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 256; ++c)
        if (kTokenChars[c]) table[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return table;
}();

// Lowers a field name in place (ASCII letters); false when it is no token.
bool lowerToken(std::string& name) {
    for (char& c : name)
        if (!(c = kTokenLower[static_cast<unsigned char>(c)])) return false;
    return !name.empty();
}

// The bytes a field value may not hold: control characters but the tab, and DEL.
constexpr auto kNotInFieldValue = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = c != '\t';
    table[0x7F] = true;
    return table;
}();

constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Whether the eight bytes at `p` are all ASCII from `lowest` to 0x7E (the
// test borrows and carries across bytes, so it may say no wrongly, never yes).
bool asciiWordFrom(const unsigned char* p, unsigned char lowest) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return ((word | (word - lowest * kEveryByte) | (word + kEveryByte)) & kHighBits) == 0;
}

// A field value: visible characters, spaces and tabs, as strict UTF-8 (no
// overlong forms, no surrogates, nothing above U+10FFFF).
bool validFieldValue(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        if (end - p >= 8 && asciiWordFrom(p, 0x20)) {
            p += 8;
            continue;
        }
        if (*p < 0x80) {
            if (kNotInFieldValue[*p]) return false;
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

// Visible ASCII characters only (a target), at least one.
bool visibleASCII(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    for (; end - p >= 8; p += 8)
        if (!asciiWordFrom(p, 0x21)) break;
    for (; p < end; ++p)
        if (*p <= 0x20 || *p >= 0x7F) return false;
    return !text.empty();
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Without the spaces and tabs at both ends (RFC 9110's optional whitespace).
std::string_view trimBlanks(std::string_view t) {
    while (!t.empty() && isBlank(t.front())) t.remove_prefix(1);
    while (!t.empty() && isBlank(t.back())) t.remove_suffix(1);
    return t;
}

char lowerASCIIChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` in lower case (ASCII letters) is `lower`, without a copy.
bool equalsLowerASCII(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lowerASCIIChar(text[i]) != lower[i]) return false;
    return true;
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

// Whether a well-formed percent escape ("%" and two hexadecimal digits)
// starts at `at`.
bool percentEscapeAt(std::string_view text, std::size_t at) {
    return text[at] == '%' && at + 2 < text.size() && digitValue(text[at + 1], 16) >= 0 &&
           digitValue(text[at + 2], 16) >= 0;
}

// One or more digits of `base` and nothing else (no sign, no blank), within
// a signed 64-bit integer.
std::optional<std::int64_t> readInteger(std::string_view text, int base) {
    if (text.empty()) return std::nullopt;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (char c : text) {
        int d = digitValue(c, base);
        if (d < 0 || value > (kMax - d) / base) return std::nullopt;
        value = value * base + d;
    }
    return value;
}

// The length of the token, or the quoted string (RFC 9110 5.6.4), at the
// start of `text`; 0 when there is none.
std::size_t tokenOrQuoted(std::string_view text) {
    if (text.empty() || text.front() != '"') return tokenEnd(text);
    for (std::size_t i = 1; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '"') return i + 1;
        if (c == '\\') {
            if (++i == text.size()) return 0;
            c = static_cast<unsigned char>(text[i]);
        }
        if (kNotInFieldValue[c]) return 0;
    }
    return 0;
}

// Parameters as chunk extensions and transfer codings carry them: any number
// of ";" name ["=" value] (the value required when `valueRequired`), with
// optional spaces and tabs around ";" and "=", and nothing else.
bool validParameters(std::string_view text, bool valueRequired) {
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && isBlank(text[i])) ++i;
    };
    while (i < text.size()) {
        skipBlanks();
        if (i == text.size() || text[i] != ';') return false;
        ++i;
        skipBlanks();
        std::size_t name = i;
        i = tokenEnd(text, i);
        if (i == name) return false;
        std::size_t afterName = i;
        skipBlanks();
        if (i < text.size() && text[i] == '=') {
            ++i;
            skipBlanks();
            std::size_t value = tokenOrQuoted(text.substr(i));
            if (value == 0) return false;
            i += value;
        } else if (valueRequired) {
            return false;
        } else {
            i = afterName;  // blanks go with the next ";", or are refused at the end
        }
    }
    return true;
}

// The statuses of a Transfer-Encoding list: 400 when its length cannot be
// known (no coding, one that is not a token, the last not "chunked", or
// "chunked" twice), 501 when it holds a coding the parser does not implement.
std::optional<Invalid> checkTransferCodings(std::string_view list) {
    if (equalsLowerASCII(list, "chunked")) return std::nullopt;  // the usual list, at once
    bool any = false, lastChunked = false, unimplemented = false;
    int chunked = 0;
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view element = trimBlanks(list.substr(0, comma));
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        if (element.empty()) continue;  // empty list elements are allowed and ignored
        std::size_t nameEnd = tokenEnd(element);
        if (nameEnd == 0 || !validParameters(element.substr(nameEnd), true)) return Invalid{400};
        any = true;
        lastChunked = equalsLowerASCII(element.substr(0, nameEnd), "chunked");
        if (lastChunked) ++chunked;
        if (!lastChunked || nameEnd != element.size()) unimplemented = true;
    }
    if (!any || !lastChunked || chunked > 1) return Invalid{400};
    if (unimplemented) return Invalid{501};
    return std::nullopt;
}

// Whether a Connection list names the option "close".
bool listsClose(std::string_view list) {
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        if (equalsLowerASCII(trimBlanks(list.substr(0, comma)), "close")) return true;
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
    return false;
}

// The characters of a host name or IPv4 address (RFC 3986 reg-name, "%" aside).
constexpr auto kHostChars = [] {
    auto table = charTable("-._~!$&'()*+,;=");
    for (char c : kAlphaNumeric) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// Empty, or a host and an optional port (RFC 3986 host [":" port]).
bool validHost(std::string_view value) {
    if (value.empty()) return true;
    std::size_t i = 0;
    if (value.front() == '[') {
        // An IP literal, rare enough for the URL parser.
        i = value.find(']');
        if (i == std::string_view::npos || !urls::parse_authority(value.substr(0, i + 1))) return false;
        ++i;
    } else {
        for (; i < value.size() && value[i] != ':'; ++i) {
            if (percentEscapeAt(value, i))
                i += 2;
            else if (!kHostChars[static_cast<unsigned char>(value[i])])
                return false;
        }
    }
    if (i == value.size()) return true;
    if (value[i] != ':') return false;
    for (++i; i < value.size(); ++i)
        if (value[i] < '0' || value[i] > '9') return false;
    return true;
}

// Reads a field line: its name in lower case into `name`, its value without
// the blanks around it into `value`; false for a line that is no field line
// (a folded line starts with a blank, which no name holds).
bool fieldLine(std::string_view line, std::string& name, std::string_view& value) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    name.assign(line.substr(0, colon));
    if (!lowerToken(name)) return false;
    value = trimBlanks(line.substr(colon + 1));
    return validFieldValue(value);
}

constexpr std::string_view kImplementedMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};

bool implemented(std::string_view method) {
    for (std::string_view known : kImplementedMethods)
        if (method == known) return true;
    return false;
}

// "HTTP/" digit "." digit.
bool versionForm(std::string_view v) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return v.size() == 8 && v.starts_with("HTTP/") && digit(v[5]) && v[6] == '.' && digit(v[7]);
}

// Characters of a path segment (RFC 3986 pchar, "%" aside) and "/".
constexpr auto kPathChars = [] {
    auto table = charTable("-._~!$&'()*+,;=:@/");
    for (char c : kAlphaNumeric) table[static_cast<unsigned char>(c)] = true;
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
        } else if (percentEscapeAt(target, i)) {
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

std::optional<std::string_view> HTTPRequestReader::nextLine(std::string_view bytes, std::size_t limit, NoLine& why) {
    std::size_t end = std::min(bytes.size(), limit);
    const void* found = scanFrom_ < end ? std::memchr(bytes.data() + scanFrom_, '\n', end - scanFrom_) : nullptr;
    if (!found) {
        scanFrom_ = std::max(scanFrom_, end);
        why = bytes.size() >= limit ? NoLine::tooLong : NoLine::pending;
        return std::nullopt;
    }
    std::size_t lf = static_cast<const char*>(found) - bytes.data();
    if (lf == lineStart_ || bytes[lf - 1] != '\r') {
        why = NoLine::bareLF;
        return std::nullopt;
    }
    std::string_view line = bytes.substr(lineStart_, lf - 1 - lineStart_);
    lineStart_ = scanFrom_ = lf + 1;
    return line;
}

std::optional<Invalid> HTTPRequestReader::requestLine(std::string_view line) {
    std::size_t first = line.find(' ');
    std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) return Invalid{400};
    std::string_view method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, second - first - 1);
    std::string_view version = line.substr(second + 1);
    if (!isToken(method) || !visibleASCII(target) || !versionForm(version)) return Invalid{400};
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return Invalid{505};
    if (!implemented(method)) return Invalid{501};
    http11_ = version == "HTTP/1.1";
    request_.emplace(std::string(method), std::string());
    readTarget(target, *request_);
    return std::nullopt;
}

std::optional<Invalid> HTTPRequestReader::field(std::string_view line) {
    std::string fieldName;
    std::string_view value;
    if (!fieldLine(line, fieldName, value)) return Invalid{400};
    // One descent of the tree; a repeated name (rare) is looked at then.
    auto [entry, added] = request_->headers.emplace(std::move(fieldName), std::string(value));
    const std::string& name = entry->first;
    if (!added) {
        // Two hosts, two credentials or two different lengths leave it open
        // which one counts; the same length twice is one length. The lists
        // the parser reads go on; any other field takes the later value.
        if (name == "host" || name == "authorization") return Invalid{400};
        if (name == "content-length" && entry->second != value) return Invalid{400};
        if (name == "connection" || name == "transfer-encoding") {
            entry->second += ", ";
            entry->second += value;
        } else {
            entry->second.assign(value);
        }
    }
    // The fields that frame the request, noted on the way (a later line of
    // the same name updates the same entry).
    if (name.size() == 4 && name == "host")
        host_ = &entry->second;
    else if (name.size() == 10 && name == "connection")
        connection_ = &entry->second;
    else if (name.size() == 14 && name == "content-length")
        contentLength_ = &entry->second;
    else if (name.size() == 17 && name == "transfer-encoding")
        transferEncoding_ = &entry->second;
    return std::nullopt;
}

std::optional<Invalid> HTTPRequestReader::headEnded() {
    if (host_ ? !validHost(*host_) : http11_) return Invalid{400};
    // A length and a transfer coding together frame the body two ways; an
    // HTTP/1.0 peer on the way may not know transfer codings at all.
    if (transferEncoding_ && (contentLength_ || !http11_)) return Invalid{400};
    keepAlive_ = http11_ && !(connection_ && listsClose(*connection_));
    if (transferEncoding_) {
        if (auto refused = checkTransferCodings(*transferEncoding_)) return refused;
        stage_ = Stage::sizeLine;
    } else if (contentLength_) {
        auto value = readInteger(*contentLength_, 10);
        if (!value) return Invalid{400};
        if (static_cast<std::uint64_t>(*value) > maxBody_) return Invalid{413};
        length_ = static_cast<std::size_t>(*value);
        if (overLimit(lineStart_ + length_)) return Invalid{413};
        stage_ = Stage::fixedBody;
    }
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
    NoLine why = NoLine::pending;
    // The head, line by line as the lines arrive: each is checked at once.
    while (stage_ == Stage::head) {
        auto line = nextLine(bytes, HTTPParser::kMaxHead, why);
        if (!line) {
            if (why == NoLine::pending) return Incomplete{};
            return Invalid{why == NoLine::tooLong ? 431 : 400};
        }
        auto problem = !request_ ? requestLine(*line) : !line->empty() ? field(*line) : headEnded();
        if (problem) return *problem;
        cursor_ = lineStart_;
        if (line->empty() && stage_ == Stage::head) return finish(cursor_);  // no body
    }
    for (;;) {
        switch (stage_) {
            case Stage::head: return Incomplete{};  // not reached: the head is read above
            case Stage::fixedBody:
                if (bytes.size() - cursor_ < length_) return Incomplete{};
                request_->body.assign(bytes.substr(cursor_, length_));
                return finish(cursor_ + length_);
            case Stage::sizeLine: {
                lineStart_ = cursor_;
                scanFrom_ = std::max(scanFrom_, cursor_);
                auto line = nextLine(bytes, cursor_ + kChunkLineWindow, why);
                if (!line) return why == NoLine::pending ? HTTPParser::Result(Incomplete{}) : Invalid{400};
                std::size_t digits = 0;
                while (digits < line->size() && digitValue((*line)[digits], 16) >= 0) ++digits;
                auto size = readInteger(line->substr(0, digits), 16);
                if (!size || !validParameters(line->substr(digits), false)) return Invalid{400};
                std::size_t dataStart = lineStart_;
                auto chunk = static_cast<std::uint64_t>(*size);
                if (chunk == 0) {
                    stage_ = Stage::trailers;
                    cursor_ = dataStart;
                    continue;
                }
                if (chunk > maxBody_ - request_->body.size()) return Invalid{413};
                length_ = static_cast<std::size_t>(chunk);
                if (overLimit(dataStart + length_ + kCRLF.size())) return Invalid{413};
                stage_ = Stage::chunkData;
                cursor_ = dataStart;
                continue;
            }
            case Stage::chunkData: {
                if (bytes.size() - cursor_ < length_ + kCRLF.size()) return Incomplete{};
                std::size_t dataEnd = cursor_ + length_;
                if (bytes.substr(dataEnd, kCRLF.size()) != kCRLF) return Invalid{400};
                request_->body.append(bytes.substr(cursor_, length_));
                cursor_ = dataEnd + kCRLF.size();
                stage_ = Stage::sizeLine;
                continue;
            }
            case Stage::trailers: {
                // Field lines, checked and dropped, up to an empty line.
                auto line = nextLine(bytes, cursor_ + HTTPParser::kMaxTrailers, why);
                if (!line) return why == NoLine::pending ? HTTPParser::Result(Incomplete{}) : Invalid{400};
                if (!line->empty()) {
                    std::string name;
                    std::string_view value;
                    if (!fieldLine(*line, name, value)) return Invalid{400};
                    continue;
                }
                if (overLimit(lineStart_)) return Invalid{413};
                return finish(lineStart_);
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
