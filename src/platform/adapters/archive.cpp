/*
 * Unpacks a tar archive, plain or gzipped, into a folder and refuses entries that could land
 * outside it. unpack_archive takes the entries in order from a libarchive reader, checks name,
 * type, link target and size, rewrites the path to lie under the target folder, and passes the
 * entry to a disk writer. copy_data then moves the contents. A running byte total and an entry
 * count hold the whole archive to the given limits. The first refusal or library error ends the
 * work.
 */
#include "platform/adapters/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <string>

namespace zorvi::platform {
namespace {

using Reader = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

constexpr std::size_t kReadBlock = 1 << 16;

std::unexpected<std::string> refuse(std::string_view what, std::string_view name) {
  return std::unexpected("The update archive holds " + std::string(what) + ": " +
                         std::string(name));
}

// `handle` must be the reader or writer whose call just failed, because the message is read from
// it. libarchive may have no text for it, hence the null check.
std::unexpected<std::string> library_error(struct archive* handle, std::string_view doing) {
  const char* text = archive_error_string(handle);
  return std::unexpected("The update archive cannot be " + std::string(doing) + ": " +
                         (text != nullptr ? text : "unknown error"));
}

// An entry's path inside the archive, "./" and trailing slashes removed;
// empty for the archive's own top folder.
std::string relative_name(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  while (name.ends_with('/') && name.size() > 1) name.remove_suffix(1);
  // "./a/" has become "a" by now and "./" is already empty, but a bare "." still has to be mapped
  // to the top folder.
  if (name == ".") return {};
  return std::string(name);
}

// Compares whole path components, so "a/../b" is caught while a file named "a..b" passes.
bool has_parent_step(const std::filesystem::path& path) {
  for (const auto& part : path) {
    if (part == "..") return true;
  }
  return false;
}

// A path entries may take: relative, without "..".
std::optional<std::string_view> check_path(std::string_view name) {
  if (name.starts_with('/')) return "an absolute path";
  if (has_parent_step(name)) return "a path that climbs out of its folder";
  return std::nullopt;
}

// A symbolic link stays inside when its target is relative, climbs with
// leading ".." no higher than the link's own folder (a real folder, since
// links are never followed while unpacking), and then only descends. Links
// it descends through obey the same rule, so none of them leads out either.
bool link_stays_inside(const std::filesystem::path& link, std::string_view target) {
  const std::filesystem::path to(target);
  if (target.empty() || to.is_absolute()) return false;
  // Counts the folders above the link, which is how far it may climb. For the link "a/b/c" the
  // depth is 2: "../../x" is accepted, and the third step of "../../../x" is refused.
  std::size_t depth = 0;
  for (const auto& part : link.parent_path()) {
    if (!part.empty() && part != ".") ++depth;
  }
  bool climbing = true;
  for (const auto& part : to) {
    if (part == "..") {
      // A ".." after a descent is refused too, as in "d/../x": if d is itself a link, ".." would
      // lead to the parent of its target.
      if (!climbing || depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      climbing = false;
    }
  }
  return true;
}

// `total` belongs to the caller and runs on across entries, so the limit covers the archive as a
// whole.
Status copy_data(struct archive* reader, struct archive* writer, std::uint64_t& total,
                 const UnpackLimits& limits, std::string_view name) {
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int read = archive_read_data_block(reader, &block, &size, &offset);
    if (read == ARCHIVE_EOF) return {};
    if (read != ARCHIVE_OK) return library_error(reader, "read");
    // Counts the bytes actually delivered, before they are written, and so does not depend on the
    // size the entry's header declares.
    total += size;
    if (total > limits.max_bytes) {
      return refuse("more than " + std::to_string(limits.max_bytes) + " bytes", name);
    }
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
      return library_error(writer, "written");
    }
  }
}

}  // namespace

// Entries written before a failure stay in `into`; nothing here removes them.
Status unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& into,
                      const UnpackLimits& limits) {
  Reader reader(archive_read_new(), archive_read_free);
  Writer writer(archive_write_disk_new(), archive_write_free);
  if (!reader || !writer) return std::unexpected("Cannot start unpacking the update");
  // Only tar and gzip are enabled, so the reader recognizes no other format or compression.
  archive_read_support_format_tar(reader.get());
  archive_read_support_filter_gzip(reader.get());
  // Paths arrive here already checked and joined to `into`; the library's
  // own guards stay on behind that: no writing through links, no "..".
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(reader.get(), archive.c_str(), kReadBlock) != ARCHIVE_OK) {
    return library_error(reader.get(), "read");
  }

  std::uint64_t total = 0;
  std::uint64_t entries = 0;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK) return library_error(reader.get(), "read");

    const char* raw_name = archive_entry_pathname(entry);
    const std::string shown = raw_name != nullptr ? raw_name : "";
    if (shown.starts_with('/')) return refuse("an absolute path", shown);
    const std::string name = relative_name(shown);
    // The archive's own top folder is skipped, so its permissions and times are not applied to
    // `into`, and it does not count as an entry.
    if (name.empty()) continue;
    if (auto refused = check_path(name)) return refuse(*refused, shown);
    // Counts before comparing: with a limit of 3, the fourth entry is refused.
    if (++entries > limits.max_entries) {
      return refuse("more than " + std::to_string(limits.max_entries) + " entries", shown);
    }

    // A hard link names its target from the top of the archive, not from the link's folder. It is
    // therefore checked like an entry's name and joined to `into`; left relative, it would be
    // looked up from the working directory.
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      const std::string target = relative_name(hardlink);
      if (target.empty() || check_path(target)) {
        return refuse("a hard link that leads out of its folder", shown + " => " + hardlink);
      }
      archive_entry_set_hardlink(entry, (into / target).c_str());
    } else {
      switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
          break;
        case AE_IFLNK: {
          // The target is checked but not rewritten, since a symbolic link is resolved from its
          // own folder.
          const char* target = archive_entry_symlink(entry);
          if (target == nullptr || !link_stays_inside(name, target)) {
            return refuse("a link that leads out of its folder",
                          shown + " -> " + (target != nullptr ? target : ""));
          }
          break;
        }
        default:
          return refuse("a device file or another special file", shown);
      }
    }
    // Refuses by the declared size before a file is created: with 80 bytes written and a limit of
    // 100, an entry of 30 stops here. The first test also keeps a negative size out of the cast.
    if (archive_entry_size(entry) > 0 &&
        total + static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_bytes) {
      return refuse("more than " + std::to_string(limits.max_bytes) + " bytes", shown);
    }

    // Replaced only now, because the checks above work on the path inside the archive.
    archive_entry_set_pathname(entry, (into / name).c_str());
    // Drops the set-user, set-group and sticky bits and write access for group and others: 04777
    // becomes 0755, and 0666 becomes 0644.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return library_error(writer.get(), "written");
    }
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(reader.get(), writer.get(), total, limits, shown); !copied) {
        return copied;
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return library_error(writer.get(), "written");
    }
  }
  // libarchive puts off some folder times and permissions until the close. Closing here lets a
  // failure be reported, which the deleter could not do.
  if (archive_write_close(writer.get()) != ARCHIVE_OK)
    return library_error(writer.get(), "written");
  return {};
}

}  // namespace zorvi::platform
