// The desktop's do-not-disturb sources, against a real session bus with a
// stand-in notification server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "main_loop.h"
#include "platform/gtk/do_not_disturb.h"

namespace zorvi::gtk {
namespace {

using testing::settles;

using platform::NotificationState;

// Runs the stand-in server until destroyed.
class FakeNotificationServer {
 public:
  explicit FakeNotificationServer(bool inhibited) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      execl(ZORVI_FAKE_NOTIFICATION_SERVER, ZORVI_FAKE_NOTIFICATION_SERVER,
            inhibited ? "true" : "false", nullptr);
      _exit(127);
    }
    close(out[1]);
    FILE* from_server = fdopen(out[0], "r");
    char line[16] = {};
    ready_ =
        std::fgets(line, sizeof line, from_server) != nullptr && std::string(line) == "ready\n";
    std::fclose(from_server);
  }
  ~FakeNotificationServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }
  // Flips "Inhibited" and announces it, or without a word.
  void flip() { kill(pid_, SIGUSR1); }
  void flip_quietly() { kill(pid_, SIGUSR2); }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

class DoNotDisturbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ == nullptr) GTEST_SKIP() << "no session bus: run under dbus-run-session";
  }
  void TearDown() override {
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  GDBusConnection* bus_ = nullptr;
};

TEST_F(DoNotDisturbTest, NotificationServerInhibitedSuppresses) {
  // Nobody answering means nothing stops a popup.
  EXPECT_EQ(query_do_not_disturb(bus_), NotificationState::kAccepts);
  {
    FakeNotificationServer server(true);
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(query_do_not_disturb(bus_), NotificationState::kSuppressed);
  }
  {
    FakeNotificationServer server(false);
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(query_do_not_disturb(bus_), NotificationState::kAccepts);
  }
}

TEST_F(DoNotDisturbTest, GnomeBannersOffSuppresses) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.notifications", TRUE)
             : nullptr;
  if (schema == nullptr) GTEST_SKIP() << "GNOME notification settings are not installed";
  g_settings_schema_unref(schema);

  GSettings* settings = g_settings_new("org.gnome.desktop.notifications");
  g_settings_set_boolean(settings, "show-banners", FALSE);
  EXPECT_EQ(query_do_not_disturb(bus_), NotificationState::kSuppressed);
  g_settings_set_boolean(settings, "show-banners", TRUE);
  EXPECT_EQ(query_do_not_disturb(bus_), NotificationState::kAccepts);

  DoNotDisturbWatch watch(bus_);
  EXPECT_EQ(watch.state(), NotificationState::kAccepts);
  g_settings_set_boolean(settings, "show-banners", FALSE);
  EXPECT_TRUE(settles([&] { return watch.state() == NotificationState::kSuppressed; }));
  g_settings_set_boolean(settings, "show-banners", TRUE);
  EXPECT_TRUE(settles([&] { return watch.state() == NotificationState::kAccepts; }));
  g_object_unref(settings);
}

TEST_F(DoNotDisturbTest, WatchHoldsTheServersStateFromItsSignals) {
  DoNotDisturbWatch watch(bus_);
  EXPECT_EQ(watch.state(), NotificationState::kAccepts);
  {
    // A server that appears letting popups through, then changes its mind.
    FakeNotificationServer server(false);
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(watch.state(), NotificationState::kAccepts);
    server.flip();
    EXPECT_TRUE(settles([&] { return watch.state() == NotificationState::kSuppressed; }));

    // Anyone else on the bus announcing the property is not the server.
    const gchar* const none[] = {nullptr};
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "Inhibited", g_variant_new_boolean(FALSE));
    ASSERT_TRUE(g_dbus_connection_emit_signal(
        bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.DBus.Properties",
        "PropertiesChanged",
        g_variant_new("(sa{sv}^as)", "org.freedesktop.Notifications", &changed, none), nullptr));
    // A round trip to the bus: the signal has come back to this connection.
    GVariant* id = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(id, nullptr);
    g_variant_unref(id);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(watch.state(), NotificationState::kSuppressed);

    // The state is held, not asked for: a change nobody announces goes unseen.
    server.flip_quietly();
    ASSERT_TRUE(settles([&] { return query_do_not_disturb(bus_) == NotificationState::kAccepts; }));
    EXPECT_EQ(watch.state(), NotificationState::kSuppressed);
  }
  // The server gone, nothing holds popups back.
  EXPECT_TRUE(settles([&] { return watch.state() == NotificationState::kAccepts; }));
  {
    // A server that appears holding popups back: its first answer counts.
    FakeNotificationServer server(true);
    ASSERT_TRUE(server.ready());
    EXPECT_TRUE(settles([&] { return watch.state() == NotificationState::kSuppressed; }));
  }
  EXPECT_TRUE(settles([&] { return watch.state() == NotificationState::kAccepts; }));
}

TEST(DoNotDisturbWithoutBus, AcceptsWhenNothingAnswers) {
  EXPECT_EQ(query_do_not_disturb(nullptr), NotificationState::kAccepts);
  EXPECT_EQ(DoNotDisturbWatch(nullptr).state(), NotificationState::kAccepts);
}

}  // namespace
}  // namespace zorvi::gtk
