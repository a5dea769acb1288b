// The host's logic from process start to the running event loop, and the
// handlers the desktop shell wires to its signals.
//
// What the shell does around it, in this order: claim the single instance
// (a second launch forwards its arguments and ends), build the Host (it
// creates the channel store, the event hub and the command table), create
// the windows hidden from config::kWindows (the popup's when it is first
// needed), call Host::start(), run the event loop. Everything here runs on
// the event-loop thread; only the popup state has a lock of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/bridge.h"
#include "bridge/events.h"
#include "bridge/modules.h"
#include "center/center.h"
#include "channels/store.h"
#include "platform/notification_server.h"
#include "platform/platform.h"
#include "popup/popup.h"

namespace zorvi::app {

// True when any argument, the program path included, is exactly "--autostart".
bool is_autostart_launch(std::span<const std::string> args);
// True when any argument is exactly "--quit".
bool is_quit_launch(std::span<const std::string> args);

// Shows, unminimizes and focuses the main window. Each step is attempted
// even when the one before failed; failures are not reported.
void show_main_window(platform::Shell& shell);

enum class CloseDecision {
  kCancelAndHide,  // the window was hidden instead; the shell must not close it
  kCancel,         // the window stays as it is; its page was told why
  kLeaveToShell,
};

// Modules built outside the host; nullptr until wired.
struct Modules {
  bridge::UpdaterCommands* updater = nullptr;
  bridge::AddressChecks* addresses = nullptr;
  // The desktop's notification server; it must outlive the Host.
  platform::NotificationServer* notification_server = nullptr;
};

class Host {
 public:
  explicit Host(platform::Platform platform, Modules modules = {});
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The start-up hook, once the windows exist: builds the tray, then shows
  // the main window unless `args` mark a start at login. A start with
  // "--quit" has nothing to end: it asks the shell to exit at once. An error
  // is a start-up failure: the shell reports it and exits without the loop.
  platform::Status start(std::span<const std::string> args,
                         const std::filesystem::path& window_icon);

  // A second launch handed over by the single-instance service: it shows
  // the main window, or with "--quit" ends the program.
  void on_second_launch(std::span<const std::string> args);
  void on_tray_menu(std::string_view item_id);
  void on_tray_event(const platform::TrayEvent& event);
  // The shell's close request for the window with `window_label`. A refused
  // close also tells that window's page, which may act on it. With no tray
  // host, the main window's first close of a run stays open and tells its
  // page {"trayHost": false}, so that it can say once that the program keeps
  // running (and hide the window itself).
  CloseDecision on_close_requested(std::string_view window_label);

  // Where the transport delivers page messages.
  const bridge::Bridge& bridge() const { return bridge_; }
  // For host modules that emit events to pages.
  bridge::EventHub& events() { return events_; }

 private:
  platform::Platform platform_;
  channels::ChannelStore channels_;
  bridge::EventHub events_;
  popup::WindowsPopupState popup_state_;
  popup::PopupCommands popup_commands_;
  std::optional<center::NotificationCenter> center_;
  bridge::Bridge bridge_;
  bool told_without_tray_ = false;
};

}  // namespace zorvi::app
