/*
 * Builds the script texts that are run in a page and judges the addresses a page may navigate to.
 * JSON values reach a script through scriptText, whose empty result means the value could not be
 * encoded. bootScript and pushScript then fall back to an empty object, while the other builders
 * that encode a value return nothing, so their callers must be ready to run no script.
 */
#include "app/web/page_scripts.h"

#include <algorithm>
#include <boost/url/parse.hpp>

namespace orvello {

using brindle::Json;

// Works on the encoder's finished text, so quotes and backslashes are already escaped when the
// loop sees them. The slash and separator escapes decode to the same characters in the page.
std::optional<std::string> scriptText(const Json& value) {
    std::string text;
    try {
        text = value.dump();
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8; they only
        // stand inside texts.
        if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // Together with the loop's own step this passes all three bytes of the separator.
            i += 2;
            continue;
        }
        // Breaks up any closing script tag inside a text: a/b becomes a\/b, which a script reads
        // as a/b.
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

namespace {
const char* scriptObject(bool roomView) { return roomView ? "orvelloRoom" : "orvello"; }

// Encodes the text as a one-element array, for example ["cam\/1"]. Callers must unpack it with [0]
// or a spread.
std::optional<std::string> singleText(const std::string& value) { return scriptText(Json::array({value})); }
}  // namespace

// `variable` goes into the script unescaped, so it must be a valid property name chosen by the
// native side.
std::string bootScript(std::string_view variable, const Json& record) {
    return "window." + std::string(variable) + "=" + scriptText(record).value_or("{}") + ";";
}

std::string pushScript(bool roomView, const Json& document) {
    return std::string("window.") + scriptObject(roomView) + "?.update(" + scriptText(document).value_or("{}") + ")";
}

std::optional<std::string> changeScript(const Json& change) {
    auto text = scriptText(change);
    if (!text) return std::nullopt;
    return "window.orvello?.change?.(" + *text + ")";
}

// The scripts are to be run in the order returned: two when visible, with the event first, and one
// when hidden.
std::vector<std::string> visibilityScripts(bool roomView, bool visible) {
    std::vector<std::string> scripts;
    if (visible) scripts.emplace_back("window.dispatchEvent(new Event('orvello:visible'))");
    scripts.push_back(std::string("window.") + scriptObject(roomView) + "?.visibility(" + (visible ? "true" : "false") +
                      ")");
    return scripts;
}

const std::vector<std::string>& pageSections() {
    static const std::vector<std::string> kSections = {"overview", "cameras",    "devices",     "rooms",
                                                       "scenes",   "recordings", "connections", "settings",
                                                       "activity", "discovery"};
    return kSections;
}

// The match is exact, so "rooms" gives a script while "Rooms" or an empty section gives nothing.
std::optional<std::string> navigateScript(std::string_view section) {
    const auto& sections = pageSections();
    if (std::find(sections.begin(), sections.end(), section) == sections.end()) return std::nullopt;
    auto literal = singleText(std::string(section));
    if (!literal) return std::nullopt;
    return "window.orvello?.navigate(" + *literal + "[0])";
}

std::optional<std::string> selectDeviceScript(const std::string& id) {
    auto literal = singleText(id);
    if (!literal) return std::nullopt;
    return "window.orvello?.selectDevice(" + *literal + "[0])";
}

std::optional<std::string> editDeviceScript(const std::string& id) {
    auto literal = singleText(id);
    if (!literal) return std::nullopt;
    // The spread passes the array's single text as the one argument, as [0] does in the scripts
    // above.
    return "window.orvello?.editDevice?.(..." + *literal + ")";
}

// The address is tested before the target, and a subframe is refused even for the application's
// own address.
bool navigationAllowed(const std::optional<std::string>& url, NavigationTarget target) {
    if (!url) return false;
    auto parsed = boost::urls::parse_uri(*url);
    if (!parsed || parsed->scheme() != "orvello" || !parsed->has_authority() || parsed->host() != "app") return false;
    return target != NavigationTarget::subFrame;
}

}  // namespace orvello
