#include "store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

#include "postgres_store.h"
#include "support/postgres_database.h"
#include "support/service_process.h"

namespace zorvi::service {
namespace {

using nlohmann::json;
using testing::PostgresDatabase;
using testing::TempDir;

constexpr const char* kChannel = "0123456789abcdef0123456789abcdef";

// Every case runs on both stores: a SQLite file, and a fresh database on
// the test's throw-away PostgreSQL cluster.
class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      location_ = (dir_.path() / "nested" / "service.db").string();
      return;
    }
    const auto cluster = PostgresDatabase::cluster_url();
    if (!cluster) GTEST_SKIP() << "no PostgreSQL cluster (ZORVI_TEST_POSTGRES_URL)";
    database_.emplace(*cluster);
    location_ = database_->url();
  }

  std::unique_ptr<Store> open(std::int64_t retention = 10000) {
    auto store = Store::open(location_, retention, [this] { return now_ms_; });
    EXPECT_TRUE(store) << store.error();
    return store ? std::move(*store) : nullptr;
  }

  // Publishes `count` notifications numbered from `first`; gives their ids.
  std::vector<std::string> publish(Store& store, int count, int first = 0,
                                   const std::string& channel = kChannel) {
    std::vector<std::string> ids;
    for (int i = first; i < first + count; ++i) {
      auto stored = store.append(channel, json{{"n", i}}, json::object(), json::array());
      EXPECT_TRUE(stored) << stored.error();
      ids.push_back(stored->notification_id);
      now_ms_ += 1;
    }
    return ids;
  }

  static std::vector<int> numbers(const SyncPage& page) {
    std::vector<int> out;
    for (const auto& item : page.items) out.push_back(item.data["n"].get<int>());
    return out;
  }

  TempDir dir_;
  std::optional<PostgresDatabase> database_;
  std::string location_;
  std::int64_t now_ms_ = 1'700'000'000'000;
};

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& param_info) { return param_info.param; });

TEST_P(StoreTest, PagesTheWholeHistoryNewestFirst) {
  auto store = open();
  publish(*store, 450);
  // The client's first catch-up: offsets 0, 200 and 400 with limit 200.
  struct Page {
    std::int64_t offset;
    std::size_t count;
    int newest;
    bool has_more;
  };
  for (const Page& expected : {Page{0, 200, 449, true}, Page{200, 200, 249, true},
                               Page{400, 50, 49, false}, Page{450, 0, -1, false}}) {
    auto page = store->sync(kChannel, std::nullopt, expected.offset, 200);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->items.size(), expected.count) << expected.offset;
    EXPECT_EQ(page->has_more, expected.has_more) << expected.offset;
    EXPECT_FALSE(page->matched_known_id);
    if (expected.count > 0) {
      EXPECT_EQ(numbers(*page).front(), expected.newest);
    }
  }
  // Exactly one page's worth has nothing more.
  auto exact = store->sync(kChannel, std::nullopt, 250, 200);
  EXPECT_FALSE(exact->has_more);
  EXPECT_EQ(exact->items.size(), 200u);
}

TEST_P(StoreTest, AByteBudgetEndsAPageEarlyButNeverBeforeItsFirstItem) {
  auto store = open();
  publish(*store, 10);
  const auto whole = store->sync(kChannel, std::nullopt, 0, 200);
  ASSERT_TRUE(whole);
  const std::size_t per_item = whole->item_bytes / 10;
  ASSERT_GT(per_item, 0u);
  struct Case {
    std::size_t budget;
    std::vector<int> numbers;
    bool has_more;
  };
  for (const Case& c : {Case{per_item * 3, {9, 8, 7}, true}, Case{per_item * 3 - 1, {9, 8}, true},
                        Case{1, {9}, true}, Case{0, {9}, true},
                        Case{per_item * 10, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, false}}) {
    SCOPED_TRACE(c.budget);
    const auto page = store->sync(kChannel, std::nullopt, 0, 200, c.budget);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(numbers(*page), c.numbers);
    EXPECT_EQ(page->has_more, c.has_more);
    EXPECT_EQ(page->item_bytes, per_item * c.numbers.size());
  }
  // The item limit still ends a page the budget would have let run on.
  EXPECT_EQ(numbers(*store->sync(kChannel, std::nullopt, 8, 1, per_item * 5)), std::vector<int>{1});
}

TEST_P(StoreTest, KnownIdGivesOnlyNewerItemsAndUnknownIdGivesEverything) {
  auto store = open();
  const auto ids = publish(*store, 5);
  publish(*store, 2, 100, "ffffffffffffffffffffffffffffffff");

  auto newer = store->sync(kChannel, ids[2], 0, 200);
  EXPECT_TRUE(newer->matched_known_id);
  EXPECT_EQ(numbers(*newer), (std::vector<int>{4, 3}));

  auto newest = store->sync(kChannel, ids[4], 0, 200);
  EXPECT_TRUE(newest->matched_known_id);
  EXPECT_TRUE(newest->items.empty());

  auto paged = store->sync(kChannel, ids[0], 1, 2);
  EXPECT_TRUE(paged->matched_known_id);
  EXPECT_EQ(numbers(*paged), (std::vector<int>{3, 2}));
  EXPECT_TRUE(paged->has_more);

  for (const std::string unknown : {"no-such-id", "ffffffffffffffff"}) {
    auto all = store->sync(kChannel, unknown, 0, 200);
    EXPECT_FALSE(all->matched_known_id);
    EXPECT_EQ(numbers(*all), (std::vector<int>{4, 3, 2, 1, 0}));
  }
  // An id from another channel is not known to this one.
  auto other_id = store->sync("ffffffffffffffffffffffffffffffff", std::nullopt, 0, 1)->items[0];
  EXPECT_FALSE(store->sync(kChannel, other_id.notification_id, 0, 200)->matched_known_id);
}

TEST_P(StoreTest, IdsSortInPublishOrderEvenWhenTheClockStandsStillOrStepsBack) {
  auto store = open();
  std::vector<std::string> ids;
  for (std::int64_t clock : {now_ms_, now_ms_, now_ms_ - 5000, now_ms_ + 1, now_ms_ - 1}) {
    now_ms_ = clock;
    ids.push_back(
        store->append(kChannel, json::object(), json::object(), json::array())->notification_id);
  }
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());

  // A restarted store continues after the last id it handed out.
  const std::string last = ids.back();
  store.reset();
  now_ms_ -= 60'000;
  store = open();
  EXPECT_GT(store->append(kChannel, json::object(), json::object(), json::array())->notification_id,
            last);
}

TEST_P(StoreTest, RetentionKeepsTheNewestPerChannel) {
  auto store = open(3);
  publish(*store, 5);
  publish(*store, 2, 100, "ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(numbers(*store->sync(kChannel, std::nullopt, 0, 200)), (std::vector<int>{4, 3, 2}));
  EXPECT_EQ(numbers(*store->sync("ffffffffffffffffffffffffffffffff", std::nullopt, 0, 200)),
            (std::vector<int>{101, 100}));

  // Reopened with a smaller limit, the channel is trimmed at its next publish.
  store.reset();
  store = open(2);
  publish(*store, 1, 5);
  EXPECT_EQ(numbers(*store->sync(kChannel, std::nullopt, 0, 200)), (std::vector<int>{5, 4}));
}

// Group commit: what a batch writes is one transaction, invisible to
// anyone else until it commits; a failed write undoes only itself.
TEST_P(StoreTest, ABatchCommitsItsWritesTogether) {
  auto store = open();
  auto other = open();
  store->begin_batch();
  std::vector<Notification> stored;
  for (int i = 0; i < 3; ++i) {
    auto one = store->append(kChannel, json{{"n", i}}, json::object(), json::array());
    ASSERT_TRUE(one) << one.error();
    stored.push_back(*one);
  }
  auto channel = store->create_channel(std::string(64, 'e'), {"Batch", "", ""});
  ASSERT_TRUE(channel) << channel.error();
  EXPECT_TRUE(other->sync(kChannel, std::nullopt, 0, 10)->items.empty());
  EXPECT_FALSE(other->find_channel(channel->channel_code).value());
  ASSERT_TRUE(store->end_batch());

  EXPECT_EQ(numbers(*other->sync(kChannel, std::nullopt, 0, 10)), (std::vector<int>{2, 1, 0}));
  EXPECT_TRUE(other->find_channel(channel->channel_code).value());
  // Each notification names the channel's one before it, so a gap shows.
  EXPECT_EQ(stored[0].previous_seq, 0);
  EXPECT_EQ(stored[1].previous_seq, stored[0].seq);
  EXPECT_EQ(stored[2].previous_seq, stored[1].seq);

  // What came after a sequence, oldest first, as a service that missed it reads it.
  auto missed = other->since(kChannel, stored[0].seq, 10);
  ASSERT_TRUE(missed) << missed.error();
  ASSERT_EQ(missed->size(), 2u);
  EXPECT_EQ((*missed)[0].notification_id, stored[1].notification_id);
  EXPECT_EQ((*missed)[1].seq, stored[2].seq);
  EXPECT_EQ((*missed)[1].previous_seq, stored[1].seq);
  EXPECT_EQ(other->since(kChannel, stored[0].seq, 1)->size(), 1u);
}

TEST_P(StoreTest, ChannelsAndNotificationsSurviveReopening) {
  auto store = open();
  auto channel = store->create_channel(std::string(64, 'a'), {"Builds", "bolt", "teal"});
  ASSERT_TRUE(channel) << channel.error();
  EXPECT_EQ(channel->channel_code, std::string(32, 'a'));
  EXPECT_EQ(channel->short_code.size(), 9u);
  store->append(channel->channel_code, json{{"title", "kept"}}, json{{"severity", "info"}},
                json::array({json{{"url", "https://x"}}}));
  store.reset();

  store = open();
  auto found = store->find_channel_by_short_code(channel->short_code);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->title, "Builds");
  EXPECT_EQ((*found)->publish_key_sha256, std::string(64, 'a'));
  auto page = store->sync(channel->channel_code, std::nullopt, 0, 10);
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0].data, (json{{"title", "kept"}}));
  EXPECT_EQ(page->items[0].controls, (json{{"severity", "info"}}));
  EXPECT_EQ(page->items[0].attachments[0]["url"], "https://x");
}

TEST(SqliteStoreTest, ASecondServiceCannotOpenTheSameDatabaseButOperatorCommandsCan) {
  TempDir dir;
  const auto path = (dir.path() / "nested" / "service.db").string();
  auto first = Store::open(path, 10, {}, Store::Role::service);
  ASSERT_TRUE(first) << first.error();
  auto second = Store::open(path, 10, {}, Store::Role::service);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("in use"), std::string::npos) << second.error();

  // An operator command works beside the service and the service sees it.
  auto tool = Store::open(path, 10);
  ASSERT_TRUE(tool) << tool.error();
  auto channel = (*tool)->create_channel(std::string(64, 'c'), ChannelAppearance{"Ops", "", ""});
  ASSERT_TRUE(channel) << channel.error();
  ASSERT_TRUE((*tool)->rename_channel(channel->channel_code, "Ops team").value());
  auto seen = (*first)->find_channel(channel->channel_code);
  ASSERT_TRUE(seen && *seen);
  EXPECT_EQ((*seen)->title, "Ops team");

  // Rotating the key moves publishing to the new hash; the code stays.
  ASSERT_TRUE((*tool)->replace_publish_key(channel->channel_code, std::string(64, 'd')).value());
  EXPECT_FALSE((*first)->find_channel_by_key_hash(std::string(64, 'c')).value());
  EXPECT_EQ((*first)->find_channel_by_key_hash(std::string(64, 'd')).value()->channel_code,
            channel->channel_code);

  ASSERT_TRUE(
      (*first)->append(channel->channel_code, json{{"n", 1}}, json::object(), json::array()));
  const auto backup = dir.path() / "copy.db";
  ASSERT_TRUE((*tool)->backup_to(backup));
  ASSERT_TRUE((*tool)->delete_channel(channel->channel_code).value());
  EXPECT_FALSE((*tool)->delete_channel(channel->channel_code).value());
  EXPECT_FALSE((*first)->find_channel(channel->channel_code).value());
  EXPECT_TRUE((*first)->sync(channel->channel_code, std::nullopt, 0, 10)->items.empty());

  // The backup is a whole database holding what was there when it was taken.
  auto restored = Store::open(backup.string(), 10);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ((*restored)->list_channels()->size(), 1u);
  EXPECT_EQ((*restored)->sync(channel->channel_code, std::nullopt, 0, 10)->items.size(), 1u);
}

// The service shares a PostgreSQL database with any number of others; the
// schema is brought up once, and a database a newer version has written is
// refused with the reason, never changed.
TEST(PostgresStoreTest, ManyServicesShareOneDatabaseAndANewerSchemaIsRefused) {
  const auto cluster = PostgresDatabase::cluster_url();
  if (!cluster) GTEST_SKIP() << "no PostgreSQL cluster (ZORVI_TEST_POSTGRES_URL)";
  PostgresDatabase database(*cluster);
  auto first = Store::open(database.url(), 10, {}, Store::Role::service);
  ASSERT_TRUE(first) << first.error();
  auto second = Store::open(database.url(), 10, {}, Store::Role::service);
  ASSERT_TRUE(second) << second.error();
  auto channel = (*first)->create_channel(std::string(64, 'c'), ChannelAppearance{"Ops", "", ""});
  ASSERT_TRUE(channel) << channel.error();
  // Ids from either sort in the order they were stored, and none repeats.
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    Store& store = i % 2 ? **second : **first;
    ids.push_back(
        store.append(channel->channel_code, json{{"n", i}}, json::object(), json::array())
            ->notification_id);
  }
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  ASSERT_TRUE((*second)->replace_publish_key(channel->channel_code, std::string(64, 'd')).value());
  EXPECT_FALSE((*first)->find_channel_by_key_hash(std::string(64, 'c')).value());

  database.execute("UPDATE schema_version SET version = version + 1");
  auto refused = Store::open(database.url(), 10);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("written by a newer zorvi-service (schema 2; this one knows up "
                                 "to 1)"),
            std::string::npos)
      << refused.error();
}

// The database URL goes into the log; its password never does.
TEST(PostgresStoreTest, MessagesNameTheDatabaseWithoutItsPassword) {
  struct Case {
    const char* url;
    const char* shown;
  };
  for (const Case& c : {
           Case{"postgresql://zorvi:s3cret@db.internal:5432/zorvi?sslmode=require",
                "postgresql://zorvi:…@db.internal:5432/zorvi?sslmode=require"},
           Case{"postgresql://zorvi@db.internal/zorvi", "postgresql://zorvi@db.internal/zorvi"},
           Case{"postgresql:///postgres?host=/tmp/x&user=postgres",
                "postgresql:///postgres?host=/tmp/x&user=postgres"},
           Case{"postgres://a:b:c@host/db", "postgres://a:…@host/db"},
           Case{"postgresql://host/db?user=z&password=s3cret&sslmode=require",
                "postgresql://host/db?user=z&password=…&sslmode=require"},
           Case{"postgresql://host/db?password=s3cret", "postgresql://host/db?password=…"},
       }) {
    EXPECT_EQ(redacted_url(c.url), c.shown);
  }
}

}  // namespace
}  // namespace zorvi::service
