/*
 * Runs the popup commands and the sound player against fake windows and a fake system, then
 * compares the calls, events and sounds that the fakes recorded. A show asks for the
 * do-not-disturb state, checks the id, places the popup, sends it the payload, shows it and plays
 * the sound. Open and dismiss compare their id with the active one held in the shared popup state,
 * so a test has to show a popup before either can move a window. Further tests cover placement,
 * locking and the choice of sound on their own.
 */
#include "popup/popup.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake/fake_platform.h"
#include "sound/sound.h"

namespace zorvi::popup {
namespace {

using nlohmann::json;
using platform::Monitor;
using platform::NotificationState;
using platform::Rect;
using platform::Size;
using platform::fake::EmittedEvent;
using platform::fake::FakePlatform;
using platform::fake::FakeWindow;

// Both rectangles are the same, so tests built on this don't tell which of the two the placement
// reads.
Monitor monitor_with_work_area(Rect work_area) {
  return {work_area, work_area, 1.0};
}

class PopupTest : public ::testing::Test {
 protected:
  // The window labels must be the ones the commands look up. Just the main window is given a
  // monitor here; tests that need another one set it themselves.
  PopupTest() {
    main_ = &fake_.shell.add_window("main");
    popup_ = &fake_.shell.add_window("notification-popup");
    main_->monitor = monitor_with_work_area({0, 0, 1920, 1040});
    popup_->size = {380, 156};
    fake_.system.resources = "/opt/zorvi";
  }

  // The order matters: the hub and the commands are built from the fakes and the state, so those
  // have to be declared first.
  FakePlatform fake_;
  // Tests that remove a window from the shell don't use its pointer afterwards.
  FakeWindow* main_ = nullptr;
  FakeWindow* popup_ = nullptr;
  bridge::EventHub events_{fake_.shell};
  WindowsPopupState state_;
  PopupCommands commands_{fake_.platform(), events_, state_};

  // Copies the id out, because the reference belongs to the state and is meant for use inside the
  // callback. A broken state also gives nullopt here, as the callback then leaves the copy empty.
  std::optional<std::string> active() {
    std::optional<std::string> copy;
    state_.with_active([&](std::optional<std::string>& id) { copy = id; });
    return copy;
  }
};

TEST_F(PopupTest, ShowPlacesSendsShowsAndPlays) {
  const json payload = {{"popupId", "p1"}, {"title", "Deploy"}, {"sound", "bell_notification"}};
  EXPECT_EQ(commands_.show_notification_popup(payload), json(true));

  // The popup sits in the bottom right corner with a margin of 16: x is 1524 and y is 868.
  EXPECT_EQ(popup_->x, 1920 - 380 - 16);
  EXPECT_EQ(popup_->y, 1040 - 156 - 16);
  EXPECT_TRUE(popup_->visible);
  // The popup must not take the focus from the window the person is working in.
  EXPECT_FALSE(popup_->focused);
  // The payload reaches the page unchanged, and before the window shows.
  EXPECT_EQ(popup_->emitted, (std::vector<EmittedEvent>{{"zorvime:windows-popup", payload}}));
  const auto& calls = popup_->calls;
  // A call that was not made is found at the end of the list, so a missing "emit" fails this
  // comparison; a missing "show" is caught by the visibility check above.
  EXPECT_LT(std::ranges::find(calls, "emit") - calls.begin(),
            std::ranges::find(calls, "show") - calls.begin());
  // The key becomes a .wav file in the "sounds" folder under the resource folder set by the
  // fixture.
  EXPECT_EQ(fake_.system.sound_files_played,
            std::vector<std::filesystem::path>{"/opt/zorvi/sounds/bell_notification.wav"});
  EXPECT_EQ(active(), "p1");
}

TEST_F(PopupTest, DoNotDisturbDecidesBeforeThePayloadIsRead) {
  struct Case {
    const char* name;
    NotificationState state;
    bool state_fails;
    json payload;
    json expected;  // result, or the error text as a string inside an array
  };
  // A state query that fails counts as suppressed, and just the JSON value true bypasses
  // suppression, not the text "true". Without a usable id the state decides the outcome: plain
  // false while suppressed, an error while accepting. An empty text still counts as an id.
  const std::vector<Case> cases = {
      {"accepts", NotificationState::kAccepts, false, {{"popupId", "a"}}, true},
      {"suppressed", NotificationState::kSuppressed, false, {{"popupId", "a"}}, false},
      {"query fails", NotificationState::kAccepts, true, {{"popupId", "a"}}, false},
      {"bypass",
       NotificationState::kSuppressed,
       false,
       {{"popupId", "a"}, {"bypassDnd", true}},
       true},
      {"bypass as text",
       NotificationState::kSuppressed,
       false,
       {{"popupId", "a"}, {"bypassDnd", "true"}},
       false},
      {"no id, suppressed", NotificationState::kSuppressed, false, json::object(), false},
      {"no id, accepts", NotificationState::kAccepts, false, json::object(),
       json::array({"Notification popup id is missing"})},
      {"id not text",
       NotificationState::kAccepts,
       false,
       {{"popupId", 7}},
       json::array({"Notification popup id is missing"})},
      {"number payload", NotificationState::kAccepts, false, 42,
       json::array({"Notification popup id is missing"})},
      {"array payload, suppressed", NotificationState::kSuppressed, false, json::array({1}), false},
      {"empty id", NotificationState::kAccepts, false, {{"popupId", ""}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets fresh fakes and state, so the calls, sounds and active id of an earlier show
    // can't spoil the check that a suppressed one did nothing.
    FakePlatform fake;
    auto& popup = fake.shell.add_window("notification-popup");
    // There is no main window here to take a monitor from, so the primary one is supplied for the
    // cases that reach placement.
    fake.shell.primary = monitor_with_work_area({0, 0, 800, 600});
    fake.system.state = c.state;
    if (c.state_fails) fake.system.fail("notification_state", "no session bus");
    bridge::EventHub events{fake.shell};
    WindowsPopupState state;
    PopupCommands commands{fake.platform(), events, state};

    auto result = commands.show_notification_popup(c.payload);
    // An array marks an expected error. No successful show returns one, so the two kinds of
    // expectation can't be confused.
    if (c.expected.is_array()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.expected[0].get<std::string>());
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, c.expected);
    }
    // The result is tested first because an error case holds no value to compare.
    if (result && *result == json(false)) {
      // Suppressed: nothing happens at all.
      EXPECT_TRUE(popup.calls.empty());
      EXPECT_EQ(fake.system.default_sounds_played, 0);
      // Starts as true so that the check also fails if with_active does not run the callback.
      bool had_active = true;
      state.with_active([&](auto& id) { had_active = id.has_value(); });
      EXPECT_FALSE(had_active);
    }
  }
}

TEST(PopupPlacement, KeepsMarginAndNeverLeavesTheWorkArea) {
  struct Case {
    Rect work_area;
    Size popup;
    Position expected;
  };
  // Worked through: the second case gives x = -776 and y = 496, both negative offsets being kept.
  // In the third, x would be 100 + 300 - 380 - 16 = 4 and y would be -22, so both are raised to
  // the work area's corner. In the last, x comes to exactly 0, while y would be -72 and is raised
  // to 0.
  const std::vector<Case> cases = {
      {{0, 0, 1920, 1040}, {380, 156}, {1524, 868}},
      // A monitor left of and above the primary one.
      {{-1280, -200, 1280, 1024}, {760, 312}, {-1280 + 1280 - 760 - 16, -200 + 1024 - 312 - 16}},
      // Larger than the work area: its top-left corner, not off-screen.
      {{100, 50, 300, 100}, {380, 156}, {100, 50}},
      // Exactly filling it but for the margin on one axis only.
      {{0, 0, 396, 100}, {380, 156}, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place(c.work_area, c.popup), c.expected)
        << c.work_area.x << "," << c.work_area.y << " " << c.work_area.width << "x"
        << c.work_area.height;
  }
}

TEST_F(PopupTest, MonitorIsMainsThenPopupsThenPrimary) {
  // The three monitors start at different left edges, so x alone tells which one was used: 1524
  // for the main window's, 2604 for the popup's and 5604 for the primary.
  popup_->monitor = monitor_with_work_area({2000, 0, 1000, 800});
  fake_.shell.primary = monitor_with_work_area({5000, 0, 1000, 800});

  // The main window's monitor counts even while it is hidden.
  main_->visible = false;
  ASSERT_TRUE(commands_.show_notification_popup({{"popupId", "a"}}));
  EXPECT_EQ(popup_->x, 1920 - 380 - 16);

  // A window that has no monitor passes the choice on to the next source. A query that fails is
  // different: it ends the show.
  main_->monitor.reset();
  ASSERT_TRUE(commands_.show_notification_popup({{"popupId", "b"}}));
  EXPECT_EQ(popup_->x, 2000 + 1000 - 380 - 16);

  popup_->monitor.reset();
  ASSERT_TRUE(commands_.show_notification_popup({{"popupId", "c"}}));
  EXPECT_EQ(popup_->x, 5000 + 1000 - 380 - 16);

  // With no source left the show is an error and not false, which is kept for suppression.
  fake_.shell.primary.reset();
  auto none = commands_.show_notification_popup({{"popupId", "d"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No monitor is available");

  // A main window that is gone altogether is passed over as well, so the show succeeds on the
  // primary monitor, at x = 7604.
  fake_.shell.remove_window("main");
  fake_.shell.primary = monitor_with_work_area({7000, 0, 1000, 800});
  ASSERT_TRUE(commands_.show_notification_popup({{"popupId", "e"}}));
  EXPECT_EQ(popup_->x, 7000 + 1000 - 380 - 16);
}

TEST_F(PopupTest, PlatformFailuresFailTheShowButDesktopAndSoundDoNot) {
  struct Case {
    FakeWindow* window;
    const char* operation;
    bool fails_command;
  };
  // A failing query of the main window's monitor fails the show even though
  // the popup's own monitor would have answered.
  for (const Case c :
       {Case{main_, "current_monitor", true}, Case{popup_, "outer_size", true},
        Case{popup_, "set_position", true}, Case{popup_, "emit", true}, Case{popup_, "show", true},
        Case{popup_, "move_to_current_desktop", false}}) {
    SCOPED_TRACE(c.operation);
    c.window->fail(c.operation, std::string("broken ") + c.operation);
    // The operation's name doubles as the id, so each round shows a different popup.
    auto result = commands_.show_notification_popup({{"popupId", c.operation}});
    if (c.fails_command) {
      ASSERT_FALSE(result);
      // The window's own error text reaches the caller unchanged.
      EXPECT_EQ(result.error(), std::string("broken ") + c.operation);
    } else {
      EXPECT_EQ(result, json(true));
    }
    // Healed so that the next round meets just its own failure.
    c.window->heal(c.operation);
  }

  // By now the popup is on screen, so trouble with the sound must not turn the show into an error.
  // The default sound falls back to a beep; a named file that can't be played is passed over in
  // silence as far as the result goes.
  fake_.system.fail("play_default_sound", "no sound card");
  EXPECT_EQ(commands_.show_notification_popup({{"popupId", "s"}}), json(true));
  EXPECT_EQ(fake_.system.beeps, 1);
  fake_.system.fail("play_sound_file", "missing");
  EXPECT_EQ(commands_.show_notification_popup({{"popupId", "f"}, {"sound", "sci_fi_click"}}),
            json(true));

  // A missing popup window has its own error text, unlike a failing operation on a window that
  // exists.
  fake_.shell.remove_window("notification-popup");
  auto gone = commands_.show_notification_popup({{"popupId", "g"}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Notification popup window is unavailable");
}

TEST_F(PopupTest, SilentAndDefaultSounds) {
  // The silent flag wins over a named sound: neither the file nor the default is played.
  ASSERT_TRUE(commands_.show_notification_popup(
      {{"popupId", "a"}, {"silent", true}, {"sound", "bell_notification"}}));
  EXPECT_TRUE(fake_.system.sound_files_played.empty());
  EXPECT_EQ(fake_.system.default_sounds_played, 0);

  // An absent sound, or "silent" given as a text, is not silence.
  ASSERT_TRUE(commands_.show_notification_popup({{"popupId", "b"}, {"silent", "true"}}));
  EXPECT_EQ(fake_.system.default_sounds_played, 1);
}

TEST_F(PopupTest, OpenMatchingHidesPopupAndRaisesMain) {
  ASSERT_TRUE(commands_.show_notification_popup({{"popupId", "p1"}}));
  // The show above has left its own calls in the log, so it is cleared and the comparison below
  // sees just those made by open.
  main_->minimized = true;
  main_->calls.clear();

  // A command with nothing to return answers with JSON null; a failure would be an error and not
  // null.
  EXPECT_EQ(commands_.open_notification_popup("p1"), json(nullptr));
  EXPECT_FALSE(popup_->visible);
  // The event goes last, when the window has been raised. Showing comes before the focus, since a
  // hidden window can't usefully take it.
  EXPECT_EQ(main_->calls, (std::vector<std::string>{"show", "unminimize", "set_focus", "emit"}));
  EXPECT_EQ(main_->emitted,
            (std::vector<EmittedEvent>{{"zorvime:windows-popup-open", {{"popupId", "p1"}}}}));
  EXPECT_EQ(active(), std::nullopt);
}

// An id that is not the active one belongs to a popup already replaced or closed, so the popup on
// screen must stay. The main window still gets the event with the given id, and the active id is
// kept.
TEST_F(PopupTest, OpenOrDismissOfAnotherIdMovesNothingButStillTellsMain) {
  ASSERT_TRUE(commands_.show_notification_popup({{"popupId", "p1"}}));
  popup_->calls.clear();

  EXPECT_EQ(commands_.open_notification_popup("other"), json(nullptr));
  EXPECT_EQ(commands_.dismiss_notification_popup("other"), json(nullptr));
  EXPECT_TRUE(popup_->calls.empty());
  EXPECT_TRUE(popup_->visible);
  EXPECT_EQ(active(), "p1");
  EXPECT_EQ(main_->emitted, (std::vector<EmittedEvent>{
                                {"zorvime:windows-popup-open", {{"popupId", "other"}}},
                                {"zorvime:windows-popup-dismissed", {{"popupId", "other"}}}}));
}

// The first dismissal clears the active id, so the second no longer matches: one hide, but an
// event for each call.
TEST_F(PopupTest, DismissTwiceHidesOnceAndTellsMainTwice) {
  ASSERT_TRUE(commands_.show_notification_popup({{"popupId", "p1"}}));
  main_->calls.clear();
  popup_->calls.clear();

  EXPECT_EQ(commands_.dismiss_notification_popup("p1"), json(nullptr));
  EXPECT_EQ(commands_.dismiss_notification_popup("p1"), json(nullptr));
  EXPECT_EQ(popup_->calls, std::vector<std::string>{"hide"});
  // Dismissing leaves the main window alone.
  EXPECT_EQ(main_->calls, (std::vector<std::string>{"emit", "emit"}));
  EXPECT_EQ(main_->emitted.size(), 2u);
}

// Hiding and raising are best effort. The event is what the main page acts on, so its failure is
// the one passed to the caller.
TEST_F(PopupTest, WindowFailuresDuringOpenAreIgnoredButEmitFailureIsNot) {
  ASSERT_TRUE(commands_.show_notification_popup({{"popupId", "p1"}}));
  popup_->fail("hide", "x");
  main_->fail("show", "x");
  main_->fail("unminimize", "x");
  EXPECT_EQ(commands_.open_notification_popup("p1"), json(nullptr));
  // The focus is still requested after hide, show and unminimize have each failed, so one failure
  // does not cut the sequence short.
  EXPECT_TRUE(main_->focused);

  main_->fail("emit", "main page gone");
  auto result = commands_.dismiss_notification_popup("p1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "main page gone");
}

// The two events run in opposite directions: the probe goes to the popup's page and the ready
// answer to the main window's. Both carry a null payload.
TEST_F(PopupTest, HandshakeRelaysProbeAndReady) {
  EXPECT_EQ(commands_.probe_notification_popup(), json(nullptr));
  EXPECT_EQ(commands_.notification_popup_ready(), json(nullptr));
  EXPECT_EQ(popup_->emitted, (std::vector<EmittedEvent>{{"zorvime:windows-popup-probe", nullptr}}));
  EXPECT_EQ(main_->emitted, (std::vector<EmittedEvent>{{"zorvime:windows-popup-ready", nullptr}}));

  // The probe's failure is returned, so the caller can tell that the page could not be reached.
  popup_->fail("emit", "page not loaded");
  auto probe = commands_.probe_notification_popup();
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error(), "page not loaded");
}

TEST_F(PopupTest, BrokenStateFailsShowOpenAndDismiss) {
  // An exception thrown inside the callback breaks the state for good as far as the commands below
  // are concerned: with_active reports false, and each of them then fails with the same text.
  EXPECT_FALSE(state_.with_active([](auto&) { throw std::runtime_error("while held"); }));
  for (auto result :
       {commands_.show_notification_popup({{"popupId", "a"}}),
        commands_.open_notification_popup("a"), commands_.dismiss_notification_popup("a")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Notification popup state is unavailable");
  }
  // Open and dismiss must find the state broken before they emit, or the main window would hear of
  // an action that was reported as failed.
  EXPECT_TRUE(main_->emitted.empty());
}

// A window whose page answers an event by calling back into the popup state
// from another thread, as a second window's command would. If the command
// still held the lock while emitting, this would never finish.
class ReentrantWindow : public FakeWindow {
 public:
  ReentrantWindow(std::string label, WindowsPopupState& state)
      : FakeWindow(std::move(label)), state_(state) {}
  platform::Status emit(std::string_view event, const json& payload) override {
    // It has to be another thread, as a second command would run on one. Joining it before
    // returning lets the test read reached_state afterwards without a lock.
    std::thread other([&] { reached_state = state_.with_active([](auto&) {}); });
    other.join();
    return FakeWindow::emit(event, payload);
  }
  // Holds the outcome of the latest emit; it stays false if no event was sent or if the state was
  // broken.
  bool reached_state = false;

 private:
  // Held by reference, so the state must outlive the window; the test declares it first.
  WindowsPopupState& state_;
};

TEST(PopupLocking, EventsAreSentAfterTheLockIsReleased) {
  WindowsPopupState state;
  ReentrantWindow main("main", state);
  ReentrantWindow popup("notification-popup", state);
  // This shell reports no primary monitor, so the show depends on the main window having one.
  main.monitor = monitor_with_work_area({0, 0, 800, 600});

  // A small shell of its own, because the test must hand out its ReentrantWindow objects. It does
  // not own them, and it gives null for a label that matches neither.
  struct TwoWindowShell : platform::Shell {
    platform::Window* a;
    platform::Window* b;
    platform::Window* window(std::string_view label) override {
      return label == a->label() ? a : label == b->label() ? b : nullptr;
    }
    platform::Result<std::optional<Monitor>> primary_monitor() override { return std::nullopt; }
    void exit(int) override {}
  } shell;
  // Both pointers must be set before the first lookup, as window() may read the label of each.
  shell.a = &main;
  shell.b = &popup;
  platform::fake::FakeTray tray;
  platform::fake::FakeSystem system;
  bridge::EventHub events{shell};
  PopupCommands commands{{shell, tray, system}, events, state};

  ASSERT_TRUE(commands.show_notification_popup({{"popupId", "p"}}));
  EXPECT_TRUE(popup.reached_state);
  ASSERT_TRUE(commands.open_notification_popup("p"));
  // Open has already cleared the active id, so this dismissal matches nothing and still sends its
  // event. That makes two for the main window: one for open and one for dismissed.
  ASSERT_TRUE(commands.dismiss_notification_popup("p"));
  EXPECT_TRUE(main.reached_state);
  EXPECT_EQ(main.emitted.size(), 2u);
}

TEST(Sound, PlayFollowsTheKey) {
  struct Case {
    const char* key;
    std::vector<std::filesystem::path> files;
    int defaults;
  };
  // A key leads to a file only when it is one of the known names. Other text, even when it looks
  // like a path, is not joined to the folder but plays the default sound.
  const std::vector<Case> cases = {
      {"silent", {}, 0},
      {"bell_notification", {"/opt/zorvi/sounds/bell_notification.wav"}, 0},
      {"magic_notification_ring", {"/opt/zorvi/sounds/magic_notification_ring.wav"}, 0},
      // Only exact lower-case keys name files.
      {"Bell_Notification", {}, 1},
      {"default", {}, 1},
      {"alarm", {}, 1},
      {"ringtone", {}, 1},
      {"", {}, 1},
      {"../../etc/passwd", {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // A fresh system for each key, so that the counters start at zero.
    platform::fake::FakeSystem system;
    system.resources = "/opt/zorvi";
    EXPECT_TRUE(sound::play(system, c.key));
    EXPECT_EQ(system.sound_files_played, c.files);
    EXPECT_EQ(system.default_sounds_played, c.defaults);
    // The beep is kept for a default sound that fails, which does not happen in this table.
    EXPECT_EQ(system.beeps, 0);
  }
}

TEST(Sound, FailuresOfFilesAreErrorsAndOfTheDefaultABeep) {
  platform::fake::FakeSystem system;
  system.resources = "/opt/zorvi";
  system.fail("play_sound_file", "no such file");
  auto missing = sound::play(system, "sci_fi_click");
  ASSERT_FALSE(missing);
  // The error names the key that was asked for; the system's own "no such file" is not passed on.
  EXPECT_EQ(missing.error(), "Could not play Windows notification sound: sci_fi_click");

  system.fail("play_default_sound", "no theme sound");
  // A failing default sound still counts as success, because the beep takes its place.
  EXPECT_TRUE(sound::play(system, "default"));
  EXPECT_EQ(system.beeps, 1);

  // The folder's error is passed on as it stands, whereas a file that won't play gets the text
  // built from the key.
  system.fail("resource_dir", "cannot find the program's folder");
  auto no_dir = sound::play(system, "sci_fi_click");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "cannot find the program's folder");
}

// The second argument marks the alert as urgent and lets it ring while popups are suppressed. The
// result tells whether it rang: false means it was held back, not that something failed.
TEST_F(PopupTest, RingOfAWaitingAlertFollowsDoNotDisturbUnlessUrgent) {
  fake_.system.state = platform::NotificationState::kSuppressed;
  EXPECT_EQ(commands_.ring_waiting_notification("bell_notification", false), json(false));
  EXPECT_TRUE(fake_.system.sound_files_played.empty());
  EXPECT_EQ(commands_.ring_waiting_notification("bell_notification", true), json(true));
  EXPECT_EQ(fake_.system.sound_files_played,
            std::vector<std::filesystem::path>{"/opt/zorvi/sounds/bell_notification.wav"});

  fake_.system.state = platform::NotificationState::kAccepts;
  fake_.system.fail("play_default_sound", "no theme sound");
  // The beep that replaces the default sound counts as ringing, so the answer is still true.
  EXPECT_EQ(commands_.ring_waiting_notification("default", false), json(true));
  EXPECT_EQ(fake_.system.beeps, 1);
  // The window is never touched: the popup is already on screen, or held back.
  EXPECT_TRUE(popup_->calls.empty());
}

// Unlike a show, which ignores trouble with the sound, a preview exists for the sound and so
// returns the failure. A silent preview is a success with nothing to play.
TEST_F(PopupTest, PreviewReturnsWhatPlayingGives) {
  EXPECT_EQ(commands_.preview_notification_sound("silent"), json(nullptr));
  fake_.system.fail("play_sound_file", "gone");
  auto result = commands_.preview_notification_sound("digital_quick_tone");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not play Windows notification sound: digital_quick_tone");
}

}  // namespace
}  // namespace zorvi::popup
