/*
 * Turns a page's message into a handler call and an answer. Wire text is checked for nesting,
 * parsed and passed to dispatch, which checks the message's shape, then the grant for a service
 * command, and then looks the name up in the command map. The reply is wrapped before the first of
 * these checks, so refusals, results and exceptions leave by the same path. Dispatching is const
 * and leaves the map as it is.
 */
#include "bridge/bridge.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "contract/bridge.h"
#include "json_depth.h"

namespace zorvi::bridge {

// The page refuses such calls itself, with the same text (client/core/host.ts).
static_assert(contract::kMaxArgumentDepth == kMaxJsonDepth);

namespace {

// Guarantees the page one answer even if a handler misbehaves: a second
// reply is dropped, and a handler that throws before replying answers with
// the exception's text.
class ReplyOnce {
 public:
  explicit ReplyOnce(Reply reply) : state_(std::make_shared<State>(std::move(reply))) {}

  void operator()(CommandResult result) const {
    if (state_->replied) return;
    // The flag is set before the call, so a reply that throws or calls back in here cannot lead to
    // a second answer.
    state_->replied = true;
    state_->reply(std::move(result));
  }
  bool replied() const { return state_->replied; }

 private:
  struct State {
    explicit State(Reply r) : reply(std::move(r)) {}
    Reply reply;
    bool replied = false;
  };
  // The handler gets a copy of this object inside its Reply. Copies share one state, so dispatch's
  // catch blocks see an answer already given through the handler's copy.
  std::shared_ptr<State> state_;
};

std::unexpected<std::string> invalid_message(std::string_view why) {
  return std::unexpected("invalid command message: " + std::string(why));
}

}  // namespace

std::string not_found_error(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string not_allowed_error(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

void Bridge::add(std::string name, Handler handler) {
  commands_.insert_or_assign(std::move(name), std::move(handler));
}

void Bridge::add_sync(std::string name, SyncHandler handler) {
  // If the handler throws, `reply` has not been called yet, and dispatch answers from its catch
  // block.
  add(std::move(name),
      [handler = std::move(handler)](const Call& call, Reply reply) { reply(handler(call)); });
}

bool Bridge::is_granted(std::string_view window_label, std::string_view command) const {
  return std::any_of(grants_.begin(), grants_.end(), [&](const config::Grant& grant) {
    return grant.command == command && std::find(grant.windows.begin(), grant.windows.end(),
                                                 window_label) != grant.windows.end();
  });
}

std::vector<std::string_view> Bridge::names() const {
  std::vector<std::string_view> names;
  // The views point at the map's own keys, so they must not outlive the bridge.
  for (const auto& [name, handler] : commands_) names.push_back(name);
  return names;
}

const Handler* Bridge::find(std::string_view name) const {
  const auto found = commands_.find(name);
  return found == commands_.end() ? nullptr : &found->second;
}

void Bridge::dispatch(std::string_view window_label, const nlohmann::json& message,
                      Reply reply) const {
  const ReplyOnce once(std::move(reply));
  if (!message.is_object()) return once(invalid_message("not a JSON object"));
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    return once(invalid_message("`cmd` must be a string"));
  }
  // Call holds its arguments by reference, so the empty object standing in for absent or null
  // `args` has to outlive this call.
  static const nlohmann::json kNoArgs = nlohmann::json::object();
  const auto args = message.find("args");
  const bool args_absent = args == message.end() || args->is_null();
  if (!args_absent && !args->is_object()) {
    return once(invalid_message("`args` must be an object"));
  }

  const auto& name = cmd->get_ref<const std::string&>();
  // Checked before the lookup, so a service command without a grant answers "not allowed" whether
  // or not it is registered.
  if (name.starts_with(kServicePrefix) && !is_granted(window_label, name)) {
    return once(std::unexpected(not_allowed_error(name)));
  }
  const auto command = commands_.find(name);
  if (command == commands_.end()) return once(std::unexpected(not_found_error(name)));

  // The call points into `message`. A handler that finishes after dispatch returns must copy what
  // it still needs.
  const Call call{name, window_label, args_absent ? kNoArgs : *args};
  try {
    command->second(call, once);
  } catch (const std::exception& error) {
    once(std::unexpected(std::string(error.what())));
  } catch (...) {
    once(std::unexpected(std::string("command failed")));
  }
}

void Bridge::dispatch_text(std::string_view window_label, std::string_view message,
                           Reply reply) const {
  // Arguments are copied and written out recursively further on; a page
  // must not be able to take the host's stack with them.
  if (!json_nesting_within(message)) {
    return ReplyOnce(std::move(reply))(std::unexpected(std::string(contract::kTooDeepError)));
  }
  auto parsed = nlohmann::json::parse(message, nullptr, false);
  if (parsed.is_discarded()) {
    return ReplyOnce(std::move(reply))(invalid_message("not valid JSON"));
  }
  dispatch(window_label, parsed, std::move(reply));
}

}  // namespace zorvi::bridge
