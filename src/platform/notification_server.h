// The desktop's own notification server: the notification list, lock screen
// and do-not-disturb of the desktop the program runs on.
//
// Everything is asynchronous and answers on the event-loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace zorvi::platform {

enum class Urgency : std::uint8_t { kLow = 0, kNormal = 1, kCritical = 2 };

// One notification as the server shows it. The program's name, its icon and
// its desktop entry are the server backend's to add.
struct DesktopNotification {
  std::string summary;
  std::string body;
  Urgency urgency = Urgency::kNormal;
  // (key, label) pairs; the key "default" is the action of a click on the
  // notification itself.
  std::vector<std::pair<std::string, std::string>> actions;
  // The id of a notification of ours this one takes the place of; 0 for none.
  std::uint32_t replaces_id = 0;
  // The server plays the desktop's default notification sound; otherwise it
  // is asked to play none (the program plays its own, or none).
  bool desktop_sound = false;
};

struct NotificationServerSignals {
  std::function<void(std::uint32_t id, std::string_view action)> action_invoked;
  std::function<void(std::uint32_t id, std::uint32_t reason)> closed;
  // Another server took over the name, or the server went away: ids given
  // out before mean nothing any more.
  std::function<void()> server_changed;
};

class NotificationServer {
 public:
  virtual ~NotificationServer() = default;

  // What the server says it can do ("body-markup", "actions", "sound" …); an
  // error when no server can be reached.
  virtual void capabilities(std::function<void(Result<std::vector<std::string>>)> done) = 0;
  // The id the server gave the notification.
  virtual void notify(const DesktopNotification& notification,
                      std::function<void(Result<std::uint32_t>)> done) = 0;
  // Best effort: a notification already gone is no error.
  virtual void close(std::uint32_t id) = 0;
  // Only the signals of the server that owns the name are passed on.
  virtual void follow(NotificationServerSignals signals) = 0;
};

}  // namespace zorvi::platform
