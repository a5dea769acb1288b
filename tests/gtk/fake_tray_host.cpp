// A stand-in tray host for the end-to-end tests: owns
// org.kde.StatusNotifierWatcher on the session bus and says a host is
// registered, so a program's tray icon registers its item here as it would
// with a desktop's panel. Prints "ready" once the name is owned, then
// "item <bus name> <object path>" for every item that registers, and runs
// until killed. The test reads the item and its menu over the bus itself.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../fake/bus_stand_in.h"

namespace {

const char kIntrospection[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' "
    "direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' "
    "direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

GPtrArray* items = nullptr;

void call_method(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                 const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                 gpointer) {
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An item names either its object path (on the caller's connection) or a bus name.
    const bool is_path = service[0] == '/';
    const std::string bus = is_path ? sender : service;
    const std::string path = is_path ? service : "/StatusNotifierItem";
    const std::string entry = bus + path;
    g_ptr_array_add(items, g_strdup(entry.c_str()));
    std::printf("item %s %s\n", bus.c_str(), path.c_str());
    std::fflush(stdout);
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", entry.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* property, GError**, gpointer) {
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) {
    return g_variant_new_boolean(TRUE);
  }
  if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  if (std::strcmp(property, "RegisteredStatusNotifierItems") == 0) {
    return g_variant_new_strv(reinterpret_cast<const gchar* const*>(items->pdata),
                              static_cast<gssize>(items->len));
  }
  return nullptr;
}

const GDBusInterfaceVTable kVTable = {call_method, get_property, nullptr, {}};

void on_bus(GDBusConnection* connection, const gchar*, gpointer) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0],
                                    &kVTable, nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(node);
}

}  // namespace

int main() {
  items = g_ptr_array_new_with_free_func(g_free);
  return zorvi::testing::run_bus_stand_in("org.kde.StatusNotifierWatcher", on_bus);
}
