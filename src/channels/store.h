// The channel store: four small JSON files in the user's data folders.
//
// Nothing is cached: every call reads what it needs and writes each change
// before it returns, so the files are the only state.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zorvi::channels {

inline constexpr std::string_view kChannelsFile = "zorvime-channels.json";
inline constexpr std::string_view kFavoritesFile = "zorvime-channel-favorites.json";
inline constexpr std::string_view kTitlesFile = "zorvime-channel-titles.json";
inline constexpr std::string_view kStylesFile = "zorvime-channel-style.json";

inline constexpr std::string_view kEmptyCodeError = "channel_code is empty";
inline constexpr std::string_view kInvalidPathError = "invalid path";

using CodeList = std::vector<std::string>;

class ChannelStore {
 public:
  explicit ChannelStore(platform::System& system) : system_(system) {}

  platform::Result<CodeList> list();
  platform::Result<CodeList> favorites_list();
  platform::Result<CodeList> subscribe(std::string_view channel_code,
                                       const std::optional<std::string>& title);
  platform::Result<CodeList> unsubscribe(std::string_view channel_code);
  platform::Result<CodeList> favorite_set(std::string_view channel_code, bool favorite);
  // One {id, title, icon, accent} object per subscribed channel, in list order.
  platform::Result<nlohmann::json> meta_list();
  // Where a store file may live, in order of precedence (existing or not).
  std::vector<std::filesystem::path> candidates(std::string_view file_name);

 private:
  std::optional<std::filesystem::path> path_of(std::string_view file_name);
  platform::Result<CodeList> read_list(std::string_view file_name);
  platform::Result<CodeList> save_list(std::string_view file_name, CodeList codes);

  platform::System& system_;
};

// Writes `content` to a temporary ".<name>.tmp" beside `target`, fsyncs it
// and moves it onto `target` through System::replace_file, so a reader
// sees either the old file or the new one, never a torn one.
platform::Status write_atomically(platform::System& system, const std::filesystem::path& target,
                                  std::string_view content);

// The temporary file write_atomically uses for `target`.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

}  // namespace zorvi::channels
