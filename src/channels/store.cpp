/*
 * Keeps channel subscriptions, favorites, titles and styles in JSON files. A command picks its
 * file with path_of and reads it through load, whose result carries the path, the entries and any
 * misshapen bytes. It then changes the entries and hands them with that result to write_json,
 * which needs the path and bytes to replace the file. A list file that cannot be read makes the
 * command fail, while a map file goes through read_map, which records the same failure in `source`
 * instead. Lists come out trimmed, sorted and without duplicates.
 */
#include "channels/store.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/config.h"
#include "channels/text.h"
#include "json_depth.h"

namespace zorvi::channels {
namespace {

namespace fs = std::filesystem;
using platform::Result;
using platform::Status;
using WrittenJson = nlohmann::ordered_json;

// What one command read from a store file. The bytes of content that did
// not have the file's shape ride along, so the write that replaces the file
// can keep them first.
template <class Entries>
struct Loaded {
  std::optional<fs::path> path;
  Entries entries;
  std::optional<std::string> misshapen;
};

// A map file may be absent, unreadable or read; rewriting commands leave
// unreadable files alone.
enum class MapSource { kAbsent, kUnreadable, kRead };

// `path` is filled in even when the source is kAbsent, so a command that wants the file can create
// it there.
template <class Map>
struct MapRead : Loaded<Map> {
  MapSource source = MapSource::kAbsent;
};

// symlink_status looks at the link itself instead of following it. A path that cannot be examined
// yields an error status, which counts as nothing there.
bool something_exists(const fs::path& path) {
  std::error_code error;
  // A link that names no file yet still decides the place: writes go through it.
  return fs::exists(fs::symlink_status(path, error));
}

// Text that is not JSON (or nests too deep to be ours) is nullopt.
std::optional<nlohmann::json> parse_json(std::string_view bytes) {
  // The nesting is measured on the raw bytes, before the parser builds a tree from them.
  if (!json_nesting_within(bytes)) return std::nullopt;
  // The last argument turns exceptions off, so a syntax error comes back as a discarded value.
  auto parsed = nlohmann::json::parse(bytes, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// Gives a list the one form in which it is stored and returned: {" b", "a", "b ", ""} becomes
// {"a", "b"}.
CodeList normalized(const CodeList& codes) {
  CodeList result;
  for (const auto& code : codes) {
    const auto trimmed = trim(code);
    if (!trimmed.empty()) result.emplace_back(trimmed);
  }
  // std::string compares through char_traits<char>, which orders as unsigned bytes.
  std::sort(result.begin(), result.end());
  // unique drops only neighbouring duplicates, so it depends on the sort before it.
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

// All or nothing: a single element that is not a string, as in ["a", 1], makes the whole list
// malformed instead of being skipped.
std::optional<CodeList> codes_from(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  CodeList codes;
  for (const auto& element : value) {
    if (!element.is_string()) return std::nullopt;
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

// Codes are taken as they stand, without trimming. A key " a" therefore never matches the channel
// "a", whose code was trimmed.
std::optional<Titles> titles_from(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  Titles titles;
  for (const auto& [code, title] : value.items()) {
    if (!title.is_string()) return std::nullopt;
    titles.emplace(code, title.get<std::string>());
  }
  return titles;
}

// Refuses the whole map when one style is malformed. Members other than "icon" and "accent" are
// not taken up, so a later rewrite of the file does not contain them.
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

// Tells three outcomes apart: bytes that are not UTF-8 are an error, bad JSON or a wrong shape
// gives empty entries marked as not well formed, and the rest gives the entries that `shape`
// found.
template <class Entries>
Result<FileContent<Entries>> parse_file(std::string_view bytes,
                                        std::optional<Entries> (*shape)(const nlohmann::json&)) {
  if (!is_valid_utf8(bytes)) return std::unexpected(std::string(kNotUtf8Error));
  const auto json = parse_json(bytes);
  auto entries = json ? shape(*json) : std::nullopt;
  if (!entries) return FileContent<Entries>{{}, false};
  return FileContent<Entries>{std::move(*entries), true};
}

// Reads and parses one store file; nothing at the path is an empty file.
template <class Entries>
Result<Loaded<Entries>> load(platform::System& system, const std::optional<fs::path>& path,
                             Result<FileContent<Entries>> (*parse)(std::string_view)) {
  // The path goes into the result at once, so a missing file still tells write_json where to
  // create it.
  Loaded<Entries> loaded{path, {}, {}};
  if (!path) return loaded;
  auto bytes = system.read_file(*path, kMaxStoreFileBytes);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return loaded;
  auto content = parse(**bytes);
  if (!content) return std::unexpected(content.error());
  // The parsed entries own their strings, so the bytes can be moved away below without harming
  // them.
  loaded.entries = std::move(content->entries);
  // An empty file holds nothing worth keeping.
  if (!content->well_formed && trim(**bytes).size() > 0) loaded.misshapen = std::move(**bytes);
  return loaded;
}

// Never fails: a load error becomes kUnreadable with empty entries, so titles and styles can be
// missing without stopping a command.
template <class Map>
MapRead<Map> read_map(platform::System& system, const std::optional<fs::path>& path,
                      Result<FileContent<Map>> (*parse)(std::string_view)) {
  MapRead<Map> read;
  read.path = path;
  // load answers a missing file and an empty one alike. Asking here first keeps them apart, which
  // remove_entry needs in order not to create a file.
  if (!path || !something_exists(*path)) return read;
  auto loaded = load(system, path, parse);
  if (!loaded) {
    read.source = MapSource::kUnreadable;
    return read;
  }
  // Replaces only the Loaded part of the result; `source` belongs to MapRead and is set
  // separately.
  static_cast<Loaded<Map>&>(read) = std::move(*loaded);
  read.source = MapSource::kRead;
  return read;
}

// write_json picks among the to_written overloads by the type of its value. They have to stand
// above it, since argument-dependent lookup would not find them here.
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

// Both members are written for each style, with null for an absent one, which optional_text reads
// back as none.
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
    // The strict handler throws on text that is not UTF-8 instead of replacing it, and the catch
    // below turns that into an error result.
    return value.dump(2, ' ', false, WrittenJson::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected("text is not valid UTF-8");
  }
}

// Keeps bytes the program could not make sense of beside their file, so a
// hand-edited list with one bad entry loses nothing when it is replaced.
Status keep_misshapen(platform::System& system, const fs::path& path, const std::string& bytes) {
  // Milliseconds since the epoch go into the copy's name, so copies kept at different times lie
  // side by side.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const fs::path kept =
      path.parent_path() / (path.filename().string() + ".unreadable-" + std::to_string(now));
  if (auto written = system.write_file_atomically(kept, bytes); !written) {
    system.log("cannot keep the unreadable content of " + path.string() +
               " before replacing it: " + written.error());
    return written;
  }
  system.log(path.string() +
             " did not hold what it should and is being replaced; its content is "
             "kept in " +
             kept.string());
  return {};
}

// Writes `value` over the file `loaded` came from, keeping misshapen content first.
template <class Entries, class Value>
Status write_json(platform::System& system, const Loaded<Entries>& loaded, const Value& value) {
  // Serializing comes first, so text that cannot be written fails before a copy is made or the
  // file is touched. `loaded.path` must be set; the callers check that.
  auto content = serialize(to_written(value));
  if (!content) return std::unexpected(content.error());
  if (loaded.misshapen) {
    // When the copy cannot be kept the write is given up, and the misshapen file stays where it
    // is.
    if (auto kept = keep_misshapen(system, *loaded.path, *loaded.misshapen); !kept) return kept;
  }
  return system.write_file_atomically(*loaded.path, *content);
}

// A trimmed text, or null when nothing is left.
nlohmann::json trimmed_or_null(const std::optional<std::string>& text) {
  // Titles and styles edited by hand may hold blank text: "  " becomes null here, and " News "
  // becomes "News".
  if (!text) return nullptr;
  const auto trimmed = trim(*text);
  if (trimmed.empty()) return nullptr;
  return std::string(trimmed);
}

// Unsubscribing drops the channel's entry from a map file, best effort: an
// absent file is not created and an unreadable one is left as it is.
template <class Map>
void remove_entry(platform::System& system, const std::optional<fs::path>& path,
                  Result<FileContent<Map>> (*parse)(std::string_view), const std::string& code) {
  // The file is rewritten even if it had no entry for the code. A misshapen one reads as an empty
  // map, so its bytes are kept beside it and it becomes {}.
  auto map = read_map(system, path, parse);
  if (map.source != MapSource::kRead) return;
  map.entries.erase(code);
  (void)write_json(system, map, map.entries);
}

}  // namespace

// This parser and the two below bind parse_file to one shape each, giving load and read_map a
// plain function to call.
Result<FileContent<CodeList>> parse_list_file(std::string_view bytes) {
  return parse_file(bytes, codes_from);
}

Result<FileContent<Titles>> parse_titles_file(std::string_view bytes) {
  return parse_file(bytes, titles_from);
}

Result<FileContent<Styles>> parse_styles_file(std::string_view bytes) {
  return parse_file(bytes, styles_from);
}

// Defined here so that the header need not know the Loaded template; it adds nothing to it.
struct ChannelStore::ListRead : Loaded<CodeList> {};

// A folder the system cannot name is left out, so the result may hold two paths, one or none.
std::vector<fs::path> ChannelStore::candidates(std::string_view file_name) {
  std::vector<fs::path> paths;
  for (const auto& folder : {system_.roaming_data_dir(), system_.local_data_dir()}) {
    if (folder) paths.push_back(*folder / config::kAppId / file_name);
  }
  return paths;
}

// The first candidate that exists wins; if none does, the first one is where a new file goes. A
// file found only in the local folder is thus read and rewritten there, not moved to the roaming
// one. nullopt means there is no data folder at all.
std::optional<fs::path> ChannelStore::path_of(std::string_view file_name) {
  const auto paths = candidates(file_name);
  if (paths.empty()) return std::nullopt;
  const auto existing = std::find_if(paths.begin(), paths.end(), something_exists);
  return existing != paths.end() ? *existing : paths.front();
}

Result<ChannelStore::ListRead> ChannelStore::read_list(std::string_view file_name) {
  auto loaded = load(system_, path_of(file_name), parse_list_file);
  if (!loaded) return std::unexpected(loaded.error());
  return ListRead{std::move(*loaded)};
}

// Without a path nothing is written and the answer is an empty list, the same as a later read
// would give. Otherwise the answer is the normalized list, exactly as it went into the file.
Result<CodeList> ChannelStore::save_list(const ListRead& read, CodeList codes) {
  if (!read.path) return CodeList{};
  codes = normalized(codes);
  if (auto written = write_json(system_, read, codes); !written) {
    return std::unexpected(written.error());
  }
  return codes;
}

// The entries were normalized while parsing, so a file edited by hand comes back sorted although
// the file itself is not changed.
Result<CodeList> ChannelStore::list() {
  auto read = read_list(kChannelsFile);
  if (!read) return std::unexpected(read.error());
  return std::move(read->entries);
}

Result<CodeList> ChannelStore::favorites_list() {
  auto read = read_list(kFavoritesFile);
  if (!read) return std::unexpected(read.error());
  return std::move(read->entries);
}

// Saves the list first and the title second. If writing the title fails, the error is returned
// although the code is already in the list; subscribing again then finds the code present and
// retries the title.
Result<CodeList> ChannelStore::subscribe(std::string_view channel_code,
                                         const std::optional<std::string>& title) {
  const std::string code(trim(channel_code));
  if (code.empty()) return std::unexpected(std::string(kEmptyCodeError));
  auto read = read_list(kChannelsFile);
  if (!read) return std::unexpected(read.error());
  CodeList codes = read->entries;
  if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  auto saved = save_list(*read, std::move(codes));
  if (!saved) return saved;

  // A missing or blank title leaves a stored title as it was; it does not erase it.
  const auto trimmed_title = title ? trim(*title) : std::string_view{};
  if (trimmed_title.empty()) return saved;
  auto titles = read_map(system_, path_of(kTitlesFile), parse_titles_file);
  // An absent titles file passes this check and is created by the write below.
  if (!titles.path || titles.source == MapSource::kUnreadable) return saved;
  titles.entries[code] = std::string(trimmed_title);
  if (auto written = write_json(system_, titles, titles.entries); !written) {
    return std::unexpected(written.error());
  }
  return saved;
}

// A code that is not in the list is no error. The title and style go only after the list was
// saved, so a failed save leaves them in place. The favorites file is not touched.
Result<CodeList> ChannelStore::unsubscribe(std::string_view channel_code) {
  const std::string code(trim(channel_code));
  if (code.empty()) return std::unexpected(std::string(kEmptyCodeError));
  auto read = read_list(kChannelsFile);
  if (!read) return std::unexpected(read.error());
  CodeList codes = read->entries;
  std::erase(codes, code);
  auto saved = save_list(*read, std::move(codes));
  if (!saved) return saved;
  remove_entry(system_, path_of(kTitlesFile), parse_titles_file, code);
  remove_entry(system_, path_of(kStylesFile), parse_styles_file, code);
  return saved;
}

// Does not ask whether the channel is subscribed. Setting the state a channel already has changes
// no entry, but the file is still written.
Result<CodeList> ChannelStore::favorite_set(std::string_view channel_code, bool favorite) {
  const std::string code(trim(channel_code));
  if (code.empty()) return std::unexpected(std::string(kEmptyCodeError));
  auto read = read_list(kFavoritesFile);
  if (!read) return std::unexpected(read.error());
  CodeList codes = read->entries;
  const bool present = std::find(codes.begin(), codes.end(), code) != codes.end();
  if (favorite && !present) codes.push_back(code);
  if (!favorite) std::erase(codes, code);
  return save_list(*read, std::move(codes));
}

// Only the channel list can make this fail. With unreadable titles or styles the channels are
// still listed, with null in those members.
Result<nlohmann::json> ChannelStore::meta_list() {
  const auto codes = list();
  if (!codes) return std::unexpected(codes.error());
  const auto titles = read_map(system_, path_of(kTitlesFile), parse_titles_file).entries;
  const auto styles = read_map(system_, path_of(kStylesFile), parse_styles_file).entries;
  const nlohmann::json none = nullptr;
  auto metas = nlohmann::json::array();
  for (const auto& code : *codes) {
    const auto title = titles.find(code);
    const auto style = styles.find(code);
    const bool has_style = style != styles.end();
    // Each inner pair starts with a string, so the JSON library builds an object from the braces
    // and not an array of arrays.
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
