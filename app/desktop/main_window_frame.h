#pragma once
// The main window comes back at its size and place: keepWindowFrame, called
// on the new, not yet shown window, opens it at the frame the user's defaults
// keep under `key` (app/shell/window_frame.h decides how it fits the monitors
// attached now), then follows the window's size, place and maximized state
// (its size and place only while it is neither maximized nor full screen) and
// stores them each time the window hides and when it goes. The place is the
// top-left corner of the frame the user sees (a window manager's frame, not
// the shadow around a window with a header bar), stored and restored alike,
// so the window comes back exactly where it was however often it restarts;
// decorations added after this call (the header bar) count. A window
// manager that keeps windows whole on the screen may still move one whose
// shadow would stand off it. A frame that cannot be stored is only not
// remembered. (Wayland lets no application place its windows: there the size
// alone comes back.)
#include <string>

#include "app/shell/app_shell.h"

typedef struct _GtkWindow GtkWindow;

namespace orvello {

void keepWindowFrame(GtkWindow* window, const WindowSpec& spec, const std::string& key);

// Reads the size and place of a shown window that keepWindowFrame keeps
// from the display once more; call it before hiding or destroying it. (A
// window manager may move a window without telling it, as openbox does when
// it moves and resizes one at once: it tells the new size before its frame
// has moved.) Does nothing for any other window or one not shown.
void noteWindowFrame(GtkWindow* window);

}  // namespace orvello
