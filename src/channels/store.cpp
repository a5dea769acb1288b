#include "channels/store.h"

#include <algorithm>
#include <system_error>

#include "app/config.h"
#include "channels/text.h"
#include "platform/posix_files.h"

namespace zorvi::channels {
namespace {

namespace fs = std::filesystem;
using platform::Result;
using platform::Status;
using WrittenJson = nlohmann::ordered_json;

struct ChannelStyle {
  std::optional<std::string> icon;
  std::optional<std::string> accent;
};

using Titles = std::map<std::string, std::string>;
using Styles = std::map<std::string, ChannelStyle>;

// A map file either is absent, cannot be read, or was read; bad content
// reads as an empty map. Rewriting commands must leave unreadable files alone.
enum class MapSource { kAbsent, kUnreadable, kRead };

template <class Map>
struct MapRead {
  MapSource source = MapSource::kAbsent;
  Map entries;
};

bool something_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Read failures (a folder at the path, bytes that are not UTF-8) are errors;
// bad JSON is not: nullopt then means "not JSON".
Result<std::optional<nlohmann::json>> read_json(const fs::path& path) {
  auto content = platform::posix::read_file(path);
  if (!content) return std::unexpected(content.error());
  if (!is_valid_utf8(*content)) return std::unexpected("file content is not valid UTF-8");
  auto parsed = nlohmann::json::parse(*content, nullptr, false);
  if (parsed.is_discarded()) return std::optional<nlohmann::json>{};
  return std::optional<nlohmann::json>{std::move(parsed)};
}

CodeList normalized(const CodeList& codes) {
  CodeList result;
  for (const auto& code : codes) {
    const auto trimmed = trim(code);
    if (!trimmed.empty()) result.emplace_back(trimmed);
  }
  // std::string compares through char_traits<char>, which orders as unsigned bytes.
  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

CodeList codes_from(const nlohmann::json& value) {
  if (!value.is_array()) return {};
  CodeList codes;
  for (const auto& element : value) {
    if (!element.is_string()) return {};
    codes.push_back(element.get<std::string>());
  }
  return normalized(codes);
}

// Absent and null both mean "none"; nullopt means the member is malformed.
std::optional<std::optional<std::string>> optional_text(const nlohmann::json& object,
                                                        const char* key) {
  const auto member = object.find(key);
  if (member == object.end() || member->is_null()) return std::optional<std::string>{};
  if (!member->is_string()) return std::nullopt;
  return std::optional<std::string>{member->get<std::string>()};
}

std::optional<Titles> titles_from(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  Titles titles;
  for (const auto& [code, title] : value.items()) {
    if (!title.is_string()) return std::nullopt;
    titles.emplace(code, title.get<std::string>());
  }
  return titles;
}

std::optional<Styles> styles_from(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  Styles styles;
  for (const auto& [code, style] : value.items()) {
    if (!style.is_object()) return std::nullopt;
    auto icon = optional_text(style, "icon");
    auto accent = optional_text(style, "accent");
    if (!icon || !accent) return std::nullopt;
    styles.emplace(code, ChannelStyle{std::move(*icon), std::move(*accent)});
  }
  return styles;
}

template <class Map>
MapRead<Map> read_map(const std::optional<fs::path>& path,
                      std::optional<Map> (*parse)(const nlohmann::json&)) {
  if (!path || !something_exists(*path)) return {};
  auto json = read_json(*path);
  if (!json) return {MapSource::kUnreadable, {}};
  if (!*json) return {MapSource::kRead, {}};
  return {MapSource::kRead, parse(**json).value_or(Map{})};
}

WrittenJson to_written(const CodeList& codes) {
  auto array = WrittenJson::array();
  for (const auto& code : codes) array.push_back(code);
  return array;
}

WrittenJson to_written(const Titles& titles) {
  auto object = WrittenJson::object();
  for (const auto& [code, title] : titles) object[code] = title;
  return object;
}

WrittenJson to_written(const Styles& styles) {
  auto object = WrittenJson::object();
  for (const auto& [code, style] : styles) {
    auto entry = WrittenJson::object();
    entry["icon"] = style.icon ? WrittenJson(*style.icon) : WrittenJson(nullptr);
    entry["accent"] = style.accent ? WrittenJson(*style.accent) : WrittenJson(nullptr);
    object[code] = std::move(entry);
  }
  return object;
}

// Two-space indent, non-ASCII as is, no trailing newline. Map keys arrive
// sorted from std::map; ordered_json keeps a style's "icon" before "accent".
Result<std::string> serialize(const WrittenJson& value) {
  try {
    return value.dump(2, ' ', false, WrittenJson::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected("text is not valid UTF-8");
  }
}

template <class Value>
Status write_json(platform::System& system, const fs::path& target, const Value& value) {
  auto content = serialize(to_written(value));
  if (!content) return std::unexpected(content.error());
  return write_atomically(system, target, *content);
}

// A trimmed text, or null when nothing is left.
nlohmann::json trimmed_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  const auto trimmed = trim(*text);
  if (trimmed.empty()) return nullptr;
  return std::string(trimmed);
}

// Unsubscribing drops the channel's entry from a map file, best effort: an
// absent file is not created and an unreadable one is left as it is.
template <class Map>
void remove_entry(platform::System& system, const std::optional<fs::path>& path,
                  std::optional<Map> (*parse)(const nlohmann::json&), const std::string& code) {
  auto map = read_map(path, parse);
  if (map.source != MapSource::kRead) return;
  map.entries.erase(code);
  (void)write_json(system, *path, map.entries);
}

}  // namespace

fs::path temporary_path_for(const fs::path& target) {
  std::string name = target.filename().string();
  if (!is_valid_utf8(name)) name = "channels";
  return target.parent_path() / ("." + name + ".tmp");
}

Status write_atomically(platform::System& system, const fs::path& target,
                        std::string_view content) {
  const fs::path folder = target.parent_path();
  if (folder.empty() || target.filename().empty()) {
    return std::unexpected(std::string(kInvalidPathError));
  }
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  const fs::path temporary = temporary_path_for(target);
  if (auto written = platform::posix::write_file_synced(temporary, content); !written) {
    return written;
  }
  return system.replace_file(temporary, target);
}

std::vector<fs::path> ChannelStore::candidates(std::string_view file_name) {
  std::vector<fs::path> paths;
  for (const auto& folder : {system_.roaming_data_dir(), system_.local_data_dir()}) {
    if (folder) paths.push_back(*folder / config::kAppId / file_name);
  }
  return paths;
}

std::optional<fs::path> ChannelStore::path_of(std::string_view file_name) {
  const auto paths = candidates(file_name);
  if (paths.empty()) return std::nullopt;
  const auto existing = std::find_if(paths.begin(), paths.end(), something_exists);
  return existing != paths.end() ? *existing : paths.front();
}

Result<CodeList> ChannelStore::read_list(std::string_view file_name) {
  const auto path = path_of(file_name);
  if (!path || !something_exists(*path)) return CodeList{};
  auto json = read_json(*path);
  if (!json) return std::unexpected(json.error());
  return *json ? codes_from(**json) : CodeList{};
}

Result<CodeList> ChannelStore::save_list(std::string_view file_name, CodeList codes) {
  const auto path = path_of(file_name);
  if (!path) return CodeList{};
  codes = normalized(codes);
  if (auto written = write_json(system_, *path, codes); !written) {
    return std::unexpected(written.error());
  }
  return codes;
}

Result<CodeList> ChannelStore::list() {
  return read_list(kChannelsFile);
}

Result<CodeList> ChannelStore::favorites_list() {
  return read_list(kFavoritesFile);
}

Result<CodeList> ChannelStore::subscribe(std::string_view channel_code,
                                         const std::optional<std::string>& title) {
  const std::string code(trim(channel_code));
  if (code.empty()) return std::unexpected(std::string(kEmptyCodeError));
  auto codes = read_list(kChannelsFile);
  if (!codes) return codes;
  if (std::find(codes->begin(), codes->end(), code) == codes->end()) codes->push_back(code);
  auto saved = save_list(kChannelsFile, std::move(*codes));
  if (!saved) return saved;

  const auto trimmed_title = title ? trim(*title) : std::string_view{};
  if (trimmed_title.empty()) return saved;
  const auto path = path_of(kTitlesFile);
  auto titles = read_map(path, titles_from);
  if (!path || titles.source == MapSource::kUnreadable) return saved;
  titles.entries[code] = std::string(trimmed_title);
  if (auto written = write_json(system_, *path, titles.entries); !written) {
    return std::unexpected(written.error());
  }
  return saved;
}

Result<CodeList> ChannelStore::unsubscribe(std::string_view channel_code) {
  const std::string code(trim(channel_code));
  if (code.empty()) return std::unexpected(std::string(kEmptyCodeError));
  auto codes = read_list(kChannelsFile);
  if (!codes) return codes;
  std::erase(*codes, code);
  auto saved = save_list(kChannelsFile, std::move(*codes));
  if (!saved) return saved;
  remove_entry(system_, path_of(kTitlesFile), titles_from, code);
  remove_entry(system_, path_of(kStylesFile), styles_from, code);
  return saved;
}

Result<CodeList> ChannelStore::favorite_set(std::string_view channel_code, bool favorite) {
  const std::string code(trim(channel_code));
  if (code.empty()) return std::unexpected(std::string(kEmptyCodeError));
  auto codes = read_list(kFavoritesFile);
  if (!codes) return codes;
  const bool present = std::find(codes->begin(), codes->end(), code) != codes->end();
  if (favorite && !present) codes->push_back(code);
  if (!favorite) std::erase(*codes, code);
  return save_list(kFavoritesFile, std::move(*codes));
}

Result<nlohmann::json> ChannelStore::meta_list() {
  const auto codes = read_list(kChannelsFile);
  if (!codes) return std::unexpected(codes.error());
  const auto titles = read_map(path_of(kTitlesFile), titles_from).entries;
  const auto styles = read_map(path_of(kStylesFile), styles_from).entries;
  const nlohmann::json none = nullptr;
  auto metas = nlohmann::json::array();
  for (const auto& code : *codes) {
    const auto title = titles.find(code);
    const auto style = styles.find(code);
    const bool has_style = style != styles.end();
    metas.push_back({
        {"id", code},
        {"title", title != titles.end() ? trimmed_or_null(title->second) : none},
        {"icon", has_style ? trimmed_or_null(style->second.icon) : none},
        {"accent", has_style ? trimmed_or_null(style->second.accent) : none},
    });
  }
  return metas;
}

}  // namespace zorvi::channels
