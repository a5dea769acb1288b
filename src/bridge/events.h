// Named events between the host and the windows' pages.
//
// Pages keep their own handler tables; the host only hands out listener ids
// and remembers which window listens to which event, so that an event a
// page emits reaches the windows that listen for it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/platform.h"

namespace zorvi::bridge {

class Bridge;

class EventHub {
 public:
  explicit EventHub(platform::Shell& shell) : shell_(shell) {}

  std::uint64_t listen(std::string_view window_label, std::string_view event);
  // Only the window that listened can end its subscription; unknown ids are
  // not an error, since a page may unlisten twice.
  void unlisten(std::string_view window_label, std::string_view event, std::uint64_t id);

  // Sends to every window with a listener for `event`. Every window is tried;
  // the first failure is returned.
  platform::Status emit(std::string_view event, const nlohmann::json& payload);
  // Sends to the window with `window_label`; nothing happens when none exists.
  platform::Status emit_to(std::string_view window_label, std::string_view event,
                           const nlohmann::json& payload);

  // "plugin:event|listen", "unlisten", "emit" and "emit_to".
  void add_commands(Bridge& bridge);

 private:
  platform::Shell& shell_;
  std::uint64_t next_id_ = 1;
  // (window label, event, id)
  std::set<std::tuple<std::string, std::string, std::uint64_t>, std::less<>> listeners_;
};

}  // namespace zorvi::bridge
