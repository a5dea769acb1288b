// The channel store: four small JSON files in the user's data folders.
//
// Nothing is cached: every call reads what it needs and writes each change
// before it returns, so the files are the only state. A file whose content
// is not what it should be reads as empty; before a command replaces it,
// its bytes are kept beside it ("<name>.unreadable-<epoch ms>") and the log
// says where. A file that cannot be read at all fails the list commands and
// is never replaced.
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
inline constexpr std::string_view kNotUtf8Error = "file content is not valid UTF-8";

// A store file is refused, unread, past this size. A list of 25,000 codes
// or 3,000 titled channels fits; one connection follows at most 500.
inline constexpr std::size_t kMaxStoreFileBytes = 1024 * 1024;

using CodeList = std::vector<std::string>;

// What the bytes of a store file hold. `entries` is the list or map as the
// commands see it; `well_formed` is false when the content was not of the
// file's shape and reads as empty for that reason. Bytes that are not UTF-8
// are an error: the file cannot be read.
template <class Entries>
struct FileContent {
  Entries entries;
  bool well_formed = true;
};

struct ChannelStyle {
  std::optional<std::string> icon;
  std::optional<std::string> accent;
};
using Titles = std::map<std::string, std::string>;
using Styles = std::map<std::string, ChannelStyle>;

platform::Result<FileContent<CodeList>> parse_list_file(std::string_view bytes);
platform::Result<FileContent<Titles>> parse_titles_file(std::string_view bytes);
platform::Result<FileContent<Styles>> parse_styles_file(std::string_view bytes);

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
  struct ListRead;
  std::optional<std::filesystem::path> path_of(std::string_view file_name);
  platform::Result<ListRead> read_list(std::string_view file_name);
  platform::Result<CodeList> save_list(const ListRead& read, CodeList codes);

  platform::System& system_;
};

}  // namespace zorvi::channels
