/*
 * Stores channels, notification history and webhook templates in a SQLite database through one
 * connection and a set of statements prepared once at open. Opening takes the service lock if
 * asked, brings the schema up to date, prepares the statements and picks up the id sequence from
 * the newest row, in that order. Writes commit on their own, or between begin_batch and end_batch
 * share one transaction that the first write opens, with savepoints isolating the multi-statement
 * ones. The cached row counts behind retention must follow what the database holds, so the paths
 * that undo inserts also drop the counts they touched.
 */
#include "sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include "identity.h"

namespace zorvi::service {
namespace {

// How long a write waits for another process (an operator command or the
// service) to finish its own.
constexpr int kBusyTimeoutMs = 5000;
// The order matters: read_channel picks these columns by position, 0 to 6, so a column added or
// moved here must change there too.
constexpr const char* kChannelColumns =
    "channel_code, publish_key_sha256, short_code, title, icon, accent, created_at_ms";

// The schema, one step per version: a database at version N gets the steps
// after N, in one transaction. Steps are only ever added, never changed.
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE IF NOT EXISTS channels (
  channel_code TEXT PRIMARY KEY,
  publish_key_sha256 TEXT NOT NULL UNIQUE,
  short_code TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL,
  icon TEXT NOT NULL,
  accent TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS notifications (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  notification_id TEXT NOT NULL UNIQUE,
  channel_code TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL,
  data TEXT NOT NULL,
  controls TEXT NOT NULL,
  attachments TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS notifications_by_channel ON notifications (channel_code, seq);
CREATE TABLE IF NOT EXISTS webhook_templates (
  channel_code TEXT PRIMARY KEY,
  template TEXT NOT NULL
);
)sql",
};
// The version equals the number of steps, so appending a step to kMigrations raises it without
// another edit.
constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrations));

std::int64_t system_now_ms() {
  using namespace std::chrono;
  // Wall-clock time, which can jump backwards; next_notification_id copes with that.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Copies the value out, because SQLite's pointer dies at the next step or reset. NULL becomes an
// empty string.
std::string column_text(sqlite3_stmt* stmt, int column) {
  // The text is fetched before its length: sqlite3_column_bytes then reports the size of that
  // UTF-8 form. Using the length rather than a terminator keeps embedded zero bytes.
  const auto* text = sqlite3_column_text(stmt, column);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
              : std::string();
}

}  // namespace

// A prepared statement that is reset and unbound after every use, so a
// failed step never leaves it holding a read transaction open.
class SqliteStore::Statement {
 public:
  // Takes ownership of the statement; the destructor finalizes it, which has to happen while the
  // connection is still open.
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Statement() { sqlite3_finalize(stmt_); }

  // One execution of the statement, from binding to reading columns. It borrows the handle, and
  // its destructor resets it, so column values must be read or copied before the guard goes out of
  // scope. Two guards on the same statement must not overlap, since they would share one cursor
  // and one set of bindings.
  class Use {
   public:
    explicit Use(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~Use() {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
    // A copy would reset the statement a second time, possibly in the middle of a later use.
    // Returning from use() still works because the guard is built in place.
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Use& bind(int index, const std::string& text) {
      // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text at once, so a
      // temporary such as the result of dump() may be passed.
      sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      return *this;
    }
    Use& bind(int index, std::int64_t value) {
      sqlite3_bind_int64(stmt_, index, value);
      return *this;
    }
    int step() { return sqlite3_step(stmt_); }
    sqlite3_stmt* raw() const { return stmt_; }

   private:
    sqlite3_stmt* stmt_;
  };

  Use use() { return Use(stmt_); }

 private:
  sqlite3_stmt* stmt_;
};

// Takes ownership of db. An empty clock is replaced by the system clock, so clock_ can be called
// without a check.
SqliteStore::SqliteStore(sqlite3* db, std::int64_t retention, Clock clock)
    : db_(db), retention_(retention), clock_(clock ? std::move(clock) : Clock(system_now_ms)) {}

SqliteStore::~SqliteStore() {
  // Statements must be finalized before the connection closes.
  insert_channel_.reset();
  find_channel_.reset();
  find_short_code_.reset();
  find_key_hash_.reset();
  list_channels_.reset();
  rename_channel_.reset();
  replace_key_.reset();
  delete_channel_.reset();
  delete_history_.reset();
  insert_notification_.reset();
  count_notifications_.reset();
  trim_notifications_.reset();
  find_known_seq_.reset();
  select_page_.reset();
  select_since_.reset();
  last_seq_.reset();
  find_webhook_template_.reset();
  upsert_webhook_template_.reset();
  delete_webhook_template_.reset();
  begin_.reset();
  commit_.reset();
  rollback_.reset();
  savepoint_.reset();
  release_.reset();
  rollback_savepoint_.reset();
  // Closing with live statements would leave the connection lingering until they are finalized. A
  // transaction still open at this point is rolled back.
  sqlite3_close_v2(db_);
  // Closing the descriptor releases the flock. It comes after the database is closed, so another
  // service cannot get in while this one still holds the file open.
  if (lock_fd_ >= 0) close(lock_fd_);
}

std::string SqliteStore::last_error() const {
  return sqlite3_errmsg(db_);
}

std::expected<std::unique_ptr<Store>, std::string> SqliteStore::open(
    const std::filesystem::path& path, std::int64_t retention_per_channel, Clock clock, Role role) {
  // With a limit of 0 append would trim the very row it had just inserted.
  if (retention_per_channel < 1) return std::unexpected("retention must be at least 1");
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec)
    return std::unexpected("cannot create " + path.parent_path().string() + ": " + ec.message());

  sqlite3* db = nullptr;
  // NOMUTEX drops SQLite's own locking of the connection, so two threads must not use this store
  // at the same time.
  const int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // SQLite usually hands back a handle even when opening fails, and it must be closed; closing
    // null does nothing.
    sqlite3_close_v2(db);
    return std::unexpected("cannot open database " + path.string() + ": " + message);
  }
  // From here the store owns the connection and later the lock descriptor, so each early return
  // below closes both and abandons an unfinished transaction.
  std::unique_ptr<SqliteStore> store(new SqliteStore(db, retention_per_channel, std::move(clock)));

  // A lock beside the file keeps a second service off it: two would hand out
  // clashing notification ids and split the subscribers. Operator commands
  // do not take it; SQLite's own locking orders their writes.
  if (role == Role::service) {
    const std::string lock_path = path.string() + ".lock";
    // The lock belongs to the open descriptor, not to the file's existence: a .lock file left
    // behind by a process that ended blocks nobody. O_CLOEXEC stops a program started by exec from
    // inheriting the lock.
    store->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (store->lock_fd_ < 0) {
      return std::unexpected("cannot open " + lock_path + ": " +
                             std::system_category().message(errno));
    }
    // LOCK_NB makes a second service fail at once instead of waiting for the first to exit.
    if (flock(store->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      return std::unexpected("database " + path.string() + " is in use by another process");
    }
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Runs one or more statements separated by semicolons. The error text is allocated by SQLite, so
  // it is copied before being freed.
  auto exec = [&](const char* sql) -> std::expected<void, std::string> {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : store->last_error();
      sqlite3_free(error);
      return std::unexpected("database " + path.string() + ": " + message);
    }
    return {};
  };
  if (auto r = exec("PRAGMA journal_mode=WAL;"); !r) return std::unexpected(r.error());
  // IMMEDIATE takes the write lock before the version is read, so two processes opening the same
  // old database cannot both decide to migrate it; the second waits and then sees the new version.
  if (auto r = exec("PRAGMA synchronous=NORMAL; BEGIN IMMEDIATE;"); !r)
    return std::unexpected(r.error());

  int version = -1;
  {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      version = sqlite3_column_int(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  // A higher version means tables this code does not know, so it refuses rather than write to
  // them.
  if (version < 0 || version > kSchemaVersion) {
    exec("ROLLBACK;");
    return std::unexpected(
        version < 0
            ? "cannot read database " + path.string() + ": " + store->last_error()
            : "database " + path.string() + " was written by a newer zorvi-service (schema " +
                  std::to_string(version) + "; this one knows up to " +
                  std::to_string(kSchemaVersion) + ")");
  }
  // Version N means the first N steps have run, so the next one is kMigrations[N]. A new file at 0
  // starts with kMigrations[0]; a current one skips the loop.
  for (int step = version; step < kSchemaVersion; ++step) {
    if (auto r = exec(kMigrations[step]); !r) {
      exec("ROLLBACK;");
      return std::unexpected(r.error());
    }
  }
  const std::string finish = "PRAGMA user_version=" + std::to_string(kSchemaVersion) + "; COMMIT;";
  if (auto r = exec(finish.c_str()); !r) return std::unexpected(r.error());

  // Preparing checks table and column names, so this has to follow the migrations.
  if (auto r = store->prepare_all(); !r) return std::unexpected(r.error());
  if (auto r = store->load_last_id(); !r) return std::unexpected(r.error());
  return store;
}

// Compiles each statement once and stores it in its member. The first failure ends the loop and
// fails open, so a store that open returns has all of them ready.
std::expected<void, std::string> SqliteStore::prepare_all() {
  auto prepare = [&](std::unique_ptr<Statement>& slot,
                     const char* sql) -> std::expected<void, std::string> {
    sqlite3_stmt* stmt = nullptr;
    // PERSISTENT tells SQLite that the statement will be kept for long and reused often.
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      return std::unexpected("cannot prepare statement: " + last_error());
    }
    slot = std::make_unique<Statement>(stmt);
    return {};
  };
  // Owns the built SQL texts while the table below holds bare pointers into them; both must last
  // until the prepare loop is done.
  std::vector<std::string> kept;
  auto find_by = [&](const char* column) {
    kept.push_back(std::string("SELECT ") + kChannelColumns + " FROM channels WHERE " + column +
                   " = ?1");
    return kept.back().c_str();
  };
  // Reserving first means the push_backs do not move the strings, so the c_str() pointers already
  // handed out stay valid. Raise the number if more than four find_by calls are added.
  kept.reserve(4);
  const std::string list_sql =
      std::string("SELECT ") + kChannelColumns + " FROM channels ORDER BY created_at_ms, rowid";
  const std::pair<std::unique_ptr<Statement>*, const char*> statements[] = {
      {&insert_channel_,
       "INSERT INTO channels (channel_code, publish_key_sha256, short_code, title, icon, accent, "
       "created_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"},
      {&find_channel_, find_by("channel_code")},
      {&find_short_code_, find_by("short_code")},
      {&find_key_hash_, find_by("publish_key_sha256")},
      {&list_channels_, list_sql.c_str()},
      {&rename_channel_, "UPDATE channels SET title = ?2 WHERE channel_code = ?1"},
      {&replace_key_, "UPDATE channels SET publish_key_sha256 = ?2 WHERE channel_code = ?1"},
      {&delete_channel_, "DELETE FROM channels WHERE channel_code = ?1"},
      {&delete_history_, "DELETE FROM notifications WHERE channel_code = ?1"},
      {&insert_notification_,
       "INSERT INTO notifications (notification_id, channel_code, created_at_ms, data, controls, "
       "attachments) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"},
      {&count_notifications_, "SELECT COUNT(*) FROM notifications WHERE channel_code = ?1"},
      {&trim_notifications_,
       "DELETE FROM notifications WHERE seq IN (SELECT seq FROM notifications WHERE channel_code "
       "= ?1 ORDER BY seq LIMIT ?2)"},
      {&find_known_seq_,
       "SELECT seq FROM notifications WHERE notification_id = ?1 AND channel_code = ?2"},
      {&select_page_,
       "SELECT notification_id, created_at_ms, data, controls, attachments FROM notifications "
       "WHERE channel_code = ?1 AND seq > ?2 ORDER BY seq DESC LIMIT ?3 OFFSET ?4"},
      {&select_since_,
       "SELECT notification_id, created_at_ms, data, controls, attachments, seq FROM notifications "
       "WHERE channel_code = ?1 AND seq > ?2 ORDER BY seq LIMIT ?3"},
      {&last_seq_, "SELECT COALESCE(MAX(seq), 0) FROM notifications WHERE channel_code = ?1"},
      {&find_webhook_template_, "SELECT template FROM webhook_templates WHERE channel_code = ?1"},
      {&upsert_webhook_template_,
       "INSERT INTO webhook_templates (channel_code, template) VALUES (?1, ?2) "
       "ON CONFLICT (channel_code) DO UPDATE SET template = excluded.template"},
      {&delete_webhook_template_, "DELETE FROM webhook_templates WHERE channel_code = ?1"},
      {&begin_, "BEGIN IMMEDIATE"},
      {&commit_, "COMMIT"},
      {&rollback_, "ROLLBACK"},
      {&savepoint_, "SAVEPOINT one_write"},
      {&release_, "RELEASE one_write"},
      {&rollback_savepoint_, "ROLLBACK TO one_write"},
  };
  for (const auto& [slot, sql] : statements) {
    if (auto r = prepare(*slot, sql); !r) return r;
  }
  return {};
}

// Continues the id sequence after a restart. If the newest row carries 1000 ms and counter 5 and
// the clock now reads 990, the next id uses 1000 and 6, so it still sorts after the stored one.
std::expected<void, std::string> SqliteStore::load_last_id() {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT notification_id FROM notifications ORDER BY seq DESC LIMIT 1",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    return std::unexpected("cannot read notifications: " + last_error());
  }
  const int rc = sqlite3_step(stmt);
  // An empty table gives SQLITE_DONE and an empty string, which leaves the starting values as they
  // are.
  std::string last = rc == SQLITE_ROW ? column_text(stmt, 0) : std::string();
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    return std::unexpected("cannot read notifications: " + last_error());
  }
  // Splits the text as next_notification_id builds it: 12 hex digits of time, then 4 of counter.
  if (last.size() == 16) {
    last_id_ms_ = std::stoll(last.substr(0, 12), nullptr, 16);
    last_id_counter_ = static_cast<std::uint32_t>(std::stoul(last.substr(12), nullptr, 16));
  }
  return {};
}

// Twelve hex digits of milliseconds then four of a counter: ids sort as
// text in the order they were handed out.
std::string SqliteStore::next_notification_id(std::int64_t& created_at_ms) {
  // At 1000 ms (hex 3e8) the first id is 0000000003e80000 and the second 0000000003e80001. If the
  // clock stands still or goes back, the last time is kept and the counter goes on.
  std::int64_t now = clock_();
  if (now > last_id_ms_) {
    last_id_ms_ = now;
    last_id_counter_ = 0;
  } else if (++last_id_counter_ > 0xffff) {
    // The counter has four hex digits, so after 65536 ids in one millisecond the time moves ahead
    // by one, even past the clock, to keep the order and the width.
    ++last_id_ms_;
    last_id_counter_ = 0;
  }
  // The stored time is the one in the id, not the raw clock reading, so sorting by either agrees.
  created_at_ms = last_id_ms_;
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%012llx%04x", static_cast<unsigned long long>(last_id_ms_),
                static_cast<unsigned>(last_id_counter_));
  return buffer;
}

namespace {

// Expects a row selected with kChannelColumns; the positions are fixed by that list.
Channel read_channel(sqlite3_stmt* stmt) {
  return Channel{column_text(stmt, 0),         column_text(stmt, 1), column_text(stmt, 2),
                 column_text(stmt, 3),         column_text(stmt, 4), column_text(stmt, 5),
                 sqlite3_column_int64(stmt, 6)};
}

// Columns: id, time, data, controls, attachments.
std::expected<Notification, std::string> read_notification(sqlite3_stmt* stmt) {
  auto parse = [&](int column) {
    // The last argument turns exceptions off: invalid JSON comes back as a discarded value, which
    // is checked below.
    return nlohmann::json::parse(column_text(stmt, column), nullptr, false);
  };
  Notification item{column_text(stmt, 0), sqlite3_column_int64(stmt, 1), parse(2), parse(3),
                    parse(4)};
  // One unreadable row is an error for the caller, so sync and since then fail as a whole instead
  // of leaving a silent gap.
  if (item.data.is_discarded() || item.controls.is_discarded() || item.attachments.is_discarded()) {
    return std::unexpected("stored notification " + item.notification_id + " is damaged");
  }
  return item;
}

}  // namespace

// Supplies the insert as a callback that answers in three ways: true when the row is stored, false
// when a unique column clashes, and an error for anything else.
std::expected<Channel, std::string> SqliteStore::create_channel(
    const std::string& publish_key_sha256, const ChannelAppearance& appearance) {
  return insert_with_short_code(
      publish_key_sha256, appearance, clock_(),
      [&](const Channel& channel) -> std::expected<bool, std::string> {
        // Outside a batch this does nothing and the single INSERT commits by itself.
        if (auto opened = open_batch(); !opened) return std::unexpected(opened.error());
        auto use = insert_channel_->use();
        use.bind(1, channel.channel_code)
            .bind(2, channel.publish_key_sha256)
            .bind(3, channel.short_code)
            .bind(4, channel.title)
            .bind(5, channel.icon)
            .bind(6, channel.accent)
            .bind(7, channel.created_at_ms);
        if (use.step() == SQLITE_DONE) return true;
        // Channel code, key hash and short code are all unique, and a clash on any of them lands
        // here. SQLite undoes just the failed INSERT, so earlier writes of an open batch survive.
        if (sqlite3_extended_errcode(db_) != SQLITE_CONSTRAINT_UNIQUE &&
            sqlite3_extended_errcode(db_) != SQLITE_CONSTRAINT_PRIMARYKEY) {
          return std::unexpected("cannot store channel: " + last_error());
        }
        return false;
      });
}

// Shared by the three lookups, whose columns are each unique, so one step is enough. An empty
// optional means no such channel; an error means the read itself failed.
std::expected<std::optional<Channel>, std::string> SqliteStore::find_channel_where(
    Statement& query, const std::string& value) {
  auto use = query.use();
  use.bind(1, value);
  const int rc = use.step();
  if (rc == SQLITE_ROW) return read_channel(use.raw());
  if (rc == SQLITE_DONE) return std::optional<Channel>();
  return std::unexpected("cannot read channel: " + last_error());
}

std::expected<std::optional<Channel>, std::string> SqliteStore::find_channel(
    const std::string& channel_code) {
  return find_channel_where(*find_channel_, channel_code);
}

std::expected<std::optional<Channel>, std::string> SqliteStore::find_channel_by_short_code(
    const std::string& nine_digits) {
  return find_channel_where(*find_short_code_, nine_digits);
}

std::expected<std::optional<Channel>, std::string> SqliteStore::find_channel_by_key_hash(
    const std::string& publish_key_sha256) {
  return find_channel_where(*find_key_hash_, publish_key_sha256);
}

std::expected<std::vector<Channel>, std::string> SqliteStore::list_channels() {
  std::vector<Channel> channels;
  auto use = list_channels_->use();
  int rc;
  while ((rc = use.step()) == SQLITE_ROW) channels.push_back(read_channel(use.raw()));
  if (rc != SQLITE_DONE) return std::unexpected("cannot list channels: " + last_error());
  return channels;
}

// Works for statements that take the channel code as ?1 and the new value as ?2. False means no
// channel has that code. Setting the value it already has still returns true, because SQLite
// counts matched rows.
std::expected<bool, std::string> SqliteStore::change_channel(Statement& statement,
                                                             const std::string& channel_code,
                                                             const std::string& value) {
  if (auto opened = open_batch(); !opened) return std::unexpected(opened.error());
  auto use = statement.use();
  use.bind(1, channel_code).bind(2, value);
  if (use.step() != SQLITE_DONE) return std::unexpected("cannot change channel: " + last_error());
  return sqlite3_changes(db_) > 0;
}

std::expected<bool, std::string> SqliteStore::rename_channel(const std::string& channel_code,
                                                             const std::string& title) {
  return change_channel(*rename_channel_, channel_code, title);
}

// A hash already used by another channel breaks the UNIQUE constraint and comes back as an error,
// not as false.
std::expected<bool, std::string> SqliteStore::replace_publish_key(
    const std::string& channel_code, const std::string& publish_key_sha256) {
  return change_channel(*replace_key_, channel_code, publish_key_sha256);
}

std::expected<bool, std::string> SqliteStore::delete_channel(const std::string& channel_code) {
  // Two tables change, so this needs a transaction or savepoint: without it a failure between them
  // could remove the history and keep the channel.
  if (auto begun = begin_write(); !begun) return std::unexpected(begun.error());
  bool found = false;
  {
    auto history = delete_history_->use();
    history.bind(1, channel_code);
    auto channel = delete_channel_->use();
    channel.bind(1, channel_code);
    if (history.step() != SQLITE_DONE || channel.step() != SQLITE_DONE) {
      std::string message = "cannot delete channel: " + last_error();
      rollback_write();
      return std::unexpected(message);
    }
    // sqlite3_changes reports the latest statement, so the channel must be deleted last; otherwise
    // this would count history rows.
    found = sqlite3_changes(db_) > 0;
  }
  if (auto committed = commit_write(); !committed) {
    rollback_write();
    return std::unexpected("cannot delete channel: " + committed.error());
  }
  // Forgotten after the commit, so if the code is used again apply_retention counts afresh.
  stored_counts_.erase(channel_code);
  return found;
}

// Copies into a sibling file and renames it at the end, so a failed or interrupted copy does not
// touch an existing target. A leftover .partial from an earlier run is removed first.
std::expected<void, std::string> SqliteStore::backup_to(const std::filesystem::path& target) {
  const std::filesystem::path partial = target.string() + ".partial";
  std::error_code ec;
  std::filesystem::remove(partial, ec);
  sqlite3* copy = nullptr;
  if (sqlite3_open_v2(partial.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    std::string message = copy ? sqlite3_errmsg(copy) : "out of memory";
    sqlite3_close_v2(copy);
    return std::unexpected("cannot write " + partial.string() + ": " + message);
  }
  sqlite3_backup* backup = sqlite3_backup_init(copy, "main", db_, "main");
  // Stays an error if the backup cannot be started, so that case takes the failure path below.
  int rc = SQLITE_ERROR;
  if (backup) {
    // Small steps let a running service write between them.
    while ((rc = sqlite3_backup_step(backup, 256)) == SQLITE_OK || rc == SQLITE_BUSY ||
           rc == SQLITE_LOCKED) {
      // After a good step of 256 pages it goes straight on; if the database is busy or locked it
      // waits 20 ms and tries again, with no limit on the tries.
      sqlite3_sleep(rc == SQLITE_OK ? 0 : 20);
    }
    sqlite3_backup_finish(backup);
  }
  // SQLite records backup errors on the destination connection, so the text is read from copy,
  // before it is closed.
  std::string message = sqlite3_errmsg(copy);
  sqlite3_close_v2(copy);
  if (rc != SQLITE_DONE) {
    std::filesystem::remove(partial, ec);
    return std::unexpected("backup to " + target.string() + " failed: " + message);
  }
  std::filesystem::rename(partial, target, ec);
  if (ec)
    return std::unexpected("cannot move the backup to " + target.string() + ": " + ec.message());
  return {};
}

// COUNT(*) yields one row for any channel, even one with no notifications, so any other result
// means the database could not be read.
std::expected<void, std::string> SqliteStore::check() {
  auto use = count_notifications_->use();
  use.bind(1, std::string());
  if (use.step() != SQLITE_ROW) return std::unexpected("database does not answer: " + last_error());
  return {};
}

// Must run after the insert and in the same transaction. The first call for a channel counts its
// rows, the new one included; later calls add one to the cached count, which avoids a COUNT per
// append.
std::expected<void, std::string> SqliteStore::apply_retention(const std::string& channel_code) {
  auto counted = stored_counts_.find(channel_code);
  if (counted == stored_counts_.end()) {
    auto use = count_notifications_->use();
    use.bind(1, channel_code);
    if (use.step() != SQLITE_ROW)
      return std::unexpected("cannot count notifications: " + last_error());
    counted = stored_counts_.emplace(channel_code, sqlite3_column_int64(use.raw(), 0)).first;
  } else {
    ++counted->second;
  }
  if (counted->second <= retention_) return {};
  auto use = trim_notifications_->use();
  // Removes the oldest rows by seq. With retention 100 and 101 rows it drops one; if the limit was
  // lowered and 501 rows are found, it drops 401 at once.
  use.bind(1, channel_code).bind(2, counted->second - retention_);
  if (use.step() != SQLITE_DONE)
    return std::unexpected("cannot drop old notifications: " + last_error());
  counted->second = retention_;
  return {};
}

// Reads the channel's last seq, inserts, trims and commits as one unit. The id is drawn
// beforehand, so a failed append uses one up and leaves a gap.
std::expected<Notification, std::string> SqliteStore::append(const std::string& channel_code,
                                                             nlohmann::json data,
                                                             nlohmann::json controls,
                                                             nlohmann::json attachments) {
  Notification notification;
  notification.notification_id = next_notification_id(notification.created_at_ms);
  notification.data = std::move(data);
  notification.controls = std::move(controls);
  notification.attachments = std::move(attachments);

  auto fail = [&](std::string message) -> std::expected<Notification, std::string> {
    rollback_write();
    // The cached count may have counted the row that was rolled back.
    stored_counts_.erase(channel_code);
    return std::unexpected(std::move(message));
  };
  // Returns directly rather than through fail, as there is no write of its own to undo yet.
  if (auto begun = begin_write(); !begun) return std::unexpected(begun.error());
  {
    auto use = last_seq_->use();
    use.bind(1, channel_code);
    if (use.step() != SQLITE_ROW) return fail("cannot read notifications: " + last_error());
    // Read before the insert, or it would find the new row itself. Other channels share the
    // numbering: if this one ends at 9 and another took 10, the new row gets seq 11 with
    // previous_seq 9. A first notification gets 0.
    notification.previous_seq = sqlite3_column_int64(use.raw(), 0);
  }
  {
    auto use = insert_notification_->use();
    use.bind(1, notification.notification_id)
        .bind(2, channel_code)
        .bind(3, notification.created_at_ms)
        .bind(4, notification.data.dump())
        .bind(5, notification.controls.dump())
        .bind(6, notification.attachments.dump());
    if (use.step() != SQLITE_DONE) return fail("cannot store notification: " + last_error());
    // seq is the table's INTEGER PRIMARY KEY, hence its rowid.
    notification.seq = sqlite3_last_insert_rowid(db_);
  }
  if (auto r = apply_retention(channel_code); !r) return fail(r.error());
  if (auto committed = commit_write(); !committed)
    return fail("cannot commit notification: " + committed.error());
  return notification;
}

// Returns a page, newest first, of what came after the last known notification. If that id is
// missing or not found in this channel, paging covers the whole stored history and
// matched_known_id is not set.
std::expected<SyncPage, std::string> SqliteStore::sync(
    const std::string& channel_code, const std::optional<std::string>& last_known_notification_id,
    std::int64_t offset, std::int64_t limit, std::size_t byte_budget) {
  SyncPage page;
  std::int64_t after_seq = 0;
  if (last_known_notification_id) {
    auto use = find_known_seq_->use();
    use.bind(1, *last_known_notification_id).bind(2, channel_code);
    const int rc = use.step();
    if (rc == SQLITE_ROW) {
      page.matched_known_id = true;
      after_seq = sqlite3_column_int64(use.raw(), 0);
    } else if (rc != SQLITE_DONE) {
      return std::unexpected("cannot read notifications: " + last_error());
    }
  }
  auto use = select_page_->use();
  // One row past the page tells whether another page follows.
  use.bind(1, channel_code).bind(2, after_seq).bind(3, limit + 1).bind(4, offset);
  int rc;
  while ((rc = use.step()) == SQLITE_ROW) {
    if (static_cast<std::int64_t>(page.items.size()) == limit) {
      page.has_more = true;
      break;
    }
    std::size_t bytes = 0;
    for (int column = 0; column <= 4; ++column) {
      // Measures a row before parsing it. The integer time counts as its decimal text, so
      // 1700000000000 adds 13 bytes.
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(use.raw(), column));
    }
    // With a budget of 1000 and 900 used, a row of 150 exceeds the 100 left and ends the page. The
    // min keeps the unsigned subtraction from wrapping when the first row alone exceeds the
    // budget; that row is still returned, so paging can move on.
    if (!page.items.empty() && bytes > byte_budget - std::min(byte_budget, page.item_bytes)) {
      page.has_more = true;
      break;
    }
    page.item_bytes += bytes;
    auto item = read_notification(use.raw());
    if (!item) return std::unexpected(item.error());
    page.items.push_back(std::move(*item));
  }
  // SQLITE_ROW is the state after either break above, so it is not an error here.
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
    return std::unexpected("cannot read notifications: " + last_error());
  }
  return page;
}

// An empty optional means the channel has no template.
std::expected<std::optional<std::string>, std::string> SqliteStore::webhook_template(
    const std::string& channel_code) {
  auto use = find_webhook_template_->use();
  use.bind(1, channel_code);
  const int rc = use.step();
  if (rc == SQLITE_ROW) return column_text(use.raw(), 0);
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  return std::unexpected("cannot read webhook template: " + last_error());
}

// Stores or replaces the template, or deletes it when none is given. Deleting one that does not
// exist succeeds as well.
std::expected<void, std::string> SqliteStore::set_webhook_template(
    const std::string& channel_code, const std::optional<std::string>& template_json) {
  if (auto opened = open_batch(); !opened) return std::unexpected(opened.error());
  auto use = template_json ? upsert_webhook_template_->use() : delete_webhook_template_->use();
  use.bind(1, channel_code);
  // The delete statement has just one parameter, so ?2 is bound for the upsert alone.
  if (template_json) use.bind(2, *template_json);
  if (use.step() != SQLITE_DONE) {
    return std::unexpected("cannot store webhook template: " + last_error());
  }
  return {};
}

// Returns notifications after after_seq, oldest first, the reverse of sync. A caller that gets a
// full page can go on from the last item's seq.
std::expected<std::vector<Notification>, std::string> SqliteStore::since(
    const std::string& channel_code, std::int64_t after_seq, std::int64_t limit) {
  std::vector<Notification> items;
  auto use = select_since_->use();
  use.bind(1, channel_code).bind(2, after_seq).bind(3, limit);
  int rc;
  std::int64_t previous = after_seq;
  while ((rc = use.step()) == SQLITE_ROW) {
    auto item = read_notification(use.raw());
    if (!item) return std::unexpected(item.error());
    item->seq = sqlite3_column_int64(use.raw(), 5);
    // Links each item to the one before it, starting from the caller's position: after 4, rows 7
    // and 9 come back with previous_seq 4 and 7.
    item->previous_seq = std::exchange(previous, item->seq);
    items.push_back(std::move(*item));
  }
  if (rc != SQLITE_DONE) return std::unexpected("cannot read notifications: " + last_error());
  return items;
}

// Gives 0 when the channel has nothing stored.
std::expected<std::int64_t, std::string> SqliteStore::latest_seq(const std::string& channel_code) {
  auto use = last_seq_->use();
  use.bind(1, channel_code);
  if (use.step() != SQLITE_ROW)
    return std::unexpected("cannot read notifications: " + last_error());
  return sqlite3_column_int64(use.raw(), 0);
}

// Starts the shared transaction at the first write of a batch, so a batch that writes nothing
// takes no write lock. Single-statement writes call it directly; outside a batch it does nothing.
std::expected<void, std::string> SqliteStore::open_batch() {
  if (!batching_ || batch_open_) return {};
  if (begin_->use().step() != SQLITE_DONE) {
    return std::unexpected("cannot start transaction: " + last_error());
  }
  batch_open_ = true;
  return {};
}

// Pairs with commit_write or rollback_write. Outside a batch it starts a real transaction; inside
// one it sets a savepoint, so one write can be undone without losing the others.
std::expected<void, std::string> SqliteStore::begin_write() {
  if (!batching_) {
    if (begin_->use().step() != SQLITE_DONE) {
      return std::unexpected("cannot start transaction: " + last_error());
    }
    return {};
  }
  if (auto opened = open_batch(); !opened) return opened;
  if (savepoint_->use().step() != SQLITE_DONE) {
    return std::unexpected("cannot start transaction: " + last_error());
  }
  return {};
}

// Inside a batch this merely releases the savepoint. The write becomes lasting when end_batch
// commits, so success reported before then is provisional.
std::expected<void, std::string> SqliteStore::commit_write() {
  if ((batching_ ? release_ : commit_)->use().step() != SQLITE_DONE) {
    return std::unexpected(last_error());
  }
  return {};
}

void SqliteStore::rollback_write() {
  if (!batching_) {
    rollback_->use().step();
    return;
  }
  // ROLLBACK TO undoes the changes but leaves the savepoint in place; the release removes it, so
  // savepoints do not pile up in the batch.
  rollback_savepoint_->use().step();
  release_->use().step();
}

// Sets the mode without touching the database; open_batch begins the transaction when a write
// needs it.
void SqliteStore::begin_batch() {
  batching_ = true;
}

// Leaves batch mode whatever the outcome. On an error all writes of the batch are undone,
// including those that had already reported success, so callers should hold back their answers
// until this returns.
std::expected<void, std::string> SqliteStore::end_batch() {
  batching_ = false;
  // Clears the flag as it reads it, and skips the commit if no write opened a transaction.
  if (!std::exchange(batch_open_, false)) return {};
  if (commit_->use().step() == SQLITE_DONE) return {};
  std::string message = "cannot commit: " + last_error();
  rollback_->use().step();
  // The counts include rows that were just undone.
  stored_counts_.clear();
  return std::unexpected(message);
}

}  // namespace zorvi::service
