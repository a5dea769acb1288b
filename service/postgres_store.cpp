/*
 * Keeps channels, notifications and webhook templates in a PostgreSQL database through libpqxx.
 * open() first migrates the schema on a connection of its own, then builds a store whose one
 * session holds the prepared statements. Reads and writes hand a small body of statements to
 * transact(), which reconnects when needed, runs the body in a transaction and turns exceptions
 * into error strings. Between begin_batch() and end_batch() those bodies become savepoints of one
 * shared transaction, so what they report as stored lasts only once end_batch() succeeds.
 * unavailable_ and batch_lost_ carry the state of the connection from call to call.
 */
#include "postgres_store.h"

#include <chrono>
#include <cstdio>
#include <pqxx/pqxx>
#include <string_view>

#include "identity.h"

namespace zorvi::service {
namespace {

// Held while the schema is brought up to date, so services starting
// together do not migrate twice.
constexpr std::int64_t kMigrationLock = 0x7a6f727669;
// read_channel() picks these up by position, so the order here and the order there must change
// together.
constexpr const char* kChannelColumns =
    "channel_code, publish_key_sha256, short_code, title, icon, accent, created_at_ms";

// The schema, one step per version: a database at version N gets the steps
// after N, in one transaction. Steps are only ever added, never changed.
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE channels (
  channel_code TEXT PRIMARY KEY,
  publish_key_sha256 TEXT NOT NULL UNIQUE,
  short_code TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL,
  icon TEXT NOT NULL,
  accent TEXT NOT NULL,
  created_at_ms BIGINT NOT NULL,
  position BIGSERIAL NOT NULL
);
CREATE TABLE notifications (
  seq BIGSERIAL PRIMARY KEY,
  notification_id TEXT NOT NULL UNIQUE,
  channel_code TEXT NOT NULL,
  created_at_ms BIGINT NOT NULL,
  data TEXT NOT NULL,
  controls TEXT NOT NULL,
  attachments TEXT NOT NULL
);
-- Channel sync, catch-up by sequence and retention all walk one channel in
-- sequence order.
CREATE INDEX notifications_by_channel ON notifications (channel_code, seq);
-- How many notifications each channel holds, kept with every write so
-- retention never counts rows.
CREATE TABLE notification_counts (
  channel_code TEXT PRIMARY KEY,
  stored BIGINT NOT NULL
);
CREATE TABLE webhook_templates (
  channel_code TEXT PRIMARY KEY,
  template TEXT NOT NULL
);
-- The last notification id handed out, by any service: one row that every
-- publish locks until it commits.
CREATE TABLE id_clock (
  only_row BOOLEAN PRIMARY KEY DEFAULT TRUE CHECK (only_row),
  last_ms BIGINT NOT NULL,
  counter INTEGER NOT NULL
);
INSERT INTO id_clock (last_ms, counter) VALUES (0, 0);
)sql",
};
// The version a database has after the last step: with one entry in the list it is 1, and
// appending a second makes it 2.
constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrations));

std::int64_t system_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// SQLSTATE classes 08 (connection exception) and 57 (operator intervention:
// the server shutting down) mean the database is out of reach, not that
// the request was wrong.
bool lost_connection(const pqxx::sql_error& error) {
  // SQLSTATE is five characters with the class in the first two, so "08006" and "57P01" match,
  // while "23505" (a unique violation) leaves the connection in use.
  const std::string state = error.sqlstate();
  return state.starts_with("08") || state.starts_with("57");
}

// The row must come from a statement built on kChannelColumns; columns are read by index, not by
// name.
Channel read_channel(const pqxx::row& row) {
  return Channel{row[0].as<std::string>(), row[1].as<std::string>(), row[2].as<std::string>(),
                 row[3].as<std::string>(), row[4].as<std::string>(), row[5].as<std::string>(),
                 row[6].as<std::int64_t>()};
}

// Columns: id, time, data, controls, attachments; gives the stored size too.
std::expected<Notification, std::string> read_notification(const pqxx::row& row,
                                                           std::size_t* bytes = nullptr) {
  // With exceptions turned off, nlohmann::json returns a discarded value for text that does not
  // parse; the check further down looks for it.
  auto parse = [&](int column) {
    return nlohmann::json::parse(row[column].c_str(), nullptr, false);
  };
  Notification item{row[0].as<std::string>(), row[1].as<std::int64_t>(), parse(2), parse(3),
                    parse(4)};
  if (bytes) {
    *bytes = 0;
    // The size is the text length of the five columns as stored, not of the parsed JSON. A sixth
    // column, such as the seq of select_since, is not counted.
    for (int column = 0; column <= 4; ++column) *bytes += row[column].size();
  }
  // One bad column condemns the whole notification; the caller gets an error with its id rather
  // than a half-filled item.
  if (item.data.is_discarded() || item.controls.is_discarded() || item.attachments.is_discarded()) {
    return std::unexpected("stored notification " + item.notification_id + " is damaged");
  }
  return item;
}

// Prepared statements belong to one connection in PostgreSQL, so each new Session runs this again.
// The tables have to exist by then, because the server resolves table and column names while
// preparing.
void prepare_statements(pqxx::connection& connection) {
  const std::string select_channel = std::string("SELECT ") + kChannelColumns + " FROM channels";
  // A clash on any unique column (channel code, key hash or short code) inserts nothing and
  // returns no row instead of raising an error. create_channel() reads the empty result as
  // "taken".
  connection.prepare("insert_channel",
                     "INSERT INTO channels (channel_code, publish_key_sha256, short_code, title, "
                     "icon, accent, created_at_ms) VALUES ($1, $2, $3, $4, $5, $6, $7) "
                     "ON CONFLICT DO NOTHING RETURNING channel_code");
  connection.prepare("find_channel", select_channel + " WHERE channel_code = $1");
  connection.prepare("find_short_code", select_channel + " WHERE short_code = $1");
  connection.prepare("find_key_hash", select_channel + " WHERE publish_key_sha256 = $1");
  // Channels created in the same millisecond are told apart by position, which grows with each
  // insert, so the listing order is stable.
  connection.prepare("list_channels", select_channel + " ORDER BY created_at_ms, position");
  connection.prepare("rename_channel", "UPDATE channels SET title = $2 WHERE channel_code = $1");
  connection.prepare("replace_key",
                     "UPDATE channels SET publish_key_sha256 = $2 WHERE channel_code = $1");
  connection.prepare("delete_channel", "DELETE FROM channels WHERE channel_code = $1");
  connection.prepare("delete_history", "DELETE FROM notifications WHERE channel_code = $1");
  connection.prepare("delete_count", "DELETE FROM notification_counts WHERE channel_code = $1");
  connection.prepare("delete_template", "DELETE FROM webhook_templates WHERE channel_code = $1");
  // The clock never steps back: a later publish gets a later millisecond,
  // or the same one with the next counter.
  connection.prepare("next_id",
                     "UPDATE id_clock SET "
                     "last_ms = CASE WHEN $1 > last_ms THEN $1 WHEN counter >= 65535 "
                     "THEN last_ms + 1 ELSE last_ms END, "
                     "counter = CASE WHEN $1 > last_ms OR counter >= 65535 THEN 0 "
                     "ELSE counter + 1 END "
                     "RETURNING last_ms, counter");
  // One round trip stores the row, raises the channel's count and finds the row before it. All
  // parts of a WITH statement see the same snapshot, so MAX(seq) does not include the row being
  // inserted: in a channel whose last seq is 41, a new row with seq 45 comes back with previous
  // 41. An empty channel gives previous 0 and stored 1.
  connection.prepare(
      "insert_notification",
      "WITH previous AS (SELECT COALESCE(MAX(seq), 0) AS seq FROM notifications "
      "WHERE channel_code = $2), "
      "inserted AS (INSERT INTO notifications (notification_id, channel_code, created_at_ms, "
      "data, controls, attachments) VALUES ($1, $2, $3, $4, $5, $6) RETURNING seq), "
      "counted AS (INSERT INTO notification_counts (channel_code, stored) VALUES ($2, 1) "
      "ON CONFLICT (channel_code) DO UPDATE SET stored = notification_counts.stored + 1 "
      "RETURNING stored) "
      "SELECT inserted.seq, previous.seq, counted.stored FROM inserted, previous, counted");
  // Deletes the $2 oldest rows of the channel, the ones with the lowest seq.
  connection.prepare("trim_notifications",
                     "DELETE FROM notifications WHERE seq IN (SELECT seq FROM notifications "
                     "WHERE channel_code = $1 ORDER BY seq LIMIT $2)");
  connection.prepare("set_count",
                     "UPDATE notification_counts SET stored = $2 WHERE channel_code = $1");
  connection.prepare("find_known_seq",
                     "SELECT seq FROM notifications WHERE notification_id = $1 AND "
                     "channel_code = $2");
  // Pages run newest first. $2 is an exclusive lower bound, so 0 means the whole history, as
  // BIGSERIAL starts at 1.
  connection.prepare("select_page",
                     "SELECT notification_id, created_at_ms, data, controls, attachments FROM "
                     "notifications WHERE channel_code = $1 AND seq > $2 ORDER BY seq DESC "
                     "LIMIT $3 OFFSET $4");
  // Catch-up runs oldest first, and seq comes last so that the first five columns keep the order
  // read_notification() expects.
  connection.prepare("select_since",
                     "SELECT notification_id, created_at_ms, data, controls, attachments, seq "
                     "FROM notifications WHERE channel_code = $1 AND seq > $2 ORDER BY seq "
                     "LIMIT $3");
  connection.prepare("latest_seq",
                     "SELECT COALESCE(MAX(seq), 0) FROM notifications WHERE channel_code = $1");
  connection.prepare("find_template",
                     "SELECT template FROM webhook_templates WHERE channel_code = $1");
  connection.prepare("upsert_template",
                     "INSERT INTO webhook_templates (channel_code, template) VALUES ($1, $2) "
                     "ON CONFLICT (channel_code) DO UPDATE SET template = excluded.template");
}

}  // namespace

// One connection with its prepared statements and, during a batch, the open transaction. Members
// are destroyed in reverse order, so batch must stay below connection: a pqxx transaction has to
// end before its connection does. A pqxx connection must not be used by two threads at once.
struct PostgresStore::Session {
  explicit Session(const std::string& url) : connection(url) { prepare_statements(connection); }
  pqxx::connection connection;
  std::unique_ptr<pqxx::work> batch;
};

std::string redacted_url(const std::string& url) {
  std::string shown = url;
  // user:password@ in the authority
  if (const auto scheme_end = shown.find("://"); scheme_end != std::string::npos) {
    const auto authority = scheme_end + 3;
    // The authority ends at the first "/" or "?". The last "@" before that point separates the
    // credentials from the host, so a password that contains "@" is still replaced whole.
    const auto end = shown.find_first_of("/?", authority);
    const auto at = shown.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at >= authority) {
      const auto colon = shown.find(':', authority);
      // Without a password the first colon, if there is one, belongs to the port and lies behind
      // the "@", as in "ann@db:5432"; nothing is replaced then. A missing colon is npos, which is
      // not below at either.
      if (colon < at) shown.replace(colon + 1, at - colon - 1, "…");
    }
  }
  // password=… among the query parameters
  for (std::size_t at = shown.find("password="); at != std::string::npos;
       at = shown.find("password=", at + 1)) {
    // Only a parameter that starts right after "?" or "&" counts.
    if (at == 0 || (shown[at - 1] != '?' && shown[at - 1] != '&')) continue;
    const auto value = at + std::string_view("password=").size();
    // For the last parameter find() returns npos; the count is then larger than what remains, and
    // replace() stops at the end of the string.
    shown.replace(value, shown.find('&', value) - value, "…");
  }
  return shown;
}

// An empty clock falls back to the system time; a caller can pass its own to control the
// timestamps.
PostgresStore::PostgresStore(std::string url, std::int64_t retention, Clock clock)
    : url_(std::move(url)),
      retention_(retention),
      clock_(clock ? std::move(clock) : Clock(system_now_ms)) {}

// Defined here, where Session is a complete type, because destroying the unique_ptr to it needs
// the full definition.
PostgresStore::~PostgresStore() = default;

// Brings the schema up to date and returns a connected store, or an error naming the database with
// its password masked in the URL part.
std::expected<std::unique_ptr<Store>, std::string> PostgresStore::open(
    const std::string& url, std::int64_t retention_per_channel, Clock clock) {
  // With a retention of 0, append() would trim away the very row it had just stored.
  if (retention_per_channel < 1) return std::unexpected("retention must be at least 1");
  const std::string where = "database " + redacted_url(url);
  try {
    pqxx::connection connection(url);
    pqxx::work migration(connection);
    // Taken before the version is read. A second service starting at the same time waits here,
    // then reads the version the first one committed and finds no steps left. The lock goes away
    // with the transaction, whether it commits or rolls back.
    migration.exec_params("SELECT pg_advisory_xact_lock($1)", kMigrationLock);
    migration.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    const auto rows = migration.exec("SELECT version FROM schema_version");
    // No row means a new database: version 0, which runs every step from kMigrations[0] on.
    const int version = rows.empty() ? 0 : rows[0][0].as<int>();
    if (version > kSchemaVersion) {
      // Leaving without a commit rolls the transaction back, so a database from a newer version is
      // left unchanged.
      return std::unexpected(where + " was written by a newer zorvi-service (schema " +
                             std::to_string(version) + "; this one knows up to " +
                             std::to_string(kSchemaVersion) + ")");
    }
    // The version doubles as the index of the next step: at version 1 the first one to run is
    // kMigrations[1]. An up-to-date database runs none.
    for (int step = version; step < kSchemaVersion; ++step) migration.exec(kMigrations[step]);
    // schema_version holds a single row, inserted the first time and updated afterwards.
    if (rows.empty()) {
      migration.exec_params("INSERT INTO schema_version (version) VALUES ($1)", kSchemaVersion);
    } else {
      migration.exec_params("UPDATE schema_version SET version = $1", kSchemaVersion);
    }
    // Steps and version number become visible together; a failing step leaves the old schema with
    // the old version.
    migration.commit();
  } catch (const std::exception& error) {
    return std::unexpected("cannot open " + where + ": " + error.what());
  }
  std::unique_ptr<PostgresStore> store(
      new PostgresStore(url, retention_per_channel, std::move(clock)));
  // Comes after the migration, since the session prepares statements against the new tables.
  if (auto connected = store->connect(); !connected) {
    return std::unexpected("cannot open " + where + ": " + connected.error());
  }
  return store;
}

// Keeps a session that is still open and replaces a closed one. is_open() only reflects what the
// client has noticed so far; a server that vanished silently shows up at the next statement, and
// transact() then drops the session so that the following call reconnects.
std::expected<void, std::string> PostgresStore::connect() {
  if (session_ && session_->connection.is_open()) return {};
  session_.reset();
  try {
    session_ = std::make_unique<Session>(url_);
  } catch (const std::exception& error) {
    // A failed connect leaves session_ empty, so the next call tries again from the start.
    unavailable_ = true;
    return std::unexpected(std::string("database unavailable: ") + error.what());
  }
  return {};
}

// Runs body in a transaction and returns its result, or an error that starts with what. The body
// takes the common base transaction_base, so the same code works as a transaction of its own or as
// a savepoint in a batch. It signals failure by throwing, which rolls back its statements; a value
// it returns is committed. Result must be default constructible.
template <class Result, class Body>
std::expected<Result, std::string> PostgresStore::transact(const char* what, Body body) {
  // Shared by the handlers below. The transaction object has already been destroyed by stack
  // unwinding when this runs, so the session can be dropped. An error on a live connection clears
  // unavailable_, because the database did answer.
  auto failed = [&](bool lost, const char* detail) {
    unavailable_ = lost;
    if (lost) {
      // The connection is gone and the batch's writes with it.
      if (session_ && session_->batch) batch_lost_ = true;
      session_.reset();
    }
    return std::unexpected(std::string(what) + ": " + (lost ? "database unavailable: " : "") +
                           detail);
  };
  // Once a batch has lost its writes, the rest of it is refused too. Otherwise a later write would
  // open a new transaction on a new connection, and end_batch() would commit it without the
  // earlier ones.
  if (batch_lost_) return std::unexpected(std::string(what) + ": database unavailable");
  if (auto connected = connect(); !connected) {
    return std::unexpected(std::string(what) + ": " + connected.error());
  }
  try {
    Result result;
    if (batching_) {
      // The shared transaction starts with the first call of the batch, so a batch without calls
      // costs the database nothing.
      if (!session_->batch) session_->batch = std::make_unique<pqxx::work>(session_->connection);
      // A savepoint per call confines a failure to that call. Without it, PostgreSQL would refuse
      // every further statement of the shared transaction after the first error.
      pqxx::subtransaction one(*session_->batch, "one_write");
      result = body(one);
      // Only releases the savepoint; the data becomes durable with the commit in end_batch().
      one.commit();
    } else {
      pqxx::work one(session_->connection);
      result = body(one);
      one.commit();
    }
    unavailable_ = false;
    return result;
  } catch (const pqxx::broken_connection& error) {
    return failed(true, error.what());
  } catch (const pqxx::sql_error& error) {
    return failed(lost_connection(error), error.what());
  } catch (const std::exception& error) {
    // Also catches exceptions that are not about the database, such as dump() throwing on text
    // that is not valid UTF-8. The connection is then still open and the session is kept.
    return failed(!session_->connection.is_open(), error.what());
  }
}

// Only sets flags; transact() opens the transaction when it is first needed. Must be paired with
// end_batch(), which commits.
void PostgresStore::begin_batch() {
  batching_ = true;
  batch_lost_ = false;
}

// Decides the fate of all calls since begin_batch(): on an error here, none of their writes may be
// reported as stored, even though each call returned success.
std::expected<void, std::string> PostgresStore::end_batch() {
  batching_ = false;
  // Reads and clears the mark in one step, so calls after the failed batch can reconnect.
  if (std::exchange(batch_lost_, false)) return std::unexpected("database unavailable");
  if (!session_ || !session_->batch) return {};
  auto batch = std::move(session_->batch);
  try {
    batch->commit();
    unavailable_ = false;
    return {};
  } catch (const std::exception& error) {
    // An unknown outcome (the connection died during the commit) counts as
    // failed: nothing is answered as stored that may not be.
    unavailable_ = !session_->connection.is_open();
    if (unavailable_) session_.reset();
    return std::unexpected(std::string("cannot commit: ") + error.what());
  }
}

// insert_with_short_code() gets a callback that tries to store one channel: true when it was
// stored, false when one of its unique values is taken, an error when the database failed.
std::expected<Channel, std::string> PostgresStore::create_channel(
    const std::string& publish_key_sha256, const ChannelAppearance& appearance) {
  return insert_with_short_code(
      publish_key_sha256, appearance, clock_(), [&](const Channel& channel) {
        return transact<bool>("cannot store channel", [&](pqxx::transaction_base& tx) {
          return !tx.exec_prepared("insert_channel", channel.channel_code,
                                   channel.publish_key_sha256, channel.short_code, channel.title,
                                   channel.icon, channel.accent, channel.created_at_ms)
                      .empty();
        });
      });
}

// Looks a channel up by the prepared statement named in statement, which must take one parameter.
// "Not found" is an empty optional inside a success, while an error means the database could not
// answer. The columns searched are unique, so there is at most one row.
std::expected<std::optional<Channel>, std::string> PostgresStore::find_channel_where(
    const char* statement, const std::string& value) {
  return transact<std::optional<Channel>>(
      "cannot read channel", [&](pqxx::transaction_base& tx) -> std::optional<Channel> {
        const auto rows = tx.exec_prepared(statement, value);
        if (rows.empty()) return std::nullopt;
        return read_channel(rows[0]);
      });
}

std::expected<std::optional<Channel>, std::string> PostgresStore::find_channel(
    const std::string& channel_code) {
  return find_channel_where("find_channel", channel_code);
}

std::expected<std::optional<Channel>, std::string> PostgresStore::find_channel_by_short_code(
    const std::string& nine_digits) {
  return find_channel_where("find_short_code", nine_digits);
}

std::expected<std::optional<Channel>, std::string> PostgresStore::find_channel_by_key_hash(
    const std::string& publish_key_sha256) {
  return find_channel_where("find_key_hash", publish_key_sha256);
}

std::expected<std::vector<Channel>, std::string> PostgresStore::list_channels() {
  return transact<std::vector<Channel>>("cannot list channels", [&](pqxx::transaction_base& tx) {
    std::vector<Channel> channels;
    for (const auto& row : tx.exec_prepared("list_channels")) channels.push_back(read_channel(row));
    return channels;
  });
}

// Statements used here take the channel code as $1 and the new value as $2. The result is false
// when no such channel exists; PostgreSQL counts matched rows, so setting the value it already has
// still gives true.
std::expected<bool, std::string> PostgresStore::change_channel(const char* statement,
                                                               const std::string& channel_code,
                                                               const std::string& value) {
  return transact<bool>("cannot change channel", [&](pqxx::transaction_base& tx) {
    return tx.exec_prepared(statement, channel_code, value).affected_rows() > 0;
  });
}

std::expected<bool, std::string> PostgresStore::rename_channel(const std::string& channel_code,
                                                               const std::string& title) {
  return change_channel("rename_channel", channel_code, title);
}

// A hash that another channel already uses violates the UNIQUE constraint and comes back as an
// error, not as false.
std::expected<bool, std::string> PostgresStore::replace_publish_key(
    const std::string& channel_code, const std::string& publish_key_sha256) {
  return change_channel("replace_key", channel_code, publish_key_sha256);
}

// The schema has no foreign keys, so nothing cascades and each table is cleared by name, all in
// one transaction. The result depends on the channels row alone: leftover history of an unknown
// channel is removed too, yet the answer is false.
std::expected<bool, std::string> PostgresStore::delete_channel(const std::string& channel_code) {
  return transact<bool>("cannot delete channel", [&](pqxx::transaction_base& tx) {
    tx.exec_prepared("delete_history", channel_code);
    tx.exec_prepared("delete_count", channel_code);
    tx.exec_prepared("delete_template", channel_code);
    return tx.exec_prepared("delete_channel", channel_code).affected_rows() > 0;
  });
}

// Always refuses, so a caller cannot take a missing backup for a finished one.
std::expected<void, std::string> PostgresStore::backup_to(const std::filesystem::path&) {
  return std::unexpected(std::string(
      "a PostgreSQL database is backed up with PostgreSQL's own tools (pg_dump), not here"));
}

// Goes through transact(), so a check also reconnects a closed session and refreshes unavailable_.
std::expected<void, std::string> PostgresStore::check() {
  auto answered = transact<bool>("database does not answer", [](pqxx::transaction_base& tx) {
    return !tx.exec("SELECT 1").empty();
  });
  if (!answered) return std::unexpected(answered.error());
  return {};
}

// Stores one notification and returns it with its id, time, seq and the seq before it. Id, row,
// count and trimming share one transaction, so a failure leaves none of them behind.
std::expected<Notification, std::string> PostgresStore::append(const std::string& channel_code,
                                                               nlohmann::json data,
                                                               nlohmann::json controls,
                                                               nlohmann::json attachments) {
  Notification notification;
  notification.data = std::move(data);
  notification.controls = std::move(controls);
  notification.attachments = std::move(attachments);
  return transact<Notification>("cannot store notification", [&](pqxx::transaction_base& tx) {
    // Updating the single id_clock row locks it until the commit, or until the end of the batch.
    // Publishes of all services therefore queue here, and since seq is drawn afterwards, rows
    // become visible in seq order. With 5000 and counter 7 stored, a clock of 5001 gives 5001 and
    // 0; a clock of 5000 or 4990 gives 5000 and 8; at counter 65535 it would give 5001 and 0.
    const auto clock = tx.exec_prepared("next_id", clock_())[0];
    notification.created_at_ms = clock[0].as<std::int64_t>();
    // Twelve hex digits of time, four of counter and the terminator. Time 1700000000000 with
    // counter 10 gives "018bcfe56800000a"; the fixed width makes ids sort as text in the order
    // they were handed out.
    char id[17];
    std::snprintf(id, sizeof id, "%012llx%04x",
                  static_cast<unsigned long long>(notification.created_at_ms),
                  clock[1].as<unsigned>());
    notification.notification_id = id;
    const auto inserted =
        tx.exec_prepared("insert_notification", notification.notification_id, channel_code,
                         notification.created_at_ms, notification.data.dump(),
                         notification.controls.dump(), notification.attachments.dump())[0];
    notification.seq = inserted[0].as<std::int64_t>();
    // Not simply seq - 1: the sequence is shared by all channels, and rolled-back inserts leave
    // gaps.
    notification.previous_seq = inserted[1].as<std::int64_t>();
    const auto stored = inserted[2].as<std::int64_t>();
    // stored already includes the new row. With a retention of 10000, the count of 10001 deletes
    // one row and goes back to 10000. After the retention was lowered to 500, a channel holding
    // 800 reaches 801 and drops 301 at its next publish.
    if (stored > retention_) {
      tx.exec_prepared("trim_notifications", channel_code, stored - retention_);
      tx.exec_prepared("set_count", channel_code, retention_);
    }
    return notification;
  });
}

// Returns one page, newest first, of what came after the last known notification. The items carry
// no seq, since select_page does not read it.
std::expected<SyncPage, std::string> PostgresStore::sync(
    const std::string& channel_code, const std::optional<std::string>& last_known_notification_id,
    std::int64_t offset, std::int64_t limit, std::size_t byte_budget) {
  std::optional<std::string> damaged;
  auto read = transact<SyncPage>("cannot read notifications", [&](pqxx::transaction_base& tx) {
    SyncPage page;
    std::int64_t after_seq = 0;
    if (last_known_notification_id) {
      const auto known =
          tx.exec_prepared("find_known_seq", *last_known_notification_id, channel_code);
      // An id that is unknown, trimmed away or from another channel leaves after_seq at 0 and
      // matched_known_id unset, so the page is taken from the whole history.
      if (!known.empty()) {
        page.matched_known_id = true;
        after_seq = known[0][0].as<std::int64_t>();
      }
    }
    // One row past the page tells whether another page follows.
    const auto rows = tx.exec_prepared("select_page", channel_code, after_seq, limit + 1, offset);
    for (const auto& row : rows) {
      if (static_cast<std::int64_t>(page.items.size()) == limit) {
        page.has_more = true;
        break;
      }
      std::size_t bytes = 0;
      auto item = read_notification(row, &bytes);
      if (!item) {
        // Kept outside the body because the transaction itself succeeded; the session stays in use
        // and the error is returned after it.
        damaged = item.error();
        break;
      }
      // The first item goes in whatever its size, or a large one would block paging for good. With
      // a budget of 1000 and 900 used, an item of 150 exceeds the remaining 100 and ends the page.
      // min() keeps the unsigned subtraction from wrapping when the first item alone was over
      // budget: the remainder is then 0.
      if (!page.items.empty() && bytes > byte_budget - std::min(byte_budget, page.item_bytes)) {
        page.has_more = true;
        break;
      }
      page.item_bytes += bytes;
      page.items.push_back(std::move(*item));
    }
    return page;
  });
  // Checked before read, which holds a page cut short at the damaged item.
  if (damaged) return std::unexpected(*damaged);
  return read;
}

// Returns up to limit notifications after after_seq, oldest first, so a caller can continue from
// the seq of the last one.
std::expected<std::vector<Notification>, std::string> PostgresStore::since(
    const std::string& channel_code, std::int64_t after_seq, std::int64_t limit) {
  std::optional<std::string> damaged;
  auto read = transact<std::vector<Notification>>(
      "cannot read notifications", [&](pqxx::transaction_base& tx) {
        std::vector<Notification> items;
        std::int64_t previous = after_seq;
        for (const auto& row : tx.exec_prepared("select_since", channel_code, after_seq, limit)) {
          auto item = read_notification(row);
          if (!item) {
            damaged = item.error();
            break;
          }
          item->seq = row[5].as<std::int64_t>();
          // Links each item to the one before it: after_seq 40 and rows 42 and 45 give 42 with
          // previous 40, then 45 with previous 42. seq has to be set first, as it becomes the next
          // previous.
          item->previous_seq = std::exchange(previous, item->seq);
          items.push_back(std::move(*item));
        }
        return items;
      });
  if (damaged) return std::unexpected(*damaged);
  return read;
}

// Gives 0 for a channel without notifications, which since() accepts as "from the beginning".
std::expected<std::int64_t, std::string> PostgresStore::latest_seq(
    const std::string& channel_code) {
  return transact<std::int64_t>("cannot read notifications", [&](pqxx::transaction_base& tx) {
    return tx.exec_prepared("latest_seq", channel_code)[0][0].as<std::int64_t>();
  });
}

std::expected<std::optional<std::string>, std::string> PostgresStore::webhook_template(
    const std::string& channel_code) {
  return transact<std::optional<std::string>>(
      "cannot read webhook template",
      [&](pqxx::transaction_base& tx) -> std::optional<std::string> {
        const auto rows = tx.exec_prepared("find_template", channel_code);
        if (rows.empty()) return std::nullopt;
        return rows[0][0].as<std::string>();
      });
}

// Without a value the template is removed, and removing one that does not exist also succeeds. The
// bool only fills the result transact() needs, which cannot be void.
std::expected<void, std::string> PostgresStore::set_webhook_template(
    const std::string& channel_code, const std::optional<std::string>& template_json) {
  auto stored = transact<bool>("cannot store webhook template", [&](pqxx::transaction_base& tx) {
    if (template_json) {
      tx.exec_prepared("upsert_template", channel_code, *template_json);
    } else {
      tx.exec_prepared("delete_template", channel_code);
    }
    return true;
  });
  if (!stored) return std::unexpected(stored.error());
  return {};
}

}  // namespace zorvi::service
