/*
 * Turns the appearance preference into two GTK settings of the process and remembers in two flags
 * which of them it has overridden. apply() can be called repeatedly, since it reads the current
 * values before writing and resets only what is flagged.
 */
#include "app/webkit/colour_scheme.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>

namespace orvello {

namespace {

constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";
constexpr const char* kThemeName = "gtk-theme-name";

std::string lowered(std::string text) {
    // The parameter is unsigned because std::tolower is undefined for negative values other than
    // EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

bool ColourScheme::darkThemeName(const std::string& name) {
    std::string low = lowered(name);
    // Both endings have five characters, and a name must be longer than that, so lightThemeName
    // never cuts a name to nothing: "Adwaita-dark" gives "Adwaita", while "-dark" stays.
    return low.size() > 5 && (low.ends_with("-dark") || low.ends_with(":dark"));
}

std::string ColourScheme::lightThemeName(const std::string& name) {
    return darkThemeName(name) ? name.substr(0, name.size() - 5) : name;
}

void ColourScheme::apply(Appearance appearance) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    if (appearance == Appearance::system) {
        if (preferDarkSet_) gtk_settings_reset_property(settings, kPreferDark);
        if (themeSet_) gtk_settings_reset_property(settings, kThemeName);
        preferDarkSet_ = themeSet_ = false;
        return;
    }
    const bool dark = appearance == Appearance::dark;
    gboolean preferDark = FALSE;
    g_object_get(settings, kPreferDark, &preferDark, nullptr);
    if (!preferDarkSet_ || (preferDark != FALSE) != dark) {
        g_object_set(settings, kPreferDark, dark ? TRUE : FALSE, nullptr);
        preferDarkSet_ = true;
    }
    if (dark) {
        // Asking for the dark look is enough whatever the theme.
        if (themeSet_) gtk_settings_reset_property(settings, kThemeName);
        themeSet_ = false;
        return;
    }
    gchar* name = nullptr;
    g_object_get(settings, kThemeName, &name, nullptr);
    // The name may be null, from which a std::string must not be built.
    std::string theme = name ? name : "";
    g_free(name);
    // After one switch the name read back no longer has the ending, so a repeated "light" writes
    // nothing and themeSet_ stays true.
    if (darkThemeName(theme)) {
        g_object_set(settings, kThemeName, lightThemeName(theme).c_str(), nullptr);
        themeSet_ = true;
    }
}

}  // namespace orvello
