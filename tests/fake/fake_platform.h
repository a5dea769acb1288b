// An in-memory desktop for the host's unit tests.
//
// Every operation is recorded; any operation can be made to fail by name
// (fail("show", "no display")). Files are real: the fake System points its
// data folders wherever the test says and reads and writes files with the
// real POSIX implementation unless told to fail.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zorvi::platform::fake {

// Operation name → error text for the operations that should fail.
class Failures {
 public:
  void fail(std::string operation, std::string error);
  void heal(std::string_view operation);
  // The injected error for `operation`, or success.
  Status check(std::string_view operation) const;

 private:
  std::map<std::string, std::string, std::less<>> errors_;
};

struct EmittedEvent {
  std::string event;
  nlohmann::json payload;
  bool operator==(const EmittedEvent&) const = default;
};

class FakeWindow : public Window, public Failures {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  std::string label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Status set_position(std::int32_t x, std::int32_t y) override;
  Result<Size> outer_size() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Status move_to_current_desktop() override;
  Status emit(std::string_view event, const nlohmann::json& payload) override;

  // Names of the operations called, in order, failed ones included.
  std::vector<std::string> calls;
  // Events that were delivered (failed emits are not).
  std::vector<EmittedEvent> emitted;

  bool visible = false;
  bool minimized = false;
  bool focused = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
  Size size{380, 156};
  std::optional<Monitor> monitor;

 private:
  Status record(std::string_view operation);

  std::string label_;
};

class FakeShell : public Shell, public Failures {
 public:
  // Adds (or replaces) a window; the reference stays valid until removed.
  FakeWindow& add_window(std::string label);
  void remove_window(std::string_view label);
  // The window with `label`; it must exist.
  FakeWindow& at(std::string_view label);

  Window* window(std::string_view label) override;
  Result<std::optional<Monitor>> primary_monitor() override;  // "primary_monitor"
  void exit(int code) override;

  std::optional<Monitor> primary;
  // Exit codes asked for, in order.
  std::vector<int> exits;

 private:
  std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows_;
};

class FakeTray : public Tray, public Failures {
 public:
  Status build(TrayConfig config) override;  // "build"
  bool has_host() const override { return host; }
  Status set_item(std::string_view id, std::string_view text, bool visible) override;  // "set_item"
  Status set_attention(std::size_t count, std::string_view tooltip) override;  // "set_attention"

  // Whether a tray host shows the icon.
  bool host = true;

  // The configuration of the last successful build; set_item changes its items.
  std::optional<TrayConfig> built;
  std::size_t attention = 0;
  std::string tooltip;
};

class FakeSystem : public System, public Failures {
 public:
  std::optional<std::filesystem::path> roaming_data_dir() override { return roaming; }
  std::optional<std::filesystem::path> local_data_dir() override { return local; }
  Result<std::filesystem::path> resource_dir() override;  // "resource_dir"
  // Real files, through the POSIX implementation. "read_file" fails a read;
  // "write_file" fails a write before anything is written; "replace_file"
  // fails only its last step, the move, leaving the temporary file.
  Result<std::optional<std::string>> read_file(const std::filesystem::path& file,
                                               std::size_t max_bytes) override;
  Status write_file_atomically(const std::filesystem::path& file,
                               std::string_view content) override;
  void log(std::string_view line) override { logged.emplace_back(line); }
  Result<NotificationState> notification_state() override;             // "notification_state"
  Status play_sound_file(const std::filesystem::path& file) override;  // "play_sound_file"
  Status play_default_sound() override;                                // "play_default_sound"
  void beep() override { ++beeps; }
  Status autostart_enable(const std::vector<std::string>& args) override;  // "autostart_enable"
  Status autostart_disable() override;                                     // "autostart_disable"
  Result<bool> autostart_is_enabled() override;                            // "autostart_is_enabled"
  Status open_url(const std::string& url,
                  const std::optional<std::string>& with) override;       // "open_url"
  Status reveal_item_in_dir(const std::filesystem::path& path) override;  // "reveal_item_in_dir"
  Status restart() override;                                              // "restart"

  std::optional<std::filesystem::path> roaming;
  std::optional<std::filesystem::path> local;
  std::filesystem::path resources;
  NotificationState state = NotificationState::kAccepts;

  // Every file written (the path as given), failed writes included.
  std::vector<std::filesystem::path> written;
  std::vector<std::string> logged;
  std::vector<std::filesystem::path> sound_files_played;
  int default_sounds_played = 0;
  int beeps = 0;
  // The arguments launch at login was registered with; nullopt when off.
  std::optional<std::vector<std::string>> autostart;
  std::vector<std::pair<std::string, std::optional<std::string>>> opened_urls;
  std::vector<std::filesystem::path> revealed;
  int restarts = 0;
};

// One of everything, ready to hand to the host as a Platform.
struct FakePlatform {
  FakeShell shell;
  FakeTray tray;
  FakeSystem system;

  Platform platform() { return {shell, tray, system}; }
};

}  // namespace zorvi::platform::fake
