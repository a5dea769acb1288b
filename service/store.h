// The service's SQLite database: channels and their notification history.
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
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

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

class Store {
 public:
  using Clock = std::function<std::int64_t()>;  // epoch milliseconds

  // The service holds the database for itself against a second service (two
  // would hand out clashing ids); operator commands share it with a running
  // service, waiting their turn for writes.
  enum class Role { service, tool };

  // Creates the file and its schema when missing. `retention_per_channel`
  // is how many notifications each channel keeps; older ones are dropped as
  // new ones arrive.
  static std::expected<std::unique_ptr<Store>, std::string> open(const std::filesystem::path& path,
                                                                 std::int64_t retention_per_channel,
                                                                 Clock clock = {},
                                                                 Role role = Role::tool);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Gives the new channel a fresh unique short code.
  std::expected<Channel, std::string> create_channel(const std::string& publish_key_sha256,
                                                     const ChannelAppearance& appearance);
  std::expected<std::optional<Channel>, std::string> find_channel(const std::string& channel_code);
  std::expected<std::optional<Channel>, std::string> find_channel_by_short_code(
      const std::string& nine_digits);
  std::expected<std::optional<Channel>, std::string> find_channel_by_key_hash(
      const std::string& publish_key_sha256);
  // Oldest first.
  std::expected<std::vector<Channel>, std::string> list_channels();
  // Each gives false when no channel has the code.
  std::expected<bool, std::string> rename_channel(const std::string& channel_code,
                                                  const std::string& title);
  // The channel keeps its code, short code and history; only the new key publishes.
  std::expected<bool, std::string> replace_publish_key(const std::string& channel_code,
                                                       const std::string& publish_key_sha256);
  // With its whole history.
  std::expected<bool, std::string> delete_channel(const std::string& channel_code);
  // A consistent copy through SQLite's online backup, written to a temporary
  // file beside `target` and moved into place when complete.
  std::expected<void, std::string> backup_to(const std::filesystem::path& target);
  // Reads from the database; fails when it does not answer.
  std::expected<void, std::string> check();

  // Stores one notification with a new id that sorts after every earlier one,
  // even when the wall clock steps back or stands still.
  std::expected<Notification, std::string> append(const std::string& channel_code,
                                                  nlohmann::json data, nlohmann::json controls,
                                                  nlohmann::json attachments);

  // Items newer than `last_known_notification_id` when that id belongs to the
  // channel, else the whole history; newest first, paged by offset/limit.
  // The page also ends, with has_more, before an item that would take its
  // stored text past `byte_budget`; its first item is always given, so
  // paging by the number of items returned always moves on.
  std::expected<SyncPage, std::string> sync(
      const std::string& channel_code, const std::optional<std::string>& last_known_notification_id,
      std::int64_t offset, std::int64_t limit,
      std::size_t byte_budget = std::numeric_limits<std::size_t>::max());

  // The operator's template for the channel's generic webhook (JSON text),
  // or nothing when none is set; setting nothing removes it.
  std::expected<std::optional<std::string>, std::string> webhook_template(
      const std::string& channel_code);
  std::expected<void, std::string> set_webhook_template(
      const std::string& channel_code, const std::optional<std::string>& template_json);

 private:
  class Statement;
  Store(sqlite3* db, std::int64_t retention, Clock clock);
  std::expected<bool, std::string> change_channel(Statement& statement,
                                                  const std::string& channel_code,
                                                  const std::string& value);
  std::expected<void, std::string> prepare_all();
  std::expected<void, std::string> load_last_id();
  std::expected<std::optional<Channel>, std::string> find_channel_where(Statement& query,
                                                                        const std::string& value);
  std::expected<void, std::string> apply_retention(const std::string& channel_code);
  std::string next_notification_id(std::int64_t& created_at_ms);
  std::string last_error() const;

  sqlite3* db_;
  std::int64_t retention_;
  Clock clock_;
  std::int64_t last_id_ms_ = 0;
  std::uint32_t last_id_counter_ = 0;
  // Lazily counted per channel so retention does not scan on every publish.
  std::unordered_map<std::string, std::int64_t> stored_counts_;
  int lock_fd_ = -1;
  std::unique_ptr<Statement> insert_channel_, find_channel_, find_short_code_, find_key_hash_,
      list_channels_, rename_channel_, replace_key_, delete_channel_, delete_history_,
      insert_notification_, count_notifications_, trim_notifications_, find_known_seq_,
      select_page_, find_webhook_template_, upsert_webhook_template_, delete_webhook_template_,
      begin_, commit_, rollback_;
};

}  // namespace zorvi::service
