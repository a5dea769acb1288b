#pragma once

#include <gio/gio.h>

namespace zorvi::gtk {

/// The web engine's environment switch for its compositing mode.
inline constexpr const char* kCompositingSwitch = "WEBKIT_DISABLE_COMPOSITING_MODE";

/// Has the web engine draw the program's pages without its compositing mode,
/// unless the user's environment already says how it should. Call before the
/// toolkit and the engine start: both read the switch once.
void choose_page_drawing();

/// Keeps that choice out of the environment of a program started through
/// `launch`, so it reaches no other program.
void keep_page_drawing_out(GAppLaunchContext* launch);

/// Takes the choice back out of this process's environment (before it
/// replaces its image, which then chooses afresh).
void forget_page_drawing();

}  // namespace zorvi::gtk
