#include "platform/adapters/user_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/adapters/posix_files.h"

namespace zorvi::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagingPrefix = ".staging-";
constexpr std::string_view kDownloadPrefix = ".download-";
constexpr std::string_view kLinkPrefix = ".current-";
// Tries beyond the plain version name when a folder of that name exists
// (an install whose start never came).
constexpr int kFolderNameTries = 100;

std::unexpected<std::string> system_error(std::string_view doing) {
  return std::unexpected(std::string(doing) + ": " + posix::describe(errno));
}

// Version texts become folder names; only plain ones are taken.
bool is_folder_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (char c : name) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == '.' || c == '-' || c == '+';
    if (!plain) return false;
  }
  return true;
}

// Puts `folder`'s entries on disk; with `everything`, all the files under it
// too (the whole file system's, which is one call instead of one per file).
Status sync(const fs::path& folder, bool everything) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return system_error("Cannot open " + folder.string());
  const bool synced = (everything ? ::syncfs(fd) : ::fsync(fd)) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (!synced) return system_error("Cannot write " + folder.string() + " to disk");
  return {};
}

bool is_program(const fs::path& file) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace

std::optional<UserInstall> UserInstall::of_program(const fs::path& program, UnpackLimits limits) {
  const fs::path bin = program.parent_path();
  const fs::path version = bin.parent_path();
  const fs::path versions = version.parent_path();
  if (bin.filename() != "bin" || versions.filename() != "versions") return std::nullopt;
  const fs::path root = versions.parent_path();
  std::error_code error;
  if (!fs::is_symlink(root / "current", error)) return std::nullopt;
  return UserInstall(root, version.filename().string(), program.lexically_relative(version),
                     limits);
}

fs::path UserInstall::current_program() const {
  return current_link() / program_;
}

std::optional<std::string> UserInstall::current_folder() const {
  std::error_code error;
  const fs::path target = fs::read_symlink(current_link(), error);
  if (error || target.parent_path().filename() != "versions") return std::nullopt;
  return target.filename().string();
}

void UserInstall::remove_unused_versions() const {
  const auto current = current_folder();
  std::error_code error;
  for (fs::directory_iterator it(versions(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name == running_ || name == current) continue;
    remove_quietly(it->path());
  }
  for (fs::directory_iterator it(root_, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(kLinkPrefix)) remove_quietly(it->path());
  }
}

Result<fs::path> UserInstall::new_download_file() {
  std::string pattern = (versions() / (std::string(kDownloadPrefix) + "XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return system_error("Cannot make room for the download in " + versions().string());
  ::close(fd);
  return fs::path(pattern);
}

Status UserInstall::install(const fs::path& archive, std::string_view version) {
  if (!is_folder_name(version)) {
    return std::unexpected("The update's version cannot name a folder: " + std::string(version));
  }
  std::string pattern = (versions() / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return system_error("Cannot make a folder for the update in " + versions().string());
  }
  const fs::path staging(pattern);
  const std::string suffix = staging.filename().string().substr(kStagingPrefix.size());

  auto unpacked = unpack_archive(archive, staging, limits_);
  if (unpacked && !is_program(staging / program_)) {
    unpacked = std::unexpected("The update holds no program at " + program_.string());
  }
  // Everything of the new version is on disk before a link points at it.
  if (unpacked) unpacked = sync(staging, true);
  if (!unpacked) {
    remove_quietly(staging);
    return unpacked;
  }

  // Its own folder, named by the version unless a folder of that name is
  // still there.
  fs::path folder;
  for (int attempt = 1; attempt <= kFolderNameTries && folder.empty(); ++attempt) {
    const std::string name =
        std::string(version) + (attempt == 1 ? "" : "-" + std::to_string(attempt));
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, (versions() / name).c_str(),
                    RENAME_NOREPLACE) == 0) {
      folder = versions() / name;
    } else if (errno != EEXIST && errno != ENOTEMPTY) {
      auto failed = system_error("Cannot name the new version's folder");
      remove_quietly(staging);
      return failed;
    }
  }
  if (folder.empty()) {
    remove_quietly(staging);
    return std::unexpected("Too many folders are named after version " + std::string(version));
  }

  // The swap: a new link beside `current`, renamed over it in one step.
  const fs::path link = root_ / (std::string(kLinkPrefix) + suffix);
  const fs::path target = fs::path("versions") / folder.filename();
  Status swapped;
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    swapped = system_error("Cannot link the new version");
  } else if (::rename(link.c_str(), current_link().c_str()) != 0) {
    swapped = system_error("Cannot switch to the new version");
    ::unlink(link.c_str());
  }
  if (!swapped) {
    remove_quietly(folder);
    return swapped;
  }
  // The switch has happened and stands; this only hurries it onto the disk.
  (void)sync(versions(), false);
  (void)sync(root_, false);
  return {};
}

}  // namespace zorvi::platform
