/*
 * Drives the host through its entry points and checks what it asks of a fake shell, fake windows
 * and a fake tray. Each test builds its own harness, sends in start arguments, tray callbacks,
 * later launches, commands or close requests, and then reads the recorded calls, emitted events
 * and exit codes. The fakes can be told to fail a named step. The tray's callbacks and menu exist
 * only after a `start` that built the tray, so tests of them start the host first, mostly with
 * `--autostart` to keep the main window's record empty.
 */
#include <gtest/gtest.h>

#include "harness.h"

namespace zorvi::testing {
namespace {

using platform::ButtonState;
using platform::MouseButton;
using platform::TrayEvent;
using Calls = std::vector<std::string>;

// The full sequence for bringing the window forward, in this order. The first start is different
// and only shows the window.
const Calls kShowMainWindow{"show", "unminimize", "set_focus"};

std::vector<std::string> args(std::initializer_list<const char*> list) {
  // The two pointers cannot convert to strings, so the braces pick the vector's range constructor
  // and copy the whole list.
  return {list.begin(), list.end()};
}

TEST(Startup, BuildsTheTrayThenShowsTheMainWindow) {
  HostHarness h;
  ASSERT_TRUE(h.host->start(args({"/usr/bin/zorvi"}), "/icons/zorvi.png"));
  ASSERT_TRUE(h.fake.tray.built);
  const auto& tray = *h.fake.tray.built;
  EXPECT_EQ(tray.tooltip, "Zorvi");
  ASSERT_EQ(tray.menu.size(), 3u);
  // Only while alerts wait is "Acknowledge all" on the menu.
  EXPECT_EQ(tray.menu[0].id, "acknowledge-all");
  EXPECT_FALSE(tray.menu[0].visible);
  EXPECT_EQ(tray.menu[1].id, "open");
  EXPECT_EQ(tray.menu[1].text, "Open Zorvi");
  EXPECT_EQ(tray.menu[2].id, "quit");
  EXPECT_EQ(tray.menu[2].text, "Quit");
  EXPECT_TRUE(tray.menu[1].visible && tray.menu[2].visible);
  EXPECT_TRUE(tray.menu[1].enabled && tray.menu[2].enabled);
  EXPECT_EQ(tray.icon, "/icons/zorvi.png");
  // Start-up only shows: no unminimize, no focus request.
  EXPECT_EQ(h.main().calls, Calls{"show"});
  EXPECT_TRUE(h.popup().calls.empty());
}

TEST(Startup, OnlyTheExactAutostartArgumentKeepsTheWindowHidden) {
  struct Case {
    std::vector<std::string> argv;
    bool hidden;
  };
  // The argument is matched whole and by exact case, at any position. An empty list of arguments
  // counts as an ordinary start and shows the window.
  const Case cases[] = {
      {args({"zorvi", "--autostart"}), true},
      {args({"zorvi", "--verbose", "--autostart", "x"}), true},
      {args({"--autostart"}), true},  // even as the program path
      {args({"zorvi", "--AUTOSTART"}), false},
      {args({"zorvi", "--autostart=1"}), false},
      {args({"zorvi", "autostart"}), false},
      {args({"zorvi", " --autostart"}), false},
      {args({"zorvi"}), false},
      {{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    HostHarness h;
    ASSERT_TRUE(h.host->start(c.argv, {}));
    EXPECT_TRUE(h.fake.tray.built);
    EXPECT_EQ(h.main().visible, !c.hidden);
  }
}

TEST(Startup, TrayOrShowFailuresFailStartup) {
  {
    HostHarness h;
    // The tray comes first, so when it fails the window is never touched, and the tray's own
    // message must survive in the error.
    h.fake.tray.fail("build", "no status notifier");
    const auto started = h.host->start(args({"zorvi"}), {});
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("no status notifier"), std::string::npos);
    EXPECT_TRUE(h.main().calls.empty());
  }
  {
    HostHarness h;
    h.main().fail("show", "no display");
    const auto started = h.host->start(args({"zorvi"}), {});
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("no display"), std::string::npos);
  }
  {
    HostHarness h;
    // Started hidden, the host does not call `show`, so the failure set up here is never met.
    h.main().fail("show", "no display");
    EXPECT_TRUE(h.host->start(args({"zorvi", "--autostart"}), {}));
  }
  {
    HostHarness h;
    // A missing main window is not an error, unlike one that cannot be shown.
    h.fake.shell.remove_window(config::kMainWindowLabel);
    EXPECT_TRUE(h.host->start(args({"zorvi"}), {}));
  }
}

TEST(ShowMainWindow, EveryStepIsTriedWhateverFails) {
  HostHarness h;
  // The first two steps fail, yet all three are recorded and the window still ends up focused.
  h.main().fail("show", "a");
  h.main().fail("unminimize", "b");
  h.main().minimized = true;
  app::show_main_window(h.fake.shell);
  EXPECT_EQ(h.main().calls, kShowMainWindow);
  EXPECT_TRUE(h.main().focused);

  h.fake.shell.remove_window(config::kMainWindowLabel);
  app::show_main_window(h.fake.shell);  // nothing to show, nothing happens
}

TEST(Tray, MenuOpensTheMainWindowOrQuits) {
  HostHarness h;
  ASSERT_TRUE(h.host->start(args({"zorvi", "--autostart"}), {}));
  const auto& on_menu = h.fake.tray.built->on_menu;
  // An id that is not on the menu is ignored.
  on_menu("other");
  EXPECT_TRUE(h.main().calls.empty());
  on_menu("open");
  EXPECT_EQ(h.main().calls, kShowMainWindow);
  EXPECT_TRUE(h.main().visible && h.main().focused);
  EXPECT_TRUE(h.fake.shell.exits.empty());

  h.popup().visible = true;  // a popup on screen does not hold up quitting
  on_menu("quit");
  EXPECT_EQ(h.fake.shell.exits, std::vector<int>{0});
}

TEST(Tray, WaitingAlertsShowOnTheTrayAndAcknowledgeAllTellsTheMainPage) {
  HostHarness h;
  ASSERT_TRUE(h.host->start(args({"zorvi", "--autostart"}), {}));
  // A reference into the built tray, so the changes made by the commands below show through it.
  const auto& item = h.fake.tray.built->menu[0];
  ASSERT_EQ(h.call("tray_set_waiting",
                   {{"count", 2}, {"acknowledgeAllText", "모두 확인"}, {"tooltip", "Zorvi: 2"}}),
            nullptr);
  EXPECT_TRUE(item.visible);
  EXPECT_EQ(item.text, "모두 확인");
  EXPECT_EQ(h.fake.tray.attention, 2u);
  EXPECT_EQ(h.fake.tray.tooltip, "Zorvi: 2");

  // The host only passes the request on to the main page as an event. It neither shows the window
  // nor clears the waiting count itself.
  h.fake.tray.built->on_menu("acknowledge-all");
  ASSERT_EQ(h.main().emitted.size(), 1u);
  EXPECT_EQ(h.main().emitted[0].event, "zorvime:tray-acknowledge-all");
  EXPECT_FALSE(h.main().visible);

  // With nothing waiting, the tooltip goes back to the program's name and the "x" sent along is
  // not used.
  ASSERT_EQ(h.call("tray_set_waiting",
                   {{"count", 0}, {"acknowledgeAllText", "Acknowledge all"}, {"tooltip", "x"}}),
            nullptr);
  EXPECT_FALSE(item.visible);
  EXPECT_EQ(h.fake.tray.attention, 0u);
  EXPECT_EQ(h.fake.tray.tooltip, "Zorvi");
  // A count below zero is refused with an error instead of being turned into a large unsigned
  // number.
  auto negative =
      h.call("tray_set_waiting", {{"count", -1}, {"acknowledgeAllText", "a"}, {"tooltip", "b"}});
  EXPECT_FALSE(negative);
}

TEST(Tray, OnlyALeftButtonReleaseShowsTheMainWindow) {
  struct Case {
    TrayEvent event;
    bool shows;
  };
  const Case cases[] = {
      {{TrayEvent::Kind::kClick, MouseButton::kLeft, ButtonState::kUp}, true},
      {{TrayEvent::Kind::kClick, MouseButton::kLeft, ButtonState::kDown}, false},
      {{TrayEvent::Kind::kClick, MouseButton::kRight, ButtonState::kUp}, false},
      {{TrayEvent::Kind::kClick, MouseButton::kMiddle, ButtonState::kUp}, false},
      {{TrayEvent::Kind::kDoubleClick, MouseButton::kLeft, ButtonState::kUp}, false},
      {{TrayEvent::Kind::kEnter, MouseButton::kLeft, ButtonState::kUp}, false},
      {{TrayEvent::Kind::kMove, MouseButton::kLeft, ButtonState::kUp}, false},
      {{TrayEvent::Kind::kLeave, MouseButton::kLeft, ButtonState::kUp}, false},
  };
  // A fresh harness for each row keeps the calls caused by one event out of the next comparison.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    HostHarness h;
    ASSERT_TRUE(h.host->start(args({"zorvi", "--autostart"}), {}));
    h.fake.tray.built->on_event(cases[i].event);
    EXPECT_EQ(h.main().calls, cases[i].shows ? kShowMainWindow : Calls{});
  }
}

TEST(SecondLaunch, ShowsTheMainWindowUnlessStartedAtLogin) {
  HostHarness h;
  ASSERT_TRUE(h.host->start(args({"zorvi", "--autostart"}), {}));
  h.host->on_second_launch(args({"zorvi", "--autostart"}));
  EXPECT_TRUE(h.main().calls.empty());
  // The same exact match as at start: another spelling is not the login argument, so the window is
  // shown.
  h.host->on_second_launch(args({"zorvi", "--Autostart"}));
  EXPECT_EQ(h.main().calls, kShowMainWindow);
}

TEST(SecondLaunch, QuitEndsTheRunningProgramAndAStartWithItStartsNothing) {
  HostHarness h;
  ASSERT_TRUE(h.host->start(args({"zorvi"}), {}));
  h.host->on_second_launch(args({"zorvi", "--quit"}));
  EXPECT_EQ(h.fake.shell.exits, std::vector<int>{0});

  // With no program running yet, `--quit` still counts as a successful start. It asks for exit
  // code 0 and returns before the tray is built or the window shown.
  HostHarness alone;
  ASSERT_TRUE(alone.host->start(args({"zorvi", "--quit"}), {}));
  EXPECT_EQ(alone.fake.shell.exits, std::vector<int>{0});
  EXPECT_FALSE(alone.fake.tray.built.has_value());
  EXPECT_TRUE(alone.main().calls.empty());
}

TEST(CloseRule, WithoutATrayTheFirstCloseOfARunLetsThePageSayThatZorviKeepsRunning) {
  HostHarness h;
  h.fake.tray.host = false;
  h.main().visible = true;
  // This decision leaves the window on screen so that its page can explain. The event carries
  // `trayHost` as false, where an ordinary close sends null.
  EXPECT_EQ(h.host->on_close_requested(config::kMainWindowLabel), app::CloseDecision::kCancel);
  EXPECT_TRUE(h.main().visible);
  EXPECT_EQ(h.main().emitted,
            (std::vector<platform::fake::EmittedEvent>{
                {std::string(config::kCloseRequestedEvent), nlohmann::json{{"trayHost", false}}}}));
  // Told once: later closes hide as always, and the popup's never waits.
  EXPECT_EQ(h.host->on_close_requested(config::kMainWindowLabel),
            app::CloseDecision::kCancelAndHide);
  EXPECT_FALSE(h.main().visible);
  EXPECT_EQ(h.host->on_close_requested(config::kPopupWindowLabel),
            app::CloseDecision::kCancelAndHide);
}

TEST(Commands, HideMainWindowHidesIt) {
  HostHarness h;
  h.main().visible = true;
  // A command without a result answers with JSON null, which is a success and distinct from an
  // error.
  EXPECT_EQ(h.call("windows_hide_main_window"), bridge::CommandResult(nlohmann::json(nullptr)));
  EXPECT_FALSE(h.main().visible);
}

TEST(CloseRule, TheProgramsWindowsHideInsteadOfClosingAndTellTheirPage) {
  const std::vector<platform::fake::EmittedEvent> kCloseRequested{
      {std::string(config::kCloseRequestedEvent), nullptr}};
  HostHarness h;
  h.main().visible = true;
  EXPECT_EQ(h.host->on_close_requested(config::kMainWindowLabel),
            app::CloseDecision::kCancelAndHide);
  EXPECT_FALSE(h.main().visible);
  // The window is hidden before its page is told, and the popup hears nothing of the main window's
  // close.
  EXPECT_EQ(h.main().calls, (Calls{"hide", "emit"}));
  EXPECT_EQ(h.main().emitted, kCloseRequested);
  EXPECT_TRUE(h.popup().calls.empty());

  // Neither a failed hide nor a failed emit lets the window close.
  h.popup().fail("hide", "cannot hide");
  EXPECT_EQ(h.host->on_close_requested(config::kPopupWindowLabel),
            app::CloseDecision::kCancelAndHide);
  EXPECT_EQ(h.popup().calls, (Calls{"hide", "emit"}));
  EXPECT_EQ(h.popup().emitted, kCloseRequested);
  h.popup().fail("emit", "page gone");
  EXPECT_EQ(h.host->on_close_requested(config::kPopupWindowLabel),
            app::CloseDecision::kCancelAndHide);

  // A window the program did not configure is left to the shell, with no hide, no event and no
  // exit.
  auto& other = h.fake.shell.add_window("inspector");
  EXPECT_EQ(h.host->on_close_requested("inspector"), app::CloseDecision::kLeaveToShell);
  EXPECT_TRUE(other.calls.empty());
  EXPECT_TRUE(h.fake.shell.exits.empty());
}

}  // namespace
}  // namespace zorvi::testing
