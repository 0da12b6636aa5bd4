#pragma once
// The quick panel on GTK: an undecorated, always-on-top window on an RGBA
// visual ("Orvello Quick Controls", sticky, out of the task bar and pager,
// hidden instead of destroyed when closed) whose content is the callout: the
// quick-panel page (a WebKitWebHost made with menu true) 11 below the top, on
// a material surface, drawn with cairo inside the callout outline
// (quickpanel::calloutOutline) with a thin light rim. The window's input
// shape is the outline, so clicks beside the rounded corners and the pointer
// pass through to what lies behind; without a compositor the outline is also
// the window's shape.
//
// It owns the web host and the behaviour (QuickPanel, app/shell). Fades are
// opacity animations on the frame clock's pace (a 16 ms timer); the arrival
// moves the window from 12 above its place to 1 below and back over 1 s.
//
// Monitors while shown: a mouse press in any other window of this process
// (a GTK emission hook on "button-press-event") goes to
// QuickPanel::localEvent, with the page's element fullscreen, dialogs and
// child windows of the panel and colour choosers told apart; the panel
// losing focus while no window of this process is active is the
// application's loss of focus. X11 does not report clicks in other
// applications to this one; they take the focus, which closes the panel.
//
// toggleAtPointer() is the status item's action: an indicator gives no
// button geometry, so the anchor is the pointer's position at activation
// (nothing when the pointer is on no screen: the top-right corner of the
// work area).
//
// GTK must be initialised; everything runs on the thread of GTK's main loop
// and the host's executor.
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "app/shell/quick_panel.h"
#include "app/webkit/webkit_web_host.h"

namespace orvello {

class GtkPanelWindow;

class GtkQuickPanel {
public:
    struct Environment {
        brindle::Executor executor;
        std::shared_ptr<HostModel> model;
        // "Web" in the application's resources.
        std::filesystem::path assets;
        // What the page's requests run (standard: the model's page actions;
        // the window methods answer "menu.resize" and "menu.close").
        NativeWebHost::PageMethodHandler pageMethods;
        // Standard: the user's defaults under "OrvelloQuickPanel".
        std::shared_ptr<PanelFrameStore> frames;
        // The page's colour scheme, shared with the other hosts. Standard:
        // the host's own.
        std::shared_ptr<ColourScheme> colourScheme;
        // A view whose web context and processes the page shares (see
        // WebKitWebHost::Environment::relatedView). Standard: none.
        WebKitWebView* relatedView = nullptr;
        // The checking mode of the panel's pushes
        // (NativeWebHost::Dependencies::checkChanges). Standard: unset.
        std::function<void(const std::string& fault)> checkChanges;
    };

    explicit GtkQuickPanel(Environment environment);
    ~GtkQuickPanel();
    GtkQuickPanel(const GtkQuickPanel&) = delete;
    GtkQuickPanel& operator=(const GtkQuickPanel&) = delete;

    QuickPanel& panel() const { return *panel_; }
    NativeWebHost& host() const { return webHost_->host(); }
    WebKitWebHost& webHost() const { return *webHost_; }
    GtkWidget* window() const;
    // The callout: the window's content, which carries the surface's and the
    // appearance's style classes.
    GtkWidget* callout() const;

    void toggleAtPointer();
    // The pointer's position as an anchor, when it is on a screen.
    static std::optional<PanelRect> pointerAnchor();

private:
    std::unique_ptr<WebKitWebHost> webHost_;
    std::shared_ptr<GtkPanelWindow> window_;
    std::shared_ptr<QuickPanel> panel_;
};

}  // namespace orvello
