/*
 * Wraps POSIX file calls so that a failure comes back as the system's text for errno and
 * descriptors are closed on each way out. To replace a file durably, a caller first writes the new
 * content to another path with write_file_synced, then passes both paths to replace_file.
 */
#include "platform/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zorvi::platform::posix {
namespace {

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

// Call this straight after the failed call, before anything else can change errno. In a return
// statement the text is built before the local FileDescriptor closes, so that close cannot alter
// it.
std::unexpected<std::string> last_error() {
  return std::unexpected(describe(errno));
}

}  // namespace

std::string describe(int error) {
  return std::system_category().message(error);
}

Result<std::string> read_file(const std::filesystem::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return last_error();
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      // A signal arrived before any byte was read; nothing is lost by asking again.
      if (errno == EINTR) continue;
      return last_error();
    }
    if (count == 0) break;
    content.append(buffer, static_cast<std::size_t>(count));
  }
  return content;
}

Status write_file_synced(const std::filesystem::path& file, std::string_view content) {
  FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return last_error();
  while (!content.empty()) {
    const ssize_t count = ::write(fd.get(), content.data(), content.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A write may take only part of the data: if 4 of 10 bytes go out, the next pass offers the
    // remaining 6.
    content.remove_prefix(static_cast<std::size_t>(count));
  }
  if (::fsync(fd.get()) != 0) return last_error();
  return {};
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  std::filesystem::path folder = to.parent_path();
  // A bare name such as "a.json" has an empty parent path, which open would reject.
  if (folder.empty()) folder = ".";
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // An error from here on does not undo the rename: `to` already names the new file, only its
  // durability is unconfirmed.
  if (!dir.valid()) return last_error();
  if (::fsync(dir.get()) != 0) return last_error();
  return {};
}

}  // namespace zorvi::platform::posix
