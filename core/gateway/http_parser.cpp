#include "core/gateway/http_parser.h"

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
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
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    auto token = [t](std::size_t at) { return static_cast<unsigned>(kTokenChars[t[at]]); };
    while (text.size() - from >= 4 && (token(from) & token(from + 1) & token(from + 2) & token(from + 3))) from += 4;
    while (from < text.size() && token(from)) ++from;
    return from;
}

bool isToken(std::string_view text) { return !text.empty() && tokenEnd(text) == text.size(); }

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

// The same for the 16 bytes at `p`, in one test.
bool asciiPairFrom(const unsigned char* p, unsigned char lowest) {
    std::uint64_t first, second;
    std::memcpy(&first, p, 8);
    std::memcpy(&second, p + 8, 8);
    std::uint64_t low = lowest * kEveryByte;
    return ((first | (first - low) | (first + kEveryByte) | second | (second - low) | (second + kEveryByte)) &
            kHighBits) == 0;
}

// A field value: visible characters, spaces and tabs, as strict UTF-8 (no
// overlong forms, no surrogates, nothing above U+10FFFF).
bool validFieldValue(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (end - p >= 16 && asciiPairFrom(p, 0x20)) p += 16;
    // The usual value is plain ASCII to its end: its last eight bytes are
    // checked at once (overlapping bytes already checked), the rest byte by byte.
    if (end - p >= 8 && end - p <= 16 && asciiWordFrom(p, 0x20) && asciiWordFrom(end - 8, 0x20)) return true;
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
    while (end - p >= 16 && asciiPairFrom(p, 0x21)) p += 16;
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

// Whether a list of a field (Connection, Expect) names `lower` (any case).
bool listsOption(std::string_view list, std::string_view lower) {
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        if (equalsLowerASCII(trimBlanks(list.substr(0, comma)), lower)) return true;
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
    return false;
}

// Whether the start of a request line that has not ended is a method, one
// space and a target still going on: what is too long is the target.
bool targetGoesOn(std::string_view start) {
    std::size_t space = start.find(' ');
    return space != std::string_view::npos && isToken(start.substr(0, space)) && visibleASCII(start.substr(space + 1));
}

// The characters of a host name or IPv4 address (RFC 3986 reg-name, "%" aside).
constexpr auto kHostChars = [] {
    auto table = charTable("-._~!$&'()*+,;=");
    for (char c : kAlphaNumeric) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// A port as written after a host's ":": digits (none at all is the scheme's
// own port) of a value a TCP port can have, leading zeros allowed.
bool portInRange(std::string_view digits) {
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return false;
    }
    return true;
}

// Empty, or a host and an optional port: RFC 3986's host [":" port], read
// whole. The host is an IP literal (checked by Boost.URL's grammar), or
// else the characters and percent escapes of a registered name, which an
// IPv4 address is written with (Boost.URL 1.81 reads a name that begins as
// an address does, "10.0.0.1.example", as that address and refuses the
// rest); the port digits only, at most 65535. So "h:-1", "h:+80",
// "h:0x50", "h:80:80", "user@h" and "[::1]x" are refused.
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
            if (kHostChars[static_cast<unsigned char>(value[i])]) continue;
            if (!percentEscapeAt(value, i)) return false;
            i += 2;
        }
    }
    if (i == value.size()) return true;
    return value[i] == ':' && portInRange(value.substr(i + 1));
}

// A field line as read: the length of its name, its value without the
// blanks around it, and the first 16 bytes of the name in lower case
// (big-endian, zeros after a shorter name).
struct FieldLine {
    std::size_t nameLength = 0;
    std::string_view value;
    std::uint64_t key[2] = {0, 0};
};

// Eight bytes of a token in lower case (ASCII letters; every byte below 0x80).
std::uint64_t lowerTokenWord(std::uint64_t word) {
    std::uint64_t fromA = word + (0x80 - 'A') * kEveryByte;      // high bit set from 'A' up
    std::uint64_t pastZ = word + (0x80 - 'Z' - 1) * kEveryByte;  // high bit set past 'Z'
    return word | (((fromA ^ pastZ) & kHighBits) >> 2);
}

// The first 16 bytes of a token of `length` bytes at the start of `text`
// (which holds at least that many), in lower case, big-endian, zeros after it.
void tokenKey(std::string_view text, std::size_t length, std::uint64_t (&key)[2]) {
    std::uint64_t words[2] = {0, 0};
    if (text.size() >= 16)
        std::memcpy(words, text.data(), 16);
    else
        std::memcpy(words, text.data(), text.size());
    for (std::size_t half = 0; half < 2; ++half) {
        // A byte past the token may carry into the bytes after it, never into the token's.
        std::uint64_t word = __builtin_bswap64(lowerTokenWord(words[half]));
        std::size_t kept = length > 8 * half ? std::min<std::size_t>(length - 8 * half, 8) : 0;
        key[half] = kept == 8 ? word : kept == 0 ? 0 : word & ~(~std::uint64_t{0} >> (8 * kept));
    }
}

// Reads a field line; false for a line that is no field line (a folded line
// starts with a blank, which no name holds).
bool readFieldLine(std::string_view line, FieldLine& out) {
    std::size_t i = tokenEnd(line);
    if (i == 0 || i == line.size() || line[i] != ':') return false;
    out.nameLength = i;
    tokenKey(line, i, out.key);
    out.value = trimBlanks(line.substr(i + 1));
    return validFieldValue(out.value);
}

// The key of a lower-case name, as readFieldLine makes it.
struct NameKey {
    std::uint64_t key[2];
    constexpr explicit NameKey(std::string_view lower) : key{0, 0} {
        for (std::size_t i = 0; i < lower.size() && i < 16; ++i)
            key[i >> 3] |= std::uint64_t{static_cast<unsigned char>(lower[i])} << (56 - 8 * (i & 7));
    }
    bool operator==(const FieldLine& line) const { return key[0] == line.key[0] && key[1] == line.key[1]; }
};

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

// Makes `items` the map: sorted by name, of a repeated name the last value.
void adoptLastWins(HTTPFields& map, HTTPFields::sequence_type& items) {
    auto byName = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (items.size() == 2) {
        int order = items[0].first.compare(items[1].first);
        if (order > 0) {
            auto first = std::move(items[0]);
            items[0] = std::move(items[1]);
            items[1] = std::move(first);
        }
        if (order == 0) items.erase(items.begin());
    } else if (items.size() <= 16) {
        // Insertion sort, stable, for the usual few items.
        for (std::size_t i = 1; i < items.size(); ++i) {
            if (!byName(items[i], items[i - 1])) continue;
            auto item = std::move(items[i]);
            std::size_t j = i;
            do {
                items[j] = std::move(items[j - 1]);
            } while (--j > 0 && byName(item, items[j - 1]));
            items[j] = std::move(item);
        }
    } else {
        std::stable_sort(items.begin(), items.end(), byName);
    }
    auto out = items.begin();
    for (auto it = items.begin(); it != items.end();) {
        auto last = it;
        while (last + 1 != items.end() && (last + 1)->first == it->first) ++last;
        if (out != last) *out = std::move(*last);
        ++out;
        it = last + 1;
    }
    items.erase(out, items.end());
    map.adopt_sequence(boost::container::ordered_unique_range, std::move(items));
}

constexpr std::size_t kNoQuery = std::string_view::npos;

// Whether `target` is the usual one, "/path?query" of plain characters and
// well-formed percent escapes, which is read without a URL parser; gives
// where its "?" is (kNoQuery for none).
std::optional<std::size_t> originForm(std::string_view target) {
    if (target.empty() || target.front() != '/') return std::nullopt;
    const auto* t = reinterpret_cast<const unsigned char*>(target.data());
    const std::size_t n = target.size();
    std::size_t queryAt = kNoQuery;
    for (std::size_t i = 0;;) {
        // Plain characters, four at a time while they last.
        auto plain = [t](std::size_t at) { return static_cast<unsigned>(kPathChars[t[at]]); };
        while (n - i >= 4 && (plain(i) & plain(i + 1) & plain(i + 2) & plain(i + 3))) i += 4;
        while (i < n && kPathChars[t[i]]) ++i;
        if (i == n) return queryAt;
        if (t[i] == '?') {
            if (queryAt == kNoQuery) queryAt = i;  // later ones belong to the query
            ++i;
        } else if (percentEscapeAt(target, i)) {
            i += 3;
        } else {
            return std::nullopt;
        }
    }
}

// Reads the query of the usual target (see originForm): what follows its "?".
void readOriginQuery(std::string_view query, HTTPRequest& request) {
    if (query.empty()) return;
    bool escaped = query.find('%') != std::string_view::npos;
    // The items as they lie; without escapes they are sorted (stable, the
    // last of a name kept) before any is copied, with escapes once decoded.
    boost::container::small_vector<std::pair<std::string_view, std::string_view>, 8> lying;
    for (;;) {
        std::size_t amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        std::size_t equals = item.find('=');
        lying.emplace_back(item.substr(0, equals),
                           equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    HTTPFields::sequence_type items;
    if (escaped) {
        items.reserve(lying.size());
        for (auto [name, value] : lying) items.emplace_back(percentDecoded(name), percentDecoded(value));
        adoptLastWins(request.query, items);
        return;
    }
    auto byName = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (lying.size() > 16) {
        std::stable_sort(lying.begin(), lying.end(), byName);
    } else {
        // Insertion sort, stable, for the usual few items.
        for (std::size_t i = 1; i < lying.size(); ++i)
            for (std::size_t j = i; j > 0 && byName(lying[j], lying[j - 1]); --j) std::swap(lying[j], lying[j - 1]);
    }
    items.reserve(lying.size());
    for (std::size_t i = 0; i < lying.size(); ++i) {
        if (i + 1 < lying.size() && lying[i + 1].first == lying[i].first) continue;
        items.emplace_back(std::piecewise_construct, std::forward_as_tuple(lying[i].first),
                           std::forward_as_tuple(lying[i].second));
    }
    request.query.adopt_sequence(boost::container::ordered_unique_range, std::move(items));
}

// A target in absolute form: "http" or "https" (in any case), "://", an
// authority, then an absolute path or nothing, and an optional query; no
// fragment. Nothing for any other.
//
// The authority, up to the path, the query or the fragment, is read alone
// and whole, as the Host field is (validHost): "h:-1/health" is no host "h"
// and a path "-1/health", as a URL parser that reads the whole target may
// take it. It must also name a server: a host that is not empty (RFC 9110
// makes an "http" URI without one invalid), and no user information, which
// RFC 9110 treats as an error (it has served to make one host look like
// another). The path and query after it are read as the origin form's are.
bool readAbsoluteTarget(std::string_view target, HTTPRequest& request) {
    const std::size_t schemeEnd = target.find("://");
    if (schemeEnd == std::string_view::npos) return false;
    const std::string_view scheme = target.substr(0, schemeEnd);
    if (!equalsLowerASCII(scheme, "http") && !equalsLowerASCII(scheme, "https")) return false;
    std::string_view rest = target.substr(schemeEnd + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.front() == ':' || !validHost(authority)) return false;
    rest.remove_prefix(authority.size());
    if (rest.empty()) return true;
    // An absolute path (and query), or a query alone, of the origin form's
    // characters.
    std::optional<std::size_t> queryAt = std::size_t{0};
    if (rest.front() != '?')
        queryAt = originForm(rest);
    else if (!originForm("/" + std::string(rest)))
        return false;
    if (!queryAt) return false;
    request.path = std::string(rest.substr(0, *queryAt));
    if (*queryAt != kNoQuery) readOriginQuery(rest.substr(*queryAt + 1), request);
    return true;
}

}  // namespace

// Declared apart so that HTTPRequestReader() does not zero the fields' inline storage first.
HTTPRequestReader::HTTPRequestReader() = default;

void HTTPRequestReader::reset() {
    stage_ = Stage::head;
    maxBody_ = 0;
    seen_ = lineStart_ = scanFrom_ = cursor_ = length_ = consumed_ = 0;
    http11_ = keepAlive_ = false;
    request_.reset();
    // The fields' storage serves the next request, unless a large head left it large.
    if (fields_.capacity() > 256) {
        std::destroy_at(&fields_);
        std::construct_at(&fields_);
    } else {
        fields_.clear();
    }
    sawHost_ = sawAuthorization_ = continueExpected_ = false;
    firstContentLength_ = SIZE_MAX;
    connection_ = contentLength_ = transferEncoding_ = host_ = nullptr;
}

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
    if (!isToken(method) || !versionForm(version)) return Invalid{400};
    auto queryAt = originForm(target);  // the usual target is visible ASCII
    if (!queryAt && !visibleASCII(target)) return Invalid{400};
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return Invalid{505};
    if (!implemented(method)) return Invalid{501};
    http11_ = version == "HTTP/1.1";
    if (queryAt) {
        request_.emplace(std::string(method), std::string(target.substr(0, *queryAt)));
        if (*queryAt != kNoQuery) readOriginQuery(target.substr(*queryAt + 1), *request_);
        return std::nullopt;
    }
    // Not the origin form: "*" of OPTIONS (the server as a whole) or the
    // absolute form, else a target another parser may read as another path
    // ("health", "/health#part", "/a%zz").
    HTTPRequest request{std::string(method), std::string()};
    if (target == "*" && method == "OPTIONS")
        request.path = "*";
    else if (target.front() == '/' || !readAbsoluteTarget(target, request))
        return Invalid{400};
    request_.emplace(std::move(request));
    return std::nullopt;
}

// A head's lines are shorter than 65,536 bytes and hold fewer fields than
// that: Field's 16-bit lengths and order fit.
static_assert(HTTPParser::kMaxHead <= 65536);

std::optional<Invalid> HTTPRequestReader::field(std::string_view bytes, std::string_view line) {
    FieldLine read;
    if (!readFieldLine(line, read)) return Invalid{400};
    Field noted{{read.key[0], read.key[1]},
                static_cast<std::uint32_t>(line.data() - bytes.data()),
                static_cast<std::uint32_t>(read.value.data() - bytes.data()),
                static_cast<std::uint16_t>(read.nameLength),
                static_cast<std::uint16_t>(read.value.size()),
                static_cast<std::uint16_t>(fields_.size()),
                FieldKind::other};
    // The fields the parser reads, known by their length and key (past the
    // key, by the rest of the name).
    struct Known {
        std::string_view name;
        NameKey key;
        FieldKind kind;
    };
    static constexpr Known kKnown[] = {
        {"host", NameKey("host"), FieldKind::host},
        {"connection", NameKey("connection"), FieldKind::connection},
        {"authorization", NameKey("authorization"), FieldKind::authorization},
        {"content-length", NameKey("content-length"), FieldKind::contentLength},
        {"transfer-encoding", NameKey("transfer-encoding"), FieldKind::transferEncoding},
        {"expect", NameKey("expect"), FieldKind::expect},
    };
    for (const Known& known : kKnown) {
        if (known.name.size() != read.nameLength || !(known.key == read)) continue;
        if (known.name.size() <= 16 || equalsLowerASCII(line.substr(16, known.name.size() - 16), known.name.substr(16)))
            noted.kind = known.kind;
        break;
    }
    // Two hosts, two credentials or two different lengths leave it open
    // which one counts; the same length twice is one length.
    switch (noted.kind) {
        case FieldKind::host:
            if (std::exchange(sawHost_, true)) return Invalid{400};
            break;
        case FieldKind::authorization:
            if (std::exchange(sawAuthorization_, true)) return Invalid{400};
            break;
        case FieldKind::contentLength:
            if (firstContentLength_ == SIZE_MAX) {
                firstContentLength_ = fields_.size();
            } else {
                const Field& first = fields_[firstContentLength_];
                if (bytes.substr(first.valueAt, first.valueLength) != read.value) return Invalid{400};
            }
            break;
        default: break;
    }
    fields_.push_back(noted);
    return std::nullopt;
}

// The fields become the request's map: sorted by name, of a repeated name
// the later value, but "connection" and "transfer-encoding" values joined
// with ", " in the order they came.
void HTTPRequestReader::fillHeaders(std::string_view bytes) {
    auto name = [bytes](const Field& field) { return bytes.substr(field.nameAt, field.nameLength); };
    // The names past their keys in lower case, compared: below, at or above 0.
    auto compareRest = [&name](const Field& a, const Field& b) {
        std::string_view x = name(a), y = name(b);
        for (std::size_t i = 16; i < x.size() && i < y.size(); ++i) {
            char l = lowerASCIIChar(x[i]), r = lowerASCIIChar(y[i]);
            if (l != r) return l < r ? -1 : 1;
        }
        return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
    };
    auto sameName = [&compareRest](const Field& a, const Field& b) {
        return a.key[0] == b.key[0] && a.key[1] == b.key[1] && compareRest(a, b) == 0;
    };
    auto before = [&compareRest](const Field& a, const Field& b) {
        if (a.key[0] != b.key[0]) return a.key[0] < b.key[0];
        if (a.key[1] != b.key[1]) return a.key[1] < b.key[1];
        int rest = compareRest(a, b);
        return rest != 0 ? rest < 0 : a.order < b.order;
    };
    std::sort(fields_.begin(), fields_.end(), before);
    HTTPFields::sequence_type entries;
    entries.reserve(fields_.size());
    std::size_t framing[4] = {SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX};  // host, connection, length, coding
    for (std::size_t i = 0; i < fields_.size();) {
        const Field& first = fields_[i];
        std::size_t end = i + 1;
        while (end < fields_.size() && sameName(first, fields_[end])) ++end;
        bool joined = first.kind == FieldKind::connection || first.kind == FieldKind::transferEncoding;
        const Field& last = joined ? first : fields_[end - 1];
        // The name in lower case: from its key when the key holds it all.
        char lower[16];
        std::string_view keyName = name(first);
        if (first.nameLength <= 16) {
            for (int half = 0; half < 2; ++half) {
                std::uint64_t word = __builtin_bswap64(first.key[half]);
                std::memcpy(lower + 8 * half, &word, 8);
            }
            keyName = std::string_view(lower, first.nameLength);
        }
        auto& [key, value] = entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(keyName),
                                                  std::forward_as_tuple(bytes.substr(last.valueAt, last.valueLength)));
        if (first.nameLength > 16)
            for (char& c : key) c = lowerASCIIChar(c);
        for (std::size_t k = i + 1; joined && k < end; ++k) {
            value += ", ";
            value.append(bytes.substr(fields_[k].valueAt, fields_[k].valueLength));
        }
        std::size_t at = entries.size() - 1;
        switch (first.kind) {
            case FieldKind::host: framing[0] = at; break;
            case FieldKind::connection: framing[1] = at; break;
            case FieldKind::contentLength: framing[2] = at; break;
            case FieldKind::transferEncoding: framing[3] = at; break;
            default: break;
        }
        i = end;
    }
    auto& headers = request_->headers;
    headers.adopt_sequence(boost::container::ordered_unique_range, std::move(entries));
    auto valueAt = [&headers](std::size_t at) { return at == SIZE_MAX ? nullptr : &headers.sequence()[at].second; };
    host_ = valueAt(framing[0]);
    connection_ = valueAt(framing[1]);
    contentLength_ = valueAt(framing[2]);
    transferEncoding_ = valueAt(framing[3]);
}

std::optional<Invalid> HTTPRequestReader::headEnded(std::string_view bytes) {
    fillHeaders(bytes);
    if (host_ ? !validHost(*host_) : http11_) return Invalid{400};
    // A length and a transfer coding together frame the body two ways; an
    // HTTP/1.0 peer on the way may not know transfer codings at all.
    if (transferEncoding_ && (contentLength_ || !http11_)) return Invalid{400};
    keepAlive_ = http11_ && !(connection_ && listsOption(*connection_, "close"));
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
    // A client that asks whether to send its body waits for "100 Continue"
    // (an HTTP/1.0 client's question is ignored, as RFC 9110 asks); repeated
    // Expect lines make one list.
    if (http11_ && stage_ != Stage::head && !(stage_ == Stage::fixedBody && length_ == 0)) {
        for (const Field& field : fields_)
            if (field.kind == FieldKind::expect &&
                listsOption(bytes.substr(field.valueAt, field.valueLength), "100-continue"))
                continueExpected_ = true;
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
            if (why == NoLine::bareLF) return Invalid{400};
            // A target longer than the head may be is 414, as RFC 9112 asks;
            // any other head that runs past the limit is 431.
            bool longTarget = !request_ && targetGoesOn(bytes.substr(0, HTTPParser::kMaxHead));
            return Invalid{longTarget ? 414 : 431};
        }
        auto problem = !request_ ? requestLine(*line) : !line->empty() ? field(bytes, *line) : headEnded(bytes);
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
                // The body cannot outgrow the bytes here, nor maxBody: room for
                // that at the first chunk saves copying it as it grows.
                if (request_->body.empty()) request_->body.reserve(std::min(bytes.size() - lineStart_, maxBody_));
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
                    FieldLine read;
                    if (!readFieldLine(*line, read)) return Invalid{400};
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
