// The command bridge as a page reaches it: any text from any window gets
// exactly one answer, through the real command table on the fake desktop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/host.h"
#include "base/config.h"
#include "fake/fake_platform.h"

namespace {

struct World {
  World() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorvi-fuzz-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    fake.system.roaming = folder / "roaming";
    fake.system.local = folder / "local";
    fake.shell.add_window(std::string(zorvi::config::kMainWindowLabel));
    fake.shell.add_window(std::string(zorvi::config::kPopupWindowLabel));
    host.emplace(fake.platform());
  }
  ~World() {
    host.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
  zorvi::platform::fake::FakePlatform fake;
  std::optional<zorvi::app::Host> host;
};

World& world() {
  static World instance;
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the calling window, the rest is the message.
  static constexpr std::string_view kLabels[] = {zorvi::config::kMainWindowLabel,
                                                 zorvi::config::kPopupWindowLabel, "elsewhere"};
  const std::string_view label = kLabels[data[0] % 3];
  const std::string_view message(reinterpret_cast<const char*>(data + 1), size - 1);
  int replies = 0;
  world().host->bridge().dispatch_text(label, message, [&](zorvi::bridge::CommandResult result) {
    ++replies;
    // Replies go back to the page as JSON text.
    if (result) (void)result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  });
  // Every command of the table answers at once on the fake desktop.
  if (replies != 1) __builtin_trap();
  return 0;
}
