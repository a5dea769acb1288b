// Unpacking a release archive (tar, optionally gzip-compressed) without
// letting its contents reach outside the folder it is unpacked into.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/platform.h"

namespace zorvi::platform {

struct UnpackLimits {
  std::uint64_t max_bytes = 2ull << 30;  // all files' contents together
  std::uint64_t max_entries = 100'000;   // files, folders and links
};

// Unpacks `archive` into the existing folder `into` and stops at the first
// entry that is refused: an absolute path, a path with "..", a symbolic
// link that could lead out of the folder, a hard link to anything outside
// it, a device file, pipe or socket, or more than the limits allow. Files
// get no set-id bits and no write access for others. What was unpacked
// before a failure stays: callers unpack into a folder of their own.
Status unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& into,
                      const UnpackLimits& limits);

}  // namespace zorvi::platform
