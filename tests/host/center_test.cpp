// The desktop's notification center: what the pages' calls make of the
// server, and which of the server's signals reach the main window.
#include "center/center.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace zorvi::testing {
namespace {

using nlohmann::json;

// A notification server that answers at once and records what it was asked.
class FakeServer : public platform::NotificationServer {
 public:
  void capabilities(std::function<void(platform::Result<std::vector<std::string>>)> done) override {
    done(caps);
  }
  // The request is recorded before the answer is chosen, so a refused one shows up in shown too. A
  // replacement keeps its id; a new notification takes the next one, 7 and then 8.
  void notify(const platform::DesktopNotification& notification,
              std::function<void(platform::Result<std::uint32_t>)> done) override {
    shown.push_back(notification);
    if (!answer) return done(std::unexpected(answer.error()));
    done(notification.replaces_id != 0 ? notification.replaces_id : (*answer)++);
  }
  // Just records the id. No closed signal follows by itself; a test raises it through signals when
  // it wants one.
  void close(std::uint32_t id) override { closed.push_back(id); }
  // Keeps the host's callbacks so that tests can play the server's part. They are empty until the
  // host has called this, and calling an empty one throws.
  void follow(platform::NotificationServerSignals followed) override {
    signals = std::move(followed);
  }

  platform::Result<std::vector<std::string>> caps = std::vector<std::string>{"body", "actions"};
  // The next id, or the error every Notify answers.
  platform::Result<std::uint32_t> answer = 7;
  std::vector<platform::DesktopNotification> shown;
  std::vector<std::uint32_t> closed;
  platform::NotificationServerSignals signals;
};

// Gives a complete, valid argument, so a test names just what differs. The update replaces whole
// top-level values: new actions take the place of the list and are not merged into it.
json notification(json changes = json::object()) {
  json value = {{"summary", "Disk full"},
                {"body", "db-1 <var>"},
                {"urgency", "critical"},
                {"actions", json::array({{{"key", "default"}, {"label", "Open Backups"}},
                                         {{"key", "acknowledge"}, {"label", "Acknowledge"}}})},
                {"replacesId", 0},
                {"desktopSound", false},
                {"sound", "sci_fi_click"},
                {"bypassDnd", false}};
  value.update(changes);
  return value;
}

class CenterTest : public ::testing::Test {
 protected:
  // Declared before the harness, which receives its address while being built and has to be
  // destroyed first.
  FakeServer server;
  HostHarness harness{app::Modules{.notification_server = &server}};

  bridge::CommandResult show(json changes = json::object()) {
    return harness.call("notification_center_show", {{"notification", notification(changes)}});
  }
  std::vector<platform::fake::EmittedEvent>& main_events() { return harness.main().emitted; }
};

// An absent server is a normal answer to the status call, not an error, so a page can choose
// another way to notify. Show, in contrast, fails without one.
TEST_F(CenterTest, StatusSaysWhetherAServerAnswersAndWhatItCan) {
  EXPECT_EQ(harness.call("notification_center_status"),
            json({{"available", true}, {"capabilities", {"body", "actions"}}}));
  // The next status call already sees this change, so the answer is asked for anew and not
  // remembered.
  server.caps = std::unexpected(std::string("org.freedesktop.DBus.Error.ServiceUnknown"));
  const json unavailable = {{"available", false}, {"capabilities", json::array()}};
  EXPECT_EQ(harness.call("notification_center_status"), unavailable);

  HostHarness without_server;
  EXPECT_EQ(without_server.call("notification_center_status"), unavailable);
  EXPECT_EQ(without_server.call("notification_center_show", {{"notification", notification()}}),
            std::unexpected(std::string(center::kUnavailableError)));
}

TEST_F(CenterTest, ShowsTheNotificationAndReplacesOnlyItsOwn) {
  ASSERT_EQ(show(), json(7));
  ASSERT_EQ(server.shown.size(), 1u);
  // Refers into the shown list, which may move when it grows, so it must not be used after the
  // next show.
  const auto& sent = server.shown[0];
  EXPECT_EQ(sent.summary, "Disk full");
  EXPECT_EQ(sent.body, "db-1 <var>");
  EXPECT_EQ(sent.urgency, platform::Urgency::kCritical);
  EXPECT_EQ(sent.actions, (std::vector<std::pair<std::string, std::string>>{
                              {"default", "Open Backups"}, {"acknowledge", "Acknowledge"}}));
  EXPECT_FALSE(sent.desktop_sound);

  // The first call returned 7, so this id is the program's own and is passed on. The 3 further
  // down was not handed out to it: it is sent as 0, which makes a new notification with id 8.
  EXPECT_EQ(show({{"replacesId", 7}, {"urgency", "normal"}}), json(7));
  EXPECT_EQ(server.shown[1].replaces_id, 7u);
  EXPECT_EQ(server.shown[1].urgency, platform::Urgency::kNormal);
  // Another program's notification is never replaced.
  EXPECT_EQ(show({{"replacesId", 3}}), json(8));
  EXPECT_EQ(server.shown[2].replaces_id, 0u);
}

TEST_F(CenterTest, RefusesWhatIsNotANotificationAndPassesTheServersError) {
  // Each case spoils one field of a valid notification: an urgency that is not accepted, an action
  // that is no object, a negative id and a null text.
  for (const auto& bad : {json({{"urgency", "low"}}), json({{"actions", json::array({1})}}),
                          json({{"replacesId", -1}}), json({{"summary", nullptr}})}) {
    auto result = show(bad);
    ASSERT_FALSE(result) << bad.dump();
    EXPECT_TRUE(result.error().starts_with("invalid args `") &&
                result.error().contains("for command `notification_center_show`"))
        << result.error();
  }
  EXPECT_TRUE(server.shown.empty());
  server.answer = std::unexpected(std::string("no server"));
  EXPECT_EQ(show(), std::unexpected(std::string("no server")));
}

TEST_F(CenterTest, PlaysTheProgramsSoundOnlyWhereAPopupWouldRing) {
  auto& system = harness.fake.system;
  struct Case {
    const char* sound;
    platform::NotificationState state;
    bool bypass;
    bool rings;
  };
  // With a suppressed state the sound stays off unless the notification bypasses it. "silent"
  // plays nothing even when notifications are accepted.
  const Case cases[] = {
      {"sci_fi_click", platform::NotificationState::kAccepts, false, true},
      {"sci_fi_click", platform::NotificationState::kSuppressed, false, false},
      {"sci_fi_click", platform::NotificationState::kSuppressed, true, true},
      {"silent", platform::NotificationState::kAccepts, false, false},
  };
  for (const auto& [sound, state, bypass, rings] : cases) {
    system.state = state;
    // The harness is shared by all the cases, so sounds of the previous one have to be cleared
    // before counting.
    system.sound_files_played.clear();
    ASSERT_TRUE(show({{"sound", sound}, {"bypassDnd", bypass}}));
    EXPECT_EQ(system.sound_files_played.size(), rings ? 1u : 0u) << sound << " " << bypass;
  }
}

// The server's signals may concern any program's notifications, so each id is compared with those
// handed out here. Id 9 was not, and causes neither an event nor a raised window.
TEST_F(CenterTest, PassesOnOnlyTheSignalsOfItsOwnNotifications) {
  ASSERT_EQ(show(), json(7));
  server.signals.action_invoked(9, "default");
  server.signals.closed(9, 2);
  EXPECT_TRUE(main_events().empty());
  EXPECT_FALSE(harness.main().visible);

  server.signals.action_invoked(7, "acknowledge");
  EXPECT_FALSE(harness.main().visible);
  // Just the default action brings the main window forward; "acknowledge" above was passed on and
  // left it hidden.
  server.signals.action_invoked(7, "default");
  EXPECT_TRUE(harness.main().visible);
  EXPECT_TRUE(harness.main().focused);
  server.signals.closed(7, 2);
  // The closed signal ended the program's claim to id 7, so this late action is dropped and three
  // events remain.
  server.signals.action_invoked(7, "default");
  EXPECT_EQ(main_events(),
            (std::vector<platform::fake::EmittedEvent>{
                {std::string(center::kActionEvent), {{"id", 7}, {"action", "acknowledge"}}},
                {std::string(center::kActionEvent), {{"id", 7}, {"action", "default"}}},
                {std::string(center::kClosedEvent), {{"id", 7}, {"reason", 2}}},
            }));
}

TEST_F(CenterTest, ClosesOnlyItsOwnAndForgetsThemWhenTheServerChanges) {
  ASSERT_EQ(show(), json(7));
  // Closing a foreign id is answered like any other close but does not reach the server, which
  // would otherwise remove another program's notification.
  EXPECT_EQ(harness.call("notification_center_close", {{"id", 3}}), json(nullptr));
  EXPECT_EQ(harness.call("notification_center_close", {{"id", 7}}), json(nullptr));
  EXPECT_EQ(server.closed, std::vector<std::uint32_t>{7});

  server.signals.server_changed();
  EXPECT_EQ(main_events().back(),
            (platform::fake::EmittedEvent{std::string(center::kChangedEvent), nullptr}));
  // Ids from before the change mean nothing to the new server and may come to belong to another
  // program. A signal for 7 is therefore ignored, and the close below is not passed on.
  server.signals.closed(7, 1);
  EXPECT_EQ(main_events().size(), 1u);
  EXPECT_EQ(harness.call("notification_center_close", {{"id", 7}}), json(nullptr));
  EXPECT_EQ(server.closed.size(), 1u);
}

}  // namespace
}  // namespace zorvi::testing
