// The agent gateway's request parser against Beast's request_parser on the
// same bytes: a typical small GET, a GET with a large header set, a small
// chunked POST, a 4 MiB body framed by Content-Length, the same body chunked,
// and that body arriving in 16 KiB pieces (the parser keeps its place;
// Beast's parser is incremental by design). The two parsers take turns for
// several rounds; each row is the median. Goal: a ratio of at least 1.0 (at
// least as fast as Beast) on every case; exits 1 when one misses it.
// Usage: gateway_parser_bench [seconds per measurement, default 0.5] [rounds, default 5]
#include <algorithm>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/gateway/http_parser.h"

namespace {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBody = 4u << 20;
constexpr std::size_t kPiece = 16u << 10;

std::string typicalGet() {
    std::string get =
        "GET /Xo3dQ2vN8kLm1pR7sT4uWy/api/tools/lights.set?room=kitchen&level=40 HTTP/1.1\r\n"
        "Host: 127.0.0.1:8765\r\nUser-Agent: agent-client/1.4 (linux)\r\nAccept: application/json\r\n"
        "Accept-Encoding: gzip, deflate\r\nConnection: keep-alive\r\n";
    get += "X-Request-Id: " + std::string(300 - get.size() - 18, 'r') + "\r\n\r\n";
    return get;
}

// A browser-like request with 40 header fields, about 3 KB.
std::string largeHeaderSet() {
    std::string get = "GET /Xo3dQ2vN8kLm1pR7sT4uWy/guide HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n";
    get +=
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 "
        "Safari/537.36\r\n"
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
        "Accept-Language: en-GB,en;q=0.9,de;q=0.8\r\nAccept-Encoding: gzip, deflate, br\r\n"
        "Connection: keep-alive\r\nCache-Control: max-age=0\r\nUpgrade-Insecure-Requests: 1\r\n"
        "Sec-Fetch-Dest: document\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Site: none\r\nSec-Fetch-User: ?1\r\n"
        "Cookie: session=" +
        std::string(600, 's') + "; theme=dark; consent=yes\r\n";
    for (int i = 0; get.size() < 2900 || i < 28; ++i)
        get += "X-Trace-" + std::to_string(i) + ": " + std::string(40 + i % 7 * 5, static_cast<char>('a' + i % 26)) +
               "\r\n";
    return get + "\r\n";
}

// A small JSON body sent chunked, as an MCP client may send it.
std::string smallChunkedPost() {
    std::string out =
        "POST /Xo3dQ2vN8kLm1pR7sT4uWy/mcp HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nContent-Type: application/json\r\n"
        "Accept: application/json, text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string pieces[] = {R"({"jsonrpc":"2.0","id":7,"method":"tools/call",)",
                                  R"("params":{"name":"lights.set","arguments":)",
                                  R"({"room":"kitchen","level":40}}})"};
    for (const auto& piece : pieces) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

std::string lengthBody() {
    return "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n" +
           std::string(kBody, 'b');
}

std::string chunkedBody() {
    std::string out = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t done = 0; done < kBody; done += 65536) out += "10000\r\n" + std::string(65536, 'c') + "\r\n";
    return out + "0\r\n\r\n";
}

// The end of what has arrived after one more piece.
std::size_t grow(std::size_t end, std::size_t piece, std::size_t size) {
    return size - end > piece ? end + piece : size;
}

// Ours: the whole bytes at once, or in pieces through one reader.
std::size_t ours(const std::string& bytes, std::size_t piece) {
    brindle::HTTPRequestReader reader;
    std::string_view all(bytes);
    for (std::size_t n = grow(0, piece, bytes.size());; n = grow(n, piece, bytes.size())) {
        auto result = reader.read(all.substr(0, n), kBody);
        if (auto* done = std::get_if<brindle::HTTPParser::Request>(&result)) return done->request.body.size();
        if (n == bytes.size()) std::abort();
    }
}

std::size_t beast(const std::string& bytes, std::size_t piece) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBody);
    parser.header_limit(65536);
    parser.eager(true);
    boost::beast::error_code error;
    std::size_t used = 0, end = 0;
    while (!parser.is_done()) {
        // Like a connection's buffer: what was not consumed is offered again.
        end = grow(end, piece, bytes.size());
        std::size_t n = parser.put(boost::asio::buffer(bytes.data() + used, end - used), error);
        if (error == http::error::need_more) error = {};
        if (error || (n == 0 && end == bytes.size() && !parser.is_done())) std::abort();
        used += n;
    }
    return parser.get().body().size();
}

double nanosPerRun(const std::function<std::size_t()>& run, double seconds) {
    std::size_t sink = 0;
    for (int i = 0; i < 3; ++i) sink += run();
    long runs = 0;
    auto start = Clock::now();
    auto until = start + std::chrono::duration<double>(seconds);
    do {
        for (int i = 0; i < 16; ++i) sink += run();
        runs += 16;
    } while (Clock::now() < until);
    double elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    if (sink == 42) std::puts("");
    return elapsed / static_cast<double>(runs);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t piece;
    };
    const Case cases[] = {
        {"GET, 300 bytes", typicalGet(), SIZE_MAX},
        {"GET, 40 header fields (3 KB)", largeHeaderSet(), SIZE_MAX},
        {"chunked POST, 3 small chunks", smallChunkedPost(), SIZE_MAX},
        {"4 MiB, Content-Length", lengthBody(), SIZE_MAX},
        {"4 MiB, chunked", chunkedBody(), SIZE_MAX},
        {"4 MiB, Content-Length, 16 KiB pieces", lengthBody(), kPiece},
        {"4 MiB, chunked, 16 KiB pieces", chunkedBody(), kPiece},
    };
    std::printf("request parser, median of %d interleaved rounds (%.1f s a measurement)\n", rounds, seconds);
    std::printf("%-38s %14s %14s %8s  %s\n", "case", "ours ns", "Beast ns", "ratio", "goal >= 1.0");
    bool allMet = true;
    for (const auto& c : cases) {
        std::vector<double> mine, theirs;
        for (int round = 0; round < rounds; ++round) {
            mine.push_back(nanosPerRun([&] { return ours(c.bytes, c.piece); }, seconds));
            theirs.push_back(nanosPerRun([&] { return beast(c.bytes, c.piece); }, seconds));
        }
        double m = median(mine), t = median(theirs), ratio = t / m;
        allMet = allMet && ratio >= 1.0;
        std::printf("%-38s %14.0f %14.0f %8.2f  %s\n", c.name, m, t, ratio, ratio >= 1.0 ? "met" : "MISSED");
    }
    return allMet ? 0 : 1;
}
