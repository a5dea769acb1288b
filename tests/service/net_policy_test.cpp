// The rules the service applies to its network, without sockets: options
// and the config file, the forwarding-header trust rule, admin token
// comparison, rate limits and the metrics text.
#include "net_policy.h"

#include <gtest/gtest.h>

#include <map>

#include "metrics.h"
#include "options.h"

namespace zorvi::service {
namespace {

using namespace std::chrono_literals;

// Runs the option parser without touching the real environment or disk. Every environment lookup
// answers /home/u, whichever variable is asked for, and config files come from the map, where an
// absent path reads as an unreadable file.
std::expected<Options, std::string> parse(std::vector<std::string_view> args,
                                          std::map<std::string, std::string> files = {}) {
  return parse_options(
      args, [](const char*) { return std::optional<std::string>("/home/u"); },
      [files](const std::filesystem::path& path) -> std::optional<std::string> {
        // The captured map is const inside the lambda, so operator[] would not compile; find also
        // keeps a missing file distinct from an empty one.
        const auto found = files.find(path.string());
        if (found == files.end()) return std::nullopt;
        return found->second;
      });
}

TEST(Options, DefaultsServeLoopbackWithLocalLinks) {
  const auto options = parse({});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->listen, (std::vector<ListenAddress>{{"127.0.0.1", 8470}}));
  EXPECT_EQ(options->publish_host, "localhost");
  EXPECT_EQ(options->public_url, "");
  // Built from the home directory that the stubbed environment returns.
  EXPECT_EQ(options->db, "/home/u/zorvi-service/service.db");
  EXPECT_TRUE(options->trusted_proxies.empty());
}

TEST(Options, NetworkOptionsAreReadAndThePublishHostFollowsThePublicUrl) {
  // Covers both ways of giving a value, "--listen X" and "--listen=X"; repeated options add to the
  // list. The public URL is normalised: scheme and host become lower case, and the default port
  // 443 and the final slash are dropped.
  const auto options = parse({"--listen", "0.0.0.0:8470", "--listen=[::]:8470", "--public-url",
                              "HTTPS://Notify.Example.org:443/", "--trusted-proxy", "10.0.0.0/8",
                              "--trusted-proxy", "::1", "--tls-cert", "c.pem", "--tls-key", "k.pem",
                              "--requests-per-second", "2.5", "--max-websockets-per-address", "0"});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->listen, (std::vector<ListenAddress>{{"0.0.0.0", 8470}, {"::", 8470}}));
  EXPECT_EQ(options->public_url, "https://notify.example.org");
  EXPECT_EQ(options->publish_host, "notify.example.org");
  EXPECT_EQ(options->trusted_proxies.size(), 2u);
  EXPECT_EQ(options->limits.requests_per_second, 2.5);
  EXPECT_EQ(options->limits.websockets_per_address, 0u);

  // An explicit publish host is kept rather than replaced by the one in the public URL. Port 8080
  // is not the default for http, so it stays, as do the brackets around the IPv6 address.
  const auto explicit_host =
      parse({"--public-url", "http://[2001:db8::5]:8080", "--publish-host", "pub.example.org"});
  ASSERT_TRUE(explicit_host) << explicit_host.error();
  EXPECT_EQ(explicit_host->public_url, "http://[2001:db8::5]:8080");
  EXPECT_EQ(explicit_host->publish_host, "pub.example.org");
}

TEST(Options, ConfigFileIsReadAndTheCommandLineWins) {
  const std::string config =
      "# the server\n"
      "listen = 0.0.0.0:8470\n"
      "listen = [::]:8470\n"
      "\n"
      "public-url = https://notify.example.org\n"
      "db = /var/lib/zorvi-service/service.db\n"
      "allow-private-previews = false\n"
      "publish-burst = 7\n";
  const auto from_file = parse({"--config", "/etc/z"}, {{"/etc/z", config}});
  ASSERT_TRUE(from_file) << from_file.error();
  EXPECT_EQ(from_file->listen.size(), 2u);
  EXPECT_EQ(from_file->public_url, "https://notify.example.org");
  EXPECT_EQ(from_file->db, "/var/lib/zorvi-service/service.db");
  EXPECT_EQ(from_file->limits.publish_burst, 7);

  // One option stands before --config and one after it, so the command line must win whatever the
  // order. Its --listen replaces both addresses from the file instead of joining them, while
  // public-url, not given here, still comes from the file.
  const auto overridden =
      parse({"--listen", "127.0.0.1:9000", "--config", "/etc/z", "--db", "/tmp/x.db"},
            {{"/etc/z", config}});
  ASSERT_TRUE(overridden) << overridden.error();
  EXPECT_EQ(overridden->listen, (std::vector<ListenAddress>{{"127.0.0.1", 9000}}));
  EXPECT_EQ(overridden->db, "/tmp/x.db");
  EXPECT_EQ(overridden->public_url, "https://notify.example.org");
}

TEST(Options, EveryWrongOptionOrLineIsNamed) {
  struct Case {
    std::vector<std::string_view> args;
    std::string config;  // the file /c when not empty
    std::string message;
  };
  // Messages are compared in full. "::1:80" needs its own message because without brackets the
  // port cannot be told from the last group of the address. In config files, lines count from 1
  // and comments are included, so the bad line after "# ok" is reported as /c:2. A switch such as
  // --allow-private-previews takes no value on the command line but true or false in a file, and
  // help is not accepted in a file at all.
  const Case cases[] = {
      {{"--listen", "1.2.3.4"}, "", "--listen needs HOST:PORT"},
      {{"--listen", "example.org:80"}, "", "--listen host must be an IP address or localhost"},
      {{"--listen", "::1:80"}, "", "--listen needs an IPv6 address in brackets ([::]:8470)"},
      {{"--listen", "127.0.0.1:65536"}, "", "--listen port must be a number from 0 to 65535"},
      {{"--public-url", "ftp://x"}, "", "--public-url must start with https:// or http://"},
      {{"--public-url", "https://x/path"},
       "",
       "--public-url must be only a scheme, a host and a port (no path, query or user)"},
      {{"--public-url", "https://user@x"},
       "",
       "--public-url must be only a scheme, a host and a port (no path, query or user)"},
      {{"--public-url", "https://x:0"}, "", "--public-url port must be a number from 1 to 65535"},
      {{"--public-url", "https://bad_host"}, "", "--public-url needs a host name"},
      {{"--publish-host", "a/b"}, "", "--publish-host needs a host name"},
      {{"--trusted-proxy", "10.0.0.0/33"},
       "",
       "--trusted-proxy must be an IP address or CIDR network"},
      {{"--trusted-proxy", "proxy"}, "", "--trusted-proxy must be an IP address or CIDR network"},
      {{"--tls-cert", "c.pem"}, "", "--tls-cert and --tls-key must be given together"},
      {{"--requests-per-second", "-1"}, "", "--requests-per-second must be a number, 0 or more"},
      {{"--max-websockets-per-address", "x"},
       "",
       "--max-websockets-per-address must be a whole number, 0 or more"},
      {{"--retention-per-channel", "0"}, "", "--retention-per-channel must be a positive number"},
      {{"--allow-private-previews=yes"}, "", "--allow-private-previews takes no value"},
      {{"--frobnicate"}, "", "unknown option --frobnicate"},
      {{"serve"}, "", "unexpected argument serve"},
      {{"--db"}, "", "--db needs a value"},
      {{"--config", "/missing"}, "", "cannot read config file /missing"},
      {{"--config", "/c"},
       "listen = 0.0.0.0:1\nfrobnicate = 1\n",
       "/c:2: unknown option \"frobnicate\""},
      {{"--config", "/c"}, "just words\n", "/c:1: expected \"name = value\""},
      {{"--config", "/c"}, "# ok\nlisten = nowhere\n", "/c:2: --listen needs HOST:PORT"},
      {{"--config", "/c"},
       "allow-private-previews = maybe\n",
       "/c:1: --allow-private-previews takes true or false"},
      {{"--config", "/c"}, "help = true\n", "/c:1: unknown option \"help\""},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> files;
    if (!c.config.empty()) files["/c"] = c.config;
    const auto options = parse(c.args, files);
    // Must stop the test here: calling error() on a result that holds options is undefined.
    ASSERT_FALSE(options) << c.message;
    EXPECT_EQ(options.error(), c.message);
  }
}

// value() throws on text that does not parse, so a mistyped address in a test fails loudly.
IpAddress ip(const char* text) {
  return IpAddress::parse(text).value();
}

TEST(Forwarding, HeadersCountOnlyFromTrustedProxies) {
  const std::vector<Cidr> trusted = {Cidr::parse("10.0.0.0/8").value(), Cidr::parse("::1").value()};
  // One connection and what should be concluded from it: peer and tls describe the socket itself,
  // headers what was sent over it, and client and https the expected view. The header fields are,
  // in order, Forwarded, X-Forwarded-For and X-Forwarded-Proto.
  struct Case {
    const char* what;
    const char* peer;
    bool tls;
    ForwardingHeaders headers;
    const char* client;
    bool https;
  };
  const Case cases[] = {
      {"an untrusted peer's headers change nothing",
       "203.0.113.9",
       false,
       {"for=192.0.2.1;proto=https", "192.0.2.1", "https"},
       "203.0.113.9",
       false},
      {"a trusted proxy without headers is the client", "10.1.2.3", true, {}, "10.1.2.3", true},
      {"X-Forwarded-For through a trusted proxy",
       "10.1.2.3",
       false,
       {"", "192.0.2.1", "https"},
       "192.0.2.1",
       true},
      {"forged entries left of the real client are skipped",
       "10.1.2.3",
       false,
       {"", "127.0.0.1, 198.51.100.4, 10.9.9.9", "http"},
       "198.51.100.4",
       false},
      {"only trusted hops: the leftmost",
       "10.1.2.3",
       false,
       {"", "10.5.5.5", ""},
       "10.5.5.5",
       false},
      {"Forwarded wins over X-Forwarded-For",
       "::1",
       false,
       {R"(for="[2001:db8::7]:4711";proto=https, for=10.0.0.2)", "192.0.2.99", "http"},
       "2001:db8::7",
       true},
      {"Forwarded with a port and a quoted node",
       "10.0.0.1",
       true,
       {R"(for="192.0.2.60:8080";proto=http)", "", ""},
       "192.0.2.60",
       false},
      {"an unreadable node ends the walk at the last known",
       "10.0.0.1",
       false,
       {"", "garbage, 10.2.2.2", ""},
       "10.2.2.2",
       false},
      {"an unknown proto keeps the connection's",
       "10.0.0.1",
       true,
       {"", "192.0.2.1", "gopher"},
       "192.0.2.1",
       true},
      {"a v4-mapped peer is matched as IPv4",
       "::ffff:10.0.0.1",
       false,
       {"", "192.0.2.1", ""},
       "192.0.2.1",
       false},
  };
  for (const auto& c : cases) {
    const ClientView view = resolve_client(ip(c.peer), c.tls, c.headers, trusted);
    EXPECT_EQ(view.address.to_string(), c.client) << c.what;
    EXPECT_EQ(view.https, c.https) << c.what;
  }
  EXPECT_TRUE(ip("127.0.0.5").is_loopback());
  EXPECT_TRUE(ip("::ffff:127.0.0.1").is_loopback());
  EXPECT_FALSE(ip("::ffff:10.0.0.1").is_loopback());
}

TEST(Cidr, MatchesItsNetworkOnly) {
  const auto net = Cidr::parse("192.168.16.0/20").value();
  EXPECT_TRUE(net.contains(ip("192.168.31.255")));
  EXPECT_FALSE(net.contains(ip("192.168.32.0")));
  EXPECT_TRUE(net.contains(ip("::ffff:192.168.20.1")));
  EXPECT_FALSE(net.contains(ip("::1")));
  // Even a prefix of length zero stays within its own address family.
  EXPECT_TRUE(Cidr::parse("0.0.0.0/0").value().contains(ip("8.8.8.8")));
  EXPECT_FALSE(Cidr::parse("0.0.0.0/0").value().contains(ip("2001:db8::1")));
  // The 33rd bit is the top bit of the third group: clear in 7fff, set in 8000. This tests a
  // prefix that ends inside a byte.
  EXPECT_TRUE(Cidr::parse("2001:db8::/33").value().contains(ip("2001:db8:7fff::1")));
  EXPECT_FALSE(Cidr::parse("2001:db8::/33").value().contains(ip("2001:db8:8000::1")));
  // An IPv6 prefix can be at most 128 bits, and an IPv4 address needs all four octets even when
  // the prefix covers only the first.
  for (const char* bad : {"", "1.2.3.4/", "1.2.3.4/x", "::/129", "1.2.3/8"}) {
    EXPECT_FALSE(Cidr::parse(bad)) << bad;
  }
}

TEST(AdminToken, ComparesWholeTokensOnly) {
  // The variants below are one character shorter, one longer, and different only in the case of
  // the first letter, so neither a prefix match nor a case-blind one would pass.
  const std::string token = "s3cret-token-of-some-length";
  EXPECT_TRUE(tokens_equal(token, token));
  EXPECT_FALSE(tokens_equal(token, token.substr(0, token.size() - 1)));
  EXPECT_FALSE(tokens_equal(token, token + "x"));
  EXPECT_FALSE(tokens_equal(token, "S3cret-token-of-some-length"));
  EXPECT_FALSE(tokens_equal(token, ""));
  // With no token configured nothing matches, not even an empty offer.
  EXPECT_FALSE(tokens_equal("", ""));
}

TEST(RateLimiter, SpendsTheBurstThenRefillsAtTheRate) {
  RateLimiter limiter(2, 3);  // 2 per second, bursts of 3
  // Time is passed in rather than read from a clock, so the test can cover hours without sleeping
  // and gets exact waits.
  const auto start = RateLimiter::Clock::time_point{} + 1h;
  // take() returns nothing when the request is allowed and the time to wait when it is not, so
  // EXPECT_FALSE here means allowed.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(limiter.take("a", start)) << i;
  const auto wait = limiter.take("a", start);
  ASSERT_TRUE(wait);
  // At 2 per second, one token takes 500 ms to return. The value in seconds is rounded up, giving
  // 1 rather than 0.
  EXPECT_EQ(*wait, 500ms);
  EXPECT_EQ(retry_after_seconds(*wait), 1);
  EXPECT_FALSE(limiter.take("b", start)) << "keys are limited apart";
  // Exactly one token has come back, so the first request passes and the next at the same instant
  // does not. The refusal at the start cost nothing, or this one would have to wait longer.
  EXPECT_FALSE(limiter.take("a", start + 500ms));
  EXPECT_TRUE(limiter.take("a", start + 500ms));
  // A long pause refills to the burst, no further.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(limiter.take("a", start + 1h)) << i;
  EXPECT_TRUE(limiter.take("a", start + 1h));
  // Keys whose buckets are full again are forgotten.
  EXPECT_FALSE(limiter.take("c", start + 2h));
  // Key "a" was emptied an hour earlier and needs only 1.5 s to regain its 3 tokens, and "b" was
  // used once before that, so both are dropped. Only "c", which has just spent a token, is still
  // tracked.
  EXPECT_EQ(limiter.tracked_keys(), 1u);

  // A rate of zero turns the limit off instead of refusing everything.
  RateLimiter off(0, 0);
  for (int i = 0; i < 1000; ++i) ASSERT_FALSE(off.take("a", start));
  // Rounded up, since a client told 2 seconds would come back 1 ms too early.
  EXPECT_EQ(retry_after_seconds(2001ms), 3);
}

TEST(Metrics, TextFollowsThePrometheusFormat) {
  // The bounds are given out of order on purpose; the text below lists them ascending.
  Histogram latency({0.01, 0.001});
  // Bucket counts are cumulative and include their bound: 0.0005 and 0.001 fall within 0.001,
  // which gives 2; 0.002 raises the 0.01 bucket to 3; and 3 is counted only under +Inf, which
  // gives 4. The sum is 0.0005 + 0.001 + 0.002 + 3 = 3.0035.
  latency.observe(0.0005);
  latency.observe(0.001);
  latency.observe(0.002);
  latency.observe(3);
  MetricsSnapshot snapshot;
  snapshot.http_connections_open = 2;
  snapshot.websocket_connections_open = 5;
  snapshot.connections_accepted_total = 40;
  snapshot.subscriptions = 7;
  snapshot.publishes_total = 4;
  snapshot.rejected = {{"rate_limit", 3}, {"unauthorized", 1}};
  // The snapshot stores only a pointer, so the histogram must outlive the metrics_text call.
  snapshot.delivery_latency = &latency;
  // The whole text is compared, so the order of the metrics, their help lines and the final
  // newline are fixed too. A metric with several labels has one HELP and TYPE pair followed by one
  // line per label value.
  EXPECT_EQ(metrics_text(snapshot),
            "# HELP zorvi_connections_open Open connections by kind.\n"
            "# TYPE zorvi_connections_open gauge\n"
            "zorvi_connections_open{kind=\"http\"} 2\n"
            "zorvi_connections_open{kind=\"websocket\"} 5\n"
            "# HELP zorvi_connections_accepted_total Connections accepted.\n"
            "# TYPE zorvi_connections_accepted_total counter\n"
            "zorvi_connections_accepted_total 40\n"
            "# HELP zorvi_subscriptions Channel subscriptions held by WebSocket connections.\n"
            "# TYPE zorvi_subscriptions gauge\n"
            "zorvi_subscriptions 7\n"
            "# HELP zorvi_publishes_total Notifications published and stored.\n"
            "# TYPE zorvi_publishes_total counter\n"
            "zorvi_publishes_total 4\n"
            "# HELP zorvi_rejected_requests_total Requests refused, by reason.\n"
            "# TYPE zorvi_rejected_requests_total counter\n"
            "zorvi_rejected_requests_total{reason=\"rate_limit\"} 3\n"
            "zorvi_rejected_requests_total{reason=\"unauthorized\"} 1\n"
            "# HELP zorvi_publish_delivery_seconds From a publish request read to its "
            "notification queued for every subscriber.\n"
            "# TYPE zorvi_publish_delivery_seconds histogram\n"
            "zorvi_publish_delivery_seconds_bucket{le=\"0.001\"} 2\n"
            "zorvi_publish_delivery_seconds_bucket{le=\"0.01\"} 3\n"
            "zorvi_publish_delivery_seconds_bucket{le=\"+Inf\"} 4\n"
            "zorvi_publish_delivery_seconds_sum 3.0035\n"
            "zorvi_publish_delivery_seconds_count 4\n");
}

}  // namespace
}  // namespace zorvi::service
