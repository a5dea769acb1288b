// What the updater needs from the system it runs on: a transfer over the
// network and a place to install a release.
//
// Both are called off the event loop, on the updater's own threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zorvi::platform {

struct TransferLimits {
  // A body that is or grows longer fails the transfer.
  std::uint64_t max_bytes = 0;
  std::chrono::milliseconds connect_timeout{10'000};
  // For the whole transfer; zero means none.
  std::chrono::milliseconds total_timeout{0};
  // A transfer slower than 1 KiB/s for this long fails.
  std::chrono::milliseconds stall_timeout{30'000};
};

// Receives one transfer's body as it arrives.
class TransferSink {
 public:
  virtual ~TransferSink() = default;
  // Once, when the answer's headers are in; the length when it is known.
  virtual void started(std::optional<std::uint64_t> length) = 0;
  // Each piece of the body in order; an error ends the transfer with it.
  virtual Status received(std::span<const char> bytes) = 0;
  // Asked now and then; true ends the transfer.
  virtual bool cancelled() const = 0;
};

class Http {
 public:
  virtual ~Http() = default;
  // GET `url` into `sink`. Any answer but a success fails, with a text that
  // names the address.
  virtual Status get(const std::string& url, const TransferLimits& limits, TransferSink& sink) = 0;
};

// Where releases are installed and which one starts.
class Installation {
 public:
  virtual ~Installation() = default;
  // A new empty file, private to this user, where a download waits until
  // its signature has been checked. The caller removes it.
  virtual Result<std::filesystem::path> new_download_file() = 0;
  // Unpacks the checked release archive as `version` and makes it the one
  // that starts from now on. On any failure the install as it was is left
  // untouched and still starts.
  virtual Status install(const std::filesystem::path& archive, std::string_view version) = 0;
};

}  // namespace zorvi::platform
