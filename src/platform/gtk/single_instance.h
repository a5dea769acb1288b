// One running instance per session without a session bus: a lock file held
// by the running instance and a Unix socket through which a second launch
// hands over its arguments.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/gtk/gobject.h"
#include "platform/platform.h"

namespace zorvi::gtk {

class InstanceLock {
 public:
  using LaunchHandler = std::function<void(std::vector<std::string> args)>;

  InstanceLock(std::filesystem::path lock_file, std::filesystem::path socket_file);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // True when this process now holds the lock, false when another does.
  platform::Result<bool> acquire();

  // Lock holder only: accepts second launches from the same user on the
  // main loop and hands each one's arguments to `handler`.
  platform::Status listen(LaunchHandler handler);

  // Hands `args` to the holder and waits until it has handled them.
  platform::Status forward(const std::vector<std::string>& args,
                           std::chrono::milliseconds timeout) const;

 private:
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                              gpointer self);

  std::filesystem::path lock_file_;
  std::filesystem::path socket_file_;
  int lock_fd_ = -1;
  GObjectPtr<GSocketService> service_;
  LaunchHandler handler_;
};

}  // namespace zorvi::gtk
