/*
 * Shows desktop notifications for the page and reports back what happens to them. A request is
 * read and checked in full before it goes to the notification server, whose answer arrives in a
 * callback that records the id, may play a sound and then replies. The recorded ids in `ours_` tie
 * the rest together: replacing, closing and incoming signals act on those ids alone. Signals for
 * them are passed to the main window as events, and a closed notification or a changed server
 * removes the records.
 */
#include "center/center.h"

#include <limits>

#include "base/config.h"
#include "bridge/args.h"
#include "sound/sound.h"

namespace zorvi::center {

namespace {

// Ids are 32-bit unsigned numbers. Arguments are read as 64-bit integers within 0 and this limit,
// so the later casts lose nothing.
constexpr std::int64_t kMaxId = std::numeric_limits<std::uint32_t>::max();

// The match is exact, so "Critical" is refused. The error holds just the reason; read_request adds
// the command and the key.
platform::Result<platform::Urgency> urgency_of(std::string_view text) {
  if (text == "normal") return platform::Urgency::kNormal;
  if (text == "critical") return platform::Urgency::kCritical;
  return std::unexpected(bridge::mismatch("\"normal\" or \"critical\"", nlohmann::json(text)));
}

// The (key, label) pairs of the notification's "actions"; errors name the
// member and the command.
platform::Result<std::vector<std::pair<std::string, std::string>>> actions_of(
    const bridge::Call& call, const nlohmann::json& list) {
  const auto invalid = [&](std::string_view expected, const nlohmann::json& found) {
    return std::unexpected(
        bridge::invalid_arg_error(call.command, "actions", bridge::mismatch(expected, found)));
  };
  if (!list.is_array()) return invalid("a list", list);
  std::vector<std::pair<std::string, std::string>> actions;
  for (const auto& item : list) {
    if (!item.is_object()) return invalid("an object", item);
    // The item itself serves as the arguments of a nested call, so a missing or wrong member is
    // reported under its own name, "key" or "label". `keys_read` stays unset, so these inner keys
    // are not recorded.
    auto action = bridge::read_args({call.command, call.window_label, item}, bridge::Text{"key"},
                                    bridge::Text{"label"});
    if (!action) return std::unexpected(action.error());
    auto& [key, label] = *action;
    actions.emplace_back(std::move(key), std::move(label));
  }
  return actions;
}

// The notification goes to the server, while the sound and the do-not-disturb choice stay with the
// host for when the server has answered.
struct ShowRequest {
  platform::DesktopNotification notification;
  std::string sound;
  bool bypass_dnd = false;
};

// Works in two levels: it takes the "notification" object out of the arguments, then reads that
// object's members as if they were arguments of the same command.
platform::Result<ShowRequest> read_request(const bridge::Call& call) {
  auto outer = bridge::read_args(call, bridge::Value{"notification"});
  if (!outer) return std::unexpected(outer.error());
  const auto& value = std::get<0>(*outer);
  if (!value.is_object()) {
    return std::unexpected(bridge::invalid_arg_error(call.command, "notification",
                                                     bridge::mismatch("an object", value)));
  }
  auto fields = bridge::read_args(
      {call.command, call.window_label, value}, bridge::Text{"summary"}, bridge::Text{"body"},
      bridge::Text{"urgency"}, bridge::Value{"actions"}, bridge::Integer{"replacesId", 0, kMaxId},
      bridge::Boolean{"desktopSound"}, bridge::Text{"sound"}, bridge::Boolean{"bypassDnd"});
  // Errors name the notification's member and the command.
  if (!fields) return std::unexpected(fields.error());
  auto& [summary, body, urgency_text, action_list, replaces, desktop_sound, sound, bypass] =
      *fields;
  // The wording of urgency and the action list are examined after every member has its right type.
  // With urgency "low" and a number for "sound", the page hears about "sound" first.
  auto urgency = urgency_of(urgency_text);
  if (!urgency)
    return std::unexpected(bridge::invalid_arg_error(call.command, "urgency", urgency.error()));
  auto actions = actions_of(call, action_list);
  if (!actions) return std::unexpected(actions.error());
  return ShowRequest{
      .notification = {.summary = std::move(summary),
                       .body = std::move(body),
                       .urgency = *urgency,
                       .actions = std::move(*actions),
                       .replaces_id = static_cast<std::uint32_t>(replaces),
                       .desktop_sound = desktop_sound},
      .sound = std::move(sound),
      .bypass_dnd = bypass,
  };
}

// Used both when there is no center and when the server does not answer, so the page sees one form
// of "not available".
nlohmann::json unavailable_status() {
  return {{"available", false}, {"capabilities", nlohmann::json::array()}};
}

}  // namespace

NotificationCenter::NotificationCenter(platform::Platform platform, bridge::EventHub& events,
                                       platform::NotificationServer& server)
    : platform_(platform), events_(events), server_(server) {
  // The callbacks keep `this`, so the center must stay in place for as long as the server can call
  // them.
  server_.follow({
      .action_invoked = [this](std::uint32_t id,
                               std::string_view action) { action_invoked(id, action); },
      .closed = [this](std::uint32_t id, std::uint32_t reason) { closed(id, reason); },
      .server_changed = [this] { server_changed(); },
  });
}

void NotificationCenter::status(bridge::Reply reply) {
  server_.capabilities([reply = std::move(reply)](platform::Result<std::vector<std::string>> caps) {
    // A failed query is a normal answer with "available" false, not an error the page has to
    // catch.
    if (!caps) return reply(unavailable_status());
    reply(nlohmann::json{{"available", true}, {"capabilities", *caps}});
  });
}

void NotificationCenter::show(const bridge::Call& call, bridge::Reply reply) {
  auto request = read_request(call);
  if (!request) return reply(std::unexpected(request.error()));
  // Only a notification of ours may be replaced, never another program's.
  auto& notification = request->notification;
  // An id that has been closed is no longer in `ours_` either. If 7 was closed, a request to
  // replace 7 is sent with 0 and so replaces nothing.
  if (!ours_.contains(notification.replaces_id)) notification.replaces_id = 0;
  server_.notify(
      notification, [this, sound = std::move(request->sound), bypass = request->bypass_dnd,
                     reply = std::move(reply)](platform::Result<std::uint32_t> id) {
        if (!id) return reply(std::unexpected(id.error()));
        // Recorded before the reply, so the page can use the id at once to close or replace the
        // notification.
        ours_.insert(*id);
        // The desktop holds its banners back while do-not-disturb is on; the
        // program's own sound keeps quiet with them, as with its own popups.
        if (sound != sound::kSilent) {
          auto state = platform_.system.notification_state();
          // If the state cannot be read, the sound stays off unless the request bypasses
          // do-not-disturb. The state is read here, after the server's answer, so it is current
          // when the sound would start.
          const bool allowed = bypass || (state && *state == platform::NotificationState::kAccepts);
          // A sound that fails to play does not fail the command; the notification has been
          // accepted and the page still gets its id.
          if (allowed) (void)sound::play(platform_.system, sound);
        }
        reply(nlohmann::json(*id));
      });
}

bridge::CommandResult NotificationCenter::close(const bridge::Call& call) {
  auto args = bridge::read_args(call, bridge::Integer{"id", 0, kMaxId});
  if (!args) return std::unexpected(args.error());
  const auto id = static_cast<std::uint32_t>(std::get<0>(*args));
  // The server's closed signal ends our record of it.
  if (ours_.contains(id)) server_.close(id);
  // An id that is not ours gets the same null answer, so closing a notification twice is no error.
  return nullptr;
}

// Ids missing from `ours_` are ignored. The default action also brings the main window forward;
// the event is sent for it as for other actions.
void NotificationCenter::action_invoked(std::uint32_t id, std::string_view action) {
  if (!ours_.contains(id)) return;
  if (action == kDefaultAction) {
    if (auto* main = platform_.shell.window(config::kMainWindowLabel)) {
      // Each step is best effort and none stops the next.
      (void)main->show();
      (void)main->unminimize();
      (void)main->set_focus();
    }
  }
  (void)events_.emit_to(config::kMainWindowLabel, kActionEvent,
                        {{"id", id}, {"action", std::string(action)}});
}

void NotificationCenter::closed(std::uint32_t id, std::uint32_t reason) {
  // Erasing tests and forgets in one step, so a repeated signal for the same id sends no second
  // event.
  if (ours_.erase(id) == 0) return;
  (void)events_.emit_to(config::kMainWindowLabel, kClosedEvent, {{"id", id}, {"reason", reason}});
}

void NotificationCenter::server_changed() {
  // The ids came from the earlier server. Kept, they could match notifications of the new one that
  // are not ours.
  ours_.clear();
  (void)events_.emit_to(config::kMainWindowLabel, kChangedEvent, nullptr);
}

// The commands are registered even without a center: status then answers "not available" as a
// normal result, while show and close answer an error.
void add_commands(bridge::Bridge& bridge, NotificationCenter* center) {
  bridge.add("notification_center_status", [center](const bridge::Call&, bridge::Reply reply) {
    if (!center) return reply(unavailable_status());
    center->status(std::move(reply));
  });
  bridge.add("notification_center_show", [center](const bridge::Call& call, bridge::Reply reply) {
    if (!center) return reply(std::unexpected(std::string(kUnavailableError)));
    center->show(call, std::move(reply));
  });
  bridge.add_sync("notification_center_close", [center](const bridge::Call& call) {
    // Wrapped in CommandResult because the lambda's return type is deduced and both returns must
    // agree.
    if (!center) return bridge::CommandResult(std::unexpected(std::string(kUnavailableError)));
    return center->close(call);
  });
}

}  // namespace zorvi::center
