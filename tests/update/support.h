// Shared pieces of the updater tests: throw-away folders, archives built
// entry by entry (so they can hold what no honest tool writes), and real
// minisign keys and signatures made with the minisign program.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zorvi::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zorvi-update-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void write_text(const fs::path& file, std::string_view content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct ArchiveEntry {
  enum class Kind { kFile, kFolder, kSymlink, kHardlink, kCharDevice, kPipe };
  std::string path;
  Kind kind = Kind::kFile;
  std::string content{};  // a file's bytes, or a link's target
  unsigned mode = 0644;
};

inline ArchiveEntry file(std::string path, std::string content, unsigned mode = 0644) {
  return {std::move(path), ArchiveEntry::Kind::kFile, std::move(content), mode};
}
inline ArchiveEntry folder(std::string path) {
  return {std::move(path), ArchiveEntry::Kind::kFolder, {}, 0755};
}
inline ArchiveEntry symlink(std::string path, std::string target) {
  return {std::move(path), ArchiveEntry::Kind::kSymlink, std::move(target), 0777};
}
inline ArchiveEntry hardlink(std::string path, std::string target) {
  return {std::move(path), ArchiveEntry::Kind::kHardlink, std::move(target), 0644};
}

// Writes a gzip-compressed tar (pax) archive holding exactly `entries`.
inline void write_archive(const fs::path& target, const std::vector<ArchiveEntry>& entries) {
  struct archive* out = archive_write_new();
  archive_write_set_format_pax_restricted(out);
  archive_write_add_filter_gzip(out);
  ASSERT_EQ(archive_write_open_filename(out, target.c_str()), ARCHIVE_OK);
  for (const auto& item : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_perm(entry, item.mode);
    switch (item.kind) {
      case ArchiveEntry::Kind::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        break;
      case ArchiveEntry::Kind::kFolder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Kind::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.content.c_str());
        break;
      case ArchiveEntry::Kind::kHardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.content.c_str());
        break;
      case ArchiveEntry::Kind::kCharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case ArchiveEntry::Kind::kPipe:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    ASSERT_EQ(archive_write_header(out, entry), ARCHIVE_OK) << archive_error_string(out);
    if (item.kind == ArchiveEntry::Kind::kFile && !item.content.empty()) {
      archive_write_data(out, item.content.data(), item.content.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(out);
  archive_write_free(out);
}

inline int run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// A minisign key pair made for the test, without a password.
struct SigningKey {
  fs::path public_file;
  fs::path secret_file;

  static SigningKey make(const fs::path& folder, const std::string& name) {
    SigningKey key{folder / (name + ".pub"), folder / (name + ".key")};
    EXPECT_EQ(run("minisign -G -W -p '" + key.public_file.string() + "' -s '" +
                  key.secret_file.string() + "'"),
              0);
    return key;
  }

  // The public key file as base64 text, the form the program carries.
  std::string public_base64() const { return base64_of(read_text(public_file)); }

  // The signature file for `file` as base64 text, the form a manifest carries.
  std::string sign(const fs::path& file) const {
    const fs::path signature = fs::path(file.string() + ".minisig");
    EXPECT_EQ(run("minisign -S -s '" + secret_file.string() + "' -m '" + file.string() + "' -x '" +
                  signature.string() + "'"),
              0);
    return base64_of(read_text(signature));
  }

  static std::string base64_of(const std::string& bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
  }
};

}  // namespace zorvi::testing
