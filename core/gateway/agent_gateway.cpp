/*
 * Answers each request for the gateway: settles whether the caller may go on, picks the route and
 * keeps the sessions, the rate window and the activity reports. The public class is a thin front
 * over a shared Core. handle passes a request to road, which checks the token, then the rate
 * window, then works out the caller's name and dispatches. Everything asked of the backend here
 * goes through ask, which adds the current permissions and link. Sessions live in two maps, by id
 * and by order of opening, which must change together. The token check comes before admit so that
 * strangers cannot use up the window.
 */
#include "core/gateway/agent_gateway.h"

#include <algorithm>
#include <cctype>

#include "core/gateway/agent_gateway_core.h"
#include "core/runtime/crypto.h"

namespace brindle {

namespace {

constexpr std::string_view kNotReadyYet = "Quarrow is not ready yet. Try again in a moment.";
constexpr std::string_view kTooMany = "Too many requests. Wait a minute.\n";

// The value of one hex digit in either case, or -1 for any other character, which decodedSegment
// takes as a broken escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A piece of the path decoded; one with a broken escape, or whose bytes are
// not UTF-8 once decoded, stays as it came.
std::string decodedSegment(std::string_view piece) {
    // "a%20b" becomes "a b" and "%C3%A9" becomes one two-byte character, while "a%4", "%zz" and
    // "%FF" come back unchanged. One bad escape returns the whole piece undecoded, including
    // escapes before it that were valid.
    std::string out;
    out.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size(); ++i) {
        if (piece[i] != '%') {
            out += piece[i];
            continue;
        }
        // An escape needs two more characters: in "%41" the last index read is 2 and the size is
        // 3, so it passes, while "%4" stops here before reading past the end.
        if (i + 2 >= piece.size()) return std::string(piece);
        int high = hexValue(piece[i + 1]), low = hexValue(piece[i + 2]);
        if (high < 0 || low < 0) return std::string(piece);
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Decoded bytes that are not UTF-8 would not survive as JSON text.
    try {
        (void)Json(out).dump();
    } catch (const Json::exception&) {
        return std::string(piece);
    }
    return out;
}

// Both lists have the same length and order. The raw pieces are views into the path given to
// segmentsOf, so they must not be used after that string is gone; the decoded ones own their text.
struct Segments {
    std::vector<std::string> decoded;
    std::vector<std::string_view> raw;
};

// Splitting comes before decoding, so an escaped slash ("%2F") stays inside its segment instead of
// making a new one. "/abc//do/" gives "abc" and "do": the empty pieces fail the slash > at test.
// At the last piece slash becomes the path's size, so at ends one past it and the loop stops.
Segments segmentsOf(std::string_view path) {
    Segments segments;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > at) {
            segments.raw.push_back(path.substr(at, slash - at));
            segments.decoded.push_back(decodedSegment(segments.raw.back()));
        }
        at = slash + 1;
    }
    return segments;
}

const std::string* header(const HTTPRequest& request, const std::string& name) {
    auto found = request.headers.find(name);
    return found == request.headers.end() ? nullptr : &found->second;
}

// Control characters (C0, DEL, C1) removed, cut to kMaxLabel code points.
std::string cleanLabel(std::string_view text) {
    std::string out;
    std::size_t points = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many bytes the code point takes. A stray continuation byte (0x80
        // to 0xBF) counts as a point of its own, so the loop moves on even over text that is not
        // valid UTF-8.
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A sequence cut off by the end of the text is shortened to what is there.
        length = std::min(length, text.size() - i);
        std::string_view point = text.substr(i, length);
        i += length;
        // C1 controls are U+0080 to U+009F, in UTF-8 the byte 0xC2 followed by 0x80 to 0x9F. The
        // no-break space, 0xC2 0xA0, is just outside and stays.
        bool control = lead < 0x20 || lead == 0x7F ||
                       (lead == 0xC2 && point.size() == 2 && static_cast<unsigned char>(point[1]) < 0xA0);
        if (control) continue;
        // Tested after the control check, so removed characters do not count towards the limit;
        // whole points are appended, so the cut does not split a character.
        if (points == AgentGateway::kMaxLabel) break;
        out += point;
        ++points;
    }
    return out;
}

}  // namespace

Json operation(std::string_view op) {
    Json request = Json::object();
    request["op"] = op;
    return request;
}

Json objectOrEmpty(const Json* object) { return object ? *object : Json::object(); }

// Must be called inside a catch block, since there is no current exception elsewhere.
std::string describeCurrentError() { return sentenceOf(std::current_exception()); }

Json AgentPermissions::json() const { return Json{{"control", control}, {"edit", edit}}; }

Json AgentActivity::json() const {
    // A floating-point duration keeps the fraction of a millisecond that an integer cast would
    // drop.
    double millis = std::chrono::duration<double, std::milli>(date.time_since_epoch()).count();
    return Json{{"time", millis}, {"client", client}, {"title", title}, {"ok", ok}, {"quiet", quiet}};
}

AgentGateway::AgentGateway(std::string token) : core_(std::make_shared<Core>(std::move(token))) {}
AgentGateway::~AgentGateway() = default;

std::string AgentGateway::makeToken() { return crypto::base64Url(crypto::randomBytes(16)); }

bool AgentGateway::same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Collects the differing bits of every byte pair instead of stopping at the first mismatch:
    // "ab" and "ac" differ by 0x62 ^ 0x63 = 1, and that bit stays set to the end. An early return
    // in the loop would let the time tell how many leading bytes were right.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return difference == 0;
}

std::string AgentGateway::friendlyName(std::string_view description) {
    // Rows with fewer than three words are padded with empty views. The search below must skip
    // those, because an empty string is found in any text and would make its row match everything.
    struct Row {
        std::array<std::string_view, 3> words;
        std::string_view name;
    };
    // The order of rows matters, as the first match wins: "claude-code/2.0" also contains
    // "claude", so the Claude Code row must stand before the Claude row. Words match anywhere in
    // the text, also inside longer words.
    static constexpr std::array<Row, 10> kRows{{
        {{"claude-code", "claude code"}, "Claude Code"},
        {{"chatgpt", "openai"}, "ChatGPT"},
        {{"claude", "anthropic"}, "Claude"},
        {{"cursor"}, "Cursor"},
        {{"perplexity"}, "Perplexity"},
        {{"gemini", "google"}, "Gemini"},
        {{"copilot", "vscode", "visual studio"}, "Copilot"},
        {{"mistral", "le chat"}, "Le Chat"},
        {{"grok", "xai"}, "Grok"},
        {{"inspector"}, "MCP Inspector"},
    }};
    std::string lowered(description);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& row : kRows)
        for (auto word : row.words)
            if (!word.empty() && lowered.find(word) != std::string::npos) return std::string(row.name);
    return "AI agent";
}

void AgentGateway::setBackend(std::weak_ptr<AgentBackend> backend) { core_->backend = std::move(backend); }
std::shared_ptr<AgentBackend> AgentGateway::backend() const { return core_->backend.lock(); }
const std::string& AgentGateway::token() const { return core_->token; }
const AgentPermissions& AgentGateway::permissions() const { return core_->permissions; }
void AgentGateway::setPermissions(AgentPermissions permissions) { core_->permissions = permissions; }
const std::string& AgentGateway::publicBase() const { return core_->publicBase; }
void AgentGateway::setPublicBase(std::string base) { core_->publicBase = std::move(base); }
void AgentGateway::setOnActivity(std::function<void(const AgentActivity&)> onActivity) {
    core_->onActivity = std::move(onActivity);
}
int AgentGateway::rateLimit() const { return core_->rateLimit; }
void AgentGateway::setRateLimit(int limit) { core_->rateLimit = limit; }

// Both session maps are emptied together, while sessionCounter runs on, so later sessions still
// get fresh order numbers.
void AgentGateway::rotateToken() {
    core_->token = makeToken();
    core_->sessions.clear();
    core_->sessionOrder.clear();
}

std::string AgentGateway::linkURL() const { return core_->linkURL(); }
std::string AgentGateway::mcpURL() const { return core_->linkURL() + "/mcp"; }

Task<HTTPResponse> AgentGateway::handle(HTTPRequest request) { return Core::handle(core_, std::move(request)); }

std::function<Task<HTTPResponse>(HTTPRequest)> AgentGateway::handler() {
    // The closure shares ownership of the Core rather than pointing at the gateway, so it still
    // works after the AgentGateway object is destroyed.
    return [core = core_](HTTPRequest request) { return Core::handle(core, std::move(request)); };
}

// ---- the road

Task<HTTPResponse> AgentGateway::Core::handle(std::shared_ptr<Core> self, HTTPRequest request) {
    // self is held in this coroutine's frame until road has finished; road itself runs on a plain
    // this pointer and relies on that.
    if (request.method != "HEAD") co_return co_await self->road(std::move(request));
    co_return HTTPResponse::answerToHead(co_await self->road(std::move(request)));
}

Task<HTTPResponse> AgentGateway::Core::road(HTTPRequest request) {
    // A HEAD goes the road of its GET; only an action link, which its GET
    // runs, is told by the backend without running it.
    const bool head = request.method == "HEAD";
    const std::string method = head ? "GET" : request.method;
    // Only the decoded segments are kept, so the token and the route names also match when they
    // arrive percent-encoded.
    auto segments = std::move(segmentsOf(request.path).decoded);
    if (method == "GET" && segments.size() == 1 && segments[0] == "robots.txt")
        co_return HTTPResponse::text("User-agent: *\nAllow: /\n");

    if (segments.empty() || !same(segments[0], token)) {
        try {
            co_await sleepFor(kWrongTokenDelay);
        } catch (...) {
            // cut short: the answer is the same
        }
        co_return HTTPResponse::notFound();
    }
    // With the token removed, the first segment is the route.
    segments.erase(segments.begin());

    if (!admit()) co_return HTTPResponse::text(kTooMany, 429);
    // Taken before the route runs, so a request that opens a session still carries the name from
    // its user agent here; the MCP endpoint replaces it for later calls in the same batch.
    std::string client = clientName(request);

    std::string route;
    if (!segments.empty()) route = segments[0];
    if (method == "GET" && (route.empty() || route == "guide" || route == "llms.txt")) co_return co_await guide(client);
    if (method == "GET" && route == "do")
        co_return co_await linkAction(std::vector<std::string>(segments.begin() + 1, segments.end()), client, head);
    if (route == "mcp") {
        if (method == "POST") co_return co_await mcp(request, client);
        if (method == "GET") {
            HTTPResponse response(405);
            response.headers.emplace("Allow", HTTPResponse::allowing({"POST", "DELETE"}));
            co_return response;
        }
        if (method == "DELETE") {
            if (auto id = header(request, "mcp-session-id")) closeSession(*id);
            co_return HTTPResponse(204);
        }
    }
    if (route == "api" && segments.size() == 2) {
        if (method == "GET" && segments[1] == "tools") co_return co_await restTools();
        if (method == "POST") co_return co_await restCall(segments[1], request, client);
    }
    if (method == "GET" && route == "openapi.json") co_return co_await openAPI();
    if (method == "GET" && route == "plan.json")
        co_return co_await restCall("get_floor_plan", HTTPRequest("POST", ""), client);
    co_return HTTPResponse::notFound();
}

bool AgentGateway::Core::admit() {
    // An entry exactly 60 seconds old still counts; it leaves the window once it is older.
    auto now = Clock::now();
    while (!recent.empty() && now - recent.front() > kRateWindow) recent.pop_front();
    // The test for zero or less comes first because a negative limit cast to an unsigned type
    // would become huge and admit everything. A refused request is not recorded, so retrying does
    // not lengthen the wait: with a limit of 240, the 241st request is refused until the oldest
    // one expires.
    if (rateLimit <= 0 || recent.size() >= static_cast<std::size_t>(rateLimit)) return false;
    recent.push_back(now);
    return true;
}

// ---- names, sessions and activity

std::string AgentGateway::Core::clientName(const HTTPRequest& request) const {
    // The label of a known session wins over the user agent. An unknown or forgotten session id is
    // no error and falls back to the user agent.
    if (auto id = header(request, "mcp-session-id"))
        if (auto label = sessionLabel(*id)) return *label;
    auto agent = header(request, "user-agent");
    return friendlyName(agent ? *agent : std::string());
}

const std::string* AgentGateway::Core::sessionLabel(const std::string& id) const {
    auto found = sessions.find(id);
    return found == sessions.end() ? nullptr : &found->second.label;
}

// Evicts before inserting, so the new session cannot be its own victim and the map ends at no more
// than kMaxSessions. The lowest order number goes first, which is the session opened longest ago,
// however recently it was used.
std::string AgentGateway::Core::openSession(const std::string& label) {
    while (sessions.size() >= kMaxSessions && !sessionOrder.empty()) closeSession(sessionOrder.begin()->second);
    std::string id = crypto::uuid4();
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto opened = sessionCounter++;
    std::string clean = cleanLabel(label);
    sessions.insert_or_assign(id, Session{clean.empty() ? "AI agent" : std::move(clean), opened});
    sessionOrder.emplace(opened, id);
    return id;
}

void AgentGateway::Core::closeSession(const std::string& id) {
    auto found = sessions.find(id);
    if (found == sessions.end()) return;
    // When openSession evicts, id refers to the string stored in this very entry, so it is dead
    // after this erase. The session is therefore looked up first and erased by iterator.
    sessionOrder.erase(found->second.opened);
    sessions.erase(found);
}

void AgentGateway::Core::record(const std::string& client, const std::string& title, bool ok, bool quiet) {
    if (!onActivity) return;
    auto callback = onActivity;  // the host may replace it from inside
    callback(AgentActivity{Clock::wallNow(), client, title, ok, quiet});
}

// ---- the backend

Task<Json> AgentGateway::Core::ask(Json request) {
    // The locked pointer stays in the coroutine's frame, so the backend lives until perform has
    // answered even if its owner lets go meanwhile.
    auto owner = backend.lock();
    if (!owner) throw GatewayError(std::string(kNotReadyYet));
    // Set here on every request, so a change of permissions or token applies from the next
    // question on, and values under these keys in the request are overwritten.
    request["permissions"] = permissions.json();
    request["base"] = linkURL();
    Json answer = co_await owner->perform(std::move(request));
    if (!answer.is_object()) answer = Json::object();
    co_return answer;
}

Task<HTTPResponse> AgentGateway::Core::linkAction(std::vector<std::string> path, std::string client, bool head) {
    Json answer;
    try {
        Json request = operation(head ? "linkHead" : "link");
        request["path"] = path;
        request["client"] = client;
        answer = co_await ask(std::move(request));
    } catch (...) {
        co_return HTTPResponse::text("Quarrow is not ready: " + describeCurrentError() + "\n", 503);
    }
    if (auto summary = json::text(answer, "summary"); !head && summary && !summary->empty())
        record(client, *summary, json::truth(answer, "ok").value_or(true));
    // A status a response cannot carry counts as missing.
    auto status = json::integer(answer, "status");
    // Checked on the wide integer before narrowing it to int: 404 passes through, while 99 or 700
    // becomes 200.
    int code = status && *status >= 200 && *status <= 599 ? static_cast<int>(*status) : 200;
    auto text = json::text(answer, "text");
    auto response = HTTPResponse::text(text.value_or(""), code, "text/markdown; charset=utf-8");
    // The text of a link the backend would run is known once it ran.
    response.lengthUnknown = head && !text;
    co_return response;
}

}  // namespace brindle
