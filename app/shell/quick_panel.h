#pragma once
// The quick panel's behaviour: the menu-bar window that drops the
// quick-controls page down as a callout under the status item, and goes away
// on a click elsewhere, when the application loses focus, or when the page
// asks. The toolkit (window, fades, event monitors) sits behind
// QuickPanelWindow; the panel's size outlives the application through
// PanelFrameStore.
//
// create() restores the saved frame (else 960 x 680; a saved size below the
// minimum is kept and corrected at the next show), wires the host's
// onCloseMenu, onResizeMenu and onMaterialChange (each holding the panel
// weakly) and applies the material once.
//
// show(anchor): `anchor` is the rectangle the panel hangs from (a point is a
// rectangle of size 0: the pointer where the status item was activated);
// without one, the top-right corner of the work area. Without a work area
// (no screen) nothing happens. Otherwise: closing false (a running fade-out
// then leaves the panel on screen), stop the arrival, place
// (quickpanel::placeUnder), opacity 0, the pointer at the anchor's middle,
// push the state, present the window, tell the page it is visible, fade in
// (0.24 s ease-out; 0 when motion is quiet), start the arrival when motion is
// not quiet, install the monitors. Motion is quiet when the desktop's Reduce
// Motion is on or the home preference "ambientMotion" is exactly false.
//
// close(): nothing when the panel is not visible or already closing;
// otherwise closing true, the page told it is hidden, monitors removed,
// arrival stopped, fade out (0.1 s; 0 only when Reduce Motion is on). When the
// fade ends, in a later turn of the main loop: when the panel still exists and
// is still closing, it is hidden and closing becomes false.
//
// resize(width, height): applied shown or not; quickpanel::resized within the
// work area of the panel's screen; the pointer follows the last anchor; the
// frame is saved.
//
// The monitors: a click (not a key press) in another window of this
// application closes the panel (closesOnLocalEvent says which); a click in
// another application and the application losing focus close it in a later
// turn of the main loop.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/quick_panel_geometry.h"
#include "app/web/native_web_host.h"
#include "core/runtime/executor.h"

namespace orvello {

enum class FadeCurve { easeOut, standard };

// An input event in one of this application's windows, as the local monitor
// sees it.
struct LocalEvent {
    bool keyPress = false;
    // The event belongs to a window at all, and which.
    bool hasWindow = true;
    bool isPanel = false;
    bool isAnchorWindow = false;
    bool parentIsPanel = false;       // a child window of the panel
    bool sheetParentIsPanel = false;  // a dialog attached to the panel
    bool isColourChooser = false;
    // The page shows an element in fullscreen (entering, in, or leaving).
    bool pageFullscreen = false;
};

class QuickPanelWindow {
public:
    virtual ~QuickPanelWindow() = default;
    virtual bool visible() const = 0;
    virtual PanelRect frame() const = 0;
    // The usable area of the monitor holding `near` (else of the primary
    // monitor); nothing without a screen.
    virtual std::optional<PanelRect> workArea(const std::optional<PanelPoint>& near) const = 0;
    virtual void setFrame(const PanelRect& frame) = 0;
    // The pointer's position in the callout's own coordinates.
    virtual void setAnchorX(double anchorX) = 0;
    virtual void setOpacity(double opacity) = 0;
    // Animates the opacity to `target` over `seconds` (0: at once); `done`
    // runs in a later turn of the main loop once it has ended.
    virtual void fade(double target, double seconds, FadeCurve curve, std::function<void()> done) = 0;
    // The drop-in movement of the callout, and its removal.
    virtual void startArrival() = 0;
    virtual void stopArrival() = 0;
    // Gives the callout the appearance of the page's content view.
    virtual void applyAppearance() = 0;
    // Brings the application forward, makes the panel key and orders it
    // front.
    virtual void present() = 0;
    virtual void orderOut() = 0;
    virtual void installMonitors() = 0;
    virtual void removeMonitors() = 0;
    // The desktop's Reduce Motion.
    virtual bool reduceMotion() const = 0;
};

// Where the panel's frame is kept between runs.
class PanelFrameStore {
public:
    virtual ~PanelFrameStore() = default;
    virtual std::optional<PanelRect> load() const = 0;
    virtual void save(const PanelRect& frame) = 0;
};

// The frame in the user's defaults under `key` ({"x","y","width","height"});
// a stored value that is not four finite numbers with a positive size counts
// as none.
class DefaultsFrameStore final : public PanelFrameStore {
public:
    explicit DefaultsFrameStore(std::string key) : key_(std::move(key)) {}
    std::optional<PanelRect> load() const override;
    void save(const PanelRect& frame) override;

private:
    std::string key_;
};

class QuickPanel : public std::enable_shared_from_this<QuickPanel> {
public:
    static constexpr const char* kTitle = "Orvello Quick Controls";
    static constexpr const char* kFrameName = "OrvelloQuickPanel";
    static constexpr int kWindowLevel = 101;
    static constexpr double kFadeIn = 0.24;
    static constexpr double kFadeOut = 0.1;

    struct Dependencies {
        brindle::Executor executor;
        std::shared_ptr<NativeWebHost> host;
        std::shared_ptr<QuickPanelWindow> window;
        // The callout's surface (a NativeMaterialSurface for the menu).
        std::shared_ptr<MaterialSurface> surface;
        std::shared_ptr<PanelFrameStore> frames;
    };
    static std::shared_ptr<QuickPanel> create(Dependencies dependencies);
    QuickPanel(const QuickPanel&) = delete;
    QuickPanel& operator=(const QuickPanel&) = delete;

    NativeWebHost& host() const { return *host_; }
    const std::shared_ptr<NativeWebHost>& sharedHost() const { return host_; }
    // The frame the window starts with (saved, else the first frame).
    PanelRect initialFrame() const { return initialFrame_; }

    bool isShown() const { return window_->visible() && !closing_; }
    bool closing() const { return closing_; }
    void toggle(const std::optional<PanelRect>& anchor);
    void show(const std::optional<PanelRect>& anchor);
    void close();
    void resize(double width, double height);
    void updateMaterial();

    // The monitors' entries.
    static bool closesOnLocalEvent(const LocalEvent& event);
    void localEvent(const LocalEvent& event);
    void otherApplicationClicked();
    void applicationDeactivated();

private:
    explicit QuickPanel(Dependencies dependencies);
    brindle::Json preferences() const;
    bool motionQuiet() const;
    void closeLater();

    brindle::Executor executor_;
    std::shared_ptr<NativeWebHost> host_;
    std::shared_ptr<QuickPanelWindow> window_;
    std::shared_ptr<MaterialSurface> surface_;
    std::shared_ptr<PanelFrameStore> frames_;
    PanelRect initialFrame_;
    bool closing_ = false;
    std::optional<PanelRect> anchor_;
};

}  // namespace orvello
