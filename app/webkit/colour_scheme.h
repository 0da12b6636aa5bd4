#pragma once
// The colour scheme the pages see (CSS "prefers-color-scheme"), set from the
// home's "appearance" preference. WebKitGTK has no setting of its own for
// it: a page is dark when the process's GTK settings ask for a dark look,
// "gtk-application-prefer-dark-theme" on or a theme whose name ends in
// "-dark", and every web view follows those settings as they change.
//
// apply(): "dark" turns "gtk-application-prefer-dark-theme" on; "light"
// turns it off and, while the theme's name ends in "-dark" (or ":dark"),
// uses the theme of the name without that ending; "system" gives both
// settings back to the desktop (gtk_settings_reset_property), which then
// rules again, changes included. Only what this object changed is given
// back; "gtk-application-prefer-dark-theme" is written once to take it from
// the desktop and then only when its value differs, and the theme only when
// its name differs, so the notifications of GTK's settings settle at once. The settings belong to the
// whole process (its GTK windows take the same look): one ColourScheme
// serves every web host of a process.
//
// GTK must be initialised; main thread only. A desktop that forces its theme
// through the GTK_THEME variable keeps it.
#include "app/web/native_web_host.h"

namespace orvello {

class ColourScheme {
public:
    ColourScheme() = default;
    ColourScheme(const ColourScheme&) = delete;
    ColourScheme& operator=(const ColourScheme&) = delete;

    void apply(Appearance appearance);

    // A theme name that asks for the dark look, and the name without it.
    static bool darkThemeName(const std::string& name);
    static std::string lightThemeName(const std::string& name);

private:
    bool preferDarkSet_ = false;
    bool themeSet_ = false;
};

}  // namespace orvello
