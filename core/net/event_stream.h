#pragma once
// Long-lived HTTP answers read line by line as they arrive: server-sent event
// streams ("text/event-stream") and other line-framed bodies.
//
// One GET on one new connection, over TCP or TLS, run on the calling task's
// executor. The body (plain, chunked, or ended by closing the connection) is
// cut into lines that end at a line feed, a carriage return or both, also
// when a line ending is split across two reads. Limits, all on
// brindle::Clock: `openTimeout` bounds everything up to the end of the
// answer's header, `idleTimeout` the longest silence while the body is read;
// the header may hold 64 KiB, and a line longer than `maxLineBytes` is
// dropped whole (reading goes on with the next line). TLS is checked as
// request() checks it (core/net/http_client.h): the trust store and the host
// name, or the request's verification hook alone, decided after the
// handshake and before any byte of the request is sent. No TLS session is
// resumed, so every connection is checked.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/http_client.h"
#include "core/runtime/clock.h"
#include "core/runtime/executor.h"

namespace brindle::net {

struct LineStreamRequest {
    std::string url;                  // "http://..." or "https://..."
    std::vector<HttpHeader> headers;  // as HttpRequest::headers
    Clock::duration openTimeout = std::chrono::seconds(30);
    Clock::duration idleTimeout = std::chrono::seconds(300);
    std::size_t maxLineBytes = 1u << 20;
    TlsVerifyHook verifyTls;  // empty: trust store and host name
};

// The answer's status line and header, shown once before the first line.
struct LineStreamHead {
    unsigned status = 0;
    std::vector<HttpHeader> headers;
};

// Cuts bytes into lines. A line ends at "\n", "\r" or "\r\n"; the ending is
// not part of the line. A line longer than the limit is dropped whole.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t maxLineBytes) : maxLineBytes_(maxLineBytes) {}

    void feed(std::string_view bytes, const std::function<void(std::string_view)>& onLine);
    // The end of the input: a last line without an ending is still a line.
    void finish(const std::function<void(std::string_view)>& onLine);

private:
    std::size_t maxLineBytes_;
    std::string line_;
    bool dropping_ = false;  // the current line passed the limit
    bool afterCr_ = false;   // the last byte was "\r" (a following "\n" belongs to it)
};

// Sends a GET for `request` and hands the answer's head to `onOpen`, then
// each line of its body to `onLine`, whatever the status. Returns when the
// body has ended. Throws HttpError for every transport failure (a broken
// body is connectionLost, silence past the idle limit timedOut); an
// exception thrown by a callback ends the reading and passes through; a
// cancelled task ends with the usual cancellation error.
Task<void> readLines(LineStreamRequest request, std::function<void(const LineStreamHead&)> onOpen,
                     std::function<void(std::string_view)> onLine);

}  // namespace brindle::net
