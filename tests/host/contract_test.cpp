// The host against contract/bridge.json: the command table registers exactly
// the contract's commands, reads exactly their arguments (in order, with
// their types) and answers with their result shapes; the names the host
// emits, the window labels, the sounds it plays and their files, and the
// page's depth limit are the contract's. The client's tests hold the pages to
// the same file, so a change on one side only fails one of the two.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bridge/args.h"
#include "center/center.h"
#include "contract/bridge.h"
#include "harness.h"
#include "popup/popup.h"
#include "sound/sound.h"

namespace zorvi::testing {
namespace {

using bridge::CommandResult;
using nlohmann::json;

// With exceptions off, a missing or malformed file gives a discarded value instead of throwing.
// Callers must check is_object before they index into the result.
nlohmann::json read_contract() {
  std::ifstream file(ZORVI_CONTRACT_FILE);
  return json::parse(file, nullptr, /*allow_exceptions=*/false);
}

// Returns a pointer into the contract's own table, or null for built-in names such as "text",
// which have no entry there.
const contract::Type* find_type(std::string_view name) {
  for (const auto& type : contract::kTypes) {
    if (type.name == name) return &type;
  }
  return nullptr;
}

// The base is a view into the type text it was parsed from, so that text has to outlive it.
struct TypeName {
  std::string_view base;
  bool list = false;
  bool nullable = false;
};

// The marks come off from the outside in: "text[]?" loses "?" first and then "[]", leaving the
// base "text" with both flags set.
TypeName parse(std::string_view type) {
  TypeName parsed{type};
  if (parsed.base.ends_with('?')) {
    parsed.nullable = true;
    parsed.base.remove_suffix(1);
  }
  if (parsed.base.ends_with("[]")) {
    parsed.list = true;
    parsed.base.remove_suffix(2);
  }
  return parsed;
}

// A value of `type` the bridge must accept.
json sample(std::string_view type) {
  const auto parsed = parse(type);
  // An empty list fits any element type, so the element type is not looked at.
  if (parsed.list) return json::array();
  if (parsed.base == "text") return "x";
  if (parsed.base == "boolean") return true;
  if (parsed.base == "integer" || parsed.base == "number") return 1;
  if (parsed.base == "null") return nullptr;
  if (parsed.base == "json") return json::object();
  const auto* named = find_type(parsed.base);
  if (named == nullptr) return nullptr;
  // A named type with values is an enumeration, and its first value will do as a sample.
  if (!named->values.empty()) return named->values.front();
  json object = json::object();
  // The sample fills in each field by recursion, nullable ones included. A type may therefore
  // contain itself only through a list, which ends the recursion.
  for (const auto& field : named->fields) object[std::string(field.key)] = sample(field.type);
  return object;
}

// A value the bridge must refuse for `type`; null when it takes any JSON.
json wrong_value(std::string_view type) {
  // Only the base counts: 42 is as wrong for "text[]" and "text?" as it is for "text".
  const auto base = parse(type).base;
  if (base == "text") return 42;
  if (base == "boolean") return "yes";
  if (base == "integer" || base == "number") return "one";
  // Named types end up here along with "json" and "null", so the caller skips the wrong-type check
  // for them.
  return nullptr;
}

// Whether `value` has the shape `type` names; `why` says where it differs.
bool matches(const json& value, std::string_view type, std::string& why) {
  const auto parsed = parse(type);
  if (parsed.nullable && value.is_null()) return true;
  if (parsed.list) {
    // The comma expression stores the reason and then returns false.
    if (!value.is_array()) return why = "not a list: " + value.dump(), false;
    const std::string element(parsed.base);
    // An empty list passes, whatever its element type. The walk stops at the first item that does
    // not fit, whose reason is left in `why`.
    return std::ranges::all_of(value,
                               [&](const json& item) { return matches(item, element, why); });
  }
  const auto base = parsed.base;
  bool ok = true;
  if (base == "text") ok = value.is_string();
  if (base == "boolean") ok = value.is_boolean();
  // A value of 1 passes as "integer" and as "number", but 1.5 only as "number".
  if (base == "integer") ok = value.is_number_integer();
  if (base == "number") ok = value.is_number();
  if (base == "null") ok = value.is_null();
  if (base == "json") return true;
  if (const auto* named = find_type(base)) {
    if (!named->values.empty()) {
      ok = value.is_string() &&
           std::ranges::find(named->values, value.get<std::string>()) != named->values.end();
    } else {
      // Equal counts together with finding each field below rule out extra members. A nullable
      // field still has to be present, with null as its value.
      if (!value.is_object() || value.size() != named->fields.size()) {
        return why = std::string(base) + " members differ: " + value.dump(), false;
      }
      for (const auto& field : named->fields) {
        const auto member = value.find(std::string(field.key));
        if (member == value.end() || !matches(*member, field.type, why)) {
          // Each level puts its own name in front, so a nested mismatch reads as a path from the
          // outer type down to the value.
          return why = std::string(base) + "." + std::string(field.key) + ": " + why, false;
        }
      }
    }
  }
  if (!ok) why = value.dump() + " is not " + std::string(type);
  return ok;
}

// Tells whether the contract lists this argument as one the host does not read. The tests then
// expect no read of it and no error about it.
bool ignored(const contract::Command& command, std::string_view key) {
  return std::ranges::find(command.host_ignores, key) != command.host_ignores.end();
}

// Ignored arguments are included too, as the key check has to show that the handler leaves them
// alone.
json sample_args(const contract::Command& command) {
  json args = json::object();
  for (const auto& arg : command.args) args[std::string(arg.key)] = sample(arg.type);
  return args;
}

struct Run {
  CommandResult result;
  // Owned copies, because the views gathered during the call may not outlive the data they point
  // into.
  std::vector<std::string> keys_read;
};

// Runs one command's handler as the bridge would, recording what it reads.
Run run(HostHarness& h, const contract::Command& command, const json& args) {
  const auto* handler = h.host->bridge().find(command.name);
  std::vector<std::string_view> keys;
  // The handler has to answer before it returns: the reply is taken right after the call. With no
  // handler or no answer the result is the error "no reply".
  std::optional<CommandResult> reply;
  if (handler != nullptr) {
    // The call carries a pointer to `keys`, through which argument reads are recorded in the order
    // they happen.
    const bridge::Call call{command.name, config::kMainWindowLabel, args, &keys};
    (*handler)(call, [&](CommandResult result) { reply = std::move(result); });
  }
  return {reply.value_or(std::unexpected(std::string("no reply"))), {keys.begin(), keys.end()}};
}

// Success gives an empty string, so the starts_with checks on errors below also work for commands
// that succeed.
std::string error_of(const CommandResult& result) {
  return result ? "" : result.error();
}

TEST(Contract, TheCommandTableHasExactlyTheContractsCommands) {
  HostHarness h;
  std::set<std::string> registered;
  for (const auto name : h.host->bridge().names()) registered.emplace(name);
  std::set<std::string> promised;
  for (const auto& command : contract::kCommands) promised.emplace(command.name);
  // The sets are compared in both directions and name by name, so a failure says which command is
  // missing and on which side.
  for (const auto& name : registered) {
    EXPECT_TRUE(promised.contains(name))
        << name << " is registered but not in contract/bridge.json";
  }
  for (const auto& name : promised) {
    EXPECT_TRUE(registered.contains(name))
        << name << " is in contract/bridge.json but not registered";
  }
}

TEST(Contract, EachCommandReadsTheContractsArgumentsInOrder) {
  for (const auto& command : contract::kCommands) {
    if (!command.read_by.empty()) continue;
    SCOPED_TRACE(std::string(command.name));
    // A new harness for each command keeps the effects of one from changing how the next behaves.
    HostHarness h;
    const auto [result, keys_read] = run(h, command, sample_args(command));
    std::vector<std::string> expected;
    for (const auto& arg : command.args) {
      if (!ignored(command, arg.key)) expected.emplace_back(arg.key);
    }
    // Comparing the whole vectors catches a wrong order, a skipped argument and a read the
    // contract does not mention.
    EXPECT_EQ(keys_read, expected);
    // Whatever the command makes of them, the arguments themselves pass.
    const auto error = error_of(result);
    EXPECT_FALSE(error.starts_with("invalid args") ||
                 error.find("missing required key") != std::string::npos)
        << error;
  }
}

TEST(Contract, ArgumentTypesAreTheContracts) {
  for (const auto& command : contract::kCommands) {
    if (!command.read_by.empty()) continue;
    for (const auto& arg : command.args) {
      if (ignored(command, arg.key)) continue;
      SCOPED_TRACE(std::string(command.name) + " " + std::string(arg.key));
      const std::string key(arg.key);
      HostHarness h;
      auto args = sample_args(command);
      // One argument is taken out while the others stay valid, so an error can be traced to this
      // key.
      args.erase(key);
      const auto absent = error_of(run(h, command, args).result);
      // A nullable argument may be absent or null without an argument error. The command may still
      // fail for other reasons, so only the kind of error is checked.
      if (parse(arg.type).nullable) {
        EXPECT_NE(absent, bridge::missing_key_error(command.name, arg.key));
        args[key] = nullptr;
        EXPECT_FALSE(error_of(run(h, command, args).result).starts_with("invalid args"));
      } else {
        EXPECT_EQ(absent, bridge::missing_key_error(command.name, arg.key));
      }
      if (const auto wrong = wrong_value(arg.type); !wrong.is_null()) {
        args[key] = wrong;
        // An empty detail leaves the part of the message that names the command and the key. The
        // parser's own wording after it may vary.
        const auto prefix = bridge::invalid_arg_error(command.name, arg.key, "");
        EXPECT_TRUE(error_of(run(h, command, args).result).starts_with(prefix))
            << "a " << wrong.dump() << " for " << arg.type << " was taken";
      }
    }
  }
}

TEST(Contract, ResultsHaveTheContractsShapes) {
  int checked = 0;
  for (const auto& command : contract::kCommands) {
    if (!command.read_by.empty()) continue;
    SCOPED_TRACE(std::string(command.name));
    HostHarness h;
    // A subscribed channel with a title, so lists and metadata are not empty.
    ASSERT_TRUE(h.call("channels_subscribe", {{"channelCode", "c1"}, {"title", "One"}}));
    ASSERT_TRUE(h.call("channels_favorite_set", {{"channelCode", "c1"}, {"favorite", true}}));
    auto args = sample_args(command);
    // The sample text "x" is neither a URL nor an absolute path, so these two commands get values
    // they can work with.
    if (command.name == "plugin:opener|open_url") args["url"] = "https://example.org/";
    if (command.name == "plugin:opener|reveal_item_in_dir") args["path"] = "/tmp";
    if (command.name == "plugin:process|exit") args.erase("code");
    const auto result = run(h, command, args).result;
    if (!result) continue;  // the fake refused; the shape of an answer is what is checked here
    std::string why;
    EXPECT_TRUE(matches(*result, command.result, why)) << why;
    ++checked;
  }
  // Most commands answer on the fake desktop; the check must not pass by skipping them.
  EXPECT_GE(checked, 20);
}

TEST(Contract, NamesAndLabelsTheHostUsesAreTheContractFilesOwn) {
  const auto file = read_contract();
  // Stops the test here, since the lookups below index a constant JSON value, which requires the
  // keys to exist.
  ASSERT_TRUE(file.is_object()) << "unreadable " << ZORVI_CONTRACT_FILE;
  EXPECT_EQ(file["windows"]["main"], config::kMainWindowLabel);
  EXPECT_EQ(file["windows"]["popup"], config::kPopupWindowLabel);
  const std::pair<const char*, std::string_view> events[] = {
      {"popup", popup::kPopupEvent},
      {"probe", popup::kProbeEvent},
      {"ready", popup::kReadyEvent},
      {"open", popup::kOpenEvent},
      {"dismissed", popup::kDismissedEvent},
      {"closeRequested", config::kCloseRequestedEvent},
      {"downloadFinished", contract::events::kDownloadFinished},
      {"centerAction", center::kActionEvent},
      {"centerClosed", center::kClosedEvent},
      {"centerChanged", center::kChangedEvent},
  };
  // Equal counts, together with the lookup of each id below, mean that the file has no event this
  // table lacks.
  ASSERT_EQ(file["events"].size(), std::size(events));
  for (const auto& [id, name] : events) EXPECT_EQ(file["events"][id]["name"], name) << id;
  EXPECT_EQ(file["commands"].size(), contract::kCommands.size());
  EXPECT_EQ(file["limits"]["tooDeepError"], contract::kTooDeepError);
}

TEST(Contract, EveryFileSoundHasItsFile) {
  const std::filesystem::path sounds(ZORVI_SOUNDS_DIR);
  for (const auto key : contract::sounds::kFiles) {
    // A sound's key is also its file name without the extension, so renaming one without the other
    // fails here.
    const auto file = sounds / (std::string(key) + ".wav");
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file << " is missing";
    EXPECT_TRUE(sound::is_file_sound(key)) << key;
  }
  // The offered keys are the default and the file sounds; the others are read, never offered.
  EXPECT_EQ(contract::sounds::kOffered.size(), contract::sounds::kFiles.size() + 1);
  // The default is offered first and has no entry of its own among the files, which accounts for
  // the one extra key in the count above.
  EXPECT_EQ(contract::sounds::kOffered.front(), sound::kDefault);
}

TEST(Contract, TooDeepArgumentsGetTheContractsError) {
  HostHarness h;
  // Builds a call with `levels` nested arrays inside its arguments. The name is valid, so depth is
  // the only thing that can be refused.
  const auto deep = [](int levels) {
    return R"({"cmd":"greet","args":{"name":"x","deep":)" + std::string(levels, '[') +
           std::string(levels, ']') + "}}";
  };
  const auto answer = [&](const std::string& message) {
    std::optional<CommandResult> reply;
    // The message goes in as text, because the depth limit is tested on the whole message; run()
    // above hands the handler arguments that are already parsed.
    h.host->bridge().dispatch_text(config::kMainWindowLabel, message,
                                   [&](CommandResult result) { reply = std::move(result); });
    return reply.value_or(std::unexpected(std::string("no reply")));
  };
  // The message is one level and its arguments another: 62 more fit.
  EXPECT_TRUE(answer(deep(contract::kMaxArgumentDepth - 2)));
  // One level more than fits.
  EXPECT_EQ(answer(deep(contract::kMaxArgumentDepth - 1)),
            CommandResult(std::unexpected(std::string(contract::kTooDeepError))));
  // Far beyond the limit the answer must be the same error, not a stack overflow while parsing.
  EXPECT_EQ(answer(deep(100'000)),
            CommandResult(std::unexpected(std::string(contract::kTooDeepError))));
}

}  // namespace
}  // namespace zorvi::testing
