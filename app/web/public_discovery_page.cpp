/*
 * Builds the Discovery page from a catalogue and up to four chosen ids, then rules on the
 * navigations its web view asks about. load reads and checks the catalogue and passes it to build,
 * which fills in the document, the base address and the source addresses together or throws
 * HomeError. decide and leftPage later compare addresses with that base and those sources as exact
 * text, so the web view must load the document under base() for the rules to fit.
 */
#include "app/web/public_discovery_page.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cctype>

#include "app/storage/home_error.h"
#include "core/runtime/files.h"
#include "vault/common/vault_identity.h"

namespace orvello {

using brindle::Json;

namespace {

// Goes verbatim into the style element, so it must not contain a closing style tag.
constexpr const char* kStyle =
    "*{box-sizing:border-box}"
    "body{margin:0;background:#18181b;color:#f5f5f7;font:14px -apple-system,BlinkMacSystemFont,sans-serif}"
    "header{display:flex;gap:20px;align-items:center;justify-content:space-between;padding:22px 28px;"
    "border-bottom:1px solid #ffffff20}"
    "h1{font-size:23px;margin:0 0 7px;letter-spacing:-.6px}"
    "p{margin:0;font-size:12px;color:#a1a1a6;line-height:1.5}"
    "button{background:#0a84ff;color:white;border:0;border-radius:9px;padding:12px 16px;font:inherit;cursor:pointer}"
    "main{display:grid;grid-template-columns:1fr 1fr;gap:20px;padding:24px 28px}"
    "article{border:1px solid #ffffff20;border-radius:13px;overflow:hidden;background:#252527}"
    "iframe{display:block;width:100%;height:clamp(200px,30dvh,340px);min-height:200px;border:0;background:black}"
    ".caption{padding:14px 17px}"
    "h2{font-size:14px;margin:0 0 7px}"
    "a{display:inline-block;margin-top:8px;color:#64b5ff;font-size:11px}"
    "footer{padding:0 28px 24px;font-size:11px;color:#a1a1a6}"
    "@media (max-width:960px){main{grid-template-columns:1fr}iframe{height:340px}}";

// Opens the body element that kScript closes. The ids "next" and "views" are looked up by that
// script, so they must change in both places.
constexpr const char* kBody =
    "<body><header><div><h1>A window into the world.</h1>"
    "<p>Operator-published broadcasts · press Play on each view · availability varies</p></div>"
    "<button id=\"next\">Randomise views</button></header>"
    "<main id=\"views\"></main>"
    "<footer>Public broadcasts use their operators’ players. Recording is available for your own enrolled cameras "
    "in Orvello.</footer>";

// Follows the selection and the definition of `embed`, the players' address
// up to the video id.
constexpr const char* kScript =
    "const idOf=e=>typeof e.id===\"string\"?e.id:\"\";"
    "const textOf=v=>typeof v===\"string\"?v:\"\";"
    "const views=document.getElementById(\"views\");"
    "function render(){views.replaceChildren();"
    "for(const id of selected){const entry=catalogue.find(e=>idOf(e)===id);"
    "if(!entry||typeof entry.videoId!==\"string\"||!/^[-_a-zA-Z0-9]{11}$/.test(entry.videoId))continue;"
    "const card=document.createElement(\"article\");"
    "const frame=document.createElement(\"iframe\");"
    "frame.src=embed+encodeURIComponent(entry.videoId)+\"?autoplay=0&playsinline=1&rel=0\";"
    "frame.title=textOf(entry.name);"
    "frame.allow=\"encrypted-media; fullscreen; picture-in-picture\";"
    "frame.allowFullscreen=true;"
    "frame.referrerPolicy=\"strict-origin-when-cross-origin\";"
    "const caption=document.createElement(\"div\");caption.className=\"caption\";"
    "const title=document.createElement(\"h2\");title.textContent=textOf(entry.name);"
    "const place=document.createElement(\"p\");"
    "place.textContent=textOf(entry.location)+\" · \"+textOf(entry.operator);"
    "const link=document.createElement(\"a\");"
    "if(typeof entry.sourceUrl===\"string\")link.href=entry.sourceUrl;"
    "link.textContent=\"Visit the official operator\";"
    "caption.append(title,place,link);card.append(frame,caption);views.append(card);}}"
    "document.getElementById(\"next\").addEventListener(\"click\",()=>{"
    "let pool=catalogue.filter(e=>!selected.includes(idOf(e)));"
    "if(4>pool.length)pool=catalogue.slice();"
    "for(let i=pool.length-1;i>0;i--){const j=Math.floor(Math.random()*(i+1));[pool[i],pool[j]]=[pool[j],pool[i]];}"
    "selected=pool.slice(0,4).map(idOf);render();});"
    "render();</script></body></html>";

// A missing id and an empty one both become "", the same rule as the script's own idOf. The native
// check and the page therefore agree on which entry an id means.
std::string idOf(const Json& entry) { return brindle::json::text(entry, "id").value_or(""); }

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lowerCase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Both JSON texts must already have passed through scriptSafe, since they are inserted here as
// they are. The three definitions come before kScript, which renders as soon as it runs and reads
// all of them.
std::string pageDocument(const std::string& catalogueText, const std::string& selectionText,
                         const std::string& embedOrigin) {
    // embedOrigin enters the policy unescaped, inside a double-quoted attribute, so it must be a
    // bare origin without quotes, spaces or semicolons. A path is also wrong here, as "/embed/" is
    // appended to the same value for the players.
    std::string policy = "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; frame-src " +
                         embedOrigin + "; base-uri 'none'; form-action 'none'";
    std::string page =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
        "<meta name=\"referrer\" content=\"strict-origin-when-cross-origin\">"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
        policy + "\"><title>Orvello — Discovery</title><style>" + kStyle + "</style></head>" + kBody;
    page += "<script>const catalogue=" + catalogueText + ";let selected=" + selectionText;
    // The embed address is a setting, written as a script literal.
    page += ";const embed=" + scriptSafe(brindle::json::dump(Json(embedOrigin + "/embed/"))) + ";" + kScript;
    return page;
}

}  // namespace

std::string scriptSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<')
            out += "\\u003c";
        else
            out += c;
    }
    return out;
}

std::string discoveryBase(std::string_view applicationId) { return "https://" + lowerCase(applicationId) + "/"; }

std::filesystem::path discoveryCatalogueFile(const std::filesystem::path& resources) {
    return resources / kCatalogueFolder / kCatalogueFile;
}

// The checks run from the folder to the content, so the sentence thrown names the earliest
// failure. An empty array passes here and fails later in build, where no id can be found in it.
Json readDiscoveryCatalogue(const std::optional<std::filesystem::path>& resources) {
    if (!resources) throw HomeError(kCatalogueUnavailable);
    auto bytes = brindle::files::readFile(discoveryCatalogueFile(*resources), kCatalogueSizeLimit);
    if (!bytes) throw HomeError(kCatalogueUnreadable);
    auto parsed = brindle::json::parse(*bytes);
    if (!parsed) throw HomeError(kCatalogueInvalid);
    if (!parsed->is_array() || !brindle::json::isArrayOfObjects(*parsed)) throw HomeError(kCatalogueUnavailable);
    // Moves the array out of the optional, which a plain return of *parsed would copy.
    return std::move(*parsed);
}

PublicDiscoveryPage PublicDiscoveryPage::build(const Json& catalogue, const std::vector<std::string>& ids,
                                               const DiscoverySettings& settings) {
    // Repeated from readDiscoveryCatalogue because build is public and can be given a catalogue
    // that was not read there.
    if (!catalogue.is_array() || !brindle::json::isArrayOfObjects(catalogue)) throw HomeError(kCatalogueUnavailable);
    if (ids.empty() || ids.size() > 4) throw HomeError(kCatalogueUnavailable);
    // Each id is searched for only among those after it; for the last one the range is empty. The
    // size check above keeps this to six comparisons at most.
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (std::find(ids.begin() + static_cast<std::ptrdiff_t>(i) + 1, ids.end(), ids[i]) != ids.end())
            throw HomeError(kCatalogueUnavailable);
    // With entries a, b and b, choosing a passes with one holder, while b has two and throws. An
    // unknown id has none and throws as well. This keeps the page's own lookup, which takes the
    // first match, unambiguous.
    for (const auto& id : ids) {
        auto holders = std::count_if(catalogue.begin(), catalogue.end(), [&](const Json& e) { return idOf(e) == id; });
        if (holders != 1) throw HomeError(kChooseFromCatalogue);
    }

    PublicDiscoveryPage page;
    // Takes every entry's source, not just the chosen ones, because the page's button can later
    // show a card for any entry. Entries without a text "sourceUrl" are skipped, and equal
    // addresses merge in the set.
    for (const auto& entry : catalogue)
        if (auto source = brindle::json::text(entry, "sourceUrl")) page.sources_.insert(*source);
    page.base_ =
        discoveryBase(settings.applicationId.empty() ? vaultipc::VaultIdentity::application() : settings.applicationId);
    // The whole catalogue goes into the page so that it can draw new views without asking the
    // native side. The ids keep the order they were chosen in, which is the order of the first
    // cards.
    page.document_ = pageDocument(scriptSafe(brindle::json::dump(catalogue)),
                                  scriptSafe(brindle::json::dump(Json(ids))), settings.embedOrigin);
    return page;
}

PublicDiscoveryPage PublicDiscoveryPage::load(const std::optional<std::filesystem::path>& resources,
                                              const std::vector<std::string>& ids, const DiscoverySettings& settings) {
    return build(readDiscoveryCatalogue(resources), ids, settings);
}

// The order of the tests matters, and a default decision means cancel with nothing to open.
DiscoveryDecision PublicDiscoveryPage::decide(const DiscoveryAction& action) const {
    if (!action.url) return {};
    const std::string& url = *action.url;
    // Comes before the new-window test so that a source link opens in the browser even when it
    // asks for a window, and before the https rule, which would otherwise load the source inside
    // the page. Without a link activation, a source address gets no special treatment and falls
    // through to the rules below.
    if (action.linkActivation && sources_.contains(url)) return {.allow = false, .openInBrowser = url};
    if (action.newWindow) return {};
    if (url == base_ || url == "about:blank") return {.allow = true};
    // Any https address passes, since a player's frame cannot be told from the main frame here. If
    // the main frame itself moves to such an address, leftPage is what notices it.
    auto parsed = boost::urls::parse_uri(url);
    if (parsed && parsed->scheme_id() == boost::urls::scheme::https) return {.allow = true};
    return {};
}

// An empty address means nothing has been committed yet and does not count as leaving. An https
// address that decide allowed does count once the main frame commits to it, unless it is the base
// itself.
bool PublicDiscoveryPage::leftPage(std::string_view committed) const {
    return !committed.empty() && committed != base_ && committed != "about:blank";
}

}  // namespace orvello
