// File operations with the safety and durability the host's files rely on.
//
// Plain POSIX, so both the desktop System and the test fake use the same
// code; errors are the system's own descriptions unless said otherwise.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zorvi::platform::posix {

// The text of an errno value as the system describes it.
std::string describe(int error);

// The error texts of read_file beside the system's own.
inline constexpr std::string_view kNotRegularFileError = "not a regular file";
std::string too_large_error(std::size_t max_bytes);

// Reads a whole file of at most `max_bytes`; nullopt when nothing is at the
// path. Opening never blocks, and anything but a regular file (a named pipe,
// a device) is refused unread, as is a file larger than the cap.
Result<std::optional<std::string>> read_file(const std::filesystem::path& file,
                                             std::size_t max_bytes);

// rename(2) onto `to`, then fsync of `to`'s folder so the new name is on
// disk when this returns.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

using MoveFile =
    std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)>;

// The temporary file write_file_atomically uses for `target`: ".<name>.tmp"
// beside it.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// Makes the missing folders, writes `content` to the temporary file, fsyncs
// it and `move`s it onto `target`: a reader sees the old file or the new
// one, never a torn one. A symbolic link at `target` is written through to
// the file it names and stays a link. A failed move leaves the temporary
// file; the next write replaces it.
Status write_file_atomically(const std::filesystem::path& target, std::string_view content,
                             const MoveFile& move = replace_file);

}  // namespace zorvi::platform::posix
