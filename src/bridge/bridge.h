// The command bridge: one call message in, exactly one reply out.
//
// A call is {"cmd": "<name>", "args": {...}} sent by a page; the transport
// adds the label of the window it came from. Service commands ("plugin:…")
// are checked against the grants for that label before anything else.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/config.h"
#include "bridge/command.h"

namespace zorvi::bridge {

inline constexpr std::string_view kServicePrefix = "plugin:";

std::string not_found_error(std::string_view command);
std::string not_allowed_error(std::string_view command);

class Bridge {
 public:
  explicit Bridge(std::span<const config::Grant> grants = config::kGrants) : grants_(grants) {}

  // Registers a command; registering a name twice replaces the first.
  void add(std::string name, Handler handler);
  void add_sync(std::string name, SyncHandler handler);

  bool is_granted(std::string_view window_label, std::string_view command) const;

  // Every registered name, sorted; the handler of one, or nullptr.
  std::vector<std::string_view> names() const;
  const Handler* find(std::string_view name) const;

  // Runs one call. `reply` is called exactly once, possibly later for
  // commands that finish off the event loop. Never throws.
  void dispatch(std::string_view window_label, const nlohmann::json& message, Reply reply) const;
  // The same for a message still in its wire form; text that is not JSON,
  // or nests deeper than kMaxJsonDepth, gets an error reply.
  void dispatch_text(std::string_view window_label, std::string_view message, Reply reply) const;

 private:
  std::span<const config::Grant> grants_;
  std::map<std::string, Handler, std::less<>> commands_;
};

}  // namespace zorvi::bridge
