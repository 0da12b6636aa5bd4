#pragma once
// The two HTTP messages that pass between the loopback server and the request
// handler behind it (the agent gateway), the shorthand responses the handler
// builds, and the reason phrases of the status line.
//
// A request arrives as the parser builds it: the method as sent (the parser
// takes only the upper-case methods it implements), the path still
// percent-encoded, the query decoded ("+" stays "+"), header names in lower
// case with their values trimmed, the body without any chunked framing. A
// request's query and header fields are flat maps (one allocation for the
// whole set, lookups and iteration by name as with std::map). A response names its header fields exactly as
// its builder spells them (names are case-sensitive in its map); the server adds its own fields when it writes the
// response. Bodies are bytes held in std::string.
#include <boost/container/flat_map.hpp>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "core/runtime/json.h"

namespace brindle {

// Names and values sorted by name in byte order, one value a name.
using HTTPFields = boost::container::flat_map<std::string, std::string>;

struct HTTPRequest {
    HTTPRequest(std::string method, std::string path) : method(std::move(method)), path(std::move(path)) {}

    std::string method;  // as sent: GET, HEAD, POST, PUT, DELETE, OPTIONS or PATCH
    std::string path;    // percent-encoded, without query and fragment
    HTTPFields query;    // decoded; a name without "=" maps to ""; the last value wins
    HTTPFields headers;  // lower-case names, trimmed values; see the parser on repeats
    std::string body;    // de-chunked; empty when the request has none

    bool operator==(const HTTPRequest&) const = default;
};

struct HTTPResponse {
    explicit HTTPResponse(int status) : status(status) {}

    int status;
    std::map<std::string, std::string> headers;  // names exactly as written, case-sensitive
    std::string body;
    // Only in an answer to HEAD: the length of what GET would get is known
    // only by making it (an action link's text, known once the action ran),
    // so the head carries no "Content-Length" rather than a wrong one.
    bool lengthUnknown = false;

    bool operator==(const HTTPResponse&) const = default;

    // `text` as the body (UTF-8), with "Content-Type" `type` as the only field.
    static HTTPResponse text(std::string_view text, int status = 200,
                             std::string_view type = "text/plain; charset=utf-8");
    // Compact JSON with the keys of every object sorted and "/" never escaped,
    // with "Content-Type" "application/json" as the only field. A value that
    // cannot be written as JSON (a top level that is neither an object nor an
    // array, a number that is not finite, text that is not UTF-8) gives the
    // body "{}"; the status stays the one asked for.
    static HTTPResponse json(const Json& value, int status = 200);
    // The shared 404 answer: text "Not found\n".
    static const HTTPResponse& notFound();
    // The answer to HEAD made of the answer `response` that GET would get:
    // the same status and fields, "Content-Length" the length of the body it
    // leaves out (a response without a body keeps a Content-Length of its
    // own; one whose length is unknown has none), and no body, whatever the
    // status.
    static HTTPResponse answerToHead(HTTPResponse response);
    // The "Allow" field of a 405 for a target that takes `methods`: them in
    // the order given, joined by ", ", with "HEAD" after "GET" (both servers
    // answer HEAD as GET).
    static std::string allowing(std::initializer_list<std::string_view> methods);
    // The reason phrase of a status line: the phrase of the few statuses the
    // gateway answers with, else "Error" from 400 up and "OK" below.
    static std::string_view reason(int status);
};

}  // namespace brindle
