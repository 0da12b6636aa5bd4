/*
 * Shows, resizes and hides the quick panel, coordinating the web host with the window. create()
 * connects the host's requests to close(), resize() and updateMaterial(). show() and close() share
 * closing_, which lets a panel reopened during its fade-out cancel the pending hide. anchor_ keeps
 * the rectangle of the last show() so that resize() can stay aligned with it.
 */
#include "app/shell/quick_panel.h"

#include <boost/asio/post.hpp>
#include <cmath>

#include "app/storage/defaults_store.h"

namespace orvello {

using brindle::Json;

std::optional<PanelRect> DefaultsFrameStore::load() const {
    auto stored = DefaultsStore::value(key_);
    if (!stored || !stored->is_object()) return std::nullopt;
    auto x = brindle::json::number(*stored, "x");
    auto y = brindle::json::number(*stored, "y");
    auto width = brindle::json::number(*stored, "width");
    auto height = brindle::json::number(*stored, "height");
    if (!x || !y || !width || !height) return std::nullopt;
    // NaN compares false with "<= 0" and would slip through the size test below, so finiteness is
    // checked on its own. A stored frame is taken whole or not at all.
    for (double value : {*x, *y, *width, *height})
        if (!std::isfinite(value)) return std::nullopt;
    if (*width <= 0 || *height <= 0) return std::nullopt;
    return PanelRect{*x, *y, *width, *height};
}

void DefaultsFrameStore::save(const PanelRect& frame) {
    // A frame that cannot be saved is only not remembered.
    (void)DefaultsStore::set(key_,
                             Json{{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}});
}

std::shared_ptr<QuickPanel> QuickPanel::create(Dependencies dependencies) {
    std::shared_ptr<QuickPanel> panel(new QuickPanel(std::move(dependencies)));
    // The panel holds the host and the host holds these callbacks, so strong captures would keep
    // the panel alive through its own member.
    std::weak_ptr<QuickPanel> weak = panel;
    NativeWebHost& host = *panel->host_;
    host.onCloseMenu = [weak] {
        if (auto self = weak.lock()) self->close();
    };
    host.onResizeMenu = [weak](double width, double height) {
        if (auto self = weak.lock()) self->resize(width, height);
    };
    host.onMaterialChange = [weak] {
        if (auto self = weak.lock()) self->updateMaterial();
    };
    panel->updateMaterial();
    return panel;
}

QuickPanel::QuickPanel(Dependencies dependencies)
    : executor_(std::move(dependencies.executor)),
      host_(std::move(dependencies.host)),
      window_(std::move(dependencies.window)),
      surface_(std::move(dependencies.surface)),
      frames_(std::move(dependencies.frames)) {
    initialFrame_ = PanelRect{0, 0, quickpanel::kFirstWidth, quickpanel::kFirstHeight};
    if (frames_)
        if (auto saved = frames_->load()) initialFrame_ = *saved;
}

Json QuickPanel::preferences() const {
    Json home = host_->model().home();
    const Json* found = brindle::json::object(home, "preferences");
    // The pointer leads into the local home value, so the preferences are copied out before it is
    // destroyed.
    return found ? *found : Json::object();
}

bool QuickPanel::motionQuiet() const {
    // Only an explicit false quiets the motion; a missing "ambientMotion" compares unequal to
    // false and leaves it on.
    return window_->reduceMotion() || brindle::json::truth(preferences(), "ambientMotion") == false;
}

void QuickPanel::toggle(const std::optional<PanelRect>& anchor) {
    if (isShown())
        close();
    else
        show(anchor);
}

void QuickPanel::show(const std::optional<PanelRect>& anchor) {
    std::optional<PanelPoint> near;
    if (anchor) near = PanelPoint{anchor->midX(), anchor->y};
    auto area = window_->workArea(near);
    // Leaving before any state changes keeps a panel without a work area exactly as it was.
    if (!area) return;
    // Disarms the completion of a fade-out still in progress, which would otherwise order out the
    // panel being shown again.
    closing_ = false;
    // Without an anchor, a zero-size rectangle at the right end of the work area stands in. For an
    // area from x 0 to 1920 its middle is at 1920.
    PanelRect under = anchor ? *anchor : PanelRect{area->maxX(), area->y, 0, 0};
    anchor_ = under;
    window_->stopArrival();
    PanelRect frame = quickpanel::placeUnder(window_->frame(), under, *area);
    window_->setFrame(frame);
    // Set before present(), so the panel first appears fully transparent and the fade begins from
    // there.
    window_->setOpacity(0);
    // The anchor's middle is converted to the panel's own coordinates: a middle at 1500 with the
    // frame at x 1340 gives 160.
    window_->setAnchorX(under.midX() - frame.x);
    host_->push();
    window_->applyAppearance();
    window_->present();
    host_->setVisible(true);
    bool quiet = motionQuiet();
    window_->fade(1, quiet ? 0 : kFadeIn, FadeCurve::easeOut, [] {});
    if (!quiet) window_->startArrival();
    window_->installMonitors();
}

void QuickPanel::close() {
    // The closing_ test keeps a second call from starting another fade while the first is running.
    if (!window_->visible() || closing_) return;
    closing_ = true;
    host_->setVisible(false);
    window_->removeMonitors();
    window_->stopArrival();
    std::weak_ptr<QuickPanel> weak = weak_from_this();
    // Only Reduce Motion shortens this fade; unlike in show(), a false "ambientMotion" does not.
    window_->fade(0, window_->reduceMotion() ? 0 : kFadeOut, FadeCurve::standard, [weak] {
        auto self = weak.lock();
        // A cleared closing_ means show() ran in the meantime, so the window must stay.
        if (!self || !self->closing_) return;
        self->window_->orderOut();
        self->closing_ = false;
    });
}

void QuickPanel::resize(double width, double height) {
    PanelRect current = window_->frame();
    auto area = window_->workArea(PanelPoint{current.midX(), current.y});
    if (!area) return;
    PanelRect frame = quickpanel::resized(current, width, height, *area);
    window_->setFrame(frame);
    // The resized frame may start at another x, so the anchor offset is worked out again from the
    // rectangle show() kept.
    if (anchor_) window_->setAnchorX(anchor_->midX() - frame.x);
    // Saves the frame that resized() answered, not the raw size the page asked for.
    if (frames_) frames_->save(frame);
}

void QuickPanel::updateMaterial() {
    window_->applyAppearance();
    if (surface_) surface_->configure(preferences(), true);
}

bool QuickPanel::closesOnLocalEvent(const LocalEvent& event) {
    // A single exclusion is enough to keep the panel open: a key press, an event without a window,
    // or one in the panel, the anchor's window, a child or sheet of the panel, or a colour
    // chooser.
    return !event.pageFullscreen && !event.keyPress && event.hasWindow && !event.isPanel && !event.isAnchorWindow &&
           !event.parentIsPanel && !event.sheetParentIsPanel && !event.isColourChooser;
}

void QuickPanel::localEvent(const LocalEvent& event) {
    if (closesOnLocalEvent(event)) close();
}

void QuickPanel::closeLater() {
    // Posting lets the current event handler return before the panel closes, and the weak pointer
    // drops the request if the panel is gone by then.
    boost::asio::post(executor_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->close();
    });
}

// If both notices arrive for one click, the second close() finds the panel closing or hidden and
// does nothing.
void QuickPanel::otherApplicationClicked() { closeLater(); }
void QuickPanel::applicationDeactivated() { closeLater(); }

}  // namespace orvello
