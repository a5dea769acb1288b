/*
 * Keeps the set of subscriptions and sends events to windows through the shell. The listen and
 * unlisten commands take the window label from the call, not from the arguments, so a page changes
 * its own window's entries. Emitting looks up the labels that listen and sends to each through
 * emit_to, which can also be used directly and does not consult the subscriptions.
 */
#include "bridge/events.h"

#include "bridge/args.h"
#include "bridge/bridge.h"

namespace zorvi::bridge {

std::uint64_t EventHub::listen(std::string_view window_label, std::string_view event) {
  // One counter serves every window and event, so an id is not handed out twice; the first is 1.
  const std::uint64_t id = next_id_++;
  listeners_.emplace(std::string(window_label), std::string(event), id);
  return id;
}

void EventHub::unlisten(std::string_view window_label, std::string_view event, std::uint64_t id) {
  // Label, event and id must all match an entry, otherwise nothing is removed.
  listeners_.erase(std::make_tuple(std::string(window_label), std::string(event), id));
}

platform::Status EventHub::emit(std::string_view event, const nlohmann::json& payload) {
  // Collecting labels in a set sends the event once to a window that has several listeners for it.
  // The sending loop then no longer walks `listeners_`.
  std::set<std::string, std::less<>> windows;
  for (const auto& [label, listened, id] : listeners_) {
    if (listened == event) windows.insert(label);
  }
  // Starts out as success, so `first_failure` tests true until an error is stored.
  platform::Status first_failure;
  for (const auto& label : windows) {
    auto sent = emit_to(label, event, payload);
    if (!sent && first_failure) first_failure = std::move(sent);
  }
  return first_failure;
}

platform::Status EventHub::emit_to(std::string_view window_label, std::string_view event,
                                   const nlohmann::json& payload) {
  platform::Window* window = shell_.window(window_label);
  if (window == nullptr) return {};
  return window->emit(event, payload);
}

void EventHub::add_commands(Bridge& bridge) {
  bridge.add_sync("plugin:event|listen", [this](const Call& call) -> CommandResult {
    auto args = read_args(call, Text{"event"});
    if (!args) return std::unexpected(args.error());
    return listen(call.window_label, std::get<0>(*args));
  });
  bridge.add_sync("plugin:event|unlisten", [this](const Call& call) -> CommandResult {
    // The minimum of 0 keeps the cast to unsigned below from wrapping a negative id.
    auto args = read_args(call, Text{"event"}, Integer{"eventId", 0});
    if (!args) return std::unexpected(args.error());
    const auto& [event, id] = *args;
    unlisten(call.window_label, event, static_cast<std::uint64_t>(id));
    return nullptr;
  });
  bridge.add_sync("plugin:event|emit", [this](const Call& call) -> CommandResult {
    auto args = read_args(call, Text{"event"}, Optional<Value>{"payload"});
    if (!args) return std::unexpected(args.error());
    const auto& [event, payload] = *args;
    auto sent = emit(event, payload.value_or(nullptr));
    if (!sent) return std::unexpected(sent.error());
    return nullptr;
  });
  bridge.add_sync("plugin:event|emit_to", [this](const Call& call) -> CommandResult {
    auto args = read_args(call, Text{"target"}, Text{"event"}, Optional<Value>{"payload"});
    if (!args) return std::unexpected(args.error());
    const auto& [target, event, payload] = *args;
    auto sent = emit_to(target, event, payload.value_or(nullptr));
    if (!sent) return std::unexpected(sent.error());
    return nullptr;
  });
}

}  // namespace zorvi::bridge
