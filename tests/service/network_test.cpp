// The service as an operator runs it on a network, over loopback: remote
// clients are played through a trusted proxy's X-Forwarded-For, and TLS
// with a certificate made here.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "identity.h"
#include "support/loopback_client.h"
#include "support/service_process.h"

namespace zorvi::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Start() writes this into the token file and bearer(kToken) presents it. Its 36 characters clear
// the minimum of 16 that WrongOptionsStopTheStartWithOneLine sees enforced on a token of three.
constexpr const char* kToken = "admin-token-for-the-tests-0123456789";
// The address remote() claims by default. Requests that share it also share one rate limit and one
// WebSocket allowance, so tests pass another address where they need a fresh one.
constexpr const char* kRemote = "198.51.100.7";

// The stream is a temporary, so the text is flushed and closed before chmod sets the mode. An
// existing file is truncated and rewritten in place, which the TLS test uses to swap certificates
// under a running service.
void write_file(const std::filesystem::path& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// There is no SetUp: a test calls start() with the options it is about, and may prepare files in
// dir_ first. Calls through remote() play a client elsewhere, while a plain http_call is a local
// client and needs no token.
class NetworkTest : public ::testing::Test {
 protected:
  // Adds the admin token to the test's own options and launches the service on db(). The new
  // process is constructed before the assignment lets go of the old one, so a test that starts
  // twice must stop the first itself; two services cannot share a database.
  void start(std::vector<std::string> args) {
    // The newline ends the line in the file and is no part of the token: requests that send kToken
    // without it are accepted.
    write_file(dir_.path() / "token", std::string(kToken) + "\n");
    args.insert(args.end(), {"--admin-token-file", (dir_.path() / "token").string()});
    service_ = std::make_unique<ServiceProcess>(db(), args);
  }
  std::filesystem::path db() const { return dir_.path() / "service.db"; }

  // A request as a client elsewhere makes it, through the trusted proxy.
  HttpReply remote(const std::string& method, const std::string& target,
                   const std::string& body = {}, Headers headers = {},
                   const std::string& address = kRemote) {
    headers.emplace_back("X-Forwarded-For", address);
    return http_call(service_->host(), service_->port(), method, target, body, headers);
  }
  static Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

  // Declared before service_ and therefore destroyed after it, so the service object is gone
  // before the folder that holds its database and token.
  TempDir dir_;
  std::unique_ptr<ServiceProcess> service_;
};

// Looks at the same endpoint twice: first with no public URL, where the origins follow the
// listening address, then behind a proxy with one, where the origins and links must follow that
// URL instead.
TEST_F(NetworkTest, DiscoveryTellsClientsWhereToTalk) {
  start({});
  const auto local = http_call(service_->host(), service_->port(), "GET", "/api/info");
  ASSERT_EQ(local.status, 200) << local.body;
  const std::string origin = "127.0.0.1:" + std::to_string(service_->port());
  // Comparing whole objects also catches an extra or missing field. The version is compared with
  // itself here, since it changes between releases; its form is checked just below.
  EXPECT_EQ(local.json(), (json{{"ok", true},
                                {"service", "zorvi-service"},
                                {"version", local.json()["version"]},
                                {"sync_origin", "http://" + origin},
                                {"realtime_origin", "ws://" + origin},
                                {"publish_domain", "localhost"}}));
  EXPECT_TRUE(
      std::regex_match(local.json()["version"].get<std::string>(), std::regex(R"(\d+\.\d+\.\d+)")));
  EXPECT_EQ(local.headers.at("access-control-allow-origin"), "*");
  // The second start() opens the same database, so this process has to be gone before it.
  service_->stop();

  start({"--public-url", "https://notify.example.org:8443", "--trusted-proxy", "127.0.0.1"});
  // Sent without a token: discovery is open to remote clients, unlike the operator endpoints.
  const json info = remote("GET", "/api/info").json();
  EXPECT_EQ(info["sync_origin"], "https://notify.example.org:8443");
  // The realtime origin is derived from the public URL, so https turns into wss and the port 8443
  // stays.
  EXPECT_EQ(info["realtime_origin"], "wss://notify.example.org:8443");
  // Only the host name is left here; the scheme and the port are dropped.
  EXPECT_EQ(info["publish_domain"], "notify.example.org");
  EXPECT_EQ(info.size(), 6u) << "nothing else, and no secret: " << info.dump();

  // Every handed-out link is built on the public URL.
  const json created = remote("POST", "/api/channels", R"({"title":"Ops"})", bearer(kToken)).json();
  EXPECT_EQ(created["channel_url"], "https://notify.example.org:8443/" +
                                        created["subscribe_code"].get<std::string>() +
                                        "?title=Ops");
  EXPECT_EQ(created["publish_url"],
            "https://notify.example.org:8443/" + created["publish_key"].get<std::string>());
}

// Sends the same four operator requests with no credentials, with wrong ones and with the right
// ones. Missing credentials give 401 and a challenge header, while credentials that are present
// but wrong give 403.
TEST_F(NetworkTest, RemoteOperatorsNeedTheAdminToken) {
  start({"--trusted-proxy", "127.0.0.1"});
  struct Case {
    std::string method;
    std::string target;
  };
  const Case operator_requests[] = {{"POST", "/api/channels"},
                                    {"GET", "/api/admin/channels"},
                                    {"GET", "/healthz"},
                                    {"GET", "/metrics"}};
  for (const auto& c : operator_requests) {
    SCOPED_TRACE(c.method + " " + c.target);
    const auto none = remote(c.method, c.target, "{}");
    EXPECT_EQ(none.status, 401) << none.body;
    EXPECT_EQ(none.headers.count("www-authenticate"), 1u);
    EXPECT_EQ(remote(c.method, c.target, "{}", bearer("wrong-token")).status, 403);
    // The right token without the Bearer scheme in front of it is refused like a wrong one.
    EXPECT_EQ(remote(c.method, c.target, "{}", {{"Authorization", kToken}}).status, 403);
    const auto right = remote(c.method, c.target, "{}", bearer(kToken));
    // Creating a channel answers 201 and the reads answer 200, so one upper bound serves the whole
    // table.
    EXPECT_LT(right.status, 300) << right.body;
  }
  // The space after the name makes this match a sample with a value, and not a longer metric name
  // that starts the same way.
  EXPECT_NE(remote("GET", "/metrics", {}, bearer(kToken)).body.find("zorvi_publishes_total "),
            std::string::npos);
  EXPECT_EQ(remote("GET", "/healthz", {}, bearer(kToken)).json(), (json{{"ok", true}}));
  // The token is never written to the log.
  EXPECT_EQ(service_->log().find(kToken), std::string::npos);
}

// Takes one channel through its whole life: create, list, rename, rotate the key, refuse bad
// requests, delete. The steps build on each other, so the deletion has to come last.
TEST_F(NetworkTest, AdminApiManagesChannels) {
  start({"--trusted-proxy", "127.0.0.1"});
  const json created =
      remote("POST", "/api/admin/channels", R"({"title":"Builds"})", bearer(kToken)).json();
  const std::string code = created["channel_code"];
  const std::string old_key = created["publish_key"];
  // The admin path is given the grouped subscribe code, not channel_code, so this also shows that
  // the path accepts that spelling.
  const std::string path = "/api/admin/channels/" + created["subscribe_code"].get<std::string>();

  WsClient subscriber(service_->host(), service_->port());
  // Takes the greeting off the connection; without this the next read would return it in place of
  // the answer to subscribe.
  subscriber.receive_json();
  subscriber.send_json({{"type", "subscribe"}, {"channelCodes", {code}}});
  // Waiting for the acknowledgement matters: the listing below expects one subscriber, and the
  // subscription is sure to be in place only once this has arrived.
  ASSERT_EQ(subscriber.receive_json()["type"], "subscribed");

  const json listed = remote("GET", "/api/admin/channels", {}, bearer(kToken)).json();
  ASSERT_EQ(listed["channels"].size(), 1u);
  EXPECT_EQ(listed["channels"][0]["title"], "Builds");
  EXPECT_EQ(listed["channels"][0]["subscribers"], 1);
  // The listing must not carry the key, which lets its holder publish. It is handed out on
  // creation and on rotation.
  EXPECT_EQ(listed["channels"][0].count("publish_key"), 0u);

  const auto renamed =
      remote("POST", path + "/rename", R"({"title":"Nightly builds"})", bearer(kToken));
  EXPECT_EQ(renamed.json()["title"], "Nightly builds");
  EXPECT_EQ(remote("GET", path, {}, bearer(kToken)).json()["title"], "Nightly builds");

  const json rotated = remote("POST", path + "/rotate-key", {}, bearer(kToken)).json();
  const std::string new_key = rotated["publish_key"];
  EXPECT_NE(new_key, old_key);
  EXPECT_EQ(remote("POST", "/" + old_key, R"({"title":"x"})").status, 404);
  // The channel code stays the same although a new key is in use, so existing subscribers need not
  // do anything when a key is rotated.
  EXPECT_EQ(remote("POST", "/" + new_key, R"({"title":"after"})").json()["channel_code"], code);
  // This is the first notification the subscriber reads, which also shows that the publish with
  // the old key did not reach it.
  EXPECT_EQ(subscriber.receive_json()["notification"]["data"]["title"], "after");

  // Wrong requests are refused one by one, with the reason.
  struct Case {
    std::string method, target, body;
    int status;
  };
  // Malformed input gives 400, an unknown channel or action 404, and a known path with the wrong
  // method 405. The code of 32 times "e" is well formed but belongs to no channel, whereas "xyz"
  // is no code at all.
  const Case bad[] = {
      {"POST", path + "/rename", R"({"title":5})", 400},
      {"POST", path + "/rename", "{\"title\":\"" + std::string(81, 'x') + "\"}", 400},
      {"POST", path + "/rename", "nope", 400},
      {"GET", "/api/admin/channels/xyz", "", 400},
      {"GET", "/api/admin/channels/" + std::string(32, 'e'), "", 404},
      {"POST", path + "/explode", "", 404},
      {"PUT", path, "", 405},
      {"GET", path + "/rotate-key", "", 405},
      {"GET", "/api/admin/other", "", 404},
  };
  for (const auto& c : bad) {
    const auto reply = remote(c.method, c.target, c.body, bearer(kToken));
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << ": " << reply.body;
    EXPECT_EQ(reply.json()["ok"], false);
  }

  EXPECT_EQ(remote("DELETE", path, {}, bearer(kToken)).status, 200);
  EXPECT_EQ(remote("GET", path, {}, bearer(kToken)).status, 404);
  EXPECT_EQ(remote("POST", "/" + new_key, R"({"title":"x"})").status, 404);
}

// The limits are set to a burst of one so that a believed header would show at once: the requests
// would count as remote, fail for want of a token, and soon run into the limit.
TEST_F(NetworkTest, ForwardingHeadersFromUntrustedPeersChangeNothing) {
  start({"--requests-per-second", "1", "--request-burst", "1"});
  // Without --trusted-proxy this loopback peer stays local whatever it claims:
  // no token needed, no limit applied.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(remote("POST", "/api/channels", "{}", {{"Forwarded", "for=203.0.113.1"}}).status,
              201);
  }
  const json info =
      remote("GET", "/api/info", {}, {{"X-Forwarded-Proto", "https"}, {"Host", "evil.example"}})
          .json();
  EXPECT_TRUE(info["sync_origin"].get<std::string>().starts_with("http://")) << info;
}

// Exercises two separate limits: requests per client address, with a burst of 3, and publishes per
// key, with a burst of 2. The refill of one every two seconds is slow enough that quick successive
// calls do not gain a token.
TEST_F(NetworkTest, RateLimitsAnswer429WithRetryAfter) {
  start({"--trusted-proxy", "127.0.0.1", "--requests-per-second", "0.5", "--request-burst", "3",
         "--publishes-per-second", "0.5", "--publish-burst", "2"});
  // Uses up the whole burst of kRemote's address, so the next request from it must be refused.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(remote("GET", "/api/info").status, 200) << i;
  const auto limited = remote("GET", "/api/info");
  EXPECT_EQ(limited.status, 429);
  // At 0.5 requests a second, one token takes 1 / 0.5 = 2 seconds to come back.
  EXPECT_EQ(limited.headers.at("retry-after"), "2");
  EXPECT_EQ(remote("GET", "/api/info", {}, {}, "198.51.100.8").status, 200)
      << "another address has its own bucket";

  // Created from a fresh address, because kRemote has just spent its allowance and would get a 429
  // here.
  const json created = remote("POST", "/api/channels", "{}", bearer(kToken), "198.51.100.9").json();
  const std::string key = created["publish_key"];
  // Each publish comes from a different address, so no address comes near its own burst of 3 and
  // the third refusal can only be the key's limit.
  const auto publish = [&](const std::string& from) {
    return remote("POST", "/" + key, R"({"title":"x"})", {}, from);
  };
  EXPECT_EQ(publish("192.0.2.1").status, 200);
  EXPECT_EQ(publish("192.0.2.2").status, 200);
  const auto too_many = publish("192.0.2.3");
  EXPECT_EQ(too_many.status, 429) << "the key's own limit, whatever the address";
  EXPECT_EQ(too_many.headers.count("retry-after"), 1u);
  const std::string metrics = remote("GET", "/metrics", {}, bearer(kToken), "192.0.2.4").body;
  // Two refusals are expected in total, one by address and one by key; both are counted under the
  // same reason.
  EXPECT_NE(metrics.find("zorvi_rejected_requests_total{reason=\"rate_limit\"} 2"),
            std::string::npos)
      << metrics;
}

// A WebSocket upgrade as a proxy forwards it for `address`; the connection
// stays open and the status line of the answer is read.
class ForwardedUpgrade {
 public:
  // Never throws: if connecting or sending fails, status_line_ stays empty and the comparison in
  // the test fails instead.
  ForwardedUpgrade(const std::string& host, std::uint16_t port, const std::string& address)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &peer.sin_addr);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) return;
    // The key can be a fixed one because the accept value in the answer is not looked at, only the
    // status line.
    const std::string request =
        "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        "X-Forwarded-For: " +
        address + "\r\n\r\n";
    // With MSG_NOSIGNAL a peer that has already closed gives an error here; a SIGPIPE would end
    // the whole test program.
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return;
    std::string answer;
    char buffer[512];
    // The answer may arrive in several pieces, so reading goes on until the blank line that ends
    // the headers, or until the peer closes or an error occurs.
    while (answer.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(got));
    }
    status_line_ = answer.substr(0, answer.find("\r\n"));
  }
  // Drops the connection without a WebSocket close frame, as a client that vanishes would. This is
  // what frees a place under the cap.
  ~ForwardedUpgrade() { ::close(fd_); }
  const std::string& status_line() const { return status_line_; }

 private:
  int fd_;
  std::string status_line_;
};

// Allows two connections per address and checks the third, a different address, and reuse of a
// freed place.
TEST_F(NetworkTest, WebSocketsPerAddressAreCapped) {
  start({"--trusted-proxy", "127.0.0.1", "--max-websockets-per-address", "2"});
  // Returns a pointer so that a test decides how long the connection lives. Named results stay
  // open, while one used inside an expectation closes at the end of that statement.
  const auto upgrade = [&](const std::string& address) {
    return std::make_unique<ForwardedUpgrade>(service_->host(), service_->port(), address);
  };
  constexpr const char* kSwitching = "HTTP/1.1 101 Switching Protocols";
  auto first = upgrade(kRemote);
  auto second = upgrade(kRemote);
  EXPECT_EQ(first->status_line(), kSwitching);
  EXPECT_EQ(second->status_line(), kSwitching);
  EXPECT_EQ(upgrade(kRemote)->status_line(), "HTTP/1.1 429 Too Many Requests");
  EXPECT_EQ(upgrade("198.51.100.8")->status_line(), kSwitching) << "another address";
  // A closed connection gives its place back.
  first.reset();
  std::string again;
  // The service notices the closed socket a little later, so this retries for about a second (50
  // times 20 ms) instead of expecting the place at once.
  for (int i = 0; i < 50 && again != kSwitching; ++i) {
    std::this_thread::sleep_for(20ms);
    again = upgrade(kRemote)->status_line();
  }
  EXPECT_EQ(again, kSwitching);
  const std::string metrics = http_call(service_->host(), service_->port(), "GET", "/metrics").body;
  const std::string counted = "zorvi_rejected_requests_total{reason=\"websocket_limit\"} ";
  ASSERT_NE(metrics.find(counted), std::string::npos) << metrics;
  // How many attempts were refused depends on the polling above, so the test asks only that the
  // count is there and is not zero.
  EXPECT_EQ(metrics.find(counted + "0\n"), std::string::npos) << metrics;
}

// Runs the operator commands as separate processes on the database the service has open, and
// checks through HTTP that the service acts on their changes without a restart.
TEST_F(NetworkTest, OperatorCommandsWorkBesideTheRunningService) {
  start({});
  const std::string db_arg = db().string();
  const auto created = run_service_command(
      {"channel", "create", "--db", db_arg, "--title", "Build server", "--icon", "construction"});
  ASSERT_EQ(created.exit_status, 0) << created.output;
  std::smatch code_match;
  // A subscribe code is 32 hexadecimal digits in eight groups, which with seven dashes makes 39
  // characters.
  ASSERT_TRUE(
      std::regex_search(created.output, code_match, std::regex("subscribe_code: ([0-9A-F-]{39})")))
      << created.output;
  const std::string code = code_match[1];
  std::smatch key_match;
  ASSERT_TRUE(std::regex_search(created.output, key_match, std::regex("publish_key: ([a-z0-9]+)")));
  const std::string key = key_match[1];
  const auto call = [&](const std::string& method, const std::string& target,
                        const std::string& body = {}) {
    return http_call(service_->host(), service_->port(), method, target, body);
  };
  EXPECT_EQ(call("POST", "/" + key, R"({"title":"hi"})").status, 200);

  const auto listed = run_service_command({"channel", "list", "--db", db_arg});
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_NE(listed.output.find(code + "  "), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("Build server"), std::string::npos) << listed.output;

  EXPECT_EQ(run_service_command({"channel", "rename", code, "Builds", "--db", db_arg}).exit_status,
            0);
  const auto shown = run_service_command({"channel", "show", code, "--db", db_arg});
  EXPECT_NE(shown.output.find("title: Builds\n"), std::string::npos) << shown.output;

  const auto rotated = run_service_command({"channel", "rotate-key", code, "--db", db_arg});
  ASSERT_EQ(rotated.exit_status, 0) << rotated.output;
  // The running service must refuse the old key right after another process has replaced it.
  EXPECT_EQ(call("POST", "/" + key, R"({"title":"old key"})").status, 404);

  const auto backup = dir_.path() / "backup.db";
  const auto backed_up = run_service_command({"backup", backup.string(), "--db", db_arg});
  ASSERT_EQ(backed_up.exit_status, 0) << backed_up.output;
  const auto from_backup = run_service_command({"channel", "list", "--db", backup.string()});
  // "Build server" does not contain "Builds", so a match shows that the backup holds the renamed
  // channel.
  EXPECT_NE(from_backup.output.find("Builds"), std::string::npos) << from_backup.output;

  EXPECT_EQ(run_service_command({"channel", "delete", code, "--db", db_arg}).exit_status, 0);
  EXPECT_EQ(call("GET", "/" + code).status, 404);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  // Status 1 stands for a command that was understood but could not be carried out, and 2 for a
  // wrong command line. The first case relies on the deletion just above.
  const Case bad[] = {
      {{"channel", "show", code, "--db", db_arg}, 1, "Channel not found"},
      {{"channel", "show", "nope", "--db", db_arg}, 1, "invalid channel code nope"},
      {{"channel", "explode", "--db", db_arg}, 2, "unknown channel command \"explode\""},
      {{"channel", "rename", code, "--db", db_arg}, 2, "wrong number of arguments for rename"},
      {{"channel", "create", "--db", db_arg, "--icon", "rocket"}, 1, "Unknown icon"},
      {{"channel", "list", "--db", db_arg, "--frobnicate"}, 2, "unknown option --frobnicate"},
      {{"backup", "--db", db_arg}, 2, "backup needs one FILE"},
  };
  for (const auto& c : bad) {
    const auto result = run_service_command(c.args);
    EXPECT_EQ(result.exit_status, c.status) << result.output;
    EXPECT_NE(result.output.find("zorvi-service: " + c.says), std::string::npos) << result.output;
  }
  EXPECT_TRUE(service_->running());
}

// Does not call start(): each case is expected to exit by itself, and the missing database
// afterwards shows that it stopped early enough.
TEST_F(NetworkTest, WrongOptionsStopTheStartWithOneLine) {
  // The first line is valid, so the ":2:" in the expected message points at the line that is wrong
  // and not merely at the file.
  write_file(dir_.path() / "config", "listen = 127.0.0.1:0\nretention-per-channel = lots\n");
  // Written with mode 0600, so the length is the only thing left to complain about.
  write_file(dir_.path() / "short-token", "abc\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string first_line;
  };
  const std::string config = (dir_.path() / "config").string();
  const Case cases[] = {
      {{"--listen", "nowhere"}, 2, "zorvi-service: --listen needs HOST:PORT"},
      {{"--config", config},
       2,
       "zorvi-service: " + config + ":2: --retention-per-channel must be a positive number"},
      {{"--listen", "127.0.0.1:0", "--db", db().string(), "--admin-token-file",
        (dir_.path() / "short-token").string()},
       2,
       "zorvi-service: admin token in " + (dir_.path() / "short-token").string() +
           " must be one line of at least 16 characters"},
  };
  for (const auto& c : cases) {
    const auto result = run_service_command(c.args);
    EXPECT_EQ(result.exit_status, c.status) << result.output;
    EXPECT_EQ(result.output.substr(0, result.output.find('\n')), c.first_line);
  }
  EXPECT_FALSE(std::filesystem::exists(db())) << "nothing half-starts";
  const auto help = run_service_command({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  for (const char* part : {"NAME", "SYNOPSIS", "OPTIONS", "--trusted-proxy", "--tls-key",
                           "--admin-token-file", "--config", "EXIT STATUS"}) {
    EXPECT_NE(help.output.find(part), std::string::npos) << part;
  }
}

// HTTPS through libcurl, trusting only the test's CA.
struct CurlReply {
  // The result of the transfer itself, kept apart from the HTTP status: when the handshake fails
  // there is no response and status stays 0.
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// `tls12_ciphers`, when given, holds the client to TLS 1.2 with those suites.
CurlReply https_get(const std::string& url, const std::filesystem::path& ca,
                    const char* tls12_ciphers = nullptr) {
  CurlReply reply;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Replaces the default set of trusted authorities, so a server certificate is accepted only when
  // it leads back to the test's CA.
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
  if (tls12_ciphers) {
    // Sets TLS 1.2 as both the lowest and the highest version. The cipher list below does not
    // govern TLS 1.3 suites, so without the upper bound the handshake could settle on 1.3 and the
    // list would test nothing.
    curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                         static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, tls12_ciphers);
  }
  // The plus sign turns the lambda into a plain function pointer, which a variadic call needs. The
  // callback must return the full byte count, or curl ends the transfer with a write error.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_cleanup(curl);
  return reply;
}

// A CA and a server certificate for 127.0.0.1 signed by it, made with openssl.
void make_certificates(const std::filesystem::path& dir) {
  const std::string d = dir.string();
  // The steps are chained with && so that the first failure fails the whole script. The address
  // goes into subjectAltName because clients match an IP address there, and the key ends with mode
  // 600 because the service refuses one that others can read.
  const std::string script =
      "cd '" + d +
      "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-keyout ca.key -out ca.pem -days 2 -subj /CN=test-ca 2>/dev/null && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
      "-out server.csr -subj /CN=127.0.0.1 2>/dev/null && "
      "printf 'subjectAltName=IP:127.0.0.1\\n' > ext && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
      "-extfile ext -out server.pem 2>/dev/null && chmod 600 server.key";
  ASSERT_EQ(std::system(script.c_str()), 0);
}

TEST_F(NetworkTest, TlsServesModernHandshakesAndReloadsOnHangup) {
  make_certificates(dir_.path());
  const auto cert = dir_.path() / "server.pem";
  const auto key = dir_.path() / "server.key";
  const auto ca = dir_.path() / "ca.pem";

  // Loosened on purpose to provoke the refusal, and tightened again below before the real start.
  chmod(key.c_str(), 0644);
  const auto refused =
      run_service_command({"--listen", "127.0.0.1:0", "--db", db().string(), "--tls-cert",
                           cert.string(), "--tls-key", key.string()});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.output.find("is readable by others (mode 0644)"), std::string::npos)
      << refused.output;
  chmod(key.c_str(), 0600);

  start({"--tls-cert", cert.string(), "--tls-key", key.string()});
  const std::string base = "https://127.0.0.1:" + std::to_string(service_->port());
  const auto info = https_get(base + "/api/info", ca);
  ASSERT_EQ(info.code, CURLE_OK) << curl_easy_strerror(info.code);
  EXPECT_EQ(json::parse(info.body)["sync_origin"], base);
  EXPECT_EQ(json::parse(info.body)["realtime_origin"],
            "wss://127.0.0.1:" + std::to_string(service_->port()));
  // TLS 1.2 only with forward-secret AEAD suites: CBC is refused.
  EXPECT_EQ(https_get(base + "/api/info", ca, "ECDHE-ECDSA-AES128-GCM-SHA256").status, 200);
  // Has the same key exchange and signature as the suite that was just accepted, so the CBC cipher
  // is what makes the handshake fail.
  const auto cbc = https_get(base + "/api/info", ca, "ECDHE-ECDSA-AES128-SHA");
  EXPECT_EQ(cbc.code, CURLE_SSL_CONNECT_ERROR) << curl_easy_strerror(cbc.code);

  // A broken pair on SIGHUP is logged and the old one keeps serving.
  const std::string good_cert = [&] {
    std::ifstream in(cert);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  write_file(cert, "not a certificate\n", 0644);
  kill(service_->pid(), SIGHUP);
  // A signal is handled at some later moment, so the log is polled for up to about a second.
  for (int i = 0; i < 50 && service_->log().find("TLS reload failed") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(service_->log().find("TLS reload failed, still serving the previous certificate"),
            std::string::npos)
      << service_->log();
  EXPECT_EQ(https_get(base + "/api/info", ca).status, 200);

  // A good one replaces it for new connections.
  write_file(cert, good_cert, 0644);
  kill(service_->pid(), SIGHUP);
  // The earlier failure reads "TLS reload failed", which does not contain this text, so the old
  // log line cannot end the wait too soon.
  for (int i = 0; i < 50 && service_->log().find("reloaded TLS") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(service_->log().find("reloaded TLS certificate"), std::string::npos);
  EXPECT_EQ(https_get(base + "/api/info", ca).status, 200);
  EXPECT_TRUE(service_->running());
}

}  // namespace
}  // namespace zorvi::testing
