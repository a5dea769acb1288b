// The store in one SQLite file (WAL mode): the default, for one service.
#pragma once

#include <unordered_map>

#include "store.h"

// Declares the store that keeps channels and notifications in a SQLite file, reached through one
// connection and a set of prepared statements held as members. The public calls fulfil the Store
// contract; the private ones prepare the statements, issue ids, apply retention and bracket writes
// in a transaction or savepoint. The id state, the cached counts and the batch flags are plain
// members without a lock, so calls have to come from one thread at a time.
struct sqlite3;

namespace zorvi::service {

class SqliteStore final : public Store {
 public:
  // The constructor is private, so callers obtain a store here, and a failure comes back as text.
  // Clock and role have no defaults, unlike in Store::open.
  static std::expected<std::unique_ptr<Store>, std::string> open(const std::filesystem::path& path,
                                                                 std::int64_t retention_per_channel,
                                                                 Clock clock, Role role);
  ~SqliteStore() override;

  std::expected<Channel, std::string> create_channel(const std::string& publish_key_sha256,
                                                     const ChannelAppearance& appearance) override;
  std::expected<std::optional<Channel>, std::string> find_channel(
      const std::string& channel_code) override;
  std::expected<std::optional<Channel>, std::string> find_channel_by_short_code(
      const std::string& nine_digits) override;
  std::expected<std::optional<Channel>, std::string> find_channel_by_key_hash(
      const std::string& publish_key_sha256) override;
  std::expected<std::vector<Channel>, std::string> list_channels() override;
  std::expected<bool, std::string> rename_channel(const std::string& channel_code,
                                                  const std::string& title) override;
  std::expected<bool, std::string> replace_publish_key(
      const std::string& channel_code, const std::string& publish_key_sha256) override;
  std::expected<bool, std::string> delete_channel(const std::string& channel_code) override;
  std::expected<void, std::string> backup_to(const std::filesystem::path& target) override;
  std::expected<void, std::string> check() override;
  std::expected<Notification, std::string> append(const std::string& channel_code,
                                                  nlohmann::json data, nlohmann::json controls,
                                                  nlohmann::json attachments) override;
  std::expected<SyncPage, std::string> sync(
      const std::string& channel_code, const std::optional<std::string>& last_known_notification_id,
      std::int64_t offset, std::int64_t limit, std::size_t byte_budget) override;
  std::expected<std::vector<Notification>, std::string> since(const std::string& channel_code,
                                                              std::int64_t after_seq,
                                                              std::int64_t limit) override;
  std::expected<std::int64_t, std::string> latest_seq(const std::string& channel_code) override;
  std::expected<std::optional<std::string>, std::string> webhook_template(
      const std::string& channel_code) override;
  std::expected<void, std::string> set_webhook_template(
      const std::string& channel_code, const std::optional<std::string>& template_json) override;
  // Returns nothing, so it cannot report a failed BEGIN; open_batch() and end_batch() are the
  // batch calls with an error result.
  void begin_batch() override;
  std::expected<void, std::string> end_batch() override;

 private:
  // Only declared here. The unique_ptr members below can be destroyed only where this type is
  // complete, which is why the destructor is declared without a body in the header.
  class Statement;
  SqliteStore(sqlite3* db, std::int64_t retention, Clock clock);
  std::expected<bool, std::string> change_channel(Statement& statement,
                                                  const std::string& channel_code,
                                                  const std::string& value);
  std::expected<void, std::string> prepare_all();
  std::expected<void, std::string> load_last_id();
  // Three outcomes: an error when the query fails, an empty optional when no row matches,
  // otherwise the channel.
  std::expected<std::optional<Channel>, std::string> find_channel_where(Statement& query,
                                                                        const std::string& value);
  std::expected<void, std::string> apply_retention(const std::string& channel_code);
  // Hands back two results, the id and, through the reference, a time in milliseconds.
  std::string next_notification_id(std::int64_t& created_at_ms);
  std::string last_error() const;
  // A write of several statements: its own transaction, or a savepoint in
  // the batch's. A single statement needs only open_batch().
  std::expected<void, std::string> begin_write();
  // Inside a batch, success means only that this write's savepoint is done; the data is not stored
  // until end_batch() succeeds.
  std::expected<void, std::string> commit_write();
  void rollback_write();
  std::expected<void, std::string> open_batch();

  // A raw pointer, so no member destructor closes it. SQLite refuses a plain sqlite3_close while
  // prepared statements remain, and the statement members outlive the destructor's body unless
  // they are reset there.
  sqlite3* db_;
  std::int64_t retention_;
  Clock clock_;
  // With the counter below, the state behind ids that keep rising: two appends in the same
  // millisecond need more than the time to tell them apart. It lives in this process's memory, so
  // a second process cannot see it.
  std::int64_t last_id_ms_ = 0;
  std::uint32_t last_id_counter_ = 0;
  // Lazily counted per channel so retention does not scan on every publish.
  std::unordered_map<std::string, std::int64_t> stored_counts_;
  // -1 is never a valid descriptor, so it marks that none is held.
  int lock_fd_ = -1;
  bool batching_ = false;
  bool batch_open_ = false;
  std::unique_ptr<Statement> insert_channel_, find_channel_, find_short_code_, find_key_hash_,
      list_channels_, rename_channel_, replace_key_, delete_channel_, delete_history_,
      insert_notification_, count_notifications_, trim_notifications_, find_known_seq_,
      select_page_, select_since_, last_seq_, find_webhook_template_, upsert_webhook_template_,
      delete_webhook_template_, begin_, commit_, rollback_, savepoint_, release_,
      rollback_savepoint_;
};

}  // namespace zorvi::service
