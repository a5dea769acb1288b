// Whether the desktop wants popups held back right now.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <vector>

#include "platform/gtk/gobject.h"
#include "platform/platform.h"

namespace zorvi::gtk {

// Asks every do-not-disturb source this desktop may have: the notification
// server's "Inhibited" property, GNOME's show-banners setting and an active
// screen saver. Any one of them saying so suppresses popups. A source that is
// not there or does not answer is skipped, so a desktop with none of them
// accepts popups. `session_bus` may be null (no session bus).
platform::NotificationState query_do_not_disturb(GDBusConnection* session_bus);

// The same answer as `query_do_not_disturb`, held from the sources' change
// signals so that a popup costs no bus round trip: the owners of the
// notification server's and the screen savers' names are watched, their
// values asked once when an owner appears and then followed through
// PropertiesChanged and ActiveChanged; the show-banners setting through its
// changed signal. A source whose owner is not known yet, or whose first
// answer is still on its way, is asked directly. Signals are handled on the
// thread-default main context at construction; use it from that thread.
class DoNotDisturbWatch {
 public:
  explicit DoNotDisturbWatch(GDBusConnection* session_bus);
  ~DoNotDisturbWatch();
  DoNotDisturbWatch(const DoNotDisturbWatch&) = delete;
  DoNotDisturbWatch& operator=(const DoNotDisturbWatch&) = delete;

  platform::NotificationState state();

 private:
  class BusSource;
  std::vector<std::unique_ptr<BusSource>> sources_;
  GObjectPtr<GSettings> banners_;
  bool banners_off_ = false;
};

}  // namespace zorvi::gtk
