/*
 * Checks what a page posts before anything acts on it, and settles the page's promise.
 * readEnvelope and readRoomMessage stop at the first failed rule and return nothing, saying
 * neither which rule failed nor why. Neither looks at where the message came from, so a caller
 * must ask trustedSource separately. ReplyOnce carries the way back: an empty reply_ means the
 * answer has gone out.
 */
#include "app/web/page_bridge.h"

#include <algorithm>
#include <boost/url/parse.hpp>

#include "core/runtime/text.h"

namespace orvello {

using brindle::Json;

std::optional<std::size_t> compactJsonSize(const Json& value) {
    try {
        // {"a":"b/c"} dumps to 11 bytes and holds one slash, so it counts as 12.
        std::string text = value.dump();
        // A "/" can stand only inside a text, where it is written "\/".
        return text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '/'));
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

std::optional<PageRequest> readEnvelope(const Json& body) {
    if (!body.is_object()) return std::nullopt;
    auto version = brindle::json::integer(body, "v");
    if (!version || *version != 1) return std::nullopt;
    auto method = brindle::json::text(body, "method");
    if (!method || brindle::text::graphemeCount(*method) >= kMethodCharacterLimit) return std::nullopt;
    const Json* params = brindle::json::object(body, "params");
    if (!params) return std::nullopt;
    auto size = compactJsonSize(*params);
    if (!size || *size > kParamsByteLimit) return std::nullopt;
    auto answer = brindle::json::text(body, "answer");
    // A missing "answer" compares unequal to both texts, giving answerAsText false and
    // answerWanted true.
    return PageRequest{std::move(*method), *params, answer == "text", answer != "none"};
}

std::optional<RoomMessage> readRoomMessage(const Json& body) {
    if (!body.is_object()) return std::nullopt;
    auto type = brindle::json::text(body, "type");
    if (!type) return std::nullopt;
    auto size = compactJsonSize(body);
    if (!size || *size > kRoomMessageByteLimit) return std::nullopt;
    return RoomMessage{std::move(*type), body};
}

bool trustedSource(std::string_view origin, bool mainFrame) {
    if (!mainFrame) return false;
    auto url = boost::urls::parse_uri(origin);
    if (!url) return false;
    return url->scheme() == "orvello" && url->has_authority() && url->host() == "app";
}

ReplyOnce::~ReplyOnce() {
    if (reply_) answer(PageAnswer::error(kWindowClosed));
}

void ReplyOnce::answer(PageAnswer answer) {
    if (!reply_) return;
    // reply_ is cleared before the call, so an answer made from inside the reply finds nothing
    // left to call. A moved-from std::function has no guaranteed state, hence the explicit null.
    Reply reply = std::move(reply_);
    reply_ = nullptr;
    reply(std::move(answer));
}

}  // namespace orvello
