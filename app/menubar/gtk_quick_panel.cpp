/*
 * Puts the quick-panel page into a callout-shaped window and turns presses and focus changes into
 * calls on QuickPanel. GtkQuickPanel builds the web host, then the window around the host's view,
 * then the panel that drives the window; attach() closes the circle with a weak pointer. From then
 * on QuickPanel places, fades and shows the window through the QuickPanelWindow methods, while
 * presses and lost focus travel back through localEvent() and applicationDeactivated(). Painting
 * and input shape use the same outline, computed from the window's allocated size and anchorX_.
 */
#include "app/menubar/gtk_quick_panel.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>

#include "app/menubar/desktop_material.h"

namespace orvello {

namespace {

// A cubic Bézier timing curve from (0, 0) to (1, 1): its value at `progress`.
double bezier(double x1, double y1, double x2, double y2, double progress) {
    auto at = [](double a, double b, double t) {
        double u = 1 - t;
        return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
    };
    // The curve gives x and y for a parameter t, not y for x, so t is found by bisection on x;
    // this needs x to rise with t, which holds for x1 and x2 from 0 to 1. Forty halvings narrow t
    // to about 1e-12. For (0, 0, 0.58, 1) at progress 0.5, t comes to about 0.626 and the result
    // to about 0.68.
    double low = 0, high = 1;
    for (int i = 0; i < 40; ++i) {
        double mid = (low + high) / 2;
        (at(x1, x2, mid) < progress ? low : high) = mid;
    }
    return at(y1, y2, (low + high) / 2);
}

double curveValue(FadeCurve curve, double progress) {
    return curve == FadeCurve::easeOut ? bezier(0, 0, 0.58, 1, progress) : bezier(0.25, 0.1, 0.25, 1, progress);
}

// The arrival's vertical offset at `progress` (0 to 1): from 12 above to 1
// below by 0.62, then settling.
double arrivalOffset(double progress) {
    // Each part rescales its share of progress to 0..1, and both give 1 at the split, so the
    // motion has no jump. At 0.81 the second part is half way, (0.81 - 0.62) / 0.38 = 0.5, and the
    // offset is about 1 - 0.68 = 0.32.
    constexpr double split = 0.62;
    if (progress < split) return -12 + 13 * bezier(0.16, 1.0, 0.3, 1.0, progress / split);
    return 1 - curveValue(FadeCurve::easeOut, (progress - split) / (1 - split));
}

void traceOutline(cairo_t* cr, const CalloutOutline& o) {
    const PanelRect& b = o.body;
    // A radius above half the width or height would make the corner arcs overlap.
    double r = std::min({o.radius, b.width / 2, b.height / 2});
    cairo_new_path(cr);
    if (b.height > 0 && b.width > 0) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, b.maxX() - r, b.y + r, r, -M_PI / 2, 0);
        cairo_arc(cr, b.maxX() - r, b.maxY() - r, r, 0, M_PI / 2);
        cairo_arc(cr, b.x + r, b.maxY() - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, b.x + r, b.y + r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
    }
    cairo_move_to(cr, o.baseLeft.x, o.baseLeft.y);
    cairo_line_to(cr, o.tip.x, o.tip.y);
    cairo_line_to(cr, o.baseRight.x, o.baseRight.y);
    cairo_close_path(cr);
}

}  // namespace

// The panel window and its callout: QuickPanel's toolkit side.
class GtkPanelWindow final : public QuickPanelWindow, public std::enable_shared_from_this<GtkPanelWindow> {
public:
    GtkPanelWindow(GtkWidget* content, WebKitWebView* webView)
        : webView_(WEBKIT_WEB_VIEW(g_object_ref(webView))), content_(content) {
        // GTK holds a reference to a toplevel until it is destroyed; this one is the class's own
        // and keeps window_ valid until the destructor has finished with it.
        window_ = GTK_WIDGET(g_object_ref_sink(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
        GtkWindow* window = GTK_WINDOW(window_);
        gtk_window_set_title(window, QuickPanel::kTitle);
        gtk_window_set_decorated(window, FALSE);
        gtk_window_set_skip_taskbar_hint(window, TRUE);
        gtk_window_set_skip_pager_hint(window, TRUE);
        gtk_window_set_keep_above(window, TRUE);
        gtk_window_stick(window);
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
        useTransparentVisual(window_);
        GdkGeometry limits{};
        limits.min_width = static_cast<int>(quickpanel::kMinimumWidth);
        limits.min_height = static_cast<int>(quickpanel::kMinimumHeight);
        limits.max_width = static_cast<int>(quickpanel::kMaximumWidth);
        limits.max_height = static_cast<int>(quickpanel::kMaximumHeight);
        gtk_window_set_geometry_hints(window, nullptr, &limits, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));

        callout_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        // The strip above the page is where the outline's pointer is drawn; the margin keeps the
        // page out of it while the callout's surface still covers it.
        gtk_widget_set_margin_top(content, static_cast<int>(quickpanel::kPointerHeight));
        gtk_box_pack_start(GTK_BOX(callout_), content, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(window_), callout_);
        surface_ = makeDesktopSurface(callout_, true);

        g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
        g_signal_connect(window_, "draw", G_CALLBACK(onDraw), this);
        g_signal_connect(window_, "size-allocate", G_CALLBACK(onSizeAllocate), this);
        g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActiveChanged), this);
        g_signal_connect(webView_, "enter-fullscreen", G_CALLBACK(onEnterFullscreen), this);
        g_signal_connect(webView_, "leave-fullscreen", G_CALLBACK(onLeaveFullscreen), this);
    }

    ~GtkPanelWindow() override {
        // Monitors, timers and signal handlers hold a raw pointer to this object, so they go
        // before anything is released. A fade cut off here does not run its done callback.
        removeMonitors();
        stopTimer(fadeTimer_);
        stopTimer(arrivalTimer_);
        g_signal_handlers_disconnect_by_data(webView_, this);
        g_signal_handlers_disconnect_by_data(window_, this);
        // The page's view belongs to its host, which outlives the window.
        gtk_container_remove(GTK_CONTAINER(callout_), content_);
        gtk_widget_destroy(window_);
        g_object_unref(window_);
        g_object_unref(webView_);
    }

    // The panel's behaviour, and the frame it starts from.
    void attach(std::weak_ptr<QuickPanel> panel, const PanelRect& first) {
        // Weak, because the panel is created with a shared pointer to this window: a strong one
        // back could keep both alive for good.
        panel_ = std::move(panel);
        frame_ = first;
        gtk_window_set_default_size(GTK_WINDOW(window_), int(std::lround(first.width)), int(std::lround(first.height)));
    }
    GtkWidget* widget() const { return window_; }
    GtkWidget* callout() const { return callout_; }
    const std::shared_ptr<NativeMaterialSurface>& surface() const { return surface_; }

    // QuickPanelWindow
    bool visible() const override { return gtk_widget_get_visible(window_); }
    PanelRect frame() const override { return frame_; }
    std::optional<PanelRect> workArea(const std::optional<PanelPoint>& near) const override {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return std::nullopt;
        GdkMonitor* monitor = nullptr;
        if (near)
            monitor = gdk_display_get_monitor_at_point(display, static_cast<int>(near->x), static_cast<int>(near->y));
        // Falls back from the monitor near the point to the primary one, then to the first, since
        // a display need not name a primary monitor.
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return std::nullopt;
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        return PanelRect{double(area.x), double(area.y), double(area.width), double(area.height)};
    }
    // A resize takes effect later, so the shape set here may still follow the old size;
    // onSizeAllocate() sets it again when the new size arrives. A running arrival goes on around
    // the new frame, since each tick adds its offset to frame_.
    void setFrame(const PanelRect& frame) override {
        frame_ = frame;
        gtk_window_resize(GTK_WINDOW(window_), int(std::lround(frame.width)), int(std::lround(frame.height)));
        move(0);
        updateShape();
    }
    void setAnchorX(double anchorX) override {
        anchorX_ = anchorX;
        updateShape();
        gtk_widget_queue_draw(window_);
    }
    void setOpacity(double opacity) override { gtk_widget_set_opacity(window_, opacity); }
    void fade(double target, double seconds, FadeCurve curve, std::function<void()> done) override {
        // The replaced fade's done is queued before the new one starts, and the new fade sets out
        // from the opacity reached so far, so there is no jump. done runs from an idle callback,
        // never inside fade() itself, also when seconds is zero or less.
        finishFade();
        if (seconds <= 0) {
            setOpacity(target);
            later(std::move(done));
            return;
        }
        fadeFrom_ = gtk_widget_get_opacity(window_);
        fadeTo_ = target;
        fadeSeconds_ = seconds;
        fadeCurve_ = curve;
        fadeStart_ = g_get_monotonic_time();
        fadeDone_ = std::move(done);
        fadeTimer_ = g_timeout_add(16, onFadeTick, this);
    }
    void startArrival() override {
        stopArrival();
        arrivalStart_ = g_get_monotonic_time();
        move(-12);
        arrivalTimer_ = g_timeout_add(16, onArrivalTick, this);
    }
    void stopArrival() override {
        if (!arrivalTimer_) return;
        stopTimer(arrivalTimer_);
        move(0);
    }
    // The page's view carries the dark or light class, but the ice rules match it only on the
    // widget that has the surface class, so it is copied to the callout. With neither on the
    // page's view, both are removed.
    void applyAppearance() override {
        GtkStyleContext* from = gtk_widget_get_style_context(content_);
        GtkStyleContext* to = gtk_widget_get_style_context(callout_);
        for (const char* name : {"orvello-dark", "orvello-light"}) {
            if (gtk_style_context_has_class(from, name))
                gtk_style_context_add_class(to, name);
            else
                gtk_style_context_remove_class(to, name);
        }
        gtk_widget_queue_draw(window_);
    }
    void present() override {
        gtk_widget_show_all(window_);
        move(0);
        gtk_window_present(GTK_WINDOW(window_));
    }
    void orderOut() override { gtk_widget_hide(window_); }
    void installMonitors() override {
        // Removing first keeps a second call from leaving an earlier hook installed with its id
        // lost.
        removeMonitors();
        guint signal = g_signal_lookup("button-press-event", GTK_TYPE_WIDGET);
        pressHook_ = g_signal_add_emission_hook(signal, 0, onAnyPress, this, nullptr);
        monitoring_ = true;
    }
    void removeMonitors() override {
        if (pressHook_)
            g_signal_remove_emission_hook(g_signal_lookup("button-press-event", GTK_TYPE_WIDGET), pressHook_);
        pressHook_ = 0;
        monitoring_ = false;
    }
    bool reduceMotion() const override { return desktopAccessibility().reduceMotion; }

private:
    void move(double offset) {
        gtk_window_move(GTK_WINDOW(window_), int(std::lround(frame_.x)), int(std::lround(frame_.y + offset)));
    }
    // The id is zeroed because g_source_remove() must not be given a source that has already
    // ended; a tick that ends its own timer zeroes it for the same reason.
    static void stopTimer(guint& timer) {
        if (timer) g_source_remove(timer);
        timer = 0;
    }
    // Runs done once from the main loop. The function lives on the heap, and the source's destroy
    // notify frees it. Nothing ties the source to this window, so done may run after the window is
    // gone and has to guard what it touches.
    void later(std::function<void()> done) {
        if (!done) return;
        auto* held = new std::function<void()>(std::move(done));
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
    // A fade that another replaces counts as ended.
    void finishFade() {
        if (!fadeTimer_) return;
        stopTimer(fadeTimer_);
        later(std::move(fadeDone_));
        // A moved-from std::function has no guaranteed state, so it is emptied explicitly.
        fadeDone_ = nullptr;
    }

    CalloutOutline outline() const {
        return quickpanel::calloutOutline(gtk_widget_get_allocated_width(window_),
                                          gtk_widget_get_allocated_height(window_), anchorX_);
    }
    void updateShape() {
        if (!gtk_widget_get_realized(window_)) return;
        int width = gtk_widget_get_allocated_width(window_), height = gtk_widget_get_allocated_height(window_);
        if (width <= 0 || height <= 0) return;
        cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
        cairo_t* cr = cairo_create(mask);
        traceOutline(cr, outline());
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
        gtk_widget_input_shape_combine_region(window_, region);
        // Under a compositor the transparent pixels already show what lies behind, and cutting the
        // window would leave jagged edges; without one, the cut is what removes the area outside
        // the outline.
        if (!gdk_screen_is_composited(gtk_widget_get_screen(window_))) gtk_widget_shape_combine_region(window_, region);
        cairo_region_destroy(region);
        cairo_surface_destroy(mask);
    }

    static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
        auto* self = static_cast<GtkPanelWindow*>(data);
        cairo_save(cr);
        // SOURCE replaces the pixels; with the default operator, painting a fully transparent
        // colour would change nothing.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        CalloutOutline outline = self->outline();
        cairo_save(cr);
        traceOutline(cr, outline);
        cairo_clip(cr);
        // The callout paints its surface's background itself, inside the clip.
        gtk_container_propagate_draw(GTK_CONTAINER(widget), self->callout_, cr);
        // cairo_clip() used up the path, so it is traced again. The 0.5 wide line is centred on
        // the outline and clipped to its inside, which leaves a rim of 0.25.
        traceOutline(cr, outline);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.16);
        cairo_set_line_width(cr, 0.5);
        cairo_stroke(cr);
        cairo_restore(cr);
        // TRUE stops the default handler, which would draw the callout a second time without the
        // clip.
        return TRUE;
    }
    static void onSizeAllocate(GtkWidget*, GdkRectangle*, gpointer data) {
        static_cast<GtkPanelWindow*>(data)->updateShape();
    }
    static gboolean onFadeTick(gpointer data) {
        auto* self = static_cast<GtkPanelWindow*>(data);
        // The monotonic clock counts microseconds: 50 ms into a fade of 0.2 s gives 50000 / 200000
        // = 0.25. A late tick skips ahead rather than lengthening the fade, and the cap at 1 makes
        // the last value the target.
        double progress = std::min(1.0, double(g_get_monotonic_time() - self->fadeStart_) / (self->fadeSeconds_ * 1e6));
        double value = self->fadeFrom_ + (self->fadeTo_ - self->fadeFrom_) * curveValue(self->fadeCurve_, progress);
        gtk_widget_set_opacity(self->window_, value);
        if (progress < 1) return G_SOURCE_CONTINUE;
        self->fadeTimer_ = 0;
        self->later(std::move(self->fadeDone_));
        self->fadeDone_ = nullptr;
        return G_SOURCE_REMOVE;
    }
    static gboolean onArrivalTick(gpointer data) {
        auto* self = static_cast<GtkPanelWindow*>(data);
        double progress = std::min(1.0, double(g_get_monotonic_time() - self->arrivalStart_) / 1e6);
        self->move(progress < 1 ? arrivalOffset(progress) : 0);
        if (progress < 1) return G_SOURCE_CONTINUE;
        self->arrivalTimer_ = 0;
        return G_SOURCE_REMOVE;
    }
    // The return value of an emission hook says whether to keep the hook, not whether the press
    // was handled, so every path returns TRUE. GTK offers an unhandled press to the widget and
    // then to its parents, so one press can arrive here several times, each with the same
    // toplevel.
    static gboolean onAnyPress(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
        auto* self = static_cast<GtkPanelWindow*>(data);
        if (count < 1 || !self->monitoring_) return TRUE;
        auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
        GtkWidget* top = widget ? gtk_widget_get_toplevel(widget) : nullptr;
        LocalEvent event;
        event.hasWindow = top && GTK_IS_WINDOW(top);
        event.isPanel = top == self->window_;
        if (event.hasWindow) {
            GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(top));
            event.parentIsPanel = parent && GTK_WIDGET(parent) == self->window_;
            event.sheetParentIsPanel = event.parentIsPanel && gtk_window_get_modal(GTK_WINDOW(top));
            event.isColourChooser = GTK_IS_COLOR_CHOOSER_DIALOG(top);
        }
        event.pageFullscreen = self->pageFullscreen_;
        if (auto panel = self->panel_.lock()) panel->localEvent(event);
        return TRUE;
    }
    static void onActiveChanged(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<GtkPanelWindow*>(data);
        if (!self->monitoring_ || gtk_window_is_active(GTK_WINDOW(self->window_))) return;
        // The focus may be moving to another window of this process: decide
        // once it has settled.
        std::weak_ptr<GtkPanelWindow> weak = self->weak_from_this();
        // The callback may run after this window is gone or the monitors are off, hence the weak
        // pointer and the second test.
        self->later([weak] {
            auto me = weak.lock();
            if (!me || !me->monitoring_) return;
            GList* windows = gtk_window_list_toplevels();
            bool active = false;
            for (GList* each = windows; each; each = each->next)
                active = active || gtk_window_is_active(GTK_WINDOW(each->data));
            g_list_free(windows);
            if (!active)
                if (auto panel = me->panel_.lock()) panel->applicationDeactivated();
        });
    }
    static gboolean onEnterFullscreen(WebKitWebView*, gpointer data) {
        static_cast<GtkPanelWindow*>(data)->pageFullscreen_ = true;
        return FALSE;
    }
    static gboolean onLeaveFullscreen(WebKitWebView*, gpointer data) {
        static_cast<GtkPanelWindow*>(data)->pageFullscreen_ = false;
        return FALSE;
    }

    WebKitWebView* webView_;
    // Not referenced here: the web host owns it and has to outlive this object.
    GtkWidget* content_;
    GtkWidget* window_ = nullptr;
    GtkWidget* callout_ = nullptr;
    std::shared_ptr<NativeMaterialSurface> surface_;
    std::weak_ptr<QuickPanel> panel_;
    PanelRect frame_;
    double anchorX_ = 0;
    bool monitoring_ = false;
    bool pageFullscreen_ = false;
    gulong pressHook_ = 0;
    guint fadeTimer_ = 0, arrivalTimer_ = 0;
    double fadeFrom_ = 0, fadeTo_ = 0, fadeSeconds_ = 0;
    FadeCurve fadeCurve_ = FadeCurve::standard;
    gint64 fadeStart_ = 0, arrivalStart_ = 0;
    std::function<void()> fadeDone_;
};

GtkQuickPanel::GtkQuickPanel(Environment environment) {
    WebKitWebHost::Environment hostEnvironment;
    hostEnvironment.executor = environment.executor;
    hostEnvironment.model = std::move(environment.model);
    hostEnvironment.assets = std::move(environment.assets);
    hostEnvironment.describeMaterial = describeDesktopMaterial;
    hostEnvironment.pageMethods = std::move(environment.pageMethods);
    hostEnvironment.colourScheme = std::move(environment.colourScheme);
    hostEnvironment.relatedView = environment.relatedView;
    hostEnvironment.checkChanges = std::move(environment.checkChanges);
    HostOptions options;
    options.menu = true;
    webHost_ = std::make_unique<WebKitWebHost>(std::move(options), std::move(hostEnvironment));

    auto frames =
        environment.frames ? environment.frames : std::make_shared<DefaultsFrameStore>(QuickPanel::kFrameName);
    window_ = std::make_shared<GtkPanelWindow>(webHost_->contentView(), webHost_->webView());
    panel_ = QuickPanel::create({environment.executor, webHost_->shared(), window_, window_->surface(), frames});
    window_->attach(panel_, panel_->initialFrame());
}

GtkQuickPanel::~GtkQuickPanel() {
    // The panel was given a share of the window and is released first; the window then takes the
    // page's view out of its callout, which needs the host still alive.
    panel_.reset();
    window_.reset();
    webHost_.reset();
}

GtkWidget* GtkQuickPanel::window() const { return window_->widget(); }
GtkWidget* GtkQuickPanel::callout() const { return window_->callout(); }

std::optional<PanelRect> GtkQuickPanel::pointerAnchor() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    GdkScreen* screen = nullptr;
    gdk_device_get_position(pointer, &screen, &x, &y);
    if (!screen) return std::nullopt;
    return PanelRect{double(x), double(y), 0, 0};
}

void GtkQuickPanel::toggleAtPointer() { panel_->toggle(pointerAnchor()); }

}  // namespace orvello
