/*
 * Sends commands to the host's bridge as a page would and checks both the reply and what the fake
 * system, shell and windows recorded. A call carries a window label, a command name and JSON
 * arguments; it passes the permission check, the name lookup and the argument conversion before a
 * module acts on it. Replies are either a JSON value or an error text. Tests with an immediate
 * answer use the harness's call or call_from, while those that need raw text, forged keys or late
 * answers go to dispatch_text or dispatch with a callback.
 */
#include <gtest/gtest.h>

#include "bridge/args.h"
#include "bridge/commands.h"
#include "channels/store.h"
#include "harness.h"

namespace zorvi::testing {
namespace {

using nlohmann::json;
constexpr std::string_view kMain = config::kMainWindowLabel;
constexpr std::string_view kPopup = config::kPopupWindowLabel;

// Builds the failure side of a reply, so that one EXPECT_EQ checks both that the command failed
// and its exact text.
std::unexpected<std::string> error(std::string text) {
  return std::unexpected(std::move(text));
}

// Pages see these texts, so they are compared whole. An absent key has its own wording, while null
// counts as a wrong type for a required argument.
TEST(Arguments, AbsentNullAndWrongTypesGetTheBridgeErrorTexts) {
  struct Case {
    const char* command;
    json args;
    std::string expected;
  };
  // Integer errors state the accepted range: eventId starts at 0, so -1 is refused, and code has
  // to fit a 32-bit int. A fraction such as 1.5 is refused and not rounded.
  const Case cases[] = {
      {"channels_unsubscribe", json::object(),
       "command channels_unsubscribe missing required key channelCode"},
      {"channels_subscribe",
       {{"channelCode", nullptr}},
       "invalid args `channelCode` for command `channels_subscribe`: expected a string, found "
       "null"},
      {"channels_subscribe",
       {{"channelCode", "a"}, {"title", 5}},
       "invalid args `title` for command `channels_subscribe`: expected a string, found a number "
       "(5)"},
      {"channels_favorite_set",
       {{"channelCode", "a"}, {"favorite", "true"}},
       "invalid args `favorite` for command `channels_favorite_set`: expected a boolean, found a "
       "string (\"true\")"},
      {"channels_favorite_set",
       {{"channelCode", "a"}},
       "command channels_favorite_set missing required key favorite"},
      // Arguments convert in order: the first failure is the one reported.
      {"channels_favorite_set",
       {{"favorite", "x"}},
       "command channels_favorite_set missing required key channelCode"},
      {"channels_favorite_set",
       {{"channelCode", json::array()}},
       "invalid args `channelCode` for command `channels_favorite_set`: expected a string, found "
       "an array"},
      {"greet",
       {{"name", json::object()}},
       "invalid args `name` for command `greet`: expected a string, found an object"},
      {"windows_show_notification_popup", json::object(),
       "command windows_show_notification_popup missing required key payload"},
      {"windows_open_notification_popup",
       {{"popupId", 3}},
       "invalid args `popupId` for command `windows_open_notification_popup`: expected a string, "
       "found a number (3)"},
      {"windows_dismiss_notification_popup",
       {{"popupId", nullptr}},
       "invalid args `popupId` for command `windows_dismiss_notification_popup`: expected a "
       "string, found null"},
      {"windows_preview_notification_sound", json::object(),
       "command windows_preview_notification_sound missing required key sound"},
      {"plugin:opener|open_url",
       {{"url", true}},
       "invalid args `url` for command `plugin:opener|open_url`: expected a string, found a "
       "boolean (true)"},
      {"plugin:event|unlisten",
       {{"event", "e"}, {"eventId", -1}},
       "invalid args `eventId` for command `plugin:event|unlisten`: expected an integer from 0 to "
       "9223372036854775807, found a number (-1)"},
      {"plugin:process|exit",
       {{"code", 1.5}},
       "invalid args `code` for command `plugin:process|exit`: expected an integer from "
       "-2147483648 to 2147483647, found a number (1.5)"},
  };
  // One harness serves all the cases, so the checks after the loop cover every call made in it.
  HostHarness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(h.call(c.command, c.args), error(c.expected));
  }
  // None of the refused calls reached a file or a service.
  EXPECT_FALSE(std::filesystem::exists(h.temp.path() / "roaming"));
  EXPECT_TRUE(h.fake.system.opened_urls.empty());
  EXPECT_TRUE(h.fake.shell.exits.empty());
}

// A short wrong value is quoted in the error, as "true" is above; for this one of 500 bytes the
// text gives its length, which keeps errors and logs small.
TEST(Arguments, LongTextsAreNotEchoedWhole) {
  HostHarness h;
  const std::string long_text(500, 'x');
  const auto result =
      h.call("channels_favorite_set", {{"channelCode", "a"}, {"favorite", long_text}});
  EXPECT_EQ(result, error("invalid args `favorite` for command `channels_favorite_set`: expected a "
                          "boolean, found a string of 500 bytes"));
}

// Two harnesses, so that the second subscription starts from an empty store as well. With no title
// given, absent or null, no titles file may appear.
TEST(Arguments, AbsentAndNullOptionalTextBehaveTheSame) {
  HostHarness a;
  HostHarness b;
  EXPECT_EQ(a.call("channels_subscribe", {{"channelCode", "c"}}), json({"c"}));
  EXPECT_EQ(b.call("channels_subscribe", {{"channelCode", "c"}, {"title", nullptr}}), json({"c"}));
  EXPECT_FALSE(std::filesystem::exists(a.roaming_file(channels::kTitlesFile)));
  EXPECT_FALSE(std::filesystem::exists(b.roaming_file(channels::kTitlesFile)));
}

// Just the keys a command asks for are converted, so a null or a number under another key cannot
// cause a type error.
TEST(Arguments, UnusedKeysAreIgnored) {
  HostHarness h;
  EXPECT_EQ(h.call("channels_list", {{"unexpected", 1}}), json::array());
  EXPECT_EQ(h.call("greet", {{"name", "Ann"}, {"other", nullptr}}),
            "Hello, Ann! You've been greeted from the Zorvi host!");
}

// Lookup compares names exactly. "PLUGIN:" in capitals is not taken for the service prefix either,
// which is why that call ends as not found and not as a refused permission.
TEST(Dispatch, UnknownNamesAndLetterCaseAreNotFound) {
  HostHarness h;
  EXPECT_EQ(h.call("channels_nope"), error("Command channels_nope not found"));
  EXPECT_EQ(h.call("Channels_List"), error("Command Channels_List not found"));
  EXPECT_EQ(h.call("PLUGIN:app|version"), error("Command PLUGIN:app|version not found"));
  // A service command no window is granted is refused before it is looked up.
  EXPECT_EQ(h.call("plugin:window|close"), error("Command plugin:window|close not allowed by ACL"));
}

// Whatever the text holds, the page waits for one answer, so the callback is counted: none would
// leave the call hanging, and two would break the contract.
TEST(Dispatch, MalformedMessagesGetOneErrorReply) {
  HostHarness h;
  // The cases run from text that does not parse, through values that are not objects and a cmd
  // that is absent or no string, to args that are not an object. The last holds the byte 0xff,
  // which cannot occur in UTF-8.
  const char* messages[] = {
      "",
      "not json",
      "{\"cmd\": \"greet\"",
      "[]",
      "42",
      "{}",
      "{\"cmd\": 5}",
      "{\"cmd\": \"greet\", \"args\": [\"Ann\"]}",
      "{\"cmd\": \"greet\", \"args\": \"Ann\"}",
      "{\"cmd\": \"a\xff\"}",
  };
  for (const auto* message : messages) {
    SCOPED_TRACE(message);
    int replies = 0;
    h.host->bridge().dispatch_text(kMain, message, [&](bridge::CommandResult result) {
      ++replies;
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with("invalid command message: ")) << result.error();
    });
    EXPECT_EQ(replies, 1);
  }
  int replies = 0;
  // A well-formed message from the popup works, as greet is a host command that needs no grant.
  // The name comes back unescaped, so a page that shows it as HTML has to escape it itself.
  h.host->bridge().dispatch_text(kPopup, R"({"cmd": "greet", "args": {"name": "<b>"}})",
                                 [&](bridge::CommandResult result) {
                                   ++replies;
                                   EXPECT_EQ(result,
                                             "Hello, <b>! You've been greeted from the "
                                             "Zorvi host!");
                                 });
  EXPECT_EQ(replies, 1);
  // Nesting is refused past the limit, however deep, with one clear answer.
  const auto nested = [](int depth) {
    return R"({"cmd": "windows_show_notification_popup", "args": {"payload": )" +
           std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}}";
  };
  // 65 is the first refused depth. A million levels would exhaust the stack of code that recurses
  // once per level, so the refusal has to come without such recursion.
  for (const int depth : {65, 5'000, 1'000'000}) {
    SCOPED_TRACE(depth);
    int deep_replies = 0;
    h.host->bridge().dispatch_text(kMain, nested(depth), [&](bridge::CommandResult result) {
      ++deep_replies;
      EXPECT_EQ(result, std::unexpected(std::string(
                            "invalid command message: arguments nest deeper than 64 levels")));
    });
    EXPECT_EQ(deep_replies, 1);
  }
  // Exactly 64 levels pass the depth check. The popup module may still refuse this payload for its
  // own reasons, so just an error about nesting counts as a failure here. The error text is read
  // only when the expectation fails, and then there is one.
  h.host->bridge().dispatch_text(kMain, nested(64), [&](bridge::CommandResult result) {
    EXPECT_FALSE(!result && result.error().find("nest") != std::string::npos) << result.error();
  });
  // Without "args" a command simply has no arguments.
  h.host->bridge().dispatch_text(
      kMain, R"({"cmd": "channels_list"})",
      [&](bridge::CommandResult result) { EXPECT_EQ(result, json::array()); });
}

// Runs the same service commands from different windows. The fakes are checked after the refused
// calls, because an error reply alone would not show that the action was held back.
TEST(Permissions, ServiceCommandsFollowTheWindowLabel) {
  HostHarness h;
  // All four calls carry the same url argument, although not every command reads it; the
  // permission answer does not depend on the arguments.
  for (const auto* command : {"plugin:updater|check", "plugin:autostart|enable",
                              "plugin:opener|open_url", "plugin:process|exit"}) {
    EXPECT_EQ(h.call_from(kPopup, command, {{"url", "https://example.com"}}),
              error(std::string("Command ") + command + " not allowed by ACL"));
  }
  EXPECT_TRUE(h.fake.system.opened_urls.empty());
  EXPECT_TRUE(h.fake.shell.exits.empty());
  EXPECT_FALSE(h.fake.system.autostart);

  // The main window reaches the services.
  EXPECT_EQ(h.call_from(kMain, "plugin:autostart|enable"), nullptr);
  // The fake keeps the arguments of the autostart entry, and nothing while there is none. The
  // entry starts the program with --autostart.
  EXPECT_EQ(h.fake.system.autostart, std::vector<std::string>{"--autostart"});
  // No updater is given to this harness, so the unavailable text shows that the call got past the
  // permission check.
  EXPECT_EQ(h.call_from(kMain, "plugin:updater|check"),
            error(std::string(bridge::kUpdatesUnavailableError)));

  // Both windows get events and app information; any other window nothing,
  // though the host's own commands need no grant.
  EXPECT_EQ(h.call_from(kPopup, "plugin:app|version"), "0.2.1");
  EXPECT_EQ(h.call_from("devtools", "plugin:app|version"),
            error("Command plugin:app|version not allowed by ACL"));
  EXPECT_EQ(h.call_from("devtools", "plugin:event|listen", {{"event", "e"}}),
            error("Command plugin:event|listen not allowed by ACL"));
  EXPECT_EQ(h.call_from("devtools", "channels_list"), json::array());
}

// The sender is the label passed as the first argument of dispatch. The label and window keys
// inside the message are under the page's control, so claiming "main" there must not widen the
// popup's rights.
TEST(Permissions, ALabelInTheMessageIsNotBelieved) {
  HostHarness h;
  // Stays empty if no reply comes, and an empty optional differs from every reply, so silence
  // fails the comparison too.
  std::optional<bridge::CommandResult> reply;
  h.host->bridge().dispatch(kPopup,
                            {{"cmd", "plugin:autostart|enable"},
                             {"args", json::object()},
                             {"label", "main"},
                             {"window", "main"}},
                            [&](bridge::CommandResult result) { reply = std::move(result); });
  EXPECT_EQ(reply, error("Command plugin:autostart|enable not allowed by ACL"));
}

TEST(AppInfo, NameVersionAndIdentifier) {
  HostHarness h;
  EXPECT_EQ(h.call("plugin:app|name"), "Zorvi");
  // The version is spelled out here and in the permissions test, so both change with a new
  // release.
  EXPECT_EQ(h.call("plugin:app|version"), "0.2.1");
  EXPECT_EQ(h.call("plugin:app|identifier"), std::string(config::kAppId));
  // Comparing the reply with the constant alone would not notice a change of the constant; this
  // line pins its value.
  EXPECT_EQ(config::kAppId, "app.zorvi.client");
}

// Walks the switch through off, on and off again, reading the state back after each change.
TEST(Autostart, EnableDisableAndFailures) {
  HostHarness h;
  EXPECT_EQ(h.call("plugin:autostart|is_enabled"), false);
  EXPECT_EQ(h.call("plugin:autostart|enable"), nullptr);
  EXPECT_EQ(h.call("plugin:autostart|is_enabled"), true);
  EXPECT_EQ(h.call("plugin:autostart|disable"), nullptr);
  EXPECT_EQ(h.call("plugin:autostart|is_enabled"), false);
  // From here the fake fails these operations. The query has to report its failure too, since a
  // plain false would look like a setting that is switched off.
  for (const auto* operation : {"autostart_enable", "autostart_disable", "autostart_is_enabled"}) {
    h.fake.system.fail(operation, std::string(operation) + " failed");
  }
  EXPECT_EQ(h.call("plugin:autostart|enable"), error("autostart_enable failed"));
  EXPECT_EQ(h.call("plugin:autostart|disable"), error("autostart_disable failed"));
  EXPECT_EQ(h.call("plugin:autostart|is_enabled"), error("autostart_is_enabled failed"));
}

TEST(Opener, OnlyWebMailAndPhoneLinksReachTheSystem) {
  HostHarness h;
  const char* allowed[] = {"https://example.com/a?b=c", "http://127.0.0.1:8080/",
                           "mailto:ops@example.com", "tel:+3312345", "HTTPS://EXAMPLE.COM"};
  for (const auto* url : allowed)
    EXPECT_EQ(h.call("plugin:opener|open_url", {{"url", url}}), nullptr) << url;
  // Stops the test on a wrong count, because the next line reads the first element.
  ASSERT_EQ(h.fake.system.opened_urls.size(), std::size(allowed));
  EXPECT_EQ(h.fake.system.opened_urls[0].first, "https://example.com/a?b=c");

  // Besides foreign schemes, these are addresses with no scheme at all, one with a leading space
  // that is not trimmed, and two malformed schemes: one contains a space, the other starts with a
  // digit.
  const char* refused[] = {"file:///etc/passwd",
                           "javascript:alert(1)",
                           "ftp://example.com/f",
                           "zorvi://localhost/index.html",
                           "smb://host/share",
                           "//example.com",
                           "example.com",
                           " https://example.com",
                           "",
                           "ht tp://x",
                           "1http://x"};
  for (const auto* url : refused) {
    EXPECT_EQ(h.call("plugin:opener|open_url", {{"url", url}}),
              error(std::string(bridge::kOpenUrlSchemeError)))
        << url;
  }
  // Choosing the program that opens the link is a page choosing what runs.
  EXPECT_FALSE(h.call("plugin:opener|open_url", {{"url", "https://x.y"}, {"with", "/bin/sh"}}));
  EXPECT_EQ(h.call("plugin:opener|open_url", {{"url", "https://x.y"}, {"with", nullptr}}), nullptr);
  // Five allowed links plus the one whose "with" was null make six. The refused addresses and the
  // call that named a program added nothing.
  EXPECT_EQ(h.fake.system.opened_urls.size(), std::size(allowed) + 1);

  // An accepted link can still fail in the system, whose error text then reaches the page
  // unchanged.
  h.fake.system.fail("open_url", "no browser");
  EXPECT_EQ(h.call("plugin:opener|open_url", {{"url", "https://x.y"}}), error("no browser"));
}

// An absolute path is handed on as given. A relative one would depend on the host's current
// directory, so it is answered with an error.
TEST(Opener, RevealsOnlyAbsolutePaths) {
  HostHarness h;
  EXPECT_EQ(h.call("plugin:opener|reveal_item_in_dir", {{"path", "/tmp/a.txt"}}), nullptr);
  EXPECT_EQ(h.fake.system.revealed, std::vector<std::filesystem::path>{"/tmp/a.txt"});
  EXPECT_EQ(h.call("plugin:opener|reveal_item_in_dir", {{"path", "a.txt"}}),
            error("path must be absolute"));
}

// The fake shell records exit codes and does not end the process, so several exits fit in one
// test. An absent and a null code both mean 0.
TEST(Process, ExitRepliesThenEndsWithTheCode) {
  HostHarness h;
  EXPECT_EQ(h.call("plugin:process|exit"), nullptr);
  EXPECT_EQ(h.call("plugin:process|exit", {{"code", 3}}), nullptr);
  EXPECT_EQ(h.call("plugin:process|exit", {{"code", nullptr}}), nullptr);
  EXPECT_EQ(h.fake.shell.exits, (std::vector<int>{0, 3, 0}));
  // 2^40 does not fit an int. Cut to 32 bits it would become 0 and end the program as if all were
  // well, so the call is refused and the list stays at three.
  EXPECT_FALSE(h.call("plugin:process|exit", {{"code", 1LL << 40}}));
  EXPECT_EQ(h.fake.shell.exits.size(), 3u);
}

// A restart that works leaves nobody to reply to, so the failure is the case a page can see. The
// counter shows that the restart was tried once before the error came back.
TEST(Process, RestartReportsItsFailure) {
  HostHarness h;
  h.fake.system.fail("restart", "exec failed");
  EXPECT_EQ(h.call("plugin:process|restart"), error("exec failed"));
  EXPECT_EQ(h.fake.system.restarts, 1);
}

TEST(WindowsCommands, AreConvertedThenHandedToThePopupModule) {
  HostHarness h;
  h.fake.shell.primary = platform::Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
  // Any payload passes the bridge; the popup module judges it.
  EXPECT_EQ(h.call_from(kPopup, "windows_show_notification_popup", {{"payload", 42}}),
            error("Notification popup id is missing"));
  EXPECT_EQ(h.call("windows_show_notification_popup",
                   {{"payload", {{"popupId", "p1"}, {"silent", true}}}}),
            true);
  ASSERT_EQ(h.popup().emitted.size(), 1u);
  EXPECT_EQ(h.popup().emitted[0].event, "zorvime:windows-popup");
  EXPECT_EQ(h.call_from(kPopup, "windows_notification_popup_ready"), nullptr);
  EXPECT_EQ(h.call_from(kPopup, "windows_dismiss_notification_popup", {{"popupId", "p1"}}),
            nullptr);
  // What the popup reports goes on to the main window as events, in the order of the calls. The
  // ready event has no data and carries null, while the dismissal names the popup.
  EXPECT_EQ(h.main().emitted, (std::vector<platform::fake::EmittedEvent>{
                                  {"zorvime:windows-popup-ready", nullptr},
                                  {"zorvime:windows-popup-dismissed", {{"popupId", "p1"}}}}));
  EXPECT_EQ(h.call("windows_preview_notification_sound", {{"sound", "silent"}}), nullptr);
}

// An updater that does no work and does not answer by itself: it stores each reply object, so that
// a test can answer after dispatch has returned.
class DeferredUpdater : public bridge::UpdaterCommands {
 public:
  void check(const bridge::Call& call, bridge::Reply reply) override { keep("check", call, reply); }
  void download(const bridge::Call& call, bridge::Reply reply) override {
    keep("download", call, reply);
  }
  void install(const bridge::Call& call, bridge::Reply reply) override {
    keep("install", call, reply);
  }
  void download_and_install(const bridge::Call& call, bridge::Reply reply) override {
    keep("download_and_install", call, reply);
  }
  // The three lists grow together, so the same index in each belongs to the same call. The
  // arguments are copied because the call is just a reference, while the reply is moved in to be
  // used later.
  void keep(std::string operation, const bridge::Call& call, bridge::Reply reply) {
    operations.push_back(std::move(operation));
    args.push_back(call.args);
    pending.push_back(std::move(reply));
  }
  std::vector<std::string> operations;
  std::vector<json> args;
  std::vector<bridge::Reply> pending;
};

// Checks that each updater command lands in the matching method and that the bridge does not
// answer on the module's behalf.
TEST(Updater, ReachesTheModuleWhichMayReplyLater) {
  // Declared before the harness that receives its address, so that it is destroyed after it.
  DeferredUpdater updater;
  HostHarness h({.updater = &updater});
  std::vector<bridge::CommandResult> replies;
  for (const auto* command : {"plugin:updater|check", "plugin:updater|download",
                              "plugin:updater|install", "plugin:updater|download_and_install"}) {
    h.host->bridge().dispatch(kMain, {{"cmd", command}, {"args", {{"rid", 7}}}},
                              [&](bridge::CommandResult r) { replies.push_back(std::move(r)); });
  }
  // The module has all four calls by now but has answered none, so no page may have heard
  // anything.
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(updater.operations,
            (std::vector<std::string>{"check", "download", "install", "download_and_install"}));
  EXPECT_EQ(updater.args[1], json({{"rid", 7}}));
  updater.pending[0](json{{"version", "0.3.0"}});
  updater.pending[0](nullptr);  // a second answer is dropped
  // One of the four calls was answered, and it was answered twice, so exactly one reply has
  // arrived.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], json({{"version", "0.3.0"}}));
}

// Records the origins it is asked about and holds the replies. Despite its name it decides
// nothing: the test supplies the answer through pending.
class RefusingChecks : public bridge::AddressChecks {
 public:
  void check_certificate(const std::string& origin, bridge::Reply reply) override {
    asked.push_back(origin);
    pending.push_back(std::move(reply));
  }
  std::vector<std::string> asked;
  std::vector<bridge::Reply> pending;
};

// Covers the three ways such a call can go: passed to the check, refused for its scheme, and
// refused because no check is wired in.
TEST(AddressChecks, OnlyHttpsOriginsReachTheCheckWhichAnswersLater) {
  RefusingChecks checks;
  HostHarness h({.addresses = &checks});
  std::vector<bridge::CommandResult> replies;
  // Takes the harness as a parameter so that both harnesses put their answers in one list; the
  // order of the calls then gives the index of each reply.
  const auto ask = [&](HostHarness& harness, std::string origin) {
    harness.host->bridge().dispatch(
        kMain, {{"cmd", "services_check_certificate"}, {"args", {{"origin", origin}}}},
        [&](bridge::CommandResult r) { replies.push_back(std::move(r)); });
  };
  ask(h, "https://notify.example.org:8443");
  EXPECT_TRUE(replies.empty());
  ASSERT_EQ(checks.asked, std::vector<std::string>{"https://notify.example.org:8443"});
  checks.pending[0](json("refused"));
  ASSERT_EQ(replies.size(), 1u);
  // A refused certificate is a successful reply with a value. Errors are kept for calls in which
  // no check took place.
  EXPECT_EQ(replies[0], json("refused"));

  // Plain http has no certificate; a build without the check says so.
  ask(h, "http://notify.example.org");
  // Built without modules, so an https origin passes the scheme test and then finds no check to
  // ask.
  HostHarness unwired;
  ask(unwired, "https://notify.example.org");
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[1], error("Only https: addresses have a certificate"));
  EXPECT_EQ(replies[2], error(std::string(bridge::kAddressChecksUnavailableError)));
  // Neither of the last two calls reached the check, which still knows the first origin alone.
  EXPECT_EQ(checks.asked.size(), 1u);
}

// Uses a bare bridge with two commands of its own. The exception's text becomes the error if
// nothing was answered yet; after an answer it is dropped, so the second command yields 1 and not
// "late".
TEST(Bridge, AThrowingHandlerStillAnswersOnce) {
  bridge::Bridge bridge;
  bridge.add("explodes",
             [](const bridge::Call&, bridge::Reply) { throw std::runtime_error("out of cheese"); });
  bridge.add("answers_then_explodes", [](const bridge::Call&, bridge::Reply reply) {
    reply(1);
    throw std::runtime_error("late");
  });
  std::vector<bridge::CommandResult> replies;
  const auto collect = [&](bridge::CommandResult r) { replies.push_back(std::move(r)); };
  bridge.dispatch(kMain, {{"cmd", "explodes"}}, collect);
  bridge.dispatch(kMain, {{"cmd", "answers_then_explodes"}}, collect);
  EXPECT_EQ(replies, (std::vector<bridge::CommandResult>{error("out of cheese"), 1}));
}

// Follows two subscriptions of the main window from start to end. The count of events delivered to
// that window goes from one to two and then stays there.
TEST(Events, ListenUnlistenAndEmitBetweenWindows) {
  HostHarness h;
  const auto first =
      h.call_from(kMain, "plugin:event|listen",
                  {{"event", "zorvime:ping"}, {"target", {{"kind", "Any"}}}, {"handler", 12}});
  const auto second = h.call_from(kMain, "plugin:event|listen", {{"event", "zorvime:ping"}});
  ASSERT_TRUE(first && second);
  // Each subscription needs its own id, since unlisten ends one of them by that id and has to
  // leave the other.
  EXPECT_NE(*first, *second);

  EXPECT_EQ(
      h.call_from(kPopup, "plugin:event|emit", {{"event", "zorvime:ping"}, {"payload", {1, 2}}}),
      nullptr);
  // One delivery per window, whatever the number of its listeners.
  EXPECT_EQ(h.main().emitted,
            (std::vector<platform::fake::EmittedEvent>{{"zorvime:ping", json({1, 2})}}));
  // The popup sent the event but does not listen for it, and sending alone does not bring it back.
  EXPECT_TRUE(h.popup().emitted.empty());

  // Another window cannot end the main window's subscriptions.
  h.call_from(kPopup, "plugin:event|unlisten", {{"event", "zorvime:ping"}, {"eventId", *first}});
  h.call_from(kMain, "plugin:event|unlisten", {{"event", "zorvime:ping"}, {"eventId", *first}});
  // The second subscription is still open, so the main window hears its own event and the count
  // rises to two. Without a payload the event carries null.
  h.call_from(kMain, "plugin:event|emit", {{"event", "zorvime:ping"}});
  ASSERT_EQ(h.main().emitted.size(), 2u);
  EXPECT_EQ(h.main().emitted[1].payload, nullptr);

  h.call_from(kMain, "plugin:event|unlisten", {{"event", "zorvime:ping"}, {"eventId", *second}});
  // Repeats an unlisten whose subscription is already gone. With none left, the emit that follows
  // no longer reaches the main window.
  h.call_from(kMain, "plugin:event|unlisten", {{"event", "zorvime:ping"}, {"eventId", *second}});
  h.call_from(kPopup, "plugin:event|emit", {{"event", "zorvime:ping"}});
  EXPECT_EQ(h.main().emitted.size(), 2u);
}

// Contrasts the two ways to send: emit_to names one window, which needs no subscription, while
// emit goes to the windows that listen.
TEST(Events, EmitToReachesTheNamedWindowAndReportsFailures) {
  HostHarness h;
  EXPECT_EQ(h.call_from(kMain, "plugin:event|emit_to",
                        {{"target", kPopup}, {"event", "x"}, {"payload", "p"}}),
            nullptr);
  EXPECT_EQ(h.popup().emitted, (std::vector<platform::fake::EmittedEvent>{{"x", "p"}}));
  // A window that does not exist is no error: it may have closed before the event was sent.
  EXPECT_EQ(h.call_from(kMain, "plugin:event|emit_to", {{"target", "gone"}, {"event", "x"}}),
            nullptr);

  h.popup().fail("emit", "web view gone");
  EXPECT_EQ(h.call_from(kMain, "plugin:event|emit_to", {{"target", kPopup}, {"event", "x"}}),
            error("web view gone"));
  // Both windows have to listen first, as emit would otherwise skip the failing popup and report
  // success.
  h.call_from(kPopup, "plugin:event|listen", {{"event", "y"}});
  h.call_from(kMain, "plugin:event|listen", {{"event", "y"}});
  EXPECT_EQ(h.call_from(kMain, "plugin:event|emit", {{"event", "y"}}), error("web view gone"));
  // The failing window does not keep the others from hearing it.
  EXPECT_EQ(h.main().emitted.size(), 1u);
}

}  // namespace
}  // namespace zorvi::testing
