/*
 * Picks the database behind a Store from the form of its location, and supplies the retry loop
 * that finds a new channel an unused short code. The loop knows neither database: the caller's
 * callback stores the channel and tells a clash from a failure.
 */
#include "store.h"

#include "identity.h"
#include "postgres_store.h"
#include "sqlite_store.h"

namespace zorvi::service {
namespace {

constexpr int kShortCodeAttempts = 16;

}  // namespace

bool is_postgresql_location(const std::string& location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::expected<std::unique_ptr<Store>, std::string> Store::open(const std::string& location,
                                                               std::int64_t retention_per_channel,
                                                               Clock clock, Role role) {
  if (is_postgresql_location(location)) {
    return PostgresStore::open(location, retention_per_channel, std::move(clock));
  }
  return SqliteStore::open(location, retention_per_channel, std::move(clock), role);
}

std::expected<Channel, std::string> Store::insert_with_short_code(
    const std::string& publish_key_sha256, const ChannelAppearance& appearance,
    std::int64_t created_at_ms,
    const std::function<std::expected<bool, std::string>(const Channel&)>& insert) {
  // The code is the start of the key's hash, so the same key always yields the same channel code.
  Channel channel{publish_key_sha256.substr(0, kChannelCodeLength),
                  publish_key_sha256,
                  {},
                  appearance.title,
                  appearance.icon,
                  appearance.accent,
                  created_at_ms};
  for (int attempt = 0; attempt < kShortCodeAttempts; ++attempt) {
    auto short_code = random_short_code();
    if (!short_code) return std::unexpected("no random source for a short code");
    channel.short_code = *short_code;
    auto stored = insert(channel);
    // An error ends the loop at once; only false, a clash, draws another code.
    if (!stored) return std::unexpected(stored.error());
    if (*stored) return channel;
  }
  return std::unexpected("cannot find a free short code");
}

}  // namespace zorvi::service
