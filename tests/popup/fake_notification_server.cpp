// A stand-in desktop notification server for tests: owns
// org.freedesktop.Notifications on the session bus and speaks its interface.
//
//   fake_notification_server [inhibited] [capabilities]
//
// "Inhibited" is the first argument ("true" or not); the capabilities are a
// comma-separated list (default "actions,body,body-markup,sound"). Prints
// "ready" once the name is owned, then one JSON line per Notify and
// CloseNotification call it receives, and runs until killed. Lines on stdin
// act as the person at the desktop: "invoke <id> <action>" clicks an action
// (then the notification closes, reason 2), "close <id> <reason>" closes one.
// SIGUSR1 flips "Inhibited" and announces it with PropertiesChanged; SIGUSR2
// flips it quietly.
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

// Methods are served and signals are sent on this one path and interface, so a client finds both
// on the same object.
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// GDBus checks incoming calls against this description before it runs call_method, which is why
// the handlers unpack arguments with fixed formats and no checks of their own.
const char kIntrospection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<property name='Inhibited' type='b' access='read'/>"
    "</interface></node>";

// Read by get_property and flipped by the signal callbacks. Both run on the main loop's thread, so
// no lock is needed.
gboolean inhibited = FALSE;
gchar** capabilities = nullptr;
GDBusConnection* bus = nullptr;
// Raised before use, so the first id is 1 and 0 stays free to mean "replaces nothing".
guint32 last_id = 0;
// Open notifications: id → who sent it.
std::map<guint32, std::string> open_notifications;

// Stdout is a pipe under test and would be fully buffered; without the flush a test waiting for
// the line would block.
void report(const nlohmann::json& line) {
  std::puts(line.dump().c_str());
  std::fflush(stdout);
}

// The null destination makes the signal a broadcast. The emit call takes over the floating
// variant, so callers must not release it.
void emit(const char* signal, GVariant* parameters) {
  g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, signal, parameters, nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void close_notification(guint32 id, guint32 reason) {
  // An id that is not open is ignored, so closing twice sends one signal.
  if (open_notifications.erase(id) == 0) return;
  emit("NotificationClosed", g_variant_new("(uu)", id, reason));
}

// Bytes, booleans and strings keep their value in the JSON; a hint of another type is shown by its
// type string, so an int32 appears as "i".
nlohmann::json hints_of(GVariant* hints) {
  nlohmann::json out = nlohmann::json::object();
  GVariantIter iter;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&iter, hints);
  // "&s" borrows the key from the dictionary, while "v" hands over a reference to the value. That
  // is why the loop releases the value and leaves the key alone.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE)) {
      out[key] = g_variant_get_byte(value);
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      // gboolean is an int; the comparison makes the JSON hold true or false instead of 1 or 0.
      out[key] = g_variant_get_boolean(value) != FALSE;
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      out[key] = g_variant_get_string(value, nullptr);
    } else {
      out[key] = g_variant_get_type_string(value);
    }
    g_variant_unref(value);
  }
  return out;
}

void notify(const gchar* sender, GVariant* parameters, GDBusMethodInvocation* invocation) {
  const gchar* app_name = nullptr;
  guint32 replaces_id = 0;
  const gchar* app_icon = nullptr;
  const gchar* summary = nullptr;
  const gchar* body = nullptr;
  const gchar** actions = nullptr;
  GVariant* hints = nullptr;
  gint32 timeout = 0;
  // The strings, including those inside the action array, are borrowed from the parameters. Just
  // the array itself and the hints are owned here, hence g_free below and not g_strfreev.
  g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", &app_name, &replaces_id, &app_icon, &summary,
                &body, &actions, &hints, &timeout);
  // An id is reused only while its notification is open. With nothing open and last_id at 4, a
  // replaces_id of 0 or 3 both give 5.
  const guint32 id = open_notifications.contains(replaces_id) ? replaces_id : ++last_id;
  open_notifications[id] = sender;
  nlohmann::json action_list = nlohmann::json::array();
  for (const gchar** action = actions; action != nullptr && *action != nullptr; ++action) {
    action_list.push_back(*action);
  }
  // Printed before the reply goes out, so a caller that has received its id finds this line
  // already in the pipe.
  report({{"call", "Notify"},
          {"id", id},
          {"appName", app_name},
          {"replacesId", replaces_id},
          {"appIcon", app_icon},
          {"summary", summary},
          {"body", body},
          {"actions", action_list},
          {"hints", hints_of(hints)},
          {"expireTimeout", timeout}});
  g_free(actions);
  g_variant_unref(hints);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
}

// Each branch must answer the invocation once. A method added to kIntrospection needs a branch
// here too, or its caller waits until the call times out.
void call_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                 const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                 gpointer) {
  if (std::strcmp(method, "GetCapabilities") == 0) {
    // "^as" copies the list, so the global array stays valid for the next call.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (std::strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "zorvi-test-server", "zorvi", "1", "1.2"));
  } else if (std::strcmp(method, "Notify") == 0) {
    notify(sender, parameters, invocation);
  } else if (std::strcmp(method, "CloseNotification") == 0) {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    // Reported even when the id is not open; close_notification then sends no signal, but the call
    // still gets its empty reply.
    report({{"call", "CloseNotification"}, {"id", id}});
    close_notification(id, 3);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// Reads the variable at each call, so a quiet flip shows to whoever asks although nobody was told.
GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* property, GError**, gpointer) {
  if (std::strcmp(property, "Inhibited") == 0) return g_variant_new_boolean(inhibited);
  return nullptr;
}

// No setter is given, as the one property is declared read-only.
const GDBusInterfaceVTable kVTable = {call_method, get_property, nullptr, {}};

gboolean flip_quietly(gpointer) {
  inhibited = !inhibited;
  return G_SOURCE_CONTINUE;
}

gboolean flip(gpointer) {
  inhibited = !inhibited;
  // The list of properties that changed without their value being sent: empty, because the new
  // value travels in the signal. "^as" needs the closing null.
  const gchar* const none[] = {nullptr};
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", "Inhibited", g_variant_new_boolean(inhibited));
  g_dbus_connection_emit_signal(bus, nullptr, kPath, "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(sa{sv}^as)", kInterface, &changed, none), nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  // Keeps the signal source installed, so each further SIGUSR1 flips the value back again.
  return G_SOURCE_CONTINUE;
}

// One line of the test's commands.
gboolean read_command(GIOChannel* channel, GIOCondition, gpointer loop) {
  gchar* raw = nullptr;
  if (g_io_channel_read_line(channel, &raw, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    // The test closed our input: nothing more will come, but keep serving.
    g_free(raw);
    // A closed input stays readable at its end, so leaving the watch in place would wake the loop
    // again and again.
    return G_SOURCE_REMOVE;
  }
  std::istringstream line(raw);
  g_free(raw);
  std::string command;
  guint32 id = 0;
  // For "invoke 3 acknowledge" this gives the command and id 3, and the action is read below. An
  // id that is not a number becomes 0, which is never handed out.
  line >> command >> id;
  if (command == "invoke") {
    std::string action;
    line >> action;
    // The action goes out before the close, so the client hears it while the notification still
    // counts as open. The id is not checked here: an unknown one still sends ActionInvoked, but no
    // NotificationClosed.
    emit("ActionInvoked", g_variant_new("(us)", id, action.c_str()));
    close_notification(id, 2);
  } else if (command == "close") {
    guint32 reason = 0;
    line >> reason;
    close_notification(id, reason);
  } else if (command == "quit") {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
  }
  return G_SOURCE_CONTINUE;
}

// GDBus calls this before it asks for the name, so the object is already there when clients first
// see the name's owner. Registering takes its own reference to the interface description, so the
// node can be released.
void on_bus(GDBusConnection* connection, const gchar*, gpointer) {
  bus = connection;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  g_dbus_connection_register_object(connection, kPath, node->interfaces[0], &kVTable, nullptr,
                                    nullptr, nullptr);
  g_dbus_node_info_unref(node);
}

// Tests block on this line before they make their first call, so it must not be printed before the
// name is owned.
void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::puts("ready");
  std::fflush(stdout);
}

// Also runs when the bus can't be reached or another process already owns the name. Quitting
// closes stdout, so a waiting test reads the end of the pipe and does not hang.
void on_lost(GDBusConnection*, const gchar*, gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int main(int argc, char** argv) {
  inhibited = argc > 1 && std::strcmp(argv[1], "true") == 0;
  capabilities = g_strsplit(argc > 2 ? argv[2] : "actions,body,body-markup,sound", ",", -1);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Installed before the name is claimed, so that a signal sent after "ready" flips the value; by
  // default SIGUSR1 would end the process.
  g_unix_signal_add(SIGUSR1, flip, nullptr);
  g_unix_signal_add(SIGUSR2, flip_quietly, nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  // G_IO_HUP is watched as well, so that a closed input also reaches read_command, which then
  // drops the watch.
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), read_command, loop);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, on_name, on_lost, loop, nullptr);
  g_main_loop_run(loop);
  // Reached when the name is lost or "quit" is read; SIGTERM ends the process without coming here.
  return 1;
}
