// X11-only window operations, apart from the rest: Xlib's headers define
// macros (Status, None, Bool …) that collide with ordinary C++ names.
#pragma once

#include <gdk/gdk.h>

namespace zorvi::gtk::x11 {

// Moves `window` to the virtual desktop the user is looking at (EWMH).
// False when the display is not X11.
bool move_to_current_desktop(GdkWindow* window, bool mapped);

// Whether a system tray of the XEmbed kind runs on the default screen.
bool system_tray_present();

}  // namespace zorvi::gtk::x11
