#include "platform/adapters/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zorvi::platform::posix {
namespace {

namespace fs = std::filesystem;

// Past this many links in a row the system itself gives up (ELOOP).
constexpr int kMaxLinkHops = 40;

// Closes on scope exit; close errors after fsync carry no extra news.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::unexpected<std::string> last_error() {
  return std::unexpected(describe(errno));
}

Status write_file_synced(const fs::path& file, std::string_view content) {
  FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return last_error();
  while (!content.empty()) {
    const ssize_t count = ::write(fd.get(), content.data(), content.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    content.remove_prefix(static_cast<std::size_t>(count));
  }
  if (::fsync(fd.get()) != 0) return last_error();
  return {};
}

// The file a chain of symbolic links at `path` ends in (it need not exist).
Result<fs::path> follow_links(fs::path path) {
  for (int hops = 0;; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
    if (hops == kMaxLinkHops) return std::unexpected(describe(ELOOP));
    const fs::path link = fs::read_symlink(path, error);
    if (error) return std::unexpected(error.message());
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
}

}  // namespace

std::string describe(int error) {
  return std::system_category().message(error);
}

std::string too_large_error(std::size_t max_bytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string size = max_bytes % kMiB == 0 ? std::to_string(max_bytes / kMiB) + " MiB"
                                                 : std::to_string(max_bytes) + " bytes";
  return "file is larger than " + size;
}

Result<std::optional<std::string>> read_file(const fs::path& file, std::size_t max_bytes) {
  // Non-blocking, so a named pipe in the file's place cannot stall the caller.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return last_error();
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return last_error();
  if (S_ISDIR(info.st_mode)) return std::unexpected(describe(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kNotRegularFileError));
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    return std::unexpected(too_large_error(max_bytes));
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (count == 0) break;
    // The file may have grown since it was measured.
    if (content.size() + static_cast<std::size_t>(count) > max_bytes) {
      return std::unexpected(too_large_error(max_bytes));
    }
    content.append(buffer, static_cast<std::size_t>(count));
  }
  return std::optional<std::string>{std::move(content)};
}

Status replace_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  fs::path folder = to.parent_path();
  if (folder.empty()) folder = ".";
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return last_error();
  if (::fsync(dir.get()) != 0) return last_error();
  return {};
}

fs::path temporary_path_for(const fs::path& target) {
  // File names are bytes here, so any target's name serves.
  return target.parent_path() / ("." + target.filename().string() + ".tmp");
}

Status write_file_atomically(const fs::path& target, std::string_view content,
                             const MoveFile& move) {
  if (target.parent_path().empty() || target.filename().empty()) {
    return std::unexpected(std::string("invalid path"));
  }
  // Dotfile managers keep such files as links into their own tree: the
  // link must keep pointing there, so the file it names is replaced.
  const auto file = follow_links(target);
  if (!file) return std::unexpected(file.error());
  std::error_code error;
  fs::create_directories(file->parent_path(), error);
  if (error) return std::unexpected(error.message());
  const fs::path temporary = temporary_path_for(*file);
  if (auto written = write_file_synced(temporary, content); !written) return written;
  return move(temporary, *file);
}

}  // namespace zorvi::platform::posix
