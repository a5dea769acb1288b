// Unpacking refuses whatever could reach outside the folder it unpacks into.
#include "platform/adapters/archive.h"

#include <gtest/gtest.h>

#include "support.h"

namespace zorvi::platform {
namespace {

using testing::ArchiveEntry;
using testing::file;
using testing::folder;
using testing::hardlink;
using testing::symlink;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr UnpackLimits kLimits{.max_bytes = 4096, .max_entries = 8};

TEST(Archive, UnpacksFilesFoldersAndLinksThatStayInside) {
  TempDir dir;
  const auto archive = dir.path() / "release.tar.gz";
  testing::write_archive(archive,
                         {
                             folder("./"),
                             folder("bin/"),
                             file("bin/zorvi", "#!/bin/sh\n", 04755),
                             file("./share/zorvi/sounds/bell.wav", "RIFF"),
                             symlink("share/zorvi/program", "../../bin/zorvi"),
                             symlink("share/here", "."),
                             hardlink("share/zorvi/sounds/same.wav", "share/zorvi/sounds/bell.wav"),
                         });
  const auto into = dir.path() / "into";
  fs::create_directory(into);
  ASSERT_TRUE(unpack_archive(archive, into, kLimits));
  EXPECT_EQ(testing::read_text(into / "bin/zorvi"), "#!/bin/sh\n");
  // Set-id bits never survive; the owner may still run it.
  EXPECT_EQ(fs::status(into / "bin/zorvi").permissions(), static_cast<fs::perms>(0755));
  EXPECT_EQ(testing::read_text(into / "share/zorvi/program"), "#!/bin/sh\n");
  EXPECT_EQ(fs::read_symlink(into / "share/here"), ".");
  EXPECT_TRUE(
      fs::equivalent(into / "share/zorvi/sounds/same.wav", into / "share/zorvi/sounds/bell.wav"));
}

TEST(Archive, RefusesWhatCouldLeaveItsFolder) {
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    const char* error;
    UnpackLimits limits = kLimits;
  };
  const std::vector<Case> cases = {
      {"an absolute path", {file("/tmp/zorvi-escaped", "x")}, "an absolute path"},
      {"a path with ..", {file("../escaped", "x")}, "a path that climbs out"},
      {"a .. inside a path",
       {folder("bin/"), file("bin/../../escaped", "x")},
       "a path that climbs out"},
      {"a link climbing out", {symlink("bin", "../outside")}, "a link that leads out"},
      {"a link climbing out from below",
       {folder("a/"), symlink("a/link", "../../outside")},
       "a link that leads out"},
      {"an absolute link", {symlink("etc", "/etc")}, "a link that leads out"},
      {"a link that climbs after descending",
       {symlink("here", "."), symlink("up", "here/..")},
       "a link that leads out"},
      {"a hard link out", {hardlink("passwd", "../outside/secret")}, "a hard link that leads out"},
      {"an absolute hard link", {hardlink("passwd", "/etc/passwd")}, "a hard link that leads out"},
      {"a device file",
       {ArchiveEntry{"dev/null", ArchiveEntry::Kind::kCharDevice}},
       "a device file"},
      {"a pipe", {ArchiveEntry{"pipe", ArchiveEntry::Kind::kPipe}}, "a device file"},
      {"a file over the size limit", {file("big", std::string(5000, 'x'))}, "more than 4096 bytes"},
      {"files together over the size limit",
       {file("a", std::string(3000, 'x')), file("b", std::string(3000, 'x'))},
       "more than 4096 bytes"},
      {"too many entries",
       {file("1", ""), file("2", ""), file("3", "")},
       "more than 2 entries",
       {.max_bytes = 4096, .max_entries = 2}},
      {"a file written through a link",
       {folder("sub/"), symlink("via", "sub"), file("via/file", "x")},
       "cannot be written"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto archive = dir.path() / "release.tar.gz";
    testing::write_archive(archive, c.entries);
    fs::create_directories(dir.path() / "outside");
    testing::write_text(dir.path() / "outside/secret", "kept");
    const auto into = dir.path() / "into";
    fs::create_directory(into);

    const auto unpacked = unpack_archive(archive, into, c.limits);
    ASSERT_FALSE(unpacked) << c.name;
    EXPECT_NE(unpacked.error().find(c.error), std::string::npos)
        << c.name << ": " << unpacked.error();
    EXPECT_FALSE(fs::exists(dir.path() / "escaped")) << c.name;
    EXPECT_FALSE(fs::exists("/tmp/zorvi-escaped")) << c.name;
    EXPECT_EQ(testing::names_in(dir.path() / "outside"), std::vector<std::string>{"secret"})
        << c.name;
    EXPECT_FALSE(fs::exists(into / "passwd")) << c.name;
  }
}

TEST(Archive, ABrokenArchiveIsAnError) {
  TempDir dir;
  const auto archive = dir.path() / "release.tar.gz";
  testing::write_archive(archive, {file("bin/zorvi", std::string(3000, 'z'))});
  fs::resize_file(archive, fs::file_size(archive) / 2);
  fs::create_directory(dir.path() / "into");
  const auto unpacked = unpack_archive(archive, dir.path() / "into", kLimits);
  ASSERT_FALSE(unpacked);
  EXPECT_NE(unpacked.error().find("The update archive cannot be"), std::string::npos)
      << unpacked.error();
  EXPECT_FALSE(unpack_archive(dir.path() / "missing.tar.gz", dir.path() / "into", kLimits));
}

}  // namespace
}  // namespace zorvi::platform
