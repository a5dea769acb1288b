// The store in PostgreSQL, shared by any number of services. Notification
// ids and sequences come from one row every publish locks until its commit,
// so ids sort and sequences count in the order commits become visible, on
// whichever service a publish arrived.
#pragma once

#include "store.h"

namespace zorvi::service {

class PostgresStore final : public Store {
 public:
  static std::expected<std::unique_ptr<Store>, std::string> open(const std::string& url,
                                                                 std::int64_t retention_per_channel,
                                                                 Clock clock);
  ~PostgresStore() override;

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
  void begin_batch() override;
  std::expected<void, std::string> end_batch() override;
  bool unavailable() const override { return unavailable_; }

 private:
  PostgresStore(std::string url, std::int64_t retention, Clock clock);
  // Runs `body` in a transaction of its own, or on a savepoint of the
  // batch's; reconnects first when the connection was lost.
  template <class Result, class Body>
  std::expected<Result, std::string> transact(const char* what, Body body);
  std::expected<void, std::string> connect();
  std::expected<std::optional<Channel>, std::string> find_channel_where(const char* statement,
                                                                        const std::string& value);
  std::expected<bool, std::string> change_channel(const char* statement,
                                                  const std::string& channel_code,
                                                  const std::string& value);

  std::string url_;
  std::int64_t retention_;
  Clock clock_;
  // The connection and the batch's open transaction (libpqxx stays in the
  // .cpp file).
  struct Session;
  std::unique_ptr<Session> session_;
  bool batching_ = false;
  // The batch's transaction was lost with its connection: what it wrote is
  // gone, so the batch must not report a commit.
  bool batch_lost_ = false;
  bool unavailable_ = false;
};

// The URL with any password left out, for messages.
std::string redacted_url(const std::string& url);

}  // namespace zorvi::service
