#pragma once
// The public-broadcast page over plain values: the catalogue, the page the
// Discovery window shows, and the rules its web view follows. The web view
// itself is app/webkit/public_discovery.h.
//
// The catalogue is "PublicCameras.json" in the pages' folder of the
// application's resources ("Web"), the one file both sides read: the main
// window's Discovery section fetches it beside its page, and the window
// opened here is built from it. It is one JSON array of objects, one per broadcast, with the texts "id", "name",
// "location", "operator", "sourceUrl" and "videoId" (the video service's
// eleven-character id of the live stream). The native side reads "id" (an
// entry without a text "id" counts as the id "") and "sourceUrl"; the page
// reads all six.
//
// PublicDiscoveryPage::build, in order; the first failure throws its HomeError
// and nothing is built:
//  1. no resources folder: kCatalogueUnavailable;
//  2. the file missing, unreadable, not a regular file or larger than
//     kCatalogueSizeLimit bytes (read no further than that): kCatalogueUnreadable;
//  3. not JSON, or nested deeper than the JSON nesting limit: kCatalogueInvalid;
//     JSON but not an array of objects: kCatalogueUnavailable;
//  4. not 1 to 4 chosen ids, or an id chosen twice: kCatalogueUnavailable;
//  5. a chosen id that no entry, or more than one entry, carries:
//     kChooseFromCatalogue (so an id the catalogue holds twice is unusable).
// The sources are the "sourceUrl" texts of every entry (not only the chosen
// ones): the only addresses the page may hand to the user's browser.
//
// The page (document()): one inline HTML document with its own content
// security policy ("default-src 'none'; script-src 'unsafe-inline';
// style-src 'unsafe-inline'; frame-src <embed origin>; base-uri 'none';
// form-action 'none'"), its fixed texts and style, and one script that starts
// "const catalogue=" with the whole catalogue as JSON, then ";let selected="
// with the chosen ids as a JSON array, then the page's own code. Every "<" of
// both JSON texts is written "\u003c" (scriptSafe), so no catalogue text and
// no id can end the script element. The page renders one card per selected
// entry whose "videoId" is eleven letters, digits, "-" or "_": the player
// "<embed origin>/embed/<videoId>?autoplay=0&playsinline=1&rel=0" and a
// caption with the name, "location · operator" and a link to the source (no
// address at all when the entry has no text "sourceUrl");
// every text is set as text, never as markup. "Randomise views" draws four new
// ids (Fisher–Yates) from the entries not selected, or from the whole
// catalogue when fewer than four are left.
//
// The page is loaded as HTML with the base address base(): "https://", the
// application identifier in lower case (a host name, as the web view writes
// it) and "/".
//
// Navigation (decide): the web view cannot tell an embedded player's frame
// from the main frame, so:
//  1. no URL: cancel;
//  2. a link activation to one of the sources (exact text): cancel, and open
//     the address in the user's browser;
//  3. a request for a new window: cancel;
//  4. the base address or "about:blank": allow;
//  5. any other https address: allow (the players' frames and what they load);
//  6. anything else: cancel.
// A main frame that nevertheless reaches another page is brought back:
// leftPage(committed address) says when the web view must load the page again.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/json.h"

namespace orvello {

inline constexpr const char* kCatalogueFile = "PublicCameras.json";
inline constexpr const char* kCatalogueFolder = "Web";
inline constexpr std::size_t kCatalogueSizeLimit = 4'194'304;  // inclusive
inline constexpr const char* kCatalogueUnavailable = "The public broadcast catalogue is unavailable.";
inline constexpr const char* kCatalogueUnreadable = "The public broadcast catalogue could not be read.";
inline constexpr const char* kCatalogueInvalid = "The public broadcast catalogue is not valid JSON.";
inline constexpr const char* kChooseFromCatalogue = "Choose broadcasts from the Discovery catalogue.";
// The video service's privacy-mode embed endpoint (an https origin).
inline constexpr const char* kDefaultEmbedOrigin = "https://www.youtube-nocookie.com";

struct DiscoverySettings {
    // The https origin (scheme and host, no path) of the players; also the
    // page's only frame source.
    std::string embedOrigin = kDefaultEmbedOrigin;
    // The application identifier that names the page's base address; empty
    // means the system's own.
    std::string applicationId;
};

// One navigation the web view asks about.
struct DiscoveryAction {
    std::optional<std::string> url;
    bool newWindow = false;
    bool linkActivation = false;
};

struct DiscoveryDecision {
    bool allow = false;
    // The address to hand to the user's browser, when there is one.
    std::optional<std::string> openInBrowser;
    bool operator==(const DiscoveryDecision&) const = default;
};

// `text` with every "<" written as the six characters "\u003c".
std::string scriptSafe(std::string_view text);

// Where the catalogue of a resources folder is: <resources>/Web/PublicCameras.json.
std::filesystem::path discoveryCatalogueFile(const std::filesystem::path& resources);

// The catalogue array of the resources folder (steps 1 to 3 above).
brindle::Json readDiscoveryCatalogue(const std::optional<std::filesystem::path>& resources);

// "https://<application id in lower case>/".
std::string discoveryBase(std::string_view applicationId);

class PublicDiscoveryPage {
public:
    // The page for `ids` chosen from `catalogue` (steps 3 to 5 above).
    static PublicDiscoveryPage build(const brindle::Json& catalogue, const std::vector<std::string>& ids,
                                     const DiscoverySettings& settings);
    // Reads the catalogue from the resources folder, then builds.
    static PublicDiscoveryPage load(const std::optional<std::filesystem::path>& resources,
                                    const std::vector<std::string>& ids, const DiscoverySettings& settings);

    const std::string& document() const { return document_; }
    const std::string& base() const { return base_; }
    const std::set<std::string>& sources() const { return sources_; }

    DiscoveryDecision decide(const DiscoveryAction& action) const;
    // Whether a main frame that committed to `committed` has left the page
    // (neither the base address nor "about:blank", nor nothing yet).
    bool leftPage(std::string_view committed) const;

private:
    std::string document_;
    std::string base_;
    std::set<std::string> sources_;
};

}  // namespace orvello
