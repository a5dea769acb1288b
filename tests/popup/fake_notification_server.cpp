// A stand-in desktop notification server for tests: owns
// org.freedesktop.Notifications on the session bus and answers its
// "Inhibited" property with the value given on the command line. Prints
// "ready" once the name is owned and runs until killed. SIGUSR1 flips the
// value and announces it with PropertiesChanged; SIGUSR2 flips it quietly.
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>

#include <cstring>

#include "../fake/bus_stand_in.h"

namespace {

const char kIntrospection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<property name='Inhibited' type='b' access='read'/>"
    "</interface></node>";

gboolean inhibited = FALSE;

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* property, GError**, gpointer) {
  if (std::strcmp(property, "Inhibited") == 0) return g_variant_new_boolean(inhibited);
  return nullptr;
}

const GDBusInterfaceVTable kVTable = {nullptr, get_property, nullptr, {}};

GDBusConnection* bus = nullptr;

gboolean flip_quietly(gpointer) {
  inhibited = !inhibited;
  return G_SOURCE_CONTINUE;
}

gboolean flip(gpointer) {
  inhibited = !inhibited;
  const gchar* const none[] = {nullptr};
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", "Inhibited", g_variant_new_boolean(inhibited));
  g_dbus_connection_emit_signal(
      bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.DBus.Properties",
      "PropertiesChanged",
      g_variant_new("(sa{sv}^as)", "org.freedesktop.Notifications", &changed, none), nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

void on_bus(GDBusConnection* connection, const gchar*, gpointer) {
  bus = connection;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                    node->interfaces[0], &kVTable, nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(node);
}

}  // namespace

int main(int argc, char** argv) {
  inhibited = argc > 1 && std::strcmp(argv[1], "true") == 0;
  g_unix_signal_add(SIGUSR1, flip, nullptr);
  g_unix_signal_add(SIGUSR2, flip_quietly, nullptr);
  return zorvi::testing::run_bus_stand_in("org.freedesktop.Notifications", on_bus);
}
