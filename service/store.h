// The service's store: channels and their notification history. Two kinds
// sit behind it: a SQLite file (one service) and PostgreSQL (any number of
// services sharing one database).
//
// One Store is used from one thread at a time (the server's store thread).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::service {

struct Channel {
  std::string channel_code;
  std::string publish_key_sha256;
  std::string short_code;  // nine digits
  std::string title;
  std::string icon;
  std::string accent;
  std::int64_t created_at_ms = 0;
};

struct Notification {
  std::string notification_id;
  std::int64_t created_at_ms = 0;
  nlohmann::json data = nlohmann::json::object();
  nlohmann::json controls = nlohmann::json::object();
  nlohmann::json attachments = nlohmann::json::array();
  // The store's order of commits, over all channels; and the sequence of
  // the channel's notification before this one (0: none), so whoever hands
  // notifications on can tell when one went missing on the way.
  std::int64_t seq = 0;
  std::int64_t previous_seq = 0;
};

struct SyncPage {
  std::vector<Notification> items;  // newest first
  bool matched_known_id = false;
  bool has_more = false;
  // The stored JSON text of the items, about what they take in an answer.
  std::size_t item_bytes = 0;
};

struct ChannelAppearance {
  std::string title;
  std::string icon;
  std::string accent;
};

// `postgresql://…` and `postgres://…` name a PostgreSQL database; anything
// else is a SQLite file.
bool is_postgresql_location(const std::string& location);

class Store {
 public:
  using Clock = std::function<std::int64_t()>;  // epoch milliseconds

  // A SQLite service holds the file for itself against a second service (two
  // would hand out clashing ids); operator commands share it with a running
  // service, waiting their turn for writes. PostgreSQL is shared by design.
  enum class Role { service, tool };

  // Opens the SQLite file or PostgreSQL database `location` names, bringing
  // its schema up to date (and refusing one newer than this program knows).
  // `retention_per_channel` is how many notifications each channel keeps;
  // older ones are dropped as new ones arrive.
  static std::expected<std::unique_ptr<Store>, std::string> open(const std::string& location,
                                                                 std::int64_t retention_per_channel,
                                                                 Clock clock = {},
                                                                 Role role = Role::tool);
  virtual ~Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Gives the new channel a fresh unique short code.
  virtual std::expected<Channel, std::string> create_channel(
      const std::string& publish_key_sha256, const ChannelAppearance& appearance) = 0;
  virtual std::expected<std::optional<Channel>, std::string> find_channel(
      const std::string& channel_code) = 0;
  virtual std::expected<std::optional<Channel>, std::string> find_channel_by_short_code(
      const std::string& nine_digits) = 0;
  virtual std::expected<std::optional<Channel>, std::string> find_channel_by_key_hash(
      const std::string& publish_key_sha256) = 0;
  // Oldest first.
  virtual std::expected<std::vector<Channel>, std::string> list_channels() = 0;
  // Each gives false when no channel has the code.
  virtual std::expected<bool, std::string> rename_channel(const std::string& channel_code,
                                                          const std::string& title) = 0;
  // The channel keeps its code, short code and history; only the new key publishes.
  virtual std::expected<bool, std::string> replace_publish_key(
      const std::string& channel_code, const std::string& publish_key_sha256) = 0;
  // With its whole history.
  virtual std::expected<bool, std::string> delete_channel(const std::string& channel_code) = 0;
  // A consistent copy written to a temporary file beside `target` and moved
  // into place when complete (SQLite; PostgreSQL has pg_dump).
  virtual std::expected<void, std::string> backup_to(const std::filesystem::path& target) = 0;
  // Reads from the database; fails when it does not answer.
  virtual std::expected<void, std::string> check() = 0;

  // Stores one notification with a new id that sorts after every earlier one,
  // even when the wall clock steps back or stands still.
  virtual std::expected<Notification, std::string> append(const std::string& channel_code,
                                                          nlohmann::json data,
                                                          nlohmann::json controls,
                                                          nlohmann::json attachments) = 0;

  // Items newer than `last_known_notification_id` when that id belongs to the
  // channel, else the whole history; newest first, paged by offset/limit.
  // The page also ends, with has_more, before an item that would take its
  // stored text past `byte_budget`; its first item is always given, so
  // paging by the number of items returned always moves on.
  virtual std::expected<SyncPage, std::string> sync(
      const std::string& channel_code, const std::optional<std::string>& last_known_notification_id,
      std::int64_t offset, std::int64_t limit,
      std::size_t byte_budget = std::numeric_limits<std::size_t>::max()) = 0;

  // The channel's notifications with a sequence above `after_seq`, oldest
  // first, at most `limit`: what a service missed while it could not hear
  // the others.
  virtual std::expected<std::vector<Notification>, std::string> since(
      const std::string& channel_code, std::int64_t after_seq, std::int64_t limit) = 0;

  // The sequence of the channel's newest notification; 0 when it has none.
  virtual std::expected<std::int64_t, std::string> latest_seq(const std::string& channel_code) = 0;

  // The operator's template for the channel's generic webhook (JSON text),
  // or nothing when none is set; setting nothing removes it.
  virtual std::expected<std::optional<std::string>, std::string> webhook_template(
      const std::string& channel_code) = 0;
  virtual std::expected<void, std::string> set_webhook_template(
      const std::string& channel_code, const std::optional<std::string>& template_json) = 0;

  // Group commit: from begin_batch to end_batch every write shares one
  // transaction (each on a savepoint of its own, so one failing write undoes
  // only itself), committed by end_batch. Nothing written in between may be
  // acknowledged before end_batch succeeds; when it fails, none of it was
  // stored.
  virtual void begin_batch() = 0;
  virtual std::expected<void, std::string> end_batch() = 0;

  // Whether the last failure was the database being out of reach (as
  // opposed to a fault in what was asked): the request may be tried again.
  virtual bool unavailable() const { return false; }

 protected:
  Store() = default;
  // A new channel for the key, given fresh random short codes until
  // `insert` stores it (true) or fails; false is a clash with a code in use.
  static std::expected<Channel, std::string> insert_with_short_code(
      const std::string& publish_key_sha256, const ChannelAppearance& appearance,
      std::int64_t created_at_ms,
      const std::function<std::expected<bool, std::string>(const Channel&)>& insert);
};

}  // namespace zorvi::service
