// The common part of the test tools that stand in for a desktop service on
// the session bus: own the service's name, print "ready" once owned, and run
// until the name is lost or the tool is killed.
#pragma once

#include <gio/gio.h>

#include <cstdio>

namespace zorvi::testing {

// `on_bus` registers the service's objects on the connection before the name is taken.
inline int run_bus_stand_in(const char* name, GBusAcquiredCallback on_bus) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(
      G_BUS_TYPE_SESSION, name, G_BUS_NAME_OWNER_FLAGS_NONE, on_bus,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::puts("ready");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer lost) {
        g_main_loop_quit(static_cast<GMainLoop*>(lost));
      },
      loop, nullptr);
  g_main_loop_run(loop);
  return 1;
}

}  // namespace zorvi::testing
