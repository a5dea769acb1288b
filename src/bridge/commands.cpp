/*
 * Fills the bridge with handlers that connect command names to the host's services. A typical
 * handler converts its arguments with read_args, returns the first error as its answer, and
 * otherwise calls a service and turns the outcome into JSON. Handlers that finish later, or must
 * act after answering, are added with add and call the reply themselves; the others return their
 * result through add_sync. The handlers hold references or pointers to the services, not copies of
 * them.
 */
#include "bridge/commands.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include "base/config.h"
#include "bridge/args.h"

namespace zorvi::bridge {
namespace {

using channels::CodeList;

// An error text passes through unchanged; a list of codes becomes its JSON form.
CommandResult to_reply(const platform::Result<CodeList>& codes) {
  if (!codes) return std::unexpected(codes.error());
  return nlohmann::json(*codes);
}

// Success without a value is answered as JSON null, which the page can tell from an error.
CommandResult to_reply(const platform::Status& status) {
  if (!status) return std::unexpected(status.error());
  return nullptr;
}

// The scheme of an absolute URL, lower-cased; nullopt when there is none.
std::optional<std::string> url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  // A colon in first place leaves no scheme before it, so ":x" gives nullopt just as text without
  // a colon does.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    // The cast matters: the cctype functions are undefined for negative values, which a plain char
    // above 127 can have.
    const auto c = static_cast<unsigned char>(url[i]);
    // A scheme starts with a letter; digits, '+', '-' and '.' may follow. "HTTPS:x" gives "https",
    // while "1a:x" fails at its first character and "a b:x" at the space.
    const bool allowed =
        std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!allowed) return std::nullopt;
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  return scheme;
}

// Links go to the system's default handler only for schemes that open a
// browser, a mail or a phone program; anything else (file:, custom
// handlers) could start arbitrary programs on the user's behalf.
bool is_openable(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kSchemes{"http", "https", "mailto", "tel"};
  const auto scheme = url_scheme(url);
  // Text without a scheme is refused as well. Comparing with lower-case names is enough because
  // url_scheme has already lowered the letters.
  return scheme && std::find(kSchemes.begin(), kSchemes.end(), *scheme) != kSchemes.end();
}

void add_channel_commands(Bridge& bridge, channels::ChannelStore& store) {
  bridge.add_sync("channels_list", [&store](const Call&) { return to_reply(store.list()); });
  bridge.add_sync("channels_favorites_list",
                  [&store](const Call&) { return to_reply(store.favorites_list()); });
  bridge.add_sync("channels_favorite_set", [&store](const Call& call) -> CommandResult {
    auto args = read_args(call, Text{"channelCode"}, Boolean{"favorite"});
    if (!args) return std::unexpected(args.error());
    const auto& [code, favorite] = *args;
    return to_reply(store.favorite_set(code, favorite));
  });
  bridge.add_sync("channels_subscribe", [&store](const Call& call) -> CommandResult {
    auto args = read_args(call, Text{"channelCode"}, Optional<Text>{"title"});
    if (!args) return std::unexpected(args.error());
    // `title` is an empty optional when the page leaves it out or sends null, and the store
    // receives it that way.
    const auto& [code, title] = *args;
    return to_reply(store.subscribe(code, title));
  });
  bridge.add_sync("channels_unsubscribe", [&store](const Call& call) -> CommandResult {
    auto args = read_args(call, Text{"channelCode"});
    if (!args) return std::unexpected(args.error());
    return to_reply(store.unsubscribe(std::get<0>(*args)));
  });
  bridge.add_sync("channels_meta_list", [&store](const Call&) { return store.meta_list(); });
  bridge.add_sync("channels_debug_paths", [&store](const Call&) -> CommandResult {
    auto candidates = nlohmann::json::array();
    for (const auto& path : store.candidates(channels::kChannelsFile)) {
      candidates.push_back(path.string());
    }
    // The doubled braces make an object with one member, {"candidates": [...]}, and not a list.
    return nlohmann::json{{"candidates", std::move(candidates)}};
  });
}

void add_windows_commands(Bridge& bridge, WindowsCommands& windows) {
  bridge.add_sync("windows_show_notification_popup", [&windows](const Call& call) -> CommandResult {
    // Value accepts any JSON, null included, so the one error possible here is a missing "payload"
    // key.
    auto args = read_args(call, Value{"payload"});
    if (!args) return std::unexpected(args.error());
    return windows.show_notification_popup(std::get<0>(*args));
  });
  bridge.add_sync("windows_open_notification_popup", [&windows](const Call& call) -> CommandResult {
    auto args = read_args(call, Text{"popupId"});
    if (!args) return std::unexpected(args.error());
    return windows.open_notification_popup(std::get<0>(*args));
  });
  bridge.add_sync("windows_dismiss_notification_popup",
                  [&windows](const Call& call) -> CommandResult {
                    auto args = read_args(call, Text{"popupId"});
                    if (!args) return std::unexpected(args.error());
                    return windows.dismiss_notification_popup(std::get<0>(*args));
                  });
  bridge.add_sync("windows_notification_popup_ready",
                  [&windows](const Call&) { return windows.notification_popup_ready(); });
  bridge.add_sync("windows_probe_notification_popup",
                  [&windows](const Call&) { return windows.probe_notification_popup(); });
  bridge.add_sync("windows_preview_notification_sound",
                  [&windows](const Call& call) -> CommandResult {
                    auto args = read_args(call, Text{"sound"});
                    if (!args) return std::unexpected(args.error());
                    return windows.preview_notification_sound(std::get<0>(*args));
                  });
}

void add_updater_commands(Bridge& bridge, UpdaterCommands* updater) {
  using Operation = void (UpdaterCommands::*)(const Call&, Reply);
  // Each name is paired with the member function that serves it, so the four commands share one
  // handler body and one check for a missing updater.
  const std::array<std::pair<const char*, Operation>, 4> operations{{
      {"plugin:updater|check", &UpdaterCommands::check},
      {"plugin:updater|download", &UpdaterCommands::download},
      {"plugin:updater|install", &UpdaterCommands::install},
      {"plugin:updater|download_and_install", &UpdaterCommands::download_and_install},
  }};
  for (const auto& [name, operation] : operations) {
    // Both pointers are captured by value because the table is gone when a command runs. An
    // updater wired after registration is not seen by these handlers; the commands have to be
    // added again with it.
    bridge.add(name, [updater, operation](const Call& call, Reply reply) {
      if (!updater) return reply(std::unexpected(std::string(kUpdatesUnavailableError)));
      (updater->*operation)(call, std::move(reply));
    });
  }
}

void add_address_commands(Bridge& bridge, AddressChecks* addresses) {
  bridge.add("services_check_certificate", [addresses](const Call& call, Reply reply) {
    auto args = read_args(call, Text{"origin"});
    if (!args) return reply(std::unexpected(args.error()));
    // Refers to the string inside `args`, which ends with this handler. A check that finishes
    // later needs its own copy.
    const std::string& origin = std::get<0>(*args);
    // An address without a scheme compares unequal to "https" too and gets the same answer.
    // Argument and scheme errors come first, so they are reported even when no address checks are
    // wired.
    if (url_scheme(origin) != "https") {
      return reply(std::unexpected(std::string("Only https: addresses have a certificate")));
    }
    if (!addresses) return reply(std::unexpected(std::string(kAddressChecksUnavailableError)));
    addresses->check_certificate(origin, std::move(reply));
  });
}

void add_platform_commands(Bridge& bridge, platform::Platform platform) {
  // The handlers capture these references and not the parameter itself, which no longer exists
  // when a command runs.
  platform::System& system = platform.system;
  platform::Shell& shell = platform.shell;

  bridge.add_sync("plugin:app|name",
                  [](const Call&) -> CommandResult { return config::kProductName; });
  bridge.add_sync("plugin:app|version",
                  [](const Call&) -> CommandResult { return config::kVersion; });
  bridge.add_sync("plugin:app|identifier",
                  [](const Call&) -> CommandResult { return config::kAppId; });

  bridge.add_sync("plugin:autostart|enable", [&system](const Call&) {
    // The argument is passed on as the one entry of a list.
    return to_reply(system.autostart_enable({std::string(config::kAutostartArg)}));
  });
  bridge.add_sync("plugin:autostart|disable",
                  [&system](const Call&) { return to_reply(system.autostart_disable()); });
  bridge.add_sync("plugin:autostart|is_enabled", [&system](const Call&) -> CommandResult {
    auto enabled = system.autostart_is_enabled();
    if (!enabled) return std::unexpected(enabled.error());
    // The page receives a plain true or false; failing to find out is an error, not false.
    return *enabled;
  });

  bridge.add_sync("plugin:opener|open_url", [&system](const Call& call) -> CommandResult {
    auto args = read_args(call, Text{"url"}, Optional<Text>{"with"});
    if (!args) return std::unexpected(args.error());
    const auto& [url, with] = *args;
    // The scheme is checked first, so a refused link gets this error even if "with" is also set.
    // After that, a "with" that is not null is refused, even an empty string.
    if (!is_openable(url)) return std::unexpected(std::string(kOpenUrlSchemeError));
    // A page must not pick the program that runs: only the default handler.
    if (with)
      return std::unexpected(std::string("Opening links with a chosen program is not supported"));
    return to_reply(system.open_url(url, std::nullopt));
  });
  bridge.add_sync("plugin:opener|reveal_item_in_dir", [&system](const Call& call) -> CommandResult {
    auto args = read_args(call, Text{"path"});
    if (!args) return std::unexpected(args.error());
    const std::filesystem::path path(std::get<0>(*args));
    // A relative path would depend on the host's working directory, which the page does not know.
    if (!path.is_absolute()) return std::unexpected(std::string("path must be absolute"));
    return to_reply(system.reveal_item_in_dir(path));
  });

  // The main page hides its window itself after saying, with no tray on
  // screen, that the program keeps running.
  bridge.add_sync("windows_hide_main_window", [&shell](const Call&) -> CommandResult {
    // Looked up on every call, because the window may not exist at the time; the pointer is not
    // kept.
    platform::Window* main = shell.window(config::kMainWindowLabel);
    if (main == nullptr) return std::unexpected(std::string("The main window does not exist"));
    return to_reply(main->hide());
  });

  bridge.add_sync("plugin:process|restart",
                  [&system](const Call&) { return to_reply(system.restart()); });
  bridge.add("plugin:process|exit", [&shell](const Call& call, Reply reply) {
    // The limits are those of int, so the cast to int below cannot change the value. The nested
    // Integer is spelled out because Optional's other constructor takes a name alone and would
    // leave the full 64-bit range.
    auto args = read_args(call, Optional<Integer>{Integer{"code", std::numeric_limits<int>::min(),
                                                          std::numeric_limits<int>::max()}});
    if (!args) return reply(std::unexpected(args.error()));
    const auto code = std::get<0>(*args);
    // Answer first: the page may still be there to hear it while the shell winds down.
    reply(nullptr);
    // An absent or null code exits with 0.
    shell.exit(static_cast<int>(code.value_or(0)));
  });
}

}  // namespace

// Adds the whole table in one go. A name that is already registered gets the new handler, so
// whatever is added to the bridge afterwards under one of these names takes its place. The updater
// and the address checks may be null; their commands are registered all the same and answer with
// an error.
void add_commands(Bridge& bridge, CommandServices services) {
  bridge.add_sync("greet", [](const Call& call) -> CommandResult {
    auto args = read_args(call, Text{"name"});
    if (!args) return std::unexpected(args.error());
    return "Hello, " + std::get<0>(*args) + "! You've been greeted from the Zorvi host!";
  });
  add_channel_commands(bridge, services.channels);
  add_windows_commands(bridge, services.windows);
  services.events.add_commands(bridge);
  add_platform_commands(bridge, services.platform);
  add_updater_commands(bridge, services.updater);
  add_address_commands(bridge, services.addresses);
}

}  // namespace zorvi::bridge
