// The freedesktop notification server on the session bus
// (org.freedesktop.Notifications), through GDBus.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <string>

#include "platform/gtk/gobject.h"
#include "platform/notification_server.h"

namespace zorvi::gtk {

struct NotificationIdentity {
  std::string app_name;
  // The desktop entry's name without ".desktop": the desktop's per-program
  // notification settings go by it.
  std::string desktop_entry;
  // Empty when the program has no icon file.
  std::filesystem::path icon;
};

// Calls may start a server the bus knows how to start. Signals are handled on
// the thread-default main context at construction; use it from that thread.
// Answers still on their way when it is destroyed are dropped.
class NotificationServer final : public platform::NotificationServer {
 public:
  // `session_bus` may be null (no session bus): then no server is reachable.
  NotificationServer(GDBusConnection* session_bus, NotificationIdentity identity);
  ~NotificationServer() override;
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  void capabilities(std::function<void(platform::Result<std::vector<std::string>>)> done) override;
  void notify(const platform::DesktopNotification& notification,
              std::function<void(platform::Result<std::uint32_t>)> done) override;
  void close(std::uint32_t id) override;
  void follow(platform::NotificationServerSignals signals) override;

 private:
  static void appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self);
  static void vanished(GDBusConnection*, const gchar*, gpointer self);
  static void signalled(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* signal, GVariant* parameters, gpointer self);
  void owner_changed(std::string owner);

  GObjectPtr<GDBusConnection> bus_;
  NotificationIdentity identity_;
  GObjectPtr<GCancellable> cancellable_;
  platform::NotificationServerSignals signals_;
  guint watch_ = 0;
  guint subscription_ = 0;
  // The unique name of the server; empty when there is none.
  std::string owner_;
  // The first answer of the name watch only tells where things stand.
  bool owner_known_ = false;
};

}  // namespace zorvi::gtk
