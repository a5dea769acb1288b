// The desktop's notification server through GDBus, against a real session bus
// with the stand-in server: what a notification becomes on the bus, and that
// only the signals of the name's owner are heard.
#include "platform/gtk/notification_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "main_loop.h"

namespace zorvi::gtk {
namespace {

using testing::settles;

// The stand-in server, its output and its input kept open, until destroyed.
class StandInServer {
 public:
  // Blocks until the child prints its first line or exits. Once ready() is true the name is owned,
  // and calls can be made at once.
  StandInServer() {
    int out[2];
    int in[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(in), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(in[0], STDIN_FILENO);
      close(out[0]);
      close(in[1]);
      execl(ZORVI_FAKE_NOTIFICATION_SERVER, ZORVI_FAKE_NOTIFICATION_SERVER, "false",
            "actions,body,body-markup", nullptr);
      // Reached only if execl fails. The parent then reads the end of the pipe and ready() is
      // false; _exit keeps the copied test process from running its exit handlers.
      _exit(127);
    }
    // The parent gives up the child's ends. If it kept the write end of the output, reading from a
    // dead child would wait forever and not report the end.
    close(out[1]);
    close(in[0]);
    output_ = fdopen(out[0], "r");
    input_ = fdopen(in[1], "w");
    ready_ = next_line() == "ready";
  }
  ~StandInServer() { stop(); }

  // May be called more than once: a test stops the server early and the destructor calls it again,
  // with pid_ at -1 marking that the work is done.
  void stop() {
    if (pid_ < 0) return;
    kill(pid_, SIGTERM);
    // Waiting reaps the child and makes sure it is gone from the bus side before stop returns.
    waitpid(pid_, nullptr, 0);
    std::fclose(output_);
    std::fclose(input_);
    pid_ = -1;
  }
  bool ready() const { return ready_; }
  // Blocks until a line comes and gives an empty string once the server is gone. A line longer
  // than the buffer would come back in pieces.
  std::string next_line() {
    char line[4096] = {};
    if (std::fgets(line, sizeof line, output_) == nullptr) return {};
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  void tell(const std::string& line) {
    std::fputs((line + "\n").c_str(), input_);
    // Without the flush the command would stay in this process's buffer.
    std::fflush(input_);
  }

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
  FILE* input_ = nullptr;
  bool ready_ = false;
};

struct Heard {
  std::vector<std::pair<std::uint32_t, std::string>> actions;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> closed;
  int changes = 0;
};

class NotificationServerTest : public ::testing::Test {
 protected:
  // The skip returns early and leaves server_ empty, but TearDown still runs, which is why it
  // checks bus_ for null.
  void SetUp() override {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ == nullptr) GTEST_SKIP() << "no session bus: run under dbus-run-session";
    server_.emplace(bus_, NotificationIdentity{.app_name = "Zorvi",
                                               .desktop_entry = "app.zorvi.client",
                                               .icon = "/opt/zorvi/icons/zorvi-128.png"});
    // The callbacks capture the fixture and append to heard_, so the server must be gone before
    // the fixture is; TearDown sees to that.
    server_->follow({
        .action_invoked = [this](
                              std::uint32_t id,
                              std::string_view action) { heard_.actions.emplace_back(id, action); },
        .closed = [this](std::uint32_t id,
                         std::uint32_t reason) { heard_.closed.emplace_back(id, reason); },
        .server_changed = [this] { ++heard_.changes; },
    });
  }
  void TearDown() override {
    // The server goes before this reference to the connection it was built on.
    server_.reset();
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  // Turns the asynchronous question into a plain call by running the main loop. An empty outer
  // optional means no answer within the wait; an error inside means the question was answered with
  // a failure.
  std::optional<platform::Result<std::vector<std::string>>> capabilities() {
    std::optional<platform::Result<std::vector<std::string>>> answer;
    server_->capabilities([&](auto result) { answer = std::move(result); });
    EXPECT_TRUE(settles([&] { return answer.has_value(); }));
    return answer;
  }

  GDBusConnection* bus_ = nullptr;
  std::optional<NotificationServer> server_;
  Heard heard_;
};

// The answer must arrive, as an error, and not be left pending when nobody owns the name.
TEST_F(NotificationServerTest, WithoutAServerNothingIsThere) {
  const auto answer = capabilities();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
}

TEST_F(NotificationServerTest, SendsTheNotificationAndHearsOnlyTheOwnersSignals) {
  StandInServer stand_in;
  ASSERT_TRUE(stand_in.ready());
  // A server coming is a change: the pages ask again what is there.
  EXPECT_TRUE(settles([&] { return heard_.changes == 1; }));
  const auto caps = capabilities();
  ASSERT_TRUE(caps && *caps);
  // The same list that StandInServer passes on the command line, split at the commas.
  EXPECT_EQ(**caps, (std::vector<std::string>{"actions", "body", "body-markup"}));

  std::optional<platform::Result<std::uint32_t>> id;
  server_->notify({.summary = "Disk full",
                   .body = "db-1 &lt;var&gt;",
                   .urgency = platform::Urgency::kCritical,
                   .actions = {{"default", "Open Backups"}, {"acknowledge", "Acknowledge"}}},
                  [&](auto result) { id = std::move(result); });
  ASSERT_TRUE(settles([&] { return id.has_value(); }));
  ASSERT_TRUE(*id) << id->error();
  const auto call = nlohmann::json::parse(stand_in.next_line());
  EXPECT_EQ(call["id"], **id);
  EXPECT_EQ(call["appName"], "Zorvi");
  // The plain path from the identity arrives as a file URI.
  EXPECT_EQ(call["appIcon"], "file:///opt/zorvi/icons/zorvi-128.png");
  EXPECT_EQ(call["summary"], "Disk full");
  // The markup escapes arrive as given: neither undone nor applied twice.
  EXPECT_EQ(call["body"], "db-1 &lt;var&gt;");
  EXPECT_EQ(call["actions"],
            nlohmann::json({"default", "Open Backups", "acknowledge", "Acknowledge"}));
  EXPECT_EQ(call["hints"],
            nlohmann::json(
                {{"urgency", 2}, {"desktop-entry", "app.zorvi.client"}, {"suppress-sound", true}}));
  EXPECT_EQ(call["expireTimeout"], -1);

  // Anyone on the bus can send a signal that looks like the server's: only
  // the owner of the name is heard.
  GError* error = nullptr;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  ASSERT_TRUE(address) << message_of(take(error), "no address");
  // A private connection has its own unique name on the bus. g_bus_get_sync would return the
  // shared connection that the server under test already uses.
  GObjectPtr<GDBusConnection> forger(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  ASSERT_TRUE(forger) << message_of(take(error), "no connection");
  // Path, interface, signal and id all match the real ones; the sender alone differs.
  g_dbus_connection_emit_signal(forger.get(), nullptr, "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", "ActionInvoked",
                                g_variant_new("(us)", **id, "default"), nullptr);
  // The forgery is written out before the genuine click is asked for, so if it were accepted it
  // would show as an extra "default" entry in heard_.actions.
  g_dbus_connection_flush_sync(forger.get(), nullptr, nullptr);

  stand_in.tell("invoke " + std::to_string(**id) + " acknowledge");
  ASSERT_TRUE(settles([&] { return !heard_.closed.empty(); }));
  EXPECT_EQ(heard_.actions,
            (std::vector<std::pair<std::uint32_t, std::string>>{{**id, "acknowledge"}}));
  EXPECT_EQ(heard_.closed, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{**id, 2}}));

  stand_in.stop();
  // The first change was the server's arrival, the second is its departure.
  EXPECT_TRUE(settles([&] { return heard_.changes == 2; }));
}

}  // namespace
}  // namespace zorvi::gtk
