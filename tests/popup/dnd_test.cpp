// The desktop's do-not-disturb sources, against a real session bus with a
// stand-in notification server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/gtk/do_not_disturb.h"

namespace zorvi::gtk {
namespace {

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
  g_object_unref(settings);
}

TEST(DoNotDisturbWithoutBus, AcceptsWhenNothingAnswers) {
  EXPECT_EQ(query_do_not_disturb(nullptr), NotificationState::kAccepts);
}

}  // namespace
}  // namespace zorvi::gtk
