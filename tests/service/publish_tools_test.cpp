// Real publishers against the real service: Debian's apprise sending with
// its ntfy://, ntfys:// and gotify:// URLs, and Debian's Prometheus Alertmanager
// firing and resolving an alert through its webhook. Everything runs on
// free loopback ports in a temp folder and is stopped by its process id.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>
#include <utility>

#include "support/loopback_client.h"
#include "support/service_process.h"

namespace zorvi::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

// Starts `args` with stdout and stderr going to `log`; gives the pid.
pid_t spawn(std::vector<std::string> args, const std::filesystem::path& log,
            const std::filesystem::path& home) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    setenv("HOME", home.c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// SIGTERM, then SIGKILL when it does not end in time; gives the exit status.
int stop(pid_t pid, std::chrono::seconds grace = 10s) {
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A server the test started: stopped by its pid when the test is done with
// it, or at the latest when the test ends, failed or not.
class Child {
 public:
  Child(std::vector<std::string> args, const std::filesystem::path& log,
        const std::filesystem::path& home)
      : pid_(spawn(std::move(args), log, home)) {}
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  int stop() { return pid_ > 0 ? zorvi::testing::stop(std::exchange(pid_, -1)) : -1; }

 private:
  pid_t pid_;
};

// Runs to completion (at most `limit`); gives the exit status.
int run(const std::vector<std::string>& args, const std::filesystem::path& log,
        const std::filesystem::path& home, std::chrono::seconds limit = 60s) {
  const pid_t pid = spawn(args, log, home);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return stop(pid, 1s), -1;
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

std::uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::string iso_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

class PublishToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<ServiceProcess>(dir_.path() / "service.db");
    const auto reply = call("POST", "/api/channels", "{}");
    ASSERT_EQ(reply.status, 201) << reply.body;
    key_ = reply.json()["publish_key"];
    code_ = reply.json()["channel_code"];
  }

  HttpReply call(const std::string& method, const std::string& target, const std::string& body,
                 const Headers& headers = {}) {
    return http_call(service_->host(), service_->port(), method, target, body, headers);
  }

  json items() {
    const auto reply =
        call("POST", "/api/channel-sync", json{{"channel_code", code_}, {"limit", 50}}.dump());
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.status == 200 ? reply.json()["items"] : json::array();
  }

  // Waits until the channel holds `count` notifications; gives the newest.
  json wait_for(std::size_t count, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const json found = items();
      if (found.size() >= count) return found[0];
      std::this_thread::sleep_for(200ms);
    }
    return nullptr;
  }

  std::string program(const std::string& name) {
    const std::string path = find_program(name);
    EXPECT_FALSE(path.empty()) << name << " is not installed; scripts/setup installs it";
    return path;
  }

  TempDir dir_;
  std::unique_ptr<ServiceProcess> service_;
  std::string key_;
  std::string code_;
};

TEST_F(PublishToolsTest, AppriseSendsWithItsNtfyAndGotifyUrls) {
  const std::string apprise = program("apprise");
  if (apprise.empty()) return;
  const std::string host = "127.0.0.1:" + std::to_string(service_->port());
  const std::filesystem::path log = dir_.path() / "apprise.log";
  struct Case {
    std::string url;
    json priority;
    json controls;
  };
  const Case cases[] = {
      {"ntfy://" + host + "/" + key_ + "?priority=max",
       5,
       {{"severity", "critical"}, {"level", 5}}},
      {"ntfy://" + host + "/" + key_, nullptr, {{"severity", "info"}, {"level", 3}}},
      {"gotify://" + host + "/" + key_ + "?priority=high",
       8,
       {{"severity", "warning"}, {"level", 4}}},
      {"gotify://" + host + "/" + key_ + "?priority=low", 0, {{"severity", "info"}, {"level", 1}}},
  };
  std::size_t sent = 0;
  for (const Case& one : cases) {
    const std::string title = "Disk full " + std::to_string(sent);
    ASSERT_EQ(run({apprise, "-t", title, "-b", "93% on /var", one.url}, log, dir_.path()), 0)
        << one.url << "\n"
        << read_file(log);
    ++sent;
    const json item = wait_for(sent, 5s);
    ASSERT_FALSE(item.is_null()) << one.url;
    EXPECT_EQ(item["data"]["title"], title) << one.url;
    EXPECT_EQ(item["data"]["body"], "93% on /var") << one.url;
    EXPECT_EQ(item["data"].value("priority", json()), one.priority) << one.url;
    EXPECT_EQ(item["controls"], one.controls) << one.url;
  }
  // A key the service does not know fails the send.
  const std::string wrong(48, 'w');
  EXPECT_NE(
      run({apprise, "-t", "x", "-b", "y", "gotify://" + host + "/" + wrong}, log, dir_.path()), 0);
  EXPECT_NE(run({apprise, "-t", "x", "-b", "y", "ntfy://" + host + "/" + wrong}, log, dir_.path()),
            0);
  EXPECT_EQ(items().size(), sent);
}

// ntfys:// is ntfy over TLS: socat terminates it in front of the service,
// as a reverse proxy would.
TEST_F(PublishToolsTest, AppriseSendsWithNtfysThroughATlsFront) {
  const std::string apprise = program("apprise");
  const std::string socat = program("socat");
  const std::string openssl = program("openssl");
  if (apprise.empty() || socat.empty() || openssl.empty()) return;
  const std::filesystem::path log = dir_.path() / "tls.log";
  const std::string cert = (dir_.path() / "cert.pem").string();
  const std::string key = (dir_.path() / "key.pem").string();
  ASSERT_EQ(run({openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                 cert, "-subj", "/CN=127.0.0.1", "-days", "1"},
                log, dir_.path()),
            0)
      << read_file(log);
  const std::uint16_t port = free_port();
  Child socat_front(
      {socat,
       "OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,cert=" + cert +
           ",key=" + key + ",verify=0",
       "TCP:127.0.0.1:" + std::to_string(service_->port())},
      log, dir_.path());
  const auto listening_by = std::chrono::steady_clock::now() + 10s;
  bool listening = false;
  while (!listening && std::chrono::steady_clock::now() < listening_by) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback_address(port);
    listening = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (!listening) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(listening) << read_file(log);

  const std::string url =
      "ntfys://127.0.0.1:" + std::to_string(port) + "/" + key_ + "?verify=no&priority=high";
  EXPECT_EQ(run({apprise, "-t", "Secure", "-b", "over TLS", url}, log, dir_.path()), 0)
      << read_file(log);
  const json item = wait_for(1, 5s);
  socat_front.stop();
  ASSERT_FALSE(item.is_null()) << read_file(log);
  EXPECT_EQ(item["data"]["title"], "Secure");
  EXPECT_EQ(item["data"]["body"], "over TLS");
  EXPECT_EQ(item["controls"], (json{{"severity", "warning"}, {"level", 4}}));
}

TEST_F(PublishToolsTest, AlertmanagerFiresAndResolvesThroughItsWebhook) {
  const std::string alertmanager = program("prometheus-alertmanager");
  if (alertmanager.empty()) return;
  const std::uint16_t port = free_port();
  const std::filesystem::path config = dir_.path() / "alertmanager.yml";
  std::ofstream(config) << "route:\n"
                           "  receiver: zorvi\n"
                           "  group_by: [alertname]\n"
                           "  group_wait: 1s\n"
                           "  group_interval: 1s\n"
                           "  repeat_interval: 1h\n"
                           "receivers:\n"
                           "  - name: zorvi\n"
                           "    webhook_configs:\n"
                           "      - url: http://127.0.0.1:"
                        << service_->port() << "/" << key_
                        << "/alertmanager\n"
                           "        send_resolved: true\n";
  const std::filesystem::path log = dir_.path() / "alertmanager.log";
  Child alertmanager_process(
      {alertmanager, "--config.file=" + config.string(),
       "--storage.path=" + (dir_.path() / "am-data").string(),
       "--web.listen-address=127.0.0.1:" + std::to_string(port), "--cluster.listen-address="},
      log, dir_.path());
  const auto ready_by = std::chrono::steady_clock::now() + 20s;
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < ready_by) {
    try {
      ready = http_call("127.0.0.1", port, "GET", "/-/ready").status == 200;
    } catch (const std::exception&) {
    }
    if (!ready) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(ready) << read_file(log);

  json alert{
      {"labels", {{"alertname", "DiskFull"}, {"severity", "critical"}, {"instance", "web-1"}}},
      {"annotations", {{"summary", "Disk almost full"}, {"description", "93% on /var"}}},
      {"startsAt", iso_now()}};
  auto post = [&] {
    const auto reply =
        http_call("127.0.0.1", port, "POST", "/api/v2/alerts", json::array({alert}).dump());
    EXPECT_EQ(reply.status, 200) << reply.body;
  };
  post();
  const json firing = wait_for(1, 30s);
  ASSERT_FALSE(firing.is_null()) << read_file(log);
  EXPECT_EQ(firing["data"]["title"], "[FIRING:1] Disk almost full");
  EXPECT_EQ(firing["data"]["body"], "93% on /var");
  EXPECT_EQ(firing["data"]["status"], "firing");
  EXPECT_EQ(firing["data"]["alerts"][0]["labels"]["instance"], "web-1");
  EXPECT_EQ(firing["controls"], (json{{"severity", "critical"}, {"level", 5}}));

  alert["endsAt"] = iso_now();
  post();
  const json resolved = wait_for(2, 30s);
  ASSERT_FALSE(resolved.is_null()) << read_file(log);
  EXPECT_EQ(resolved["data"]["title"], "[RESOLVED] Disk almost full");
  EXPECT_EQ(resolved["data"]["status"], "resolved");
  EXPECT_EQ(resolved["data"]["group_key"], firing["data"]["group_key"]);
  EXPECT_EQ(resolved["controls"], (json{{"severity", "info"}, {"level", 3}}));
  EXPECT_EQ(alertmanager_process.stop(), 0) << read_file(log);
}

TEST_F(PublishToolsTest, EveryFormHasTheSameSizeCap) {
  const std::string big(64 * 1024 + 1, 'x');
  const std::pair<std::string, std::string> requests[] = {
      {"PUT", "/" + key_},
      {"POST", "/"},
      {"POST", "/message?token=" + key_},
      {"POST", "/" + key_ + "/alertmanager"},
      {"POST", "/" + key_ + "/webhook"},
  };
  for (const auto& [method, target] : requests) {
    EXPECT_EQ(call(method, target, big, {{"Content-Type", "text/plain"}}).status, 413) << target;
  }
  EXPECT_TRUE(items().empty());
}

}  // namespace
}  // namespace zorvi::testing
