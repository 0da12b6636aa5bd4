/*
 * Builds the gateway's HTTP responses and the small strings that go with them. The text and JSON
 * builders set a status, a Content-Type and a body but no Content-Length; answerToHead works on a
 * finished response, deriving the length from its body before dropping it. Nothing here sends
 * anything, and the only shared state is the constant 404 answer.
 */
#include "core/gateway/http_message.h"

#include "core/runtime/strict_json.h"

namespace brindle {

HTTPResponse HTTPResponse::text(std::string_view text, int status, std::string_view type) {
    HTTPResponse response(status);
    response.headers.emplace("Content-Type", std::string(type));
    response.body.assign(text);
    return response;
}

HTTPResponse HTTPResponse::json(const Json& value, int status) {
    HTTPResponse response(status);
    response.headers.emplace("Content-Type", "application/json");
    std::optional<std::string> body;
    if (value.is_object() || value.is_array()) body = json::encodeStrict(value, -1);
    // Still empty for a scalar or when the strict encoder gives nothing; both fall back to an
    // empty object.
    response.body = body ? std::move(*body) : "{}";
    return response;
}

const HTTPResponse& HTTPResponse::notFound() {
    // Built on the first call and shared by later ones; a caller that wants to change it must take
    // a copy.
    static const HTTPResponse response = text("Not found\n", 404);
    return response;
}

HTTPResponse HTTPResponse::answerToHead(HTTPResponse response) {
    // A body that is present overrides any stated length: "Not found\n" gives 10. An empty body
    // gets 0 only if no length was set.
    if (response.lengthUnknown)
        response.headers.erase("Content-Length");
    else if (!response.body.empty() || !response.headers.contains("Content-Length"))
        response.headers.insert_or_assign("Content-Length", std::to_string(response.body.size()));
    // Must come after the length is taken, or it would be 0.
    response.body.clear();
    return response;
}

std::string HTTPResponse::allowing(std::initializer_list<std::string_view> methods) {
    std::string allow;
    for (auto method : methods) {
        if (!allow.empty()) allow += ", ";
        allow += method;
        // GET and POST give "GET, HEAD, POST"; a caller that also lists HEAD would get it twice.
        if (method == "GET") allow += ", HEAD";
    }
    return allow;
}

std::string_view HTTPResponse::reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        // So 500 reads "Error" and 302 reads "OK".
        default: return status >= 400 ? "Error" : "OK";
    }
}

}  // namespace brindle
