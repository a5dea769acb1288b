/*
 * Turns launch arguments, tray input and close requests into showing, hiding or exiting. The
 * constructor fills the command table, start() then builds the tray and shows the main window, and
 * the handlers act on later signals. start() installs tray callbacks that call back into this
 * object, so the Host has to outlive the tray's use of them.
 */
#include "app/host.h"

#include <algorithm>

#include "base/config.h"
#include "bridge/commands.h"

namespace zorvi::app {

bool is_autostart_launch(std::span<const std::string> args) {
  return std::find(args.begin(), args.end(), config::kAutostartArg) != args.end();
}

bool is_quit_launch(std::span<const std::string> args) {
  return std::find(args.begin(), args.end(), config::kQuitArg) != args.end();
}

void show_main_window(platform::Shell& shell) {
  platform::Window* main = shell.window(config::kMainWindowLabel);
  if (main == nullptr) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

Host::Host(platform::Platform platform, Modules modules)
    : platform_(platform),
      channels_(platform.system),
      events_(platform.shell),
      popup_commands_(platform, events_, popup_state_) {
  // Without a notification server center_ stays empty, and the center commands are registered with
  // a null pointer. The optional is filled before its address is taken, and the address stays good
  // because a Host cannot be copied or moved.
  if (modules.notification_server) center_.emplace(platform, events_, *modules.notification_server);
  center::add_commands(bridge_, center_ ? &*center_ : nullptr);
  bridge::add_commands(bridge_, {
                                    .platform = platform_,
                                    .channels = channels_,
                                    .events = events_,
                                    .windows = popup_commands_,
                                    .updater = modules.updater,
                                    .addresses = modules.addresses,
                                });
}

platform::Status Host::start(std::span<const std::string> args,
                             const std::filesystem::path& window_icon) {
  // Tested before anything is built, so "--quit" wins over "--autostart" and counts as a
  // successful start.
  if (is_quit_launch(args)) {
    platform_.shell.exit(0);
    return {};
  }
  // The item ids given here come back in on_tray_menu(), which compares them with the same
  // constants.
  platform::TrayConfig tray{
      .tooltip = std::string(config::kTrayTooltip),
      .menu = {{std::string(config::kTrayOpenId), std::string(config::kTrayOpenText), true},
               {std::string(config::kTrayQuitId), std::string(config::kTrayQuitText), true}},
      .icon = window_icon,
      .on_menu = [this](std::string_view item_id) { on_tray_menu(item_id); },
      .on_event = [this](const platform::TrayEvent& event) { on_tray_event(event); },
  };
  if (auto built = platform_.tray.build(std::move(tray)); !built) {
    return std::unexpected("could not build the tray icon: " + built.error());
  }
  // The tray already exists at this point, so a start at login leaves an icon from which the
  // hidden window can be opened.
  if (is_autostart_launch(args)) return {};
  platform::Window* main = platform_.shell.window(config::kMainWindowLabel);
  // A missing main window is not a start-up failure; one that exists but cannot be shown is.
  if (main == nullptr) return {};
  if (auto shown = main->show(); !shown) {
    return std::unexpected("could not show the main window: " + shown.error());
  }
  return {};
}

void Host::on_second_launch(std::span<const std::string> args) {
  if (is_quit_launch(args)) return platform_.shell.exit(0);
  if (!is_autostart_launch(args)) show_main_window(platform_.shell);
}

void Host::on_tray_menu(std::string_view item_id) {
  if (item_id == config::kTrayOpenId) {
    show_main_window(platform_.shell);
  } else if (item_id == config::kTrayQuitId) {
    platform_.shell.exit(0);
  }
}

void Host::on_tray_event(const platform::TrayEvent& event) {
  // Only the release of the left button counts, so one click, reported as down and then up, shows
  // the window once.
  if (event.kind == platform::TrayEvent::Kind::kClick &&
      event.button == platform::MouseButton::kLeft && event.state == platform::ButtonState::kUp) {
    show_main_window(platform_.shell);
  }
}

CloseDecision Host::on_close_requested(std::string_view window_label) {
  if (window_label != config::kMainWindowLabel && window_label != config::kPopupWindowLabel) {
    return CloseDecision::kLeaveToShell;
  }
  // Setting the flag first limits this branch to one close per run: without a tray host the first
  // close returns kCancel and the second falls through to hiding the window.
  if (window_label == config::kMainWindowLabel && !told_without_tray_ &&
      !platform_.tray.has_host()) {
    told_without_tray_ = true;
    (void)events_.emit_to(window_label, config::kCloseRequestedEvent,
                          nlohmann::json{{"trayHost", false}});
    return CloseDecision::kCancel;
  }
  if (platform::Window* window = platform_.shell.window(window_label)) (void)window->hide();
  // The window stays hidden whatever the page makes of the request.
  (void)events_.emit_to(window_label, config::kCloseRequestedEvent, nullptr);
  return CloseDecision::kCancelAndHide;
}

}  // namespace zorvi::app
