// The interfaces the host's logic needs from the desktop it runs on.
//
// Logic modules (app, bridge, channels, popup, sound, assets, updater) depend
// only on this header. The Linux desktop implementation lives in gtk/, the
// in-memory fake used by the unit tests in fake.h.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::platform {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

// Physical pixels throughout.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Rect&) const = default;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Monitor {
  Rect bounds;
  Rect work_area;  // bounds less panels and docks
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// One of the program's web-view windows, looked up by label.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;

  // Shows the window. A window configured not to take focus is shown
  // without activating it.
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_position(std::int32_t x, std::int32_t y) = 0;
  virtual Result<Size> outer_size() = 0;
  // nullopt when the window is on no monitor the system knows of.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  // Moves the window to the virtual desktop the user is looking at.
  virtual Status move_to_current_desktop() = 0;
  // Sends a named event with a JSON payload to the window's pages.
  virtual Status emit(std::string_view event, const nlohmann::json& payload) = 0;
};

// The window shell: the windows by label, monitors, and the process' end.
class Shell {
 public:
  virtual ~Shell() = default;
  // nullptr when no window has that label.
  virtual Window* window(std::string_view label) = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  // Ends the process with `code` after the shell's own clean-up.
  virtual void exit(int code) = 0;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool visible = true;
};

enum class MouseButton { kLeft, kRight, kMiddle };
enum class ButtonState { kUp, kDown };

struct TrayEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  Kind kind = Kind::kClick;
  MouseButton button = MouseButton::kLeft;
  ButtonState state = ButtonState::kUp;
};

struct TrayConfig {
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  // Empty when the program has no window icon: the tray is built without an image.
  std::filesystem::path icon;
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(const TrayEvent&)> on_event;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Builds the tray icon with its menu. An error here is a start-up failure.
  virtual Status build(TrayConfig config) = 0;
  // Whether the desktop shows the icon now: some tray host is there to show
  // it. Without one, nothing on screen says the program still runs.
  virtual bool has_host() const = 0;
  // Shows or hides the built menu's item `id` and gives it `text`.
  virtual Status set_item(std::string_view id, std::string_view text, bool visible) = 0;
  // Asks for the user's attention while `count` is above zero, with the count
  // beside the icon where the tray host shows labels; `tooltip` titles the icon.
  virtual Status set_attention(std::size_t count, std::string_view tooltip) = 0;
};

// What the system says about showing notifications right now.
enum class NotificationState {
  kAccepts,     // nothing stops a popup
  kSuppressed,  // do-not-disturb, presentation, screen saver, locked …
};

// Services of the desktop session the host reaches through the platform.
class System {
 public:
  virtual ~System() = default;

  // Known folders; nullopt when the system cannot give one.
  virtual std::optional<std::filesystem::path> roaming_data_dir() = 0;
  virtual std::optional<std::filesystem::path> local_data_dir() = 0;
  // The directory with the program's installed resources (sounds …).
  virtual Result<std::filesystem::path> resource_dir() = 0;

  // The program's one file reader: the whole file, or nullopt when nothing
  // is at the path. Never blocks on what is not a regular file and refuses
  // it, as it refuses a file larger than `max_bytes`, without reading it.
  virtual Result<std::optional<std::string>> read_file(const std::filesystem::path& file,
                                                       std::size_t max_bytes) = 0;
  // The program's one file writer: all of `content` or nothing, on disk when
  // it returns (".<name>.tmp" beside the file, fsync, rename onto it, fsync
  // of the folder). Missing folders are made; a symbolic link at `file` is
  // written through to the file it names. Errors are the system's words.
  virtual Status write_file_atomically(const std::filesystem::path& file,
                                       std::string_view content) = 0;

  // One line in the program's log, for what the user may want to find later.
  virtual void log(std::string_view line) = 0;

  // An error means the state could not be had; callers treat it as suppressed.
  virtual Result<NotificationState> notification_state() = 0;

  // Sounds, all asynchronous. play_sound_file fails when the file cannot be
  // played; play_default_sound fails when the theme sound cannot be played.
  virtual Status play_sound_file(const std::filesystem::path& file) = 0;
  virtual Status play_default_sound() = 0;
  virtual void beep() = 0;

  // Launch at login, with the given arguments.
  virtual Status autostart_enable(const std::vector<std::string>& args) = 0;
  virtual Status autostart_disable() = 0;
  virtual Result<bool> autostart_is_enabled() = 0;

  // Opens with the system's default handler.
  virtual Status open_url(const std::string& url, const std::optional<std::string>& with) = 0;
  virtual Status reveal_item_in_dir(const std::filesystem::path& path) = 0;

  // Re-runs the program with its original arguments; returns only on failure.
  virtual Status restart() = 0;
};

// Everything the host's logic is given.
struct Platform {
  Shell& shell;
  Tray& tray;
  System& system;
};

}  // namespace zorvi::platform
