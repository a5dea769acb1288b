/*
 * Tracks which connections follow which channel codes and passes each delivery on to the followers
 * of its channel. Two maps mirror each other, subscriptions_ from connection to codes and
 * subscribers_ from code to connections, and subscribe and unsubscribe change both together.
 * Client JSON enters through receive, which checks it fully before calling either. Neither map is
 * locked, so calls that touch them must not overlap; only the counts kept by set_count sit behind
 * a mutex for other threads to read. Connections are held as raw pointers, so close has to run
 * before one is destroyed.
 */
#include "realtime.h"

#include <nlohmann/json.hpp>

#include "identity.h"
#include "json_depth.h"

namespace zorvi::service {
namespace {

using nlohmann::json;

std::shared_ptr<const std::string> message(const json& value) {
  return std::make_shared<const std::string>(value.dump());
}

std::shared_ptr<const std::string> error_message(std::string_view text) {
  return message(json{{"type", "error"}, {"error", text}});
}

std::shared_ptr<const std::string> count_message(std::string_view type, std::size_t count) {
  return message(json{{"type", type}, {"subscribedCount", count}});
}

}  // namespace

void RealtimeHub::open(Connection& connection) {
  subscriptions_.try_emplace(&connection);
  connection.send(count_message("hello", 0));
}

void RealtimeHub::close(Connection& connection) {
  auto found = subscriptions_.find(&connection);
  if (found == subscriptions_.end()) return;
  // Passes a copy because unsubscribe erases from this same stored set while looping over the
  // codes it was given. The entry itself goes afterwards, since unsubscribe looks it up with
  // operator[] and would create it anew.
  unsubscribe(connection, std::unordered_set<std::string>(found->second));
  subscriptions_.erase(found);
}

void RealtimeHub::receive_oversize(Connection& connection) {
  connection.send(error_message("Message too large"));
}

void RealtimeHub::receive(Connection& connection, std::string_view text) {
  // Depth is checked on the raw text, before a JSON tree is built from it.
  if (!json_nesting_within(text)) {
    return connection.send(
        error_message("Message nests deeper than " + std::to_string(kMaxJsonDepth) + " levels"));
  }
  // With exceptions turned off, bad input comes back as a discarded value.
  const json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return connection.send(error_message("Message is not valid JSON"));
  if (!parsed.is_object()) return connection.send(error_message("Message must be a JSON object"));
  const auto type = parsed.find("type");
  if (type == parsed.end() || !type->is_string()) {
    return connection.send(error_message("Message has no type"));
  }
  const auto& name = type->get_ref<const std::string&>();
  if (name == "ping") return connection.send(message(json{{"type", "pong"}}));
  if (name != "subscribe" && name != "unsubscribe") {
    return connection.send(error_message("Unknown message type"));
  }

  const auto list = parsed.find("channelCodes");
  if (list == parsed.end() || !list->is_array()) {
    return connection.send(error_message("channelCodes must be an array"));
  }
  // Codes are collected in normalized form, so repeats count once, and one invalid code rejects
  // the whole list before any subscription changes.
  std::unordered_set<std::string> codes;
  for (const auto& item : *list) {
    auto code = item.is_string() ? normalize_channel_code(item.get_ref<const std::string&>())
                                 : std::nullopt;
    if (!code) return connection.send(error_message("Invalid channel code"));
    codes.insert(std::move(*code));
  }
  if (name == "subscribe") {
    subscribe(connection, std::move(codes));
  } else {
    unsubscribe(connection, codes);
    connection.send(count_message("unsubscribed", subscriptions_[&connection].size()));
  }
}

// All or nothing: a list that would pass the per-connection limit changes
// nothing, so the client's view of what it follows stays exact.
void RealtimeHub::subscribe(Connection& connection, std::unordered_set<std::string> codes) {
  auto& own = subscriptions_[&connection];
  std::size_t added = 0;
  // Codes already followed don't count again: with 499 followed and a limit of 500, a list of one
  // known and one new code still fits.
  for (const auto& code : codes) added += own.contains(code) ? 0 : 1;
  if (own.size() + added > kMaxChannelsPerConnection) {
    return connection.send(error_message("At most 500 channels per connection"));
  }
  for (auto& code : codes) {
    auto& followers = subscribers_[code];
    // Interest is announced only for a channel's first follower, so this test must come before the
    // insert.
    if (followers.empty() && interest_changed_) interest_changed_(code, true);
    followers.insert(&connection);
    set_count(code, followers.size());
    own.insert(std::move(code));
  }
  connection.send(count_message("subscribed", own.size()));
}

void RealtimeHub::unsubscribe(Connection& connection,
                              const std::unordered_set<std::string>& codes) {
  auto& own = subscriptions_[&connection];
  for (const auto& code : codes) {
    // Codes the connection doesn't follow are skipped, leaving counts and interest alone.
    if (own.erase(code) == 0) continue;
    auto followers = subscribers_.find(code);
    if (followers == subscribers_.end()) continue;
    followers->second.erase(&connection);
    set_count(code, followers->second.size());
    if (followers->second.empty()) {
      subscribers_.erase(followers);
      if (interest_changed_) interest_changed_(code, false);
    }
  }
}

void RealtimeHub::set_count(const std::string& code, std::size_t count) {
  std::lock_guard lock(counts_mutex_);
  auto [it, added] = counts_.try_emplace(code, 0);
  // Swaps the channel's old count for the new one: a total of 10 with a channel going from 3 to 2
  // gives 9. A new channel starts from 0.
  subscription_total_ = subscription_total_ - it->second + count;
  if (count == 0) {
    counts_.erase(it);
  } else {
    it->second = count;
  }
}

std::size_t RealtimeHub::subscriber_count(const std::string& channel_code) const {
  std::lock_guard lock(counts_mutex_);
  const auto found = counts_.find(channel_code);
  return found == counts_.end() ? 0 : found->second;
}

// Counts connection and channel pairs, so one connection following three channels adds three.
std::size_t RealtimeHub::subscription_count() const {
  std::lock_guard lock(counts_mutex_);
  return subscription_total_;
}

std::size_t RealtimeHub::deliver(const Delivery& delivery) {
  auto followers = subscribers_.find(delivery.channel_code);
  if (followers == subscribers_.end()) return 0;
  // send must not change subscriptions from within this loop, as that could invalidate the
  // iteration.
  for (Connection* connection : followers->second) connection->send(delivery.message);
  return followers->second.size();
}

}  // namespace zorvi::service
