/*
 * Talks to the desktop's notification server over GDBus without blocking. Capability and notify
 * calls carry a heap-allocated `Pending`, and `answered` turns the reply or error into a Result
 * for the caller's `done`. Alongside them, a name watch keeps the current server's unique bus name
 * in `owner_`, which decides which incoming signals are passed on and whether a close is sent at
 * all. Destruction cancels the shared cancellable, so late answers are freed without calling back.
 */
#include "platform/gtk/notification_server.h"

#include <cstring>
#include <utility>

#include "platform/gtk/system.h"

namespace zorvi::gtk {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Long enough for the bus to start a server that is not running yet.
constexpr int kCallTimeoutMs = 5000;
// Let the server decide how long a notification stays.
constexpr gint32 kServerDefaultTimeout = -1;

constexpr const char* kNoBus = "No session bus";

struct VariantUnref {
  void operator()(GVariant* value) const {
    if (value != nullptr) g_variant_unref(value);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// One call on its way. It holds what it needs itself: the server object may
// be gone when the answer comes, and then its cancellable says so.
template <class T>
struct Pending {
  GObjectPtr<GCancellable> cancellable;
  std::function<void(platform::Result<T>)> done;
  // Gets only a non-null reply whose type GDBus has already checked against the one named in the
  // call, so it unpacks without checking again.
  platform::Result<T> (*read)(GVariant* reply);
};

template <class T>
void answered(GObject* bus, GAsyncResult* result, gpointer data) {
  // Takes back what the call allocated with `new`, so each return below frees the callback too.
  std::unique_ptr<Pending<T>> pending(static_cast<Pending<T>*>(data));
  GError* raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw_error));
  auto error = take(raw_error);
  // Asked of the cancellable rather than of the error: cancelling may happen after a good reply
  // came in but before this ran, and `done` must not run then either.
  if (g_cancellable_is_cancelled(pending->cancellable.get())) return;
  if (!reply) return pending->done(std::unexpected(message_of(error, "no answer")));
  pending->done(pending->read(reply.get()));
}

platform::Result<std::vector<std::string>> read_capabilities(GVariant* reply) {
  const gchar** names = nullptr;
  // This format allocates only the array; the strings still belong to `reply`. Hence they are
  // copied below and the array alone is freed.
  g_variant_get(reply, "(^a&s)", &names);
  std::vector<std::string> capabilities;
  for (const gchar** name = names; name != nullptr && *name != nullptr; ++name) {
    capabilities.emplace_back(*name);
  }
  g_free(names);
  return capabilities;
}

platform::Result<std::uint32_t> read_id(GVariant* reply) {
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  return id;
}

std::string icon_uri(const std::filesystem::path& icon) {
  if (icon.empty()) return {};
  GCharPtr uri(g_filename_to_uri(icon.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

}  // namespace

NotificationServer::NotificationServer(GDBusConnection* session_bus, NotificationIdentity identity)
    : bus_(session_bus ? G_DBUS_CONNECTION(g_object_ref(session_bus)) : nullptr),
      identity_(std::move(identity)),
      cancellable_(g_cancellable_new()) {
  if (!bus_) return;
  // Servers send their signals to every client; only the owner's count, and
  // the center keeps only those for its own notifications.
  subscription_ =
      g_dbus_connection_signal_subscribe(bus_.get(), nullptr, kInterface, nullptr, kPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &signalled, this, nullptr);
  // The watch reports from the main loop, not from within this call, so `owner_` stays empty until
  // then.
  watch_ = g_bus_watch_name_on_connection(bus_.get(), kName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          &appeared, &vanished, this, nullptr);
}

// The watch and the subscription hold a plain `this`, so both must end before the members go.
NotificationServer::~NotificationServer() {
  g_cancellable_cancel(cancellable_.get());
  if (!bus_) return;
  g_bus_unwatch_name(watch_);
  g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void NotificationServer::capabilities(
    std::function<void(platform::Result<std::vector<std::string>>)> done) {
  // Here `done` runs before this method returns; with a bus it runs later, from the main loop.
  if (!bus_) return done(std::unexpected(std::string(kNoBus)));
  using Answer = std::vector<std::string>;
  g_dbus_connection_call(
      bus_.get(), kName, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_.get(), &answered<Answer>,
      new Pending<Answer>{GObjectPtr<GCancellable>(G_CANCELLABLE(g_object_ref(cancellable_.get()))),
                          std::move(done), &read_capabilities});
}

void NotificationServer::notify(const platform::DesktopNotification& notification,
                                std::function<void(platform::Result<std::uint32_t>)> done) {
  if (!bus_) return done(std::unexpected(std::string(kNoBus)));
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE_STRING_ARRAY);
  // Keys and labels alternate in one flat list: two actions make four strings.
  for (const auto& [key, label] : notification.actions) {
    g_variant_builder_add(&actions, "s", key.c_str());
    g_variant_builder_add(&actions, "s", label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  // Sent as a single byte holding the enum's own number, so that numbering has to agree with the
  // protocol's: 0 low, 1 normal, 2 critical.
  g_variant_builder_add(&hints, "{sv}", "urgency",
                        g_variant_new_byte(static_cast<guchar>(notification.urgency)));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(identity_.desktop_entry.c_str()));
  if (notification.desktop_sound) {
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(kDefaultSoundEvent));
  } else {
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  }
  const std::string icon = icon_uri(identity_.icon);
  // Building the tuple uses up both builders, and the call takes over the floating result, so
  // nothing here needs releasing.
  GVariant* parameters =
      g_variant_new("(susssasa{sv}i)", identity_.app_name.c_str(), notification.replaces_id,
                    icon.c_str(), notification.summary.c_str(), notification.body.c_str(), &actions,
                    &hints, kServerDefaultTimeout);
  g_dbus_connection_call(
      bus_.get(), kName, kPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_.get(), &answered<std::uint32_t>,
      new Pending<std::uint32_t>{
          GObjectPtr<GCancellable>(G_CANCELLABLE(g_object_ref(cancellable_.get()))),
          std::move(done), &read_id});
}

// Sent without waiting for an answer, so a failure goes unnoticed. With no owner known nothing is
// sent, and the flag keeps the bus from starting a server merely to close something.
void NotificationServer::close(std::uint32_t id) {
  if (!bus_ || owner_.empty()) return;
  g_dbus_connection_call(bus_.get(), kName, kPath, kInterface, "CloseNotification",
                         g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         kCallTimeoutMs, nullptr, nullptr, nullptr);
}

void NotificationServer::follow(platform::NotificationServerSignals signals) {
  signals_ = std::move(signals);
}

// A server restart counts as two changes: after a first report of ":1.20", which is only recorded,
// losing the name gives "" and the new server ":1.31", each calling `server_changed`.
void NotificationServer::owner_changed(std::string owner) {
  const bool known = std::exchange(owner_known_, true);
  if (known && owner == owner_) return;
  owner_ = std::move(owner);
  // Comes after `owner_` is updated, so a `close` made from the callback already goes by the new
  // state.
  if (known && signals_.server_changed) signals_.server_changed();
}

void NotificationServer::appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                  gpointer self) {
  static_cast<NotificationServer*>(self)->owner_changed(owner);
}

void NotificationServer::vanished(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<NotificationServer*>(self)->owner_changed({});
}

void NotificationServer::signalled(GDBusConnection*, const gchar* sender, const gchar*,
                                   const gchar*, const gchar* signal, GVariant* parameters,
                                   gpointer self) {
  auto* server = static_cast<NotificationServer*>(self);
  // Messages carry the sender's unique name, such as ":1.20", so the comparison is with `owner_`
  // and not with `kName`.
  if (sender == nullptr || server->owner_.empty() || server->owner_ != sender) return;
  const auto& signals = server->signals_;
  if (std::strcmp(signal, "ActionInvoked") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    // Points into `parameters`, so a receiver that keeps the action key beyond the callback has to
    // copy it.
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (signals.action_invoked) signals.action_invoked(id, action);
  } else if (std::strcmp(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    if (signals.closed) signals.closed(id, reason);
  }
}

}  // namespace zorvi::gtk
