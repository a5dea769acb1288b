// The user-local install: versioned folders and one `current` link.
#include <gtest/gtest.h>

#include "platform/adapters/user_install.h"
#include "support.h"

namespace zorvi::platform {
namespace {

using testing::file;
using testing::names_in;
using testing::read_text;
using testing::TempDir;
namespace fs = std::filesystem;

// <root>/versions/0.2.1/bin/zorvi with <root>/current -> versions/0.2.1.
struct Install {
  TempDir dir;
  fs::path root = dir.path() / "zorvi";

  Install() {
    testing::write_text(root / "versions/0.2.1/bin/zorvi", "program 0.2.1");
    fs::permissions(root / "versions/0.2.1/bin/zorvi", static_cast<fs::perms>(0755));
    fs::create_directory_symlink("versions/0.2.1", root / "current");
  }
  UserInstall running(const std::string& version = "0.2.1") const {
    auto install = UserInstall::of_program(root / "versions" / version / "bin/zorvi");
    EXPECT_TRUE(install);
    return *install;
  }
  fs::path archive(const std::vector<testing::ArchiveEntry>& entries) const {
    const auto path = dir.path() / "release.tar.gz";
    testing::write_archive(path, entries);
    return path;
  }
  fs::path current() const { return fs::read_symlink(root / "current"); }
};

std::vector<testing::ArchiveEntry> release(std::string version) {
  return {file("bin/zorvi", "program " + version, 0755),
          file("share/zorvi/sounds/bell.wav", "RIFF " + version)};
}

TEST(UserInstall, IsFoundOnlyForAProgramInAVersionFolder) {
  Install install;
  const auto found = UserInstall::of_program(install.root / "versions/0.2.1/bin/zorvi");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->root(), install.root);
  EXPECT_EQ(found->current_program(), install.root / "current/bin/zorvi");

  EXPECT_FALSE(UserInstall::of_program("/usr/bin/zorvi"));
  EXPECT_FALSE(UserInstall::of_program(install.root / "versions/0.2.1/zorvi"));
  EXPECT_FALSE(UserInstall::of_program(install.dir.path() / "build/release/bin/zorvi"));
  // `current` as a plain folder is no install of ours.
  fs::remove(install.root / "current");
  fs::create_directory(install.root / "current");
  EXPECT_FALSE(UserInstall::of_program(install.root / "versions/0.2.1/bin/zorvi"));
}

TEST(UserInstall, AnUpdateGetsItsOwnFolderAndBecomesCurrentInOneStep) {
  Install install;
  auto user = install.running();
  const auto installed = user.install(install.archive(release("0.2.2")), "0.2.2");
  ASSERT_TRUE(installed) << installed.error();

  EXPECT_EQ(install.current(), "versions/0.2.2");
  EXPECT_EQ(read_text(user.current_program()), "program 0.2.2");
  EXPECT_EQ(read_text(install.root / "current/share/zorvi/sounds/bell.wav"), "RIFF 0.2.2");
  // The running version stays until the new one has started.
  EXPECT_EQ(names_in(install.root / "versions"), (std::vector<std::string>{"0.2.1", "0.2.2"}));
  EXPECT_EQ(names_in(install.root), (std::vector<std::string>{"current", "versions"}));
}

TEST(UserInstall, AFailedInstallLeavesCurrentWhereItWas) {
  struct Case {
    const char* name;
    std::vector<testing::ArchiveEntry> entries;
    std::string version;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"an entry refused half way",
       {file("bin/zorvi", "program", 0755), file("share/a", "a"), file("../escaped", "x")},
       "0.2.2",
       "a path that climbs out"},
      {"no program",
       {file("share/zorvi/sounds/bell.wav", "RIFF")},
       "0.2.2",
       "holds no program at bin/zorvi"},
      {"a program that cannot run",
       {file("bin/zorvi", "program", 0644)},
       "0.2.2",
       "holds no program at bin/zorvi"},
      {"a version that is no folder name", release("x"), "../../evil", "cannot name a folder"},
  };
  for (const auto& c : cases) {
    Install install;
    auto user = install.running();
    const auto installed = user.install(install.archive(c.entries), c.version);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_NE(installed.error().find(c.error), std::string::npos)
        << c.name << ": " << installed.error();
    EXPECT_EQ(install.current(), "versions/0.2.1") << c.name;
    EXPECT_EQ(read_text(user.current_program()), "program 0.2.1") << c.name;
    EXPECT_EQ(names_in(install.root / "versions"), std::vector<std::string>{"0.2.1"}) << c.name;
    EXPECT_EQ(names_in(install.root), (std::vector<std::string>{"current", "versions"})) << c.name;
    EXPECT_FALSE(fs::exists(install.dir.path() / "escaped")) << c.name;
  }

  // An archive cut short fails while unpacking, after part of it is written.
  Install install;
  auto user = install.running();
  std::vector<testing::ArchiveEntry> large = release("0.2.2");
  for (int i = 0; i < 40; ++i) {
    std::string noise(4096, '\0');
    for (auto& c : noise) c = static_cast<char>(std::rand());
    large.push_back(file("share/noise-" + std::to_string(i), noise));
  }
  const auto archive = install.archive(large);
  fs::resize_file(archive, fs::file_size(archive) * 3 / 4);
  EXPECT_FALSE(user.install(archive, "0.2.2"));
  EXPECT_EQ(install.current(), "versions/0.2.1");
  EXPECT_EQ(names_in(install.root / "versions"), std::vector<std::string>{"0.2.1"});
}

TEST(UserInstall, AFolderLeftByAnInstallThatNeverStartedIsNotReused) {
  Install install;
  auto user = install.running();
  testing::write_text(install.root / "versions/0.2.2/bin/zorvi", "half of something");
  ASSERT_TRUE(user.install(install.archive(release("0.2.2")), "0.2.2"));
  EXPECT_EQ(install.current(), "versions/0.2.2-2");
  EXPECT_EQ(read_text(user.current_program()), "program 0.2.2");
  EXPECT_EQ(read_text(install.root / "versions/0.2.2/bin/zorvi"), "half of something");
}

TEST(UserInstall, TheNewVersionsStartRemovesWhatItReplaced) {
  Install install;
  auto old_version = install.running();
  ASSERT_TRUE(old_version.install(install.archive(release("0.2.2")), "0.2.2"));
  // Left by installs and downloads that were cut off.
  fs::create_directories(install.root / "versions/.staging-abc123/bin");
  testing::write_text(install.root / "versions/.download-def456", "bytes");
  fs::create_symlink("versions/0.2.1", install.root / ".current-ghi789");

  // The old version's own start keeps both: it may still be running.
  old_version.remove_unused_versions();
  EXPECT_EQ(names_in(install.root / "versions"), (std::vector<std::string>{"0.2.1", "0.2.2"}));

  install.running("0.2.2").remove_unused_versions();
  EXPECT_EQ(names_in(install.root / "versions"), std::vector<std::string>{"0.2.2"});
  EXPECT_EQ(names_in(install.root), (std::vector<std::string>{"current", "versions"}));
  EXPECT_EQ(read_text(install.root / "current/bin/zorvi"), "program 0.2.2");
}

TEST(UserInstall, DownloadsWaitInPrivateFilesInsideTheInstall) {
  Install install;
  auto user = install.running();
  const auto first = user.new_download_file();
  const auto second = user.new_download_file();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->parent_path(), install.root / "versions");
  EXPECT_EQ(fs::status(*first).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace zorvi::platform
