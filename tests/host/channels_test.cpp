#include <gtest/gtest.h>

#include "channels/store.h"
#include "harness.h"
#include "platform/posix_files.h"

namespace zorvi::testing {
namespace {

using channels::kChannelsFile;
using channels::kFavoritesFile;
using channels::kStylesFile;
using channels::kTitlesFile;
using nlohmann::json;

class ChannelsTest : public ::testing::Test {
 protected:
  HostHarness h;
};

TEST_F(ChannelsTest, SubscribeWritesTheExactFileThroughATemporaryFile) {
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "  bbb  "}}), json({"bbb"}));
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "aaa"}}), json({"aaa", "bbb"}));

  const auto file = h.roaming_file(kChannelsFile);
  EXPECT_EQ(read_text(file), "[\n  \"aaa\",\n  \"bbb\"\n]");
  ASSERT_FALSE(h.fake.system.replaced.empty());
  const auto& [from, to] = h.fake.system.replaced.back();
  EXPECT_EQ(from, file.parent_path() / ".zorvime-channels.json.tmp");
  EXPECT_EQ(to, file);
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_EQ(h.call("channels_list"), json({"aaa", "bbb"}));
}

TEST_F(ChannelsTest, BlankCodeFailsBeforeAnyFileIsTouched) {
  for (const auto* command : {"channels_subscribe", "channels_unsubscribe"}) {
    EXPECT_EQ(h.call(command, {{"channelCode", " \t\u00a0\u3000 "}}),
              std::unexpected(std::string("channel_code is empty")));
  }
  EXPECT_EQ(h.call("channels_favorite_set", {{"channelCode", ""}, {"favorite", true}}),
            std::unexpected(std::string("channel_code is empty")));
  EXPECT_FALSE(std::filesystem::exists(h.temp.path() / "roaming"));
  EXPECT_TRUE(h.fake.system.replaced.empty());
}

TEST_F(ChannelsTest, ListsAreDedupedAndInByteOrderWhateverTheCallOrder) {
  h.call("channels_subscribe", {{"channelCode", "abc"}});
  h.call("channels_subscribe", {{"channelCode", "ABC"}});
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "abc"}}), json({"ABC", "abc"}));
  // Byte order, not code-point collation: "é" (C3 A9) sorts after "z".
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "\u00e9"}}),
            json({"ABC", "abc", "\u00e9"}));
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "z"}}),
            json({"ABC", "abc", "z", "\u00e9"}));
  EXPECT_EQ(read_text(h.roaming_file(kChannelsFile)),
            "[\n  \"ABC\",\n  \"abc\",\n  \"z\",\n  \"\u00e9\"\n]");
}

TEST_F(ChannelsTest, ReadingAListFile) {
  struct Case {
    const char* content;
    json expected;
  };
  const Case cases[] = {
      {R"(["b", " a ", "", "b"])", json({"a", "b"})},
      {R"(["a", 1])", json::array()},
      {R"({"a": "b"})", json::array()},
      {R"("a")", json::array()},
      {"not json at all", json::array()},
      {R"(["a")", json::array()},
      {"", json::array()},
      {"[]", json::array()},
      {"[\"\\u00a0x\\u3000\", \"\\ty\\n\"]", json({"x", "y"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    write_text(h.roaming_file(kChannelsFile), c.content);
    write_text(h.roaming_file(kFavoritesFile), c.content);
    EXPECT_EQ(h.call("channels_list"), c.expected);
    EXPECT_EQ(h.call("channels_favorites_list"), c.expected);
    EXPECT_EQ(h.call("channels_meta_list")->size(), c.expected.size());
  }
}

TEST_F(ChannelsTest, AnUnreadableListFileIsAnErrorAndIsNotOverwritten) {
  const auto file = h.roaming_file(kChannelsFile);
  // Tests run as root, so permissions cannot make a file unreadable.
  std::filesystem::create_directories(file);
  EXPECT_EQ(h.call("channels_list"), std::unexpected(platform::posix::describe(EISDIR)));
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "a"}}),
            std::unexpected(platform::posix::describe(EISDIR)));
  EXPECT_TRUE(std::filesystem::is_directory(file));

  std::filesystem::remove(file);
  const std::string not_utf8 = "[\"a\xff\"]";
  write_text(file, not_utf8);
  for (const auto* command : {"channels_list", "channels_meta_list"}) {
    const auto result = h.call(command);
    ASSERT_FALSE(result) << command;
    EXPECT_EQ(result.error(), "file content is not valid UTF-8");
  }
  EXPECT_FALSE(h.call("channels_unsubscribe", {{"channelCode", "a"}}));
  EXPECT_EQ(read_text(file), not_utf8);
  EXPECT_TRUE(h.fake.system.replaced.empty());
}

TEST_F(ChannelsTest, ACorruptListFileIsReplacedByTheNextSave) {
  write_text(h.roaming_file(kChannelsFile), "[1, 2");
  EXPECT_EQ(h.call("channels_unsubscribe", {{"channelCode", "x"}}), json::array());
  EXPECT_EQ(read_text(h.roaming_file(kChannelsFile)), "[]");
}

TEST_F(ChannelsTest, TitlesAreTrimmedKeptOnNullAndReplacedByANewTitle) {
  const auto titles = h.roaming_file(kTitlesFile);
  h.call("channels_subscribe", {{"channelCode", "c1"}, {"title", "  Build  "}});
  EXPECT_EQ(read_text(titles), "{\n  \"c1\": \"Build\"\n}");

  for (const json& args :
       {json{{"channelCode", "c1"}, {"title", nullptr}}, json{{"channelCode", "c1"}},
        json{{"channelCode", "c1"}, {"title", "   "}}}) {
    EXPECT_EQ(h.call("channels_subscribe", args), json({"c1"}));
    EXPECT_EQ(read_text(titles), "{\n  \"c1\": \"Build\"\n}");
  }
  h.call("channels_subscribe", {{"channelCode", "c1"}, {"title", "배포 알림"}});
  h.call("channels_subscribe", {{"channelCode", "b0"}, {"title", "Zeta"}});
  EXPECT_EQ(read_text(titles), "{\n  \"b0\": \"Zeta\",\n  \"c1\": \"배포 알림\"\n}");
  EXPECT_EQ((*h.call("channels_meta_list"))[1]["title"], "배포 알림");
}

TEST_F(ChannelsTest, ACorruptTitlesFileGivesWayToTheNewEntryButAnUnreadableOneIsLeftAlone) {
  const auto titles = h.roaming_file(kTitlesFile);
  write_text(titles, R"({"old": 5, "other": "kept?"})");
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "c1"}, {"title", "T"}}), json({"c1"}));
  EXPECT_EQ(read_text(titles), "{\n  \"c1\": \"T\"\n}");

  const std::string not_utf8 = "{\"c1\": \"\xed\xa0\x80\"}";  // an encoded surrogate
  write_text(titles, not_utf8);
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "c2"}, {"title", "T"}}),
            json({"c1", "c2"}));
  EXPECT_EQ(read_text(titles), not_utf8);
}

TEST_F(ChannelsTest, AFailedTitleWriteFailsSubscribeAfterTheChannelWasSaved) {
  std::filesystem::create_directories(h.roaming_file(kChannelsFile).parent_path() /
                                      ".zorvime-channel-titles.json.tmp");
  const auto result = h.call("channels_subscribe", {{"channelCode", "c1"}, {"title", "T"}});
  EXPECT_EQ(result, std::unexpected(platform::posix::describe(EISDIR)));
  EXPECT_EQ(h.call("channels_list"), json({"c1"}));
}

TEST_F(ChannelsTest, UnsubscribeDropsTitleAndStyleButKeepsTheFavourite) {
  write_text(h.roaming_file(kChannelsFile), R"(["b", "a", "b", " c "])");
  write_text(h.roaming_file(kTitlesFile), R"({"a": "A", "b": "B"})");
  write_text(h.roaming_file(kStylesFile),
             R"({"a": {"icon": "bell", "extra": 1}, "b": {"accent": "red"}})");
  h.call("channels_favorite_set", {{"channelCode", "a"}, {"favorite", true}});

  EXPECT_EQ(h.call("channels_unsubscribe", {{"channelCode", " a "}}), json({"b", "c"}));
  EXPECT_EQ(read_text(h.roaming_file(kChannelsFile)), "[\n  \"b\",\n  \"c\"\n]");
  EXPECT_EQ(read_text(h.roaming_file(kTitlesFile)), "{\n  \"b\": \"B\"\n}");
  EXPECT_EQ(read_text(h.roaming_file(kStylesFile)),
            "{\n  \"b\": {\n    \"icon\": null,\n    \"accent\": \"red\"\n  }\n}");
  EXPECT_EQ(h.call("channels_favorites_list"), json({"a"}));

  // Not subscribed: the list file is still rewritten, maps lose nothing.
  write_text(h.roaming_file(kChannelsFile), R"(["c", "b", "c"])");
  EXPECT_EQ(h.call("channels_unsubscribe", {{"channelCode", "zzz"}}), json({"b", "c"}));
  EXPECT_EQ(read_text(h.roaming_file(kChannelsFile)), "[\n  \"b\",\n  \"c\"\n]");
  EXPECT_EQ(read_text(h.roaming_file(kTitlesFile)), "{\n  \"b\": \"B\"\n}");
}

TEST_F(ChannelsTest, UnsubscribeMapCleanupIsBestEffort) {
  h.call("channels_subscribe", {{"channelCode", "a"}});
  // Absent maps are not created; a corrupt one is written back empty;
  // an unreadable one is left as it is. None of it fails the command.
  write_text(h.roaming_file(kTitlesFile), R"({"a": ["not", "a", "title"], "b": "B"})");
  const std::string not_utf8 = "{\"b\": {\"icon\": \"\xc0\xaf\"}}";
  write_text(h.roaming_file(kStylesFile), not_utf8);
  EXPECT_EQ(h.call("channels_unsubscribe", {{"channelCode", "a"}}), json::array());
  EXPECT_EQ(read_text(h.roaming_file(kTitlesFile)), "{}");
  EXPECT_EQ(read_text(h.roaming_file(kStylesFile)), not_utf8);

  std::filesystem::remove(h.roaming_file(kTitlesFile));
  h.fake.system.fail("replace_file", "disk on fire");
  EXPECT_FALSE(h.call("channels_unsubscribe", {{"channelCode", "a"}}));
  h.fake.system.heal("replace_file");
  EXPECT_EQ(h.call("channels_unsubscribe", {{"channelCode", "a"}}), json::array());
  EXPECT_FALSE(std::filesystem::exists(h.roaming_file(kTitlesFile)));
}

TEST_F(ChannelsTest, FavouritesAreIndependentOfSubscriptions) {
  EXPECT_EQ(h.call("channels_favorite_set", {{"channelCode", " f2 "}, {"favorite", true}}),
            json({"f2"}));
  EXPECT_EQ(h.call("channels_favorite_set", {{"channelCode", "f1"}, {"favorite", true}}),
            json({"f1", "f2"}));
  EXPECT_EQ(h.call("channels_favorite_set", {{"channelCode", "f1"}, {"favorite", true}}),
            json({"f1", "f2"}));
  EXPECT_EQ(h.call("channels_list"), json::array());

  write_text(h.roaming_file(kFavoritesFile), R"(["f2", "f1", "f2"])");
  EXPECT_EQ(h.call("channels_favorite_set", {{"channelCode", "nope"}, {"favorite", false}}),
            json({"f1", "f2"}));
  EXPECT_EQ(read_text(h.roaming_file(kFavoritesFile)), "[\n  \"f1\",\n  \"f2\"\n]");
  EXPECT_EQ(h.call("channels_favorite_set", {{"channelCode", "f1"}, {"favorite", false}}),
            json({"f2"}));
}

TEST_F(ChannelsTest, MetaListTrimsAndNullsTitlesAndStyles) {
  write_text(h.roaming_file(kChannelsFile), R"(["c", "a", "b"])");
  write_text(h.roaming_file(kTitlesFile), R"({"a": "  Alpha ", "b": "   ", "A": "wrong case"})");
  write_text(h.roaming_file(kStylesFile),
             R"({"a": {"icon": " bell ", "accent": ""}, "c": {"icon": null, "shape": 1}})");
  const json expected = json::parse(R"([
    {"id": "a", "title": "Alpha", "icon": "bell", "accent": null},
    {"id": "b", "title": null, "icon": null, "accent": null},
    {"id": "c", "title": null, "icon": null, "accent": null}
  ])");
  EXPECT_EQ(h.call("channels_meta_list"), expected);
}

TEST_F(ChannelsTest, OneBadMapEntryEmptiesTheWholeMap) {
  write_text(h.roaming_file(kChannelsFile), R"(["a", "b"])");
  write_text(h.roaming_file(kTitlesFile), R"({"a": "Alpha", "b": 7})");
  write_text(h.roaming_file(kStylesFile), R"({"a": {"icon": "bell"}, "b": {"icon": 3}})");
  const auto metas = h.call("channels_meta_list");
  ASSERT_TRUE(metas);
  for (const auto& meta : *metas) {
    EXPECT_EQ(meta["title"], nullptr);
    EXPECT_EQ(meta["icon"], nullptr);
  }
  // Unreadable maps read as empty too: meta_list still answers.
  std::filesystem::remove(h.roaming_file(kTitlesFile));
  std::filesystem::create_directories(h.roaming_file(kTitlesFile));
  EXPECT_EQ(h.call("channels_meta_list")->size(), 2u);
}

TEST_F(ChannelsTest, TheRoamingCopyTakesPrecedenceOnceItExists) {
  write_text(h.local_file(kChannelsFile), R"(["local"])");
  EXPECT_EQ(h.call("channels_list"), json({"local"}));
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "x"}}), json({"local", "x"}));
  EXPECT_FALSE(std::filesystem::exists(h.roaming_file(kChannelsFile)));

  write_text(h.roaming_file(kChannelsFile), R"(["roaming"])");
  EXPECT_EQ(h.call("channels_list"), json({"roaming"}));
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "y"}}), json({"roaming", "y"}));
  EXPECT_EQ(read_text(h.local_file(kChannelsFile)), "[\n  \"local\",\n  \"x\"\n]");

  // Each file picks its own place: titles still go to the first candidate.
  h.call("channels_subscribe", {{"channelCode", "y"}, {"title", "Y"}});
  EXPECT_TRUE(std::filesystem::exists(h.roaming_file(kTitlesFile)));
}

TEST_F(ChannelsTest, DebugPathsListEveryCandidateInOrder) {
  const json expected = {
      {"candidates",
       {h.roaming_file(kChannelsFile).string(), h.local_file(kChannelsFile).string()}}};
  EXPECT_EQ(h.call("channels_debug_paths"), expected);

  h.fake.system.roaming.reset();
  EXPECT_EQ(h.call("channels_debug_paths"),
            json({{"candidates", {h.local_file(kChannelsFile).string()}}}));
}

TEST_F(ChannelsTest, WithoutKnownFoldersNothingIsStored) {
  h.fake.system.roaming.reset();
  h.fake.system.local.reset();
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "a"}, {"title", "A"}}), json::array());
  EXPECT_EQ(h.call("channels_favorite_set", {{"channelCode", "a"}, {"favorite", true}}),
            json::array());
  EXPECT_EQ(h.call("channels_list"), json::array());
  EXPECT_EQ(h.call("channels_meta_list"), json::array());
  EXPECT_EQ(h.call("channels_debug_paths"), json({{"candidates", json::array()}}));
  EXPECT_TRUE(h.fake.system.replaced.empty());
}

TEST_F(ChannelsTest, AFailedMoveLeavesTheOldFileAndTheTemporaryOne) {
  h.call("channels_subscribe", {{"channelCode", "old"}});
  const auto file = h.roaming_file(kChannelsFile);
  const auto temporary = file.parent_path() / ".zorvime-channels.json.tmp";
  h.fake.system.fail("replace_file", "The device is not ready.");

  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "new"}}),
            std::unexpected(std::string("The device is not ready.")));
  EXPECT_EQ(read_text(file), "[\n  \"old\"\n]");
  EXPECT_EQ(read_text(temporary), "[\n  \"new\",\n  \"old\"\n]");

  // The stale temporary file is simply overwritten by the next write.
  h.fake.system.heal("replace_file");
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "z"}}), json({"old", "z"}));
  EXPECT_EQ(read_text(file), "[\n  \"old\",\n  \"z\"\n]");
  EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST_F(ChannelsTest, FolderCreationFailureIsReported) {
  write_text(h.temp.path() / "roaming", "a file where the data folder should be");
  const auto result = h.call("channels_subscribe", {{"channelCode", "a"}});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find(platform::posix::describe(ENOTDIR)), std::string::npos)
      << result.error();
}

TEST(AtomicWrite, NeedsAParentFolder) {
  platform::fake::FakeSystem system;
  EXPECT_EQ(channels::write_atomically(system, "bare-name.json", "[]"),
            std::unexpected(std::string("invalid path")));
  EXPECT_EQ(channels::temporary_path_for("/a/b/zorvime-channels.json"),
            "/a/b/.zorvime-channels.json.tmp");
  EXPECT_EQ(channels::temporary_path_for("/a/b/\xff\xfe.json"), "/a/b/.channels.tmp");
}

}  // namespace
}  // namespace zorvi::testing
