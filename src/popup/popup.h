// The popup window manager: whether a popup may appear, where it goes, which
// popup is on screen, and the messages between the popup page and the main
// window's popup queue.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "bridge/events.h"
#include "bridge/modules.h"
#include "contract/bridge.h"
#include "platform/platform.h"

namespace zorvi::popup {

// The events between the popup page and the main window's popup queue.
inline constexpr std::string_view kPopupEvent = contract::events::kPopup;
inline constexpr std::string_view kProbeEvent = contract::events::kProbe;
inline constexpr std::string_view kReadyEvent = contract::events::kReady;
inline constexpr std::string_view kOpenEvent = contract::events::kOpen;
inline constexpr std::string_view kDismissedEvent = contract::events::kDismissed;

// Fixed margin between the popup and the work area's right and bottom edges,
// in physical pixels whatever the scale factor.
inline constexpr std::int64_t kEdgeMargin = 16;

// The id of the popup on screen, behind the host's one lock. A failure while
// the lock is held leaves the state unusable rather than half-changed.
class WindowsPopupState {
 public:
  // Runs `fn` with the active popup id while holding the lock. Returns false
  // when the state is unusable, including when `fn` itself fails.
  template <class Fn>
  bool with_active(Fn&& fn) noexcept {
    std::lock_guard lock(mutex_);
    if (broken_) return false;
    try {
      fn(active_);
    } catch (...) {
      broken_ = true;
      return false;
    }
    return true;
  }

 private:
  std::mutex mutex_;
  bool broken_ = false;
  std::optional<std::string> active_;
};

// Where the popup goes on a work area: `kEdgeMargin` from the right and
// bottom edges, never beyond the left or top edge.
struct Position {
  std::int32_t x;
  std::int32_t y;
  bool operator==(const Position&) const = default;
};
Position place(const platform::Rect& work_area, const platform::Size& popup);

class PopupCommands : public bridge::WindowsCommands {
 public:
  PopupCommands(platform::Platform platform, bridge::EventHub& events, WindowsPopupState& state)
      : platform_(platform), events_(events), state_(state) {}

  bridge::CommandResult show_notification_popup(const nlohmann::json& payload) override;
  bridge::CommandResult open_notification_popup(const std::string& popup_id) override;
  bridge::CommandResult dismiss_notification_popup(const std::string& popup_id) override;
  bridge::CommandResult notification_popup_ready() override;
  bridge::CommandResult probe_notification_popup() override;
  bridge::CommandResult preview_notification_sound(const std::string& sound) override;
  bridge::CommandResult ring_waiting_notification(const std::string& sound,
                                                  bool bypass_dnd) override;

 private:
  bool allowed_by_do_not_disturb(bool bypass);
  platform::Result<platform::Monitor> choose_monitor(platform::Window& popup);
  // Clears the active id when it is `popup_id` and hides the popup; with
  // `raise_main`, brings the main window forward too. Then tells the main
  // window with `event`, after the lock is released.
  bridge::CommandResult finish(const std::string& popup_id, bool raise_main,
                               std::string_view event);

  platform::Platform platform_;
  bridge::EventHub& events_;
  WindowsPopupState& state_;
};

}  // namespace zorvi::popup
