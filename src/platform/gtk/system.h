// The desktop session's services: folders, files, sounds, launch at login,
// the link opener and restarting.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/gtk/do_not_disturb.h"
#include "platform/gtk/gobject.h"
#include "platform/gtk/options.h"
#include "platform/platform.h"

namespace zorvi::gtk {

// The sound theme's event for a new notification: the desktop's default sound.
inline constexpr const char* kDefaultSoundEvent = "message-new-instant";

class System final : public platform::System {
 public:
  // `argv` is the process's own argument list, program path first, for
  // restarting; `before_restart` releases what the new image must take over.
  // `session_bus` is where the do-not-disturb sources are watched; null when the
  // session has no bus, and then nothing there can hold popups back.
  System(Paths paths, std::vector<std::string> argv, std::function<void()> before_restart,
         GDBusConnection* session_bus = nullptr);

  std::optional<std::filesystem::path> roaming_data_dir() override { return paths_.roaming; }
  std::optional<std::filesystem::path> local_data_dir() override { return paths_.local; }
  platform::Result<std::filesystem::path> resource_dir() override;

  platform::Result<std::optional<std::string>> read_file(const std::filesystem::path& file,
                                                         std::size_t max_bytes) override;
  platform::Status write_file_atomically(const std::filesystem::path& file,
                                         std::string_view content) override;
  void log(std::string_view line) override;

  platform::Result<platform::NotificationState> notification_state() override;

  platform::Status play_sound_file(const std::filesystem::path& file) override;
  platform::Status play_default_sound() override;
  void beep() override;

  platform::Status autostart_enable(const std::vector<std::string>& args) override;
  platform::Status autostart_disable() override;
  platform::Result<bool> autostart_is_enabled() override;

  platform::Status open_url(const std::string& url,
                            const std::optional<std::string>& with) override;
  platform::Status reveal_item_in_dir(const std::filesystem::path& path) override;

  platform::Status restart() override;

  std::filesystem::path autostart_file() const;

 private:
  Paths paths_;
  std::vector<std::string> argv_;
  std::function<void()> before_restart_;
  DoNotDisturbWatch do_not_disturb_;
};

// The running program's own file, resolved.
platform::Result<std::filesystem::path> executable_path();

}  // namespace zorvi::gtk
