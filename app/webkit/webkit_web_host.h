#pragma once
// The GTK 3 / WebKitGTK 4.1 binding of NativeWebHost: what a user runs. It
// holds no rule of its own (those are in app/web); it only turns the
// platform's signals into the host's entries and the host's requests into
// platform calls.
//
// Every host gets its own ephemeral web context (nothing a page stores is kept
// or shared with another host), with its own handler of the scheme "orvello"
// (a BundledAssets on `assets`, the scheme registered as secure so the pages
// are a secure context) — unless it is made with Environment::relatedView:
// its page then shares that view's context, web process and network process
// (and so that view's handler of the scheme, which must serve the same
// assets; the quick panel shares the main window's). Every host has its own
// user content manager with the reply handler
// "orvello" in the page's world and, for rooms hosts, the plain handler
// "quarrow"; element fullscreen on, back/forward gestures off, and WebKit's
// own drawing (GPU compositing, on the machine's GPU where it has one). The
// view's background is the colour of the surface beneath the page while the
// page stands in the content view and that surface is opaque (the main
// window, its surface "opaque"); else it is clear, and the view's frame is
// laid over what lies beneath it (a see-through surface, the window
// background of a page shown alone). The window shows the same either way;
// an opaque view is drawn without that layer, which costs a blend of the
// whole view at every frame.
//
// The page's place (pageView) is a stack that shows the web view, or, once
// the host no longer loads the page again after its web process ended
// (native_web_host.h), the host's native sentence with a "Try Again" button
// in its place. The view's navigations are decided by the host (which sets
// the boot script of a load it allows before the decision goes back) and
// the end of its web process ("web-process-terminated", with its reason)
// goes to the host. WebKit's context menu keeps only what keptMenuItems
// (app/web/page_menu.h) keeps: no browser menu, a text field's editing
// entries.
//
// What the platform does not tell: a script message carries no frame and no
// origin, and a navigation decision no main-frame flag. The binding never
// trusts every sender instead: a message's origin is the view's last
// committed page address; every navigation that is not to "orvello://app" is
// cancelled; and the pages' content security policy ("frame-src 'none'")
// keeps any frame, foreign or own, from existing at all.
//
// A message is read as the JSON the engine makes of it, where a lone
// surrogate in a text (half of an emoji cut by a paste) reads as U+FFFD, as
// the page's text is encoded to UTF-8 wherever else it leaves the page: the
// action judges that text (a name holding one gets the rule of names'
// sentence) instead of the whole message being refused.
//
// Answers: the engine makes an answer's value for the page in the
// JavaScript context it has in use when the answer is returned, and lets that
// context go after an idle while; the host keeps no context or value of the
// engine across a wait. It keeps only the message's reply, and makes the
// answer's value in the context of a result the page has just given (a
// script "0" evaluated first), returning it at once: the value itself, or,
// for a request that asks for text, one string of its compact JSON (the
// engine copies a string whole, but takes an object member by member: a
// state of 600 KB took a quarter of a second in each process). Once the view
// is gone, answers settle with kWindowClosed.
//
// Appearance: "dark" and "light" set the style class "orvello-dark" or
// "orvello-light" on the content view, and the page's colour scheme
// ("prefers-color-scheme") through the process's ColourScheme; the system's
// look clears both classes and gives the colour scheme back to the desktop.
//
// The surface: every host but the quick panel's (whose callout has its own)
// has the surface that Environment::makeSurface draws on its content view,
// behind the web view, whose own background is clear; the windows that show
// the web view alone take it off that surface. The web view's frame is laid
// over the surface (or the window's background) where the page is
// transparent, never in place of it.
//
// Accessibility (desktopAccessibility): Reduce Motion is GTK's
// "gtk-enable-animations" switched off; Reduce Transparency is the desktop's
// high-contrast setting (org.gnome.desktop.a11y.interface "high-contrast")
// where that schema is installed, else false. Read afresh at every call.
//
// GTK must be initialised, and everything runs on the thread that runs both
// GTK's main loop and the host's executor.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/web/native_web_host.h"
#include "app/webkit/colour_scheme.h"
#include "core/web/scheme_answer.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace orvello {

AccessibilityOptions desktopAccessibility();

// Leaves WebKit's context menu of `view` only what keptMenuItems
// (app/web/page_menu.h) keeps: no browser menu, a text field's editing
// entries. Every web view of the application's windows has it.
void keepPageMenu(WebKitWebView* view);

// Registers `scheme` on `context`, answered by `answer` (an empty answer
// leaves the request unanswered). The scheme counts as secure.
void registerScheme(WebKitWebContext* context, const char* scheme,
                    std::function<std::optional<brindle::SchemeAnswer>(const std::string& url)> answer);

class WebKitWebHost {
public:
    struct Environment {
        brindle::Executor executor;
        std::shared_ptr<HostModel> model;
        // The asset folder: "Web" in the application's resources.
        std::filesystem::path assets;
        // The surface drawn on the content view (not asked for the quick
        // panel). Standard: none.
        std::function<std::shared_ptr<MaterialSurface>(GtkWidget* contentView)> makeSurface;
        // The page's colour scheme; one for every host of the process.
        // Standard: one of this host's own.
        std::shared_ptr<ColourScheme> colourScheme;
        std::function<brindle::Json(const brindle::Json& preferences, bool supported)> describeMaterial;
        NativeWebHost::PageMethodHandler pageMethods;
        NativeWebHost::RoomMessageHandler roomMessages;
        // The view of another host whose web context and processes this
        // host's page shares; only read while this host is made. Standard:
        // none (a context and processes of its own).
        WebKitWebView* relatedView = nullptr;
        // The checking mode of the host's pushes
        // (NativeWebHost::Dependencies::checkChanges). Standard: unset.
        std::function<void(const std::string& fault)> checkChanges;
    };

    WebKitWebHost(HostOptions options, Environment environment);
    ~WebKitWebHost();
    WebKitWebHost(const WebKitWebHost&) = delete;
    WebKitWebHost& operator=(const WebKitWebHost&) = delete;

    NativeWebHost& host() const { return *host_; }
    const std::shared_ptr<NativeWebHost>& shared() const { return host_; }
    WebKitWebView* webView() const { return webView_; }
    // The view the main window and the quick panel show: it holds the
    // page's place, on the surface.
    GtkWidget* contentView() const { return contentView_; }
    // The page's place: the web view, or the native sentence in its stead;
    // what the windows that show the page alone take out of contentView.
    GtkWidget* pageView() const { return pageView_; }

private:
    WebKitWebView* webView_ = nullptr;
    GtkWidget* pageView_ = nullptr;
    GtkWidget* contentView_ = nullptr;
    std::shared_ptr<NativeWebHost> host_;
};

}  // namespace orvello
