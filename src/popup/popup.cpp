/*
 * Decides whether and where a popup appears, records its id as the active one and hands the
 * payload to the popup page. Showing asks about do-not-disturb, places the window, stores the id,
 * sends the event and only then shows the window. Opening and dismissing share one path, which
 * clears the id only on a match and then reports to the main window. Suppression is answered with
 * a plain false, not an error.
 */
#include "popup/popup.h"

#include <algorithm>

#include "base/config.h"
#include "base/timeline.h"
#include "sound/sound.h"

namespace zorvi::popup {

namespace {

constexpr std::string_view kStateUnavailable = "Notification popup state is unavailable";
constexpr std::string_view kIdMissing = "Notification popup id is missing";
constexpr std::string_view kWindowUnavailable = "Notification popup window is unavailable";
constexpr std::string_view kNoMonitor = "No monitor is available";

// A member of the payload when the payload is an object and the member has
// the wanted type; any other payload behaves like an object without members.
const nlohmann::json* member(const nlohmann::json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

// Carries the error text over unchanged; success has no value to report, so it becomes nullptr.
bridge::CommandResult done(const platform::Status& status) {
  if (!status) return std::unexpected(status.error());
  return nullptr;
}

}  // namespace

// On a 1920x1080 work area at 0,0 a 400x200 popup lands at x = 1920 - 400 - 16 = 1504 and y = 1080
// - 200 - 16 = 864. A popup 2000 wide would give x = -96, which the max lifts to 0, so it
// overflows on the right instead of the left.
Position place(const platform::Rect& work_area, const platform::Size& popup) {
  // 64-bit arithmetic: a work area near the 32-bit limits must not wrap.
  const std::int64_t right = std::int64_t{work_area.x} + work_area.width;
  const std::int64_t bottom = std::int64_t{work_area.y} + work_area.height;
  const std::int64_t x = std::max(right - popup.width - kEdgeMargin, std::int64_t{work_area.x});
  const std::int64_t y = std::max(bottom - popup.height - kEdgeMargin, std::int64_t{work_area.y});
  // Only the upper limit needs a clamp: the max above keeps both values at or above a 32-bit
  // coordinate.
  return {static_cast<std::int32_t>(std::min<std::int64_t>(x, INT32_MAX)),
          static_cast<std::int32_t>(std::min<std::int64_t>(y, INT32_MAX))};
}

// With bypass the system is not asked at all. A failed query counts as suppressed, so an unknown
// state never lets a popup or ring through.
bool PopupCommands::allowed_by_do_not_disturb(bool bypass) {
  if (bypass) return true;
  auto state = platform_.system.notification_state();
  return state && *state == platform::NotificationState::kAccepts;
}

// Tries the main window's monitor, then the popup's own, then the primary one. Only an absent
// window or monitor moves the search on; an error from any step ends it.
platform::Result<platform::Monitor> PopupCommands::choose_monitor(platform::Window& popup) {
  if (auto* main = platform_.shell.window(config::kMainWindowLabel)) {
    auto monitor = main->current_monitor();
    if (!monitor) return std::unexpected(monitor.error());
    if (*monitor) return **monitor;
  }
  auto monitor = popup.current_monitor();
  if (!monitor) return std::unexpected(monitor.error());
  if (*monitor) return **monitor;
  auto primary = platform_.shell.primary_monitor();
  if (!primary) return std::unexpected(primary.error());
  if (*primary) return **primary;
  return std::unexpected(std::string(kNoMonitor));
}

bridge::CommandResult PopupCommands::show_notification_popup(const nlohmann::json& payload) {
  timeline::mark("host", "popup show received");
  const auto* bypass = member(payload, contract::popup_payload::kBypassDnd);
  // A missing flag, or one that is not a boolean, counts as no bypass.
  const bool allowed =
      allowed_by_do_not_disturb(bypass && bypass->is_boolean() && bypass->get<bool>());
  timeline::mark("host", "do-not-disturb answered");
  // Comes before the id check, so a suppressed payload without an id is answered false rather than
  // with an error.
  if (!allowed) return false;

  const auto* id = member(payload, contract::popup_payload::kPopupId);
  if (!id || !id->is_string()) return std::unexpected(std::string(kIdMissing));
  const std::string popup_id = id->get<std::string>();
  const auto* silent_member = member(payload, contract::popup_payload::kSilent);
  const bool silent = silent_member && silent_member->is_boolean() && silent_member->get<bool>();
  const auto* sound_member = member(payload, contract::popup_payload::kSound);
  const std::string sound = sound_member && sound_member->is_string()
                                ? sound_member->get<std::string>()
                                : std::string(sound::kDefault);

  auto* popup = platform_.shell.window(config::kPopupWindowLabel);
  if (!popup) return std::unexpected(std::string(kWindowUnavailable));

  auto monitor = choose_monitor(*popup);
  if (!monitor) return std::unexpected(monitor.error());
  auto size = popup->outer_size();
  if (!size) return std::unexpected(size.error());
  const auto position = place(monitor->work_area, *size);
  if (auto moved = popup->set_position(position.x, position.y); !moved) {
    return std::unexpected(moved.error());
  }

  // Best effort: a popup on another desktop is still a popup.
  (void)popup->move_to_current_desktop();

  // Stored before the page hears of the popup, so that an open or dismiss it sends back finds its
  // id active. A newer popup simply replaces the older id.
  if (!state_.with_active([&](std::optional<std::string>& active) { active = popup_id; })) {
    return std::unexpected(std::string(kStateUnavailable));
  }

  // The payload goes out whole and unchanged; the fallbacks chosen above for odd members apply
  // only on this side.
  if (auto sent = events_.emit_to(config::kPopupWindowLabel, kPopupEvent, payload); !sent) {
    return std::unexpected(sent.error());
  }
  if (auto shown = popup->show(); !shown) return std::unexpected(shown.error());
  timeline::mark("host", "popup shown");

  // The popup counts as shown whether or not its sound plays.
  if (!silent) (void)sound::play(platform_.system, sound);
  return true;
}

// The hide runs under the lock so that no new id can be stored between the comparison and the
// hide. The mutex is not recursive, so nothing called inside the lambda may use with_active again.
bridge::CommandResult PopupCommands::finish(const std::string& popup_id, bool raise_main,
                                            std::string_view event) {
  const bool locked = state_.with_active([&](std::optional<std::string>& active) {
    // Finishing "a" while "b" is active, or while none is, leaves the windows alone; with_active
    // still returns true and the event is still sent.
    if (active != popup_id) return;
    active.reset();
    // Each step is best effort and none stops the next.
    if (auto* popup = platform_.shell.window(config::kPopupWindowLabel)) (void)popup->hide();
    if (!raise_main) return;
    if (auto* main = platform_.shell.window(config::kMainWindowLabel)) {
      (void)main->show();
      (void)main->unminimize();
      (void)main->set_focus();
    }
  });
  // An exception from a window call above also ends here: the state is then broken for good, and
  // later shows and finishes fail too.
  if (!locked) return std::unexpected(std::string(kStateUnavailable));

  // Sent whether or not the id was the active one: the queue settles on it.
  return done(events_.emit_to(config::kMainWindowLabel, event, {{"popupId", popup_id}}));
}

bridge::CommandResult PopupCommands::open_notification_popup(const std::string& popup_id) {
  return finish(popup_id, true, kOpenEvent);
}

bridge::CommandResult PopupCommands::dismiss_notification_popup(const std::string& popup_id) {
  return finish(popup_id, false, kDismissedEvent);
}

// Does not touch the active id, so it works even when the popup state is unusable.
bridge::CommandResult PopupCommands::probe_notification_popup() {
  return done(events_.emit_to(config::kPopupWindowLabel, kProbeEvent, nullptr));
}

bridge::CommandResult PopupCommands::notification_popup_ready() {
  return done(events_.emit_to(config::kMainWindowLabel, kReadyEvent, nullptr));
}

// Do-not-disturb is not consulted, and a sound that fails is reported to the caller, unlike with a
// popup or a ring.
bridge::CommandResult PopupCommands::preview_notification_sound(const std::string& sound) {
  return done(sound::play(platform_.system, sound));
}

bridge::CommandResult PopupCommands::ring_waiting_notification(const std::string& sound,
                                                               bool bypass_dnd) {
  if (!allowed_by_do_not_disturb(bypass_dnd)) return false;
  // Like a popup's sound: the ring counts whether or not the sound plays.
  (void)sound::play(platform_.system, sound);
  return true;
}

}  // namespace zorvi::popup
