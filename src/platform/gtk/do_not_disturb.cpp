#include "platform/gtk/do_not_disturb.h"

#include "platform/gtk/gobject.h"

namespace zorvi::gtk {

namespace {

// Popups are shown on the event loop; a hung service must not stall it long.
constexpr int kCallTimeoutMs = 250;

struct VariantUnref {
  void operator()(GVariant* value) const {
    if (value != nullptr) g_variant_unref(value);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct SettingsSchemaUnref {
  void operator()(GSettingsSchema* schema) const {
    if (schema != nullptr) g_settings_schema_unref(schema);
  }
};

// Calls a method that answers one boolean, without starting the service
// when nobody owns the name. nullopt when there is no answer.
std::optional<bool> call_for_boolean(GDBusConnection* bus, const char* name, const char* path,
                                     const char* interface, const char* method,
                                     GVariant* parameters, const char* reply_type) {
  GError* raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      bus, name, path, interface, method, parameters, G_VARIANT_TYPE(reply_type),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &raw_error));
  auto error = take(raw_error);
  if (!reply) return std::nullopt;

  VariantPtr inner(g_variant_get_child_value(reply.get(), 0));
  // Properties.Get wraps the value in a variant of its own.
  if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT)) {
    inner.reset(g_variant_get_variant(inner.get()));
  }
  if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(inner.get()) != FALSE;
}

bool notification_server_inhibited(GDBusConnection* bus) {
  auto inhibited =
      call_for_boolean(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                       "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.freedesktop.Notifications", "Inhibited"), "(v)");
  return inhibited.value_or(false);
}

bool screen_saver_active(GDBusConnection* bus) {
  for (const auto& [name, path] :
       {std::pair{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
        std::pair{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"}}) {
    auto active = call_for_boolean(bus, name, path, name, "GetActive", nullptr, "(b)");
    if (active.value_or(false)) return true;
  }
  return false;
}

bool gnome_banners_off() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return false;
  std::unique_ptr<GSettingsSchema, SettingsSchemaUnref> schema(
      g_settings_schema_source_lookup(source, "org.gnome.desktop.notifications", TRUE));
  // Looking the schema up first: GSettings aborts on an unknown schema.
  if (!schema || !g_settings_schema_has_key(schema.get(), "show-banners")) return false;
  GObjectPtr<GSettings> settings(g_settings_new("org.gnome.desktop.notifications"));
  return g_settings_get_boolean(settings.get(), "show-banners") == FALSE;
}

}  // namespace

platform::NotificationState query_do_not_disturb(GDBusConnection* session_bus) {
  const bool suppressed = gnome_banners_off() ||
                          (session_bus != nullptr && (notification_server_inhibited(session_bus) ||
                                                      screen_saver_active(session_bus)));
  return suppressed ? platform::NotificationState::kSuppressed
                    : platform::NotificationState::kAccepts;
}

}  // namespace zorvi::gtk
