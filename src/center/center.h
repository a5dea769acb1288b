// The desktop's notification center as the pages reach it: whether a
// notification server is there and what it can do, showing and closing the
// program's notifications there, and the server's answers (a click, an
// action, a closed notification) passed on to the main window.
#pragma once

#include <cstdint>
#include <set>

#include "bridge/bridge.h"
#include "bridge/events.h"
#include "contract/bridge.h"
#include "platform/notification_server.h"
#include "platform/platform.h"

namespace zorvi::center {

inline constexpr std::string_view kActionEvent = contract::events::kCenterAction;
inline constexpr std::string_view kClosedEvent = contract::events::kCenterClosed;
inline constexpr std::string_view kChangedEvent = contract::events::kCenterChanged;

// The action of a click on the notification itself: it opens the main window.
inline constexpr std::string_view kDefaultAction = "default";

inline constexpr std::string_view kUnavailableError =
    "The desktop's notification center is not available";

class NotificationCenter {
 public:
  // Follows the server's signals from construction on; `server` must outlive this.
  NotificationCenter(platform::Platform platform, bridge::EventHub& events,
                     platform::NotificationServer& server);
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // {"available", "capabilities"}: never an error, a missing server is not available.
  void status(bridge::Reply reply);
  // Shows the call's "notification" and plays the program's own sound for it
  // (unless "silent", or while do-not-disturb holds popups back and it does
  // not bypass that); answers the server's id.
  void show(const bridge::Call& call, bridge::Reply reply);
  // Closes one of the program's notifications; other ids are left alone.
  bridge::CommandResult close(const bridge::Call& call);

 private:
  void action_invoked(std::uint32_t id, std::string_view action);
  void closed(std::uint32_t id, std::uint32_t reason);
  void server_changed();

  platform::Platform platform_;
  bridge::EventHub& events_;
  platform::NotificationServer& server_;
  // The ids the server gave the program's notifications that are still open.
  // The server's signals reach every client; only these concern the program.
  std::set<std::uint32_t> ours_;
};

// The center's commands; with no center (no server backend in this build)
// the status says "not available" and the others fail.
void add_commands(bridge::Bridge& bridge, NotificationCenter* center);

}  // namespace zorvi::center
