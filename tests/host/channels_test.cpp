/*
 * Drives the channel commands by name through a host harness and checks two sides of a call: the
 * JSON reply or error, and the bytes left on disk. Tests plant store files with write_text, run
 * commands, then read the files back or look at the writes and log lines the fake system recorded.
 * Replies follow from what is on disk at that moment, so planting a file between two calls changes
 * the second answer. Injected faults stay on until heal is called, so a test that goes on after a
 * fault has to lift it first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "channels/store.h"
#include "harness.h"
#include "platform/adapters/posix_files.h"

namespace zorvi::testing {
namespace {

using channels::kChannelsFile;
using channels::kFavoritesFile;
using channels::kStylesFile;
using channels::kTitlesFile;
using nlohmann::json;

class ChannelsTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each TEST_F, so checks such as an empty list of
  // written paths see only what their own test did.
  HostHarness h;
};

TEST_F(ChannelsTest, SubscribeWritesTheExactFileThroughATemporaryFile) {
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "  bbb  "}}), json({"bbb"}));
  // "aaa" comes second but is listed first: the reply is the sorted list as saved, not the order
  // of the calls.
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "aaa"}}), json({"aaa", "bbb"}));

  const auto file = h.roaming_file(kChannelsFile);
  // The comparison is byte for byte: two-space indentation, one entry a line and no newline at the
  // end.
  EXPECT_EQ(read_text(file), "[\n  \"aaa\",\n  \"bbb\"\n]");
  // One entry per subscribe, each naming the final path and not the temporary one. Without a title
  // in the arguments the titles file is not written, or a third path would show up here.
  EXPECT_EQ(h.fake.system.written, (std::vector{file, file}));
  EXPECT_FALSE(std::filesystem::exists(file.parent_path() / ".zorvime-channels.json.tmp"));
  EXPECT_EQ(h.call("channels_list"), json({"aaa", "bbb"}));
}

TEST_F(ChannelsTest, BlankCodeFailsBeforeAnyFileIsTouched) {
  for (const auto* command : {"channels_subscribe", "channels_unsubscribe"}) {
    // The no-break space (U+00A0) and the ideographic space (U+3000) count as blank along with
    // space and tab, so trimming has to go beyond ASCII.
    EXPECT_EQ(h.call(command, {{"channelCode", " \t\u00a0\u3000 "}}),
              std::unexpected(std::string("channel_code is empty")));
  }
  EXPECT_EQ(h.call("channels_favorite_set", {{"channelCode", ""}, {"favorite", true}}),
            std::unexpected(std::string("channel_code is empty")));
  // Not even the data folder may appear: the code is checked before any folder is created for the
  // write.
  EXPECT_FALSE(std::filesystem::exists(h.temp.path() / "roaming"));
  EXPECT_TRUE(h.fake.system.written.empty());
}

TEST_F(ChannelsTest, ListsAreDedupedAndInByteOrderWhateverTheCallOrder) {
  h.call("channels_subscribe", {{"channelCode", "abc"}});
  h.call("channels_subscribe", {{"channelCode", "ABC"}});
  // Codes differ by case and "A" (41) sorts before "a" (61), so "ABC" leads. The repeated "abc"
  // adds nothing.
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "abc"}}), json({"ABC", "abc"}));
  // Byte order, not code-point collation: "é" (C3 A9) sorts after "z".
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "\u00e9"}}),
            json({"ABC", "abc", "\u00e9"}));
  // "z" is byte 7A, below the C3 that starts "é", so it lands between "abc" and "é" although it
  // was added last.
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "z"}}),
            json({"ABC", "abc", "z", "\u00e9"}));
  EXPECT_EQ(read_text(h.roaming_file(kChannelsFile)),
            "[\n  \"ABC\",\n  \"abc\",\n  \"z\",\n  \"\u00e9\"\n]");
}

// Reading is all or nothing on shape but lenient on content: one element that is not a string
// empties the list, while blanks, stray spaces and duplicates are tidied away.
TEST_F(ChannelsTest, ReadingAListFile) {
  struct Case {
    const char* content;
    json expected;
  };
  // In the first case "b", " a ", "" and "b" are trimmed, the blank is dropped, the two "b" merge
  // and sorting gives "a", "b". The last case writes its white space as JSON escapes, so trimming
  // must act on the decoded text and not on the file's bytes.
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
    // The favourites file gets the same content because both lists obey one reading rule.
    write_text(h.roaming_file(kFavoritesFile), c.content);
    EXPECT_EQ(h.call("channels_list"), c.expected);
    EXPECT_EQ(h.call("channels_favorites_list"), c.expected);
    // The metadata list has one entry for each listed channel, so the sizes agree even where both
    // are zero.
    EXPECT_EQ(h.call("channels_meta_list")->size(), c.expected.size());
  }
}

// Unlike corrupt JSON, which reads as empty, content that cannot be read at all must stop the
// command, or the next save would wipe out a list that was never seen.
TEST_F(ChannelsTest, AnUnreadableListFileIsAnErrorAndIsNotOverwritten) {
  const auto file = h.roaming_file(kChannelsFile);
  // Tests run as root, so permissions cannot make a file unreadable.
  std::filesystem::create_directories(file);
  EXPECT_EQ(h.call("channels_list"), std::unexpected(platform::posix::describe(EISDIR)));
  // Subscribe reads the current list before it writes, so it fails with the same error as the
  // plain read.
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "a"}}),
            std::unexpected(platform::posix::describe(EISDIR)));
  EXPECT_TRUE(std::filesystem::is_directory(file));

  std::filesystem::remove(file);
  // The byte FF cannot occur in UTF-8, although the brackets and quotes around it are in order.
  const std::string not_utf8 = "[\"a\xff\"]";
  write_text(file, not_utf8);
  // The metadata command needs the channel list too, so a bad list file fails it, while a bad
  // titles or styles file does not.
  for (const auto* command : {"channels_list", "channels_meta_list"}) {
    const auto result = h.call(command);
    ASSERT_FALSE(result) << command;
    EXPECT_EQ(result.error(), "file content is not valid UTF-8");
  }
  EXPECT_FALSE(h.call("channels_unsubscribe", {{"channelCode", "a"}}));
  EXPECT_EQ(read_text(file), not_utf8);
  EXPECT_TRUE(h.fake.system.written.empty());
}

// The truncated array reads as an empty list, so removing "x" from it succeeds and saves "[]" over
// the old content.
TEST_F(ChannelsTest, ACorruptListFileIsReplacedByTheNextSave) {
  write_text(h.roaming_file(kChannelsFile), "[1, 2");
  EXPECT_EQ(h.call("channels_unsubscribe", {{"channelCode", "x"}}), json::array());
  EXPECT_EQ(read_text(h.roaming_file(kChannelsFile)), "[]");
}

TEST_F(ChannelsTest, TitlesAreTrimmedKeptOnNullAndReplacedByANewTitle) {
  const auto titles = h.roaming_file(kTitlesFile);
  h.call("channels_subscribe", {{"channelCode", "c1"}, {"title", "  Build  "}});
  EXPECT_EQ(read_text(titles), "{\n  \"c1\": \"Build\"\n}");

  // Null, a missing key and a blank title all mean "no new title": the subscription goes through
  // and "Build" stays as it was.
  for (const json& args :
       {json{{"channelCode", "c1"}, {"title", nullptr}}, json{{"channelCode", "c1"}},
        json{{"channelCode", "c1"}, {"title", "   "}}}) {
    EXPECT_EQ(h.call("channels_subscribe", args), json({"c1"}));
    EXPECT_EQ(read_text(titles), "{\n  \"c1\": \"Build\"\n}");
  }
  h.call("channels_subscribe", {{"channelCode", "c1"}, {"title", "배포 알림"}});
  h.call("channels_subscribe", {{"channelCode", "b0"}, {"title", "Zeta"}});
  // Keys are written in sorted order, "b0" before the older "c1", and the Korean text stands as
  // plain UTF-8 and not as escapes.
  EXPECT_EQ(read_text(titles), "{\n  \"b0\": \"Zeta\",\n  \"c1\": \"배포 알림\"\n}");
  // Index 1 is "c1", since the metadata follows the sorted channel list and "b0" comes first.
  EXPECT_EQ((*h.call("channels_meta_list"))[1]["title"], "배포 알림");
}

TEST_F(ChannelsTest, ACorruptTitlesFileGivesWayToTheNewEntryButAnUnreadableOneIsLeftAlone) {
  const auto titles = h.roaming_file(kTitlesFile);
  // The number 5 is not a title, so the whole map reads as empty. The valid "other" entry is
  // therefore gone too once "c1" is written.
  write_text(titles, R"({"old": 5, "other": "kept?"})");
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "c1"}, {"title", "T"}}), json({"c1"}));
  EXPECT_EQ(read_text(titles), "{\n  \"c1\": \"T\"\n}");

  const std::string not_utf8 = "{\"c1\": \"\xed\xa0\x80\"}";  // an encoded surrogate
  write_text(titles, not_utf8);
  // The title cannot be stored without overwriting bytes that were not understood, so it is
  // dropped, yet the subscription itself succeeds.
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "c2"}, {"title", "T"}}),
            json({"c1", "c2"}));
  EXPECT_EQ(read_text(titles), not_utf8);
}

// Subscribe saves the list first and the title second, with no rollback: an error reply can still
// leave the channel subscribed.
TEST_F(ChannelsTest, AFailedTitleWriteFailsSubscribeAfterTheChannelWasSaved) {
  // A folder under the temporary file's name makes opening it for writing fail with EISDIR. The
  // channel list uses a different temporary name and is not held up.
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
  // "a" is made a favourite before it is unsubscribed, so the check further down shows that the
  // favourites file is left out of the cleanup.
  h.call("channels_favorite_set", {{"channelCode", "a"}, {"favorite", true}});

  // The code is trimmed before it is looked up, so " a " removes "a". The rest of the list is
  // tidied on the way: "b", "b", " c " becomes "b", "c".
  EXPECT_EQ(h.call("channels_unsubscribe", {{"channelCode", " a "}}), json({"b", "c"}));
  EXPECT_EQ(read_text(h.roaming_file(kChannelsFile)), "[\n  \"b\",\n  \"c\"\n]");
  EXPECT_EQ(read_text(h.roaming_file(kTitlesFile)), "{\n  \"b\": \"B\"\n}");
  // Styles are written out with both members, so "b", which had only an accent in the file, gains
  // an explicit null icon.
  EXPECT_EQ(read_text(h.roaming_file(kStylesFile)),
            "{\n  \"b\": {\n    \"icon\": null,\n    \"accent\": \"red\"\n  }\n}");
  EXPECT_EQ(h.call("channels_favorites_list"), json({"a"}));

  // Not subscribed: the list file is still rewritten, maps lose nothing.
  write_text(h.roaming_file(kChannelsFile), R"(["c", "b", "c"])");
  // Removing an unknown code is no error. The save still tidies the file: "c", "b", "c" turns into
  // "b", "c".
  EXPECT_EQ(h.call("channels_unsubscribe", {{"channelCode", "zzz"}}), json({"b", "c"}));
  EXPECT_EQ(read_text(h.roaming_file(kChannelsFile)), "[\n  \"b\",\n  \"c\"\n]");
  EXPECT_EQ(read_text(h.roaming_file(kTitlesFile)), "{\n  \"b\": \"B\"\n}");
}

TEST_F(ChannelsTest, UnsubscribeMapCleanupIsBestEffort) {
  h.call("channels_subscribe", {{"channelCode", "a"}});
  // Absent maps are not created; a corrupt one is written back empty;
  // an unreadable one is left as it is. None of it fails the command.
  write_text(h.roaming_file(kTitlesFile), R"({"a": ["not", "a", "title"], "b": "B"})");
  // C0 AF is an overlong form that UTF-8 forbids, so the styles file counts as unreadable and not
  // merely as corrupt.
  const std::string not_utf8 = "{\"b\": {\"icon\": \"\xc0\xaf\"}}";
  write_text(h.roaming_file(kStylesFile), not_utf8);
  EXPECT_EQ(h.call("channels_unsubscribe", {{"channelCode", "a"}}), json::array());
  // The list under "a" is not a title, which empties the map as read, so "b" is missing from the
  // rewritten file as well.
  EXPECT_EQ(read_text(h.roaming_file(kTitlesFile)), "{}");
  EXPECT_EQ(read_text(h.roaming_file(kStylesFile)), not_utf8);

  std::filesystem::remove(h.roaming_file(kTitlesFile));
  // With the move failing, saving the channel list itself fails, and that is not best effort: the
  // command returns an error.
  h.fake.system.fail("replace_file", "disk on fire");
  EXPECT_FALSE(h.call("channels_unsubscribe", {{"channelCode", "a"}}));
  h.fake.system.heal("replace_file");
  EXPECT_EQ(h.call("channels_unsubscribe", {{"channelCode", "a"}}), json::array());
  // Once the fault is lifted the command succeeds, and cleaning up a titles file that does not
  // exist leaves it that way.
  EXPECT_FALSE(std::filesystem::exists(h.roaming_file(kTitlesFile)));
}

TEST_F(ChannelsTest, FavouritesAreIndependentOfSubscriptions) {
  EXPECT_EQ(h.call("channels_favorite_set", {{"channelCode", " f2 "}, {"favorite", true}}),
            json({"f2"}));
  EXPECT_EQ(h.call("channels_favorite_set", {{"channelCode", "f1"}, {"favorite", true}}),
            json({"f1", "f2"}));
  // Setting a favourite twice is harmless: the code is merged and not listed a second time.
  EXPECT_EQ(h.call("channels_favorite_set", {{"channelCode", "f1"}, {"favorite", true}}),
            json({"f1", "f2"}));
  // Marking favourites has not subscribed to anything.
  EXPECT_EQ(h.call("channels_list"), json::array());

  write_text(h.roaming_file(kFavoritesFile), R"(["f2", "f1", "f2"])");
  // Clearing a code that is not a favourite still saves the list, which removes the duplicate "f2"
  // and sorts the rest.
  EXPECT_EQ(h.call("channels_favorite_set", {{"channelCode", "nope"}, {"favorite", false}}),
            json({"f1", "f2"}));
  EXPECT_EQ(read_text(h.roaming_file(kFavoritesFile)), "[\n  \"f1\",\n  \"f2\"\n]");
  EXPECT_EQ(h.call("channels_favorite_set", {{"channelCode", "f1"}, {"favorite", false}}),
            json({"f2"}));
}

TEST_F(ChannelsTest, MetaListTrimsAndNullsTitlesAndStyles) {
  write_text(h.roaming_file(kChannelsFile), R"(["c", "a", "b"])");
  // "b" has a title of spaces only, which must come out as null. The key "A" belongs to no channel
  // here, since codes are compared with their case.
  write_text(h.roaming_file(kTitlesFile), R"({"a": "  Alpha ", "b": "   ", "A": "wrong case"})");
  // Members that are not known, such as "shape", are ignored. They do not spoil the map as a
  // wrongly typed icon would.
  write_text(h.roaming_file(kStylesFile),
             R"({"a": {"icon": " bell ", "accent": ""}, "c": {"icon": null, "shape": 1}})");
  const json expected = json::parse(R"([
    {"id": "a", "title": "Alpha", "icon": "bell", "accent": null},
    {"id": "b", "title": null, "icon": null, "accent": null},
    {"id": "c", "title": null, "icon": null, "accent": null}
  ])");
  EXPECT_EQ(h.call("channels_meta_list"), expected);
}

// The valid "Alpha" and "bell" under "a" are lost because of the faulty entries under "b": a map
// is taken whole or not at all.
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
  // A folder in the file's place makes the titles unreadable, not just absent.
  std::filesystem::create_directories(h.roaming_file(kTitlesFile));
  EXPECT_EQ(h.call("channels_meta_list")->size(), 2u);
}

TEST_F(ChannelsTest, TheRoamingCopyTakesPrecedenceOnceItExists) {
  // Only the local copy exists, so it is both read and written. Subscribing does not move the list
  // to the roaming folder.
  write_text(h.local_file(kChannelsFile), R"(["local"])");
  EXPECT_EQ(h.call("channels_list"), json({"local"}));
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "x"}}), json({"local", "x"}));
  EXPECT_FALSE(std::filesystem::exists(h.roaming_file(kChannelsFile)));

  // With both copies present the roaming one is used alone: "local" and "x" are not merged into
  // the reply.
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

  // A folder the system does not know drops out of the candidates. It leaves no empty entry
  // behind.
  h.fake.system.roaming.reset();
  EXPECT_EQ(h.call("channels_debug_paths"),
            json({{"candidates", {h.local_file(kChannelsFile).string()}}}));
}

// With no place to store anything the commands succeed with empty lists, so a caller cannot tell
// from an error that nothing was saved.
TEST_F(ChannelsTest, WithoutKnownFoldersNothingIsStored) {
  h.fake.system.roaming.reset();
  h.fake.system.local.reset();
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "a"}, {"title", "A"}}), json::array());
  EXPECT_EQ(h.call("channels_favorite_set", {{"channelCode", "a"}, {"favorite", true}}),
            json::array());
  EXPECT_EQ(h.call("channels_list"), json::array());
  EXPECT_EQ(h.call("channels_meta_list"), json::array());
  EXPECT_EQ(h.call("channels_debug_paths"), json({{"candidates", json::array()}}));
  EXPECT_TRUE(h.fake.system.written.empty());
}

TEST_F(ChannelsTest, AFailedMoveLeavesTheOldFileAndTheTemporaryOne) {
  h.call("channels_subscribe", {{"channelCode", "old"}});
  const auto file = h.roaming_file(kChannelsFile);
  const auto temporary = file.parent_path() / ".zorvime-channels.json.tmp";
  // The fault hits the last step of a write, after the temporary file has been filled.
  h.fake.system.fail("replace_file", "The device is not ready.");

  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "new"}}),
            std::unexpected(std::string("The device is not ready.")));
  EXPECT_EQ(read_text(file), "[\n  \"old\"\n]");
  // The temporary file holds the complete new list, which shows that the target is replaced only
  // after all the content is written.
  EXPECT_EQ(read_text(temporary), "[\n  \"new\",\n  \"old\"\n]");

  // The stale temporary file is simply overwritten by the next write.
  h.fake.system.heal("replace_file");
  // "new" is gone: the list is read again from the target file, not from memory or from the
  // leftover temporary file.
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "z"}}), json({"old", "z"}));
  EXPECT_EQ(read_text(file), "[\n  \"old\",\n  \"z\"\n]");
  EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST_F(ChannelsTest, FolderCreationFailureIsReported) {
  // A regular file named "roaming" blocks the folders that would have to be made beneath it, which
  // gives ENOTDIR.
  write_text(h.temp.path() / "roaming", "a file where the data folder should be");
  const auto result = h.call("channels_subscribe", {{"channelCode", "a"}});
  ASSERT_FALSE(result);
  // The message is searched and not compared whole, so it may say more than the system's
  // description.
  EXPECT_NE(result.error().find(platform::posix::describe(ENOTDIR)), std::string::npos)
      << result.error();
}

TEST(AtomicWrite, NeedsAParentFolderAndNamesItsTemporaryFileAfterTheTarget) {
  platform::fake::FakeSystem system;
  // A bare name has no parent folder to put the temporary file in, so the call is refused.
  EXPECT_EQ(system.write_file_atomically("bare-name.json", "[]"),
            std::unexpected(std::string("invalid path")));
  // The temporary file stays in the target's own folder, where moving it into place does not cross
  // file systems.
  EXPECT_EQ(platform::posix::temporary_path_for("/a/b/zorvime-channels.json"),
            "/a/b/.zorvime-channels.json.tmp");
}

// What stands at the channels file's place when the program starts is not
// always a small regular file; none of it may hang the program or cost it
// the file's size in memory, and none of it is replaced.
TEST_F(ChannelsTest, WhatIsNotASmallRegularFileIsRefusedUnreadAndKept) {
  const auto file = h.roaming_file(kChannelsFile);
  // mkfifo does not create missing parent folders, so they have to be there first.
  std::filesystem::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // A named pipe nobody writes to would block a plain open for good.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(h.call("channels_list"), std::unexpected(std::string("not a regular file")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  // Only the failure matters here; the next line makes sure that the pipe was not replaced by a
  // list.
  EXPECT_FALSE(h.call("channels_subscribe", {{"channelCode", "a"}}));
  EXPECT_TRUE(std::filesystem::is_fifo(file));

  std::filesystem::remove(file);
  // Valid JSON, just too much of it: refused without being read.
  std::string huge = "[";
  while (huge.size() <= channels::kMaxStoreFileBytes) huge += "\"0123456789abcdef\",";
  // The loop adds 19 characters a time, so the text ends at most 19 bytes over the limit. Turning
  // the last comma into the closing bracket keeps that length and makes the JSON valid.
  huge.back() = ']';
  write_text(file, huge);
  for (const auto* command : {"channels_list", "channels_meta_list"}) {
    EXPECT_EQ(h.call(command), std::unexpected(std::string("file is larger than 1 MiB")))
        << command;
  }
  EXPECT_FALSE(h.call("channels_unsubscribe", {{"channelCode", "a"}}));
  EXPECT_EQ(read_text(file), huge);
  EXPECT_TRUE(h.fake.system.written.empty());
}

TEST_F(ChannelsTest, MisshapenContentIsKeptBesideTheFileBeforeItIsReplaced) {
  const auto file = h.roaming_file(kChannelsFile);
  const auto titles = h.roaming_file(kTitlesFile);
  // Collects the contents of the files beside `of` whose names begin with its name and
  // ".unreadable-". Whatever follows that prefix is not checked, so tests need not know how copies
  // are told apart.
  const auto kept_beside = [](const std::filesystem::path& of) {
    std::vector<std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(of.parent_path())) {
      if (entry.path().filename().string().starts_with(of.filename().string() + ".unreadable-")) {
        contents.push_back(*read_text(entry.path()));
      }
    }
    return contents;
  };
  // The brackets balance, so depth is the only thing wrong with this text. It must be turned down
  // without exhausting the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string what;
    std::string content;
    // Whether the old bytes must be set aside. That holds where a save would lose something: blank
    // files have nothing to lose, and a proper list keeps its codes through trimming and merging.
    bool kept;
    json listed;
  };
  // Braces make this a JSON array with one string, not a plain string.
  const json only_new = {"new"};
  const Case cases[] = {
      {"a mixed array", R"(["keep-me", 7, "and-me"])", true, only_new},
      {"an object", R"({"keep-me": true})", true, only_new},
      {"not JSON", "keep-me,and-me", true, only_new},
      {"nesting no list of ours has", deep, true, only_new},
      {"an empty file", "", false, only_new},
      {"white space", " \n", false, only_new},
      {"a proper list", R"([" untrimmed ", "dup", "dup"])", false, {"dup", "new", "untrimmed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the folder removes copies kept by earlier cases, which would otherwise be counted
    // for this one.
    std::filesystem::remove_all(file.parent_path());
    h.fake.system.logged.clear();
    write_text(file, c.content);
    ASSERT_TRUE(h.call("channels_subscribe", {{"channelCode", "new"}}));
    // The file keeps its format and reading rule: only the new code is listed.
    EXPECT_EQ(h.call("channels_list"), c.listed);
    // Exactly one copy with the original bytes is expected, or none.
    EXPECT_EQ(kept_beside(file), c.kept ? std::vector{c.content} : std::vector<std::string>{});
    if (c.kept) {
      // One log line has to name both the file and its copy, so that a user can find what was set
      // aside.
      ASSERT_EQ(h.fake.system.logged.size(), 1u);
      EXPECT_NE(h.fake.system.logged[0].find(file.string()), std::string::npos);
      EXPECT_NE(h.fake.system.logged[0].find(".unreadable-"), std::string::npos);
    } else {
      EXPECT_TRUE(h.fake.system.logged.empty());
    }
  }

  // The maps follow the same rule.
  write_text(titles, R"({"keep-me": 5})");
  ASSERT_TRUE(h.call("channels_subscribe", {{"channelCode", "new"}, {"title", "New"}}));
  EXPECT_EQ(kept_beside(titles), std::vector<std::string>{R"({"keep-me": 5})"});
  EXPECT_EQ(read_text(titles), "{\n  \"new\": \"New\"\n}");

  // When the bytes cannot be kept, the file is not replaced either.
  write_text(file, R"(["keep-me", 7])");
  // This fault stops the copy from being written. The error reaches the caller and the old content
  // must survive.
  h.fake.system.fail("write_file", "disk full");
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "other"}}),
            std::unexpected(std::string("disk full")));
  h.fake.system.heal("write_file");
  EXPECT_EQ(read_text(file), R"(["keep-me", 7])");
}

TEST_F(ChannelsTest, AStoreFileThatIsALinkIsWrittenThroughToItsTarget) {
  const auto file = h.roaming_file(kChannelsFile);
  // The target lies in another folder and under another name than the link, so writing beside the
  // link would show.
  const auto dotfiles = h.temp.path() / "dotfiles" / "zorvi";
  std::filesystem::create_directories(dotfiles);
  std::filesystem::create_directories(file.parent_path());
  write_text(dotfiles / "channels.json", R"(["linked"])");
  // Relative, as dotfile managers often make them.
  std::filesystem::create_symlink(
      std::filesystem::relative(dotfiles / "channels.json", file.parent_path()), file);

  EXPECT_EQ(h.call("channels_list"), json({"linked"}));
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "more"}}), json({"linked", "more"}));
  // Moving a temporary file onto the link itself would turn it into a regular file and cut it off
  // from its target.
  EXPECT_TRUE(std::filesystem::is_symlink(file));
  EXPECT_EQ(read_text(dotfiles / "channels.json"), "[\n  \"linked\",\n  \"more\"\n]");
  EXPECT_FALSE(std::filesystem::exists(file.parent_path() / ".zorvime-channels.json.tmp"));

  // A link whose file does not exist yet gets it made.
  std::filesystem::remove(dotfiles / "channels.json");
  EXPECT_EQ(h.call("channels_subscribe", {{"channelCode", "first"}}), json({"first"}));
  EXPECT_TRUE(std::filesystem::is_symlink(file));
  EXPECT_EQ(read_text(dotfiles / "channels.json"), "[\n  \"first\"\n]");
}

}  // namespace
}  // namespace zorvi::testing
