// File operations with the durability the host's store files rely on.
//
// Plain POSIX, so both the desktop System and the test fake use the same
// code; errors are the system's own descriptions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zorvi::platform::posix {

// The text of an errno value as the system describes it.
std::string describe(int error);

// Reads a whole regular file. A folder at the path is a read failure.
Result<std::string> read_file(const std::filesystem::path& file);

// Creates or truncates `file`, writes `content` and fsyncs it before closing.
Status write_file_synced(const std::filesystem::path& file, std::string_view content);

// rename(2) onto `to`, then fsync of `to`'s folder so the new name is on
// disk when this returns.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zorvi::platform::posix
