/*
 * Checks which material a surface shows for a preference, the accessibility options and the glass
 * at hand. describeMaterial makes the decision as a plain function and is tested by table;
 * NativeMaterialSurface applies the same outcomes to a view on each configure. It remembers the
 * installed mode so that the view is rearranged on a change only, while interactivity is sent
 * again each time when the desktop has interactive glass.
 */
#include "app/shell/native_material_surface.h"

#include <gtest/gtest.h>

namespace {

using brindle::Json;
using orvello::GlassSupport;
using orvello::NativeMaterialSurface;

TEST(NativeMaterialSurfaceTest, TheRenderedMaterialFollowsTheDecisionTable) {
    const GlassSupport none{}, liquid{true, false};
    struct Case {
        std::string name;
        Json preferences;
        bool supported, reduceTransparency;
        GlassSupport glass;
        std::string requested, rendered;
    };
    // An unsupported page or reduced transparency gives opaque whatever was asked for. After that
    // the text must match exactly: "Glass" is reported as requested but rendered opaque. "glass"
    // becomes ice with either kind of support, and "liquid" becomes liquid where that glass exists
    // and ice where it does not. A missing preference or one that is not text counts as "normal".
    for (const Case& c : std::vector<Case>{
             {"not supported", {{"surfaceStyle", "glass"}}, false, false, liquid, "glass", "opaque"},
             {"not supported, liquid", {{"surfaceStyle", "liquid"}}, false, false, liquid, "liquid", "opaque"},
             {"reduce transparency", {{"surfaceStyle", "liquid"}}, true, true, liquid, "liquid", "opaque"},
             {"no preference", Json::object(), true, false, liquid, "normal", "opaque"},
             {"preference not text", {{"surfaceStyle", 3}}, true, false, liquid, "normal", "opaque"},
             {"normal", {{"surfaceStyle", "normal"}}, true, false, liquid, "normal", "opaque"},
             {"other text", {{"surfaceStyle", "Glass"}}, true, false, liquid, "Glass", "opaque"},
             {"liquid with glass", {{"surfaceStyle", "liquid"}}, true, false, liquid, "liquid", "liquid"},
             {"glass with glass", {{"surfaceStyle", "glass"}}, true, false, liquid, "glass", "ice"},
             {"glass on this desktop", {{"surfaceStyle", "glass"}}, true, false, none, "glass", "ice"},
             {"liquid on this desktop", {{"surfaceStyle", "liquid"}}, true, false, none, "liquid", "ice"},
         }) {
        // The requested value is reported unchanged even when something else is rendered, and the
        // two glass flags are passed through from the input.
        Json description = orvello::describeMaterial(c.preferences, c.supported, c.reduceTransparency, c.glass);
        EXPECT_EQ(description, (Json{{"requested", c.requested},
                                     {"rendered", c.rendered},
                                     {"liquidGlassAvailable", c.glass.liquidGlassAvailable},
                                     {"interactiveGlassAvailable", c.glass.interactiveGlassAvailable}}))
            << c.name;
    }
    // This desktop has neither kind of glass.
    EXPECT_EQ(orvello::describeMaterial({{"surfaceStyle", "liquid"}}, true, false, orvello::desktopGlass()),
              orvello::describeMaterial({{"surfaceStyle", "liquid"}}, true, false, none));
}

// Keeps the two kinds of call in separate lists, so rearrangements can be counted apart from
// interactivity updates.
class RecordingView : public orvello::SurfaceView {
public:
    void arrange(const std::string& mode) override { arranged.push_back(mode); }
    void setInteractive(bool interactive) override { interactives.push_back(interactive); }
    std::vector<std::string> arranged;
    std::vector<bool> interactives;
};

TEST(NativeMaterialSurfaceTest, TheViewIsRearrangedOnlyWhenTheRenderedModeChanges) {
    auto view = std::make_shared<RecordingView>();
    orvello::AccessibilityOptions accessibility;
    // The callback captures accessibility by reference, so a field changed below takes effect at
    // the next configure without a further call. The empty last member stands for a desktop with
    // no glass.
    NativeMaterialSurface surface(true, {view, [&] { return accessibility; }, {}});
    EXPECT_DOUBLE_EQ(surface.radius(), 18);
    EXPECT_DOUBLE_EQ(NativeMaterialSurface(false, {}).radius(), 16);
    // No mode is installed before the first configure, so even an opaque first result differs from
    // it and arranges the view.
    EXPECT_EQ(surface.installedMode(), "");

    surface.configure(Json::object(), true);                // opaque: the first always arranges
    surface.configure({{"surfaceStyle", "normal"}}, true);  // still opaque
    surface.configure({{"surfaceStyle", "liquid"}}, true);  // ice
    surface.configure({{"surfaceStyle", "glass"}}, true);   // still ice
    accessibility.reduceTransparency = true;
    surface.configure({{"surfaceStyle", "glass"}}, true);  // opaque at the next configure
    accessibility.reduceTransparency = false;
    surface.configure({{"surfaceStyle", "glass"}}, false);  // an opaque page
    surface.configure({{"surfaceStyle", "glass"}}, true);   // ice again
    // The seven configures render opaque, opaque, ice, ice, opaque, opaque, ice. Dropping each
    // repeat of the mode before it leaves these four.
    EXPECT_EQ(view->arranged, (std::vector<std::string>{"opaque", "ice", "opaque", "ice"}));
    EXPECT_EQ(surface.installedMode(), "ice");
    EXPECT_TRUE(view->interactives.empty()) << "no interactive glass on this desktop";
}

TEST(NativeMaterialSurfaceTest, InteractiveGlassFollowsMotionOnEveryConfigure) {
    auto view = std::make_shared<RecordingView>();
    orvello::AccessibilityOptions accessibility;
    NativeMaterialSurface surface(false, {view, [&] { return accessibility; }, {true, true}});
    surface.configure({{"surfaceStyle", "liquid"}}, true);
    surface.configure({{"surfaceStyle", "liquid"}, {"ambientMotion", "no"}}, true);
    surface.configure({{"surfaceStyle", "liquid"}, {"ambientMotion", false}}, true);
    accessibility.reduceMotion = true;
    surface.configure({{"surfaceStyle", "liquid"}}, true);
    accessibility.reduceMotion = false;
    surface.configure({{"surfaceStyle", "glass"}}, true);
    EXPECT_EQ(view->arranged, (std::vector<std::string>{"liquid", "ice"}));
    // There is one value for each of the five configures, though the mode was installed just
    // twice. A missing ambientMotion and the text "no" both leave interactivity on; the boolean
    // false turns it off, and so does reduceMotion. At the last configure motion is allowed again,
    // and it is the ice mode that gives false.
    EXPECT_EQ(view->interactives, (std::vector<bool>{true, true, false, false, false}));
}

}  // namespace
