#include "platform/gtk/do_not_disturb.h"

#include <optional>
#include <string>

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

std::optional<bool> unwrap_boolean(GVariant* reply) {
  VariantPtr inner(g_variant_get_child_value(reply, 0));
  // Properties.Get wraps the value in a variant of its own.
  if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT)) {
    inner.reset(g_variant_get_variant(inner.get()));
  }
  if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(inner.get()) != FALSE;
}

// One boolean on the bus that can hold popups back: how to ask for it, and
// the signal that tells its changes.
struct BusBoolean {
  const char* name;
  const char* path;
  // The notification server's is a property; a screen saver's a method of
  // its own interface (`name`) with an ActiveChanged signal.
  bool is_property;
};

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kInhibited = "Inhibited";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

constexpr BusBoolean kBusSources[] = {
    {kNotifications, "/org/freedesktop/Notifications", true},
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", false},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", false},
};

const char* method_of(const BusBoolean& source) {
  return source.is_property ? "Get" : "GetActive";
}
const char* interface_of(const BusBoolean& source) {
  return source.is_property ? kPropertiesInterface : source.name;
}
const char* reply_type_of(const BusBoolean& source) {
  return source.is_property ? "(v)" : "(b)";
}
GVariant* parameters_of(const BusBoolean& source) {
  return source.is_property ? g_variant_new("(ss)", kNotifications, kInhibited) : nullptr;
}

// Asks `source` directly, without starting the service when nobody owns the
// name. A source that does not answer holds nothing back.
bool ask(GDBusConnection* bus, const BusBoolean& source) {
  GError* raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      bus, source.name, source.path, interface_of(source), method_of(source), parameters_of(source),
      G_VARIANT_TYPE(reply_type_of(source)), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
      nullptr, &raw_error));
  auto error = take(raw_error);
  return reply && unwrap_boolean(reply.get()).value_or(false);
}

// The show-banners setting, or null where GNOME's notification settings are
// not installed.
GObjectPtr<GSettings> gnome_notification_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  std::unique_ptr<GSettingsSchema, SettingsSchemaUnref> schema(
      g_settings_schema_source_lookup(source, "org.gnome.desktop.notifications", TRUE));
  // Looking the schema up first: GSettings aborts on an unknown schema.
  if (!schema || !g_settings_schema_has_key(schema.get(), "show-banners")) return nullptr;
  return GObjectPtr<GSettings>(g_settings_new("org.gnome.desktop.notifications"));
}

bool banners_off(GSettings* settings) {
  return g_settings_get_boolean(settings, "show-banners") == FALSE;
}

platform::NotificationState state_of(bool suppressed) {
  return suppressed ? platform::NotificationState::kSuppressed
                    : platform::NotificationState::kAccepts;
}

}  // namespace

platform::NotificationState query_do_not_disturb(GDBusConnection* session_bus) {
  auto settings = gnome_notification_settings();
  bool suppressed = settings && banners_off(settings.get());
  for (const auto& source : kBusSources) {
    if (suppressed || session_bus == nullptr) break;
    suppressed = ask(session_bus, source);
  }
  return state_of(suppressed);
}

// Follows one bus boolean: whoever owns its name, and its value from that
// owner's answers and change signals.
class DoNotDisturbWatch::BusSource {
 public:
  BusSource(GDBusConnection* bus, const BusBoolean& source)
      : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), source_(source) {
    // Any sender may emit on these paths; only the owner's signals count.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus, nullptr, source.is_property ? kPropertiesInterface : source.name,
        source.is_property ? "PropertiesChanged" : "ActiveChanged", source.path,
        source.is_property ? kNotifications : nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &signalled, this,
        nullptr);
    watch_ = g_bus_watch_name_on_connection(bus, source.name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &appeared, &vanished, this, nullptr);
  }

  ~BusSource() {
    g_bus_unwatch_name(watch_);
    g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
    stop_asking();
  }

  bool active() {
    if (value_) return *value_;
    // The owner is not known yet or has not answered yet.
    return ask(bus_.get(), source_);
  }

 private:
  static void appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
    auto* source = static_cast<BusSource*>(self);
    source->owner_ = owner;
    source->value_.reset();
    source->ask_owner();
  }

  static void vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* source = static_cast<BusSource*>(self);
    source->stop_asking();
    source->owner_.clear();
    // Nobody there: nothing holds popups back.
    source->value_ = false;
  }

  static void signalled(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar*, GVariant* parameters, gpointer self) {
    auto* source = static_cast<BusSource*>(self);
    if (sender == nullptr || source->owner_ != sender) return;
    if (!source->source_.is_property) {
      if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
        source->take_value(unwrap_boolean(parameters));
      }
      return;
    }
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    VariantPtr changed(g_variant_get_child_value(parameters, 1));
    VariantPtr value(g_variant_lookup_value(changed.get(), kInhibited, G_VARIANT_TYPE_BOOLEAN));
    if (value) return source->take_value(g_variant_get_boolean(value.get()) != FALSE);
    const gchar** invalidated = nullptr;
    g_variant_get_child(parameters, 2, "^a&s", &invalidated);
    const bool stale = invalidated != nullptr && g_strv_contains(invalidated, kInhibited);
    g_free(invalidated);
    // Told only that it changed: ask for the new value.
    if (stale) {
      source->value_.reset();
      source->ask_owner();
    }
  }

  static void answered(GObject* bus, GAsyncResult* result, gpointer self) {
    GError* raw_error = nullptr;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw_error));
    auto error = take(raw_error);
    // Cancelled: the source has moved on or is gone, and `self` with it.
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    // An owner that cannot answer is skipped, as when asked directly.
    static_cast<BusSource*>(self)->take_value(reply ? unwrap_boolean(reply.get()) : false);
  }

  void take_value(std::optional<bool> value) {
    stop_asking();
    value_ = value.value_or(false);
  }

  void ask_owner() {
    stop_asking();
    asking_.reset(g_cancellable_new());
    g_dbus_connection_call(bus_.get(), owner_.c_str(), source_.path, interface_of(source_),
                           method_of(source_), parameters_of(source_),
                           G_VARIANT_TYPE(reply_type_of(source_)), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           kCallTimeoutMs, asking_.get(), &answered, this);
  }

  void stop_asking() {
    if (asking_) g_cancellable_cancel(asking_.get());
    asking_.reset();
  }

  GObjectPtr<GDBusConnection> bus_;
  BusBoolean source_;
  guint subscription_ = 0;
  guint watch_ = 0;
  // The unique name of the name's owner; empty when there is none.
  std::string owner_;
  // nullopt until the owner is known and has answered.
  std::optional<bool> value_;
  GObjectPtr<GCancellable> asking_;
};

DoNotDisturbWatch::DoNotDisturbWatch(GDBusConnection* session_bus)
    : banners_(gnome_notification_settings()) {
  if (banners_) {
    // GSettings tells a key's changes once the key has been read.
    g_signal_connect(banners_.get(), "changed::show-banners",
                     G_CALLBACK(+[](GSettings* settings, const gchar*, gpointer self) {
                       static_cast<DoNotDisturbWatch*>(self)->banners_off_ = banners_off(settings);
                     }),
                     this);
    banners_off_ = banners_off(banners_.get());
  }
  if (session_bus == nullptr) return;
  for (const auto& source : kBusSources) {
    sources_.push_back(std::make_unique<BusSource>(session_bus, source));
  }
}

DoNotDisturbWatch::~DoNotDisturbWatch() {
  if (banners_) g_signal_handlers_disconnect_by_data(banners_.get(), this);
}

platform::NotificationState DoNotDisturbWatch::state() {
  bool suppressed = banners_off_;
  for (const auto& source : sources_) {
    if (suppressed) break;
    suppressed = source->active();
  }
  return state_of(suppressed);
}

}  // namespace zorvi::gtk
