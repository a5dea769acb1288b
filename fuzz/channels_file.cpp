// The channel store's reading of its files: whatever bytes stand in a list,
// titles or styles file give entries or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "channels/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto list = zorvi::channels::parse_list_file(bytes);
  if (list && list->well_formed) {
    // What is read back is what the store writes: trimmed, sorted, unique.
    for (std::size_t i = 1; i < list->entries.size(); ++i) {
      if (!(list->entries[i - 1] < list->entries[i])) __builtin_trap();
    }
  }
  (void)zorvi::channels::parse_titles_file(bytes);
  (void)zorvi::channels::parse_styles_file(bytes);
  return 0;
}
