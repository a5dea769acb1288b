// Whether the desktop wants popups held back right now.
#pragma once

#include <gio/gio.h>

#include "platform/platform.h"

namespace zorvi::gtk {

// Asks every do-not-disturb source this desktop may have: the notification
// server's "Inhibited" property, GNOME's show-banners setting and an active
// screen saver. Any one of them saying so suppresses popups. A source that is
// not there or does not answer is skipped, so a desktop with none of them
// accepts popups. `session_bus` may be null (no session bus).
platform::NotificationState query_do_not_disturb(GDBusConnection* session_bus);

}  // namespace zorvi::gtk
