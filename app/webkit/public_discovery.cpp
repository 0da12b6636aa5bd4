/*
 * Shows one prepared page in a WebKit view with a context of its own, and holds the view to that
 * page. decidePolicy puts each navigation and new window to page_ before it happens, and
 * loadChanged catches a main frame that has committed elsewhere and calls show() again. stop()
 * makes show() load an empty document from then on.
 */
#include "app/webkit/public_discovery.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/webkit/webkit_web_host.h"

namespace orvello {

// Static functions with the signatures GObject calls; `data` is the PublicDiscovery given when the
// signals were connected.
struct PublicDiscoverySignals {
    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
        // FALSE leaves other decisions, such as those on responses, to WebKit's default handling.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto& self = *static_cast<PublicDiscovery*>(data);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        DiscoveryAction asked;
        if (uri) asked.url = uri;
        asked.newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        asked.linkActivation =
            action && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        DiscoveryDecision decided = self.page_.decide(asked);
        if (decided.allow)
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        // Separate from `allow`: a navigation refused in the view can still be opened in the
        // browser.
        if (decided.openInBrowser && self.browser_) self.browser_->open(*decided.openInBrowser);
        // TRUE tells WebKit that the decision has been answered here.
        return TRUE;
    }

    // The main frame's committed address: elsewhere than the page or blank,
    // the page is loaded again. (At the start of a load the view still names
    // the previous address, so nothing can be told earlier.)
    static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_COMMITTED) return;
        auto& self = *static_cast<PublicDiscovery*>(data);
        const char* uri = webkit_web_view_get_uri(view);
        // The load that show() starts commits too and comes back here, so leftPage must accept the
        // page's own address and the blank one, or the reloading would never end.
        if (self.page_.leftPage(uri ? uri : "")) self.show();
    }
};

PublicDiscovery::PublicDiscovery(const std::optional<std::filesystem::path>& resources,
                                 std::shared_ptr<BrowserOpener> browser, const std::vector<std::string>& ids,
                                 const DiscoverySettings& settings)
    : browser_(std::move(browser)) {
    // Made before the view, because show() and the signal handlers read page_.
    page_ = PublicDiscoveryPage::load(resources, ids, settings);

    // An ephemeral context keeps the view's website data off the disk.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // A new widget's reference is floating; sinking it makes it this object's own, so the view
    // outlasts removal from a container until the destructor lets go.
    webView_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr)));
    // The view holds its own references to both, so the ones from their creation are dropped.
    g_object_unref(manager);
    g_object_unref(context);
    webkit_settings_set_media_playback_requires_user_gesture(webkit_web_view_get_settings(webView_), TRUE);
    g_signal_connect(webView_, "decide-policy", G_CALLBACK(PublicDiscoverySignals::decidePolicy), this);
    g_signal_connect(webView_, "load-changed", G_CALLBACK(PublicDiscoverySignals::loadChanged), this);
    keepPageMenu(webView_);
    show();
}

PublicDiscovery::~PublicDiscovery() {
    // A container may keep the view alive after this object, and its signals would then arrive
    // with a dangling pointer.
    g_signal_handlers_disconnect_by_data(webView_, this);
    g_object_unref(webView_);
}

GtkWidget* PublicDiscovery::widget() const { return GTK_WIDGET(webView_); }

void PublicDiscovery::show() {
    // Tested on each call, so a reload asked for by loadChanged after stop() also gives the empty
    // document.
    if (stopped_)
        webkit_web_view_load_html(webView_, "", nullptr);
    else
        webkit_web_view_load_html(webView_, page_.document().c_str(), page_.base().c_str());
}

void PublicDiscovery::stop() {
    webkit_web_view_stop_loading(webView_);
    // Set before show(), which chooses the document by it.
    stopped_ = true;
    show();
}

}  // namespace orvello
