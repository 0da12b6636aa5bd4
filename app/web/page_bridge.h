#pragma once
// The rules of the two page bridges, over plain values.
//
// Reply bridge "orvello": a page posts {"v": 1, "method", "params"} and gets
// a promise. readEnvelope accepts the body only when it is an object, "v" is
// the integer 1 (a truth value, text or 1.5 is not), "method" is text of fewer
// than 64 user-perceived characters (grapheme clusters) and "params" is an
// object whose compact JSON takes at most 131,072 bytes. An "answer" of
// exactly the text "text" asks for the answer as its compact JSON text (one
// string, which the page parses): the web view hands a string over whole,
// while it carries an object member by member, which for a large home's
// state of some 600 KB took a quarter of a second in each process. An
// "answer" of exactly "none" asks for no value: the request is answered null
// once the action is done (a refusal still with its sentence), for a page
// that reads nothing of the answer (an action answering the whole state, one
// per device of a large home, was otherwise written out, carried over and
// made a string of, each time, for nothing). Any other "answer", or none,
// gets the value itself. Other keys are ignored. Every refusal gets the one
// sentence kUntrustedRequest.
//
// Room-page bridge "quarrow" (floor-plan editor and room view): a one-way
// {"type": text, "callId"?, ...} of at most 524,288 bytes of compact JSON;
// readRoomMessage drops anything else, silently.
//
// Compact JSON is measured as the pages' native side has always measured it:
// no insignificant white space, non-ASCII characters as raw UTF-8, and every
// "/" inside a text written "\/" (so each slash costs two bytes). A value that
// cannot be written (text that is not UTF-8) counts as too large.
//
// Trust: a message is trusted only when it comes from the main frame and the
// origin of the page that sent it has the scheme exactly "orvello" and the
// host exactly "app" (the port is not looked at). The web view in use tells
// neither the frame nor the origin of a message; its binding passes the
// view's committed page address as the origin and relies on the navigation
// policy and the content security policy (no frames at all) for the frame.
//
// ReplyOnce holds a page's reply operation and calls it exactly once: with the
// first answer given, or, when it is dropped unanswered (a task that ended
// without answering or was destroyed), with kWindowClosed.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/runtime/json.h"

namespace orvello {

inline constexpr const char* kUntrustedRequest = "Untrusted or invalid native request.";
inline constexpr const char* kWindowClosed = "This Orvello window has closed.";
inline constexpr std::size_t kMethodCharacterLimit = 64;       // exclusive
inline constexpr std::size_t kParamsByteLimit = 131'072;       // inclusive
inline constexpr std::size_t kRoomMessageByteLimit = 524'288;  // inclusive

// The byte count of `value` written as compact JSON (see above), or nothing
// when it cannot be written.
std::optional<std::size_t> compactJsonSize(const brindle::Json& value);

struct PageRequest {
    std::string method;
    brindle::Json params;
    bool answerAsText = false;
    // False for "answer": "none": the page reads nothing of the value.
    bool answerWanted = true;
};
std::optional<PageRequest> readEnvelope(const brindle::Json& body);

struct RoomMessage {
    std::string type;
    brindle::Json body;  // the whole message, "type" and "callId" included
};
std::optional<RoomMessage> readRoomMessage(const brindle::Json& body);

// Whether a message from the frame (`mainFrame`) of the page at `origin` (a
// URL text) is trusted.
bool trustedSource(std::string_view origin, bool mainFrame);

// What a page's promise settles with: a value (handed over as its compact
// JSON text when `asText`), or an error sentence.
struct PageAnswer {
    std::variant<brindle::Json, std::string> result;
    bool asText = false;
    static PageAnswer value(brindle::Json json, bool asText = false) { return {std::move(json), asText}; }
    static PageAnswer error(std::string sentence) { return {std::move(sentence)}; }
    bool isError() const { return std::holds_alternative<std::string>(result); }
};
using Reply = std::function<void(PageAnswer)>;

class ReplyOnce {
public:
    explicit ReplyOnce(Reply reply) : reply_(std::move(reply)) {}
    ReplyOnce(ReplyOnce&& other) noexcept : reply_(std::move(other.reply_)) { other.reply_ = nullptr; }
    ReplyOnce& operator=(ReplyOnce&&) = delete;
    ReplyOnce(const ReplyOnce&) = delete;
    ReplyOnce& operator=(const ReplyOnce&) = delete;
    ~ReplyOnce();

    // Answers once; later calls do nothing.
    void answer(PageAnswer answer);
    bool answered() const { return !reply_; }

private:
    Reply reply_;
};

}  // namespace orvello
