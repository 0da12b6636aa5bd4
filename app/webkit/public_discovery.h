#pragma once
// PublicDiscovery: the content of the Discovery window, the public-broadcast
// page (app/web/public_discovery_page.h) in a WebKitGTK web view of its own.
// The shell builds one for the ids the main page asks for, puts widget() into
// the Discovery window and calls stop() when that window closes.
//
// Construction reads the catalogue and builds the page first and throws the
// page's HomeError before anything else is created. The web view then gets
// its own ephemeral web context (nothing the page or the players store
// survives it), media playback that needs a user gesture, and a user content
// manager with no script-message handler, user script or scheme handler:
// the page has no bridge to the native side and receives no pushes. The page
// is loaded as HTML with its base address. Its context menu is the
// application's pages' (keepPageMenu): no browser menu.
//
// Navigation: every decision (navigation and new-window requests) follows
// PublicDiscoveryPage::decide; a listed source it names is handed to the
// BrowserOpener. Because the decision cannot tell a player's frame from the
// main frame, the view's main frame is watched as well: when it commits to
// anything but the base address or "about:blank" (an https page the decision
// had to allow), the page is loaded again, as it was built (a selection the
// user drew with "Randomise views" starts over).
//
// stop(): stops loading and loads the empty HTML text with no base address,
// which ends every player and leaves a blank page; the object stays that
// blank page (the watch then keeps the blank page) until it is dropped. Call
// it before the window destroys the view.
//
// GTK must be initialised; everything runs on the thread that runs GTK's
// main loop.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cloud/browser_opener.h"
#include "app/web/public_discovery_page.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace orvello {

class PublicDiscovery {
public:
    // `resources` is the application's resources folder (none: the catalogue
    // is unavailable).
    PublicDiscovery(const std::optional<std::filesystem::path>& resources, std::shared_ptr<BrowserOpener> browser,
                    const std::vector<std::string>& ids, const DiscoverySettings& settings = {});
    ~PublicDiscovery();
    PublicDiscovery(const PublicDiscovery&) = delete;
    PublicDiscovery& operator=(const PublicDiscovery&) = delete;

    // The view the Discovery window shows (the web view itself).
    GtkWidget* widget() const;
    WebKitWebView* webView() const { return webView_; }
    const PublicDiscoveryPage& page() const { return page_; }

    void stop();

private:
    friend struct PublicDiscoverySignals;
    void show();

    PublicDiscoveryPage page_;
    std::shared_ptr<BrowserOpener> browser_;
    WebKitWebView* webView_ = nullptr;
    bool stopped_ = false;
};

}  // namespace orvello
