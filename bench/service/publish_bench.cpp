// Publish → notify latency with 1, 100 and 1000 WebSocket subscribers, and
// publish throughput, against the real zorvi-service on loopback; then the
// same service with and without TLS side by side at 1000 subscribers.
//
// Every timestamp is taken in this process: before a publish request is
// written and when a subscriber's read completes, so the figures include
// HTTP, storage, fan-out and WebSocket delivery.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "support/loopback_client.h"
#include "support/service_process.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using zorvi::testing::HttpConnection;
using zorvi::testing::ServiceProcess;

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

double percentile(std::vector<double> values, double p) {
  // Without this, size() - 1 would wrap round on an empty vector, as when no delivery at all was
  // recorded.
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

// Collects receive times for the publish in flight.
class Deliveries {
 public:
  // Must come before the publish is sent: record() drops deliveries whose number is not the
  // current one, and measures the others from this `sent`.
  void begin(int seq, Clock::time_point sent) {
    std::lock_guard lock(mutex_);
    seq_ = seq;
    sent_ = sent;
    received_ = 0;
  }
  void record(int seq, Clock::time_point now, int expected) {
    std::lock_guard lock(mutex_);
    // A straggler from a publish that already timed out must not count towards the one now in
    // flight.
    if (seq != seq_) return;
    each_.push_back(micros(now - sent_));
    // The whole-audience time is noted once, when the expected count is reached. A publish that
    // loses a delivery therefore leaves its partial times in each_ but normally nothing in last_,
    // and shows up in the caller's lost count instead.
    if (++received_ == expected) {
      last_.push_back(micros(now - sent_));
      done_.notify_all();
    }
  }
  bool wait_all(int expected) {
    std::unique_lock lock(mutex_);
    // The condition is checked before sleeping, so deliveries that all arrived while the publisher
    // was still reading its HTTP answer are not missed. False means that ten seconds went by
    // without the full count.
    return done_.wait_for(lock, std::chrono::seconds(10), [&] { return received_ == expected; });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    each_.clear();
    last_.clear();
  }
  std::vector<double> each() const { return each_; }
  std::vector<double> last() const { return last_; }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int seq_ = -1;
  int received_ = 0;
  Clock::time_point sent_;
  // One entry per delivery, in microseconds: 100 publishes to 1000 subscribers give up to 100,000
  // of them.
  std::vector<double> each_;
  // One entry per publish that reached everyone, so at most 100 in the same example.
  std::vector<double> last_;
};

// Plain or TLS: a connected stream to the service, handshaken.
template <class Stream>
Stream connect_stream(asio::io_context& ioc, ssl::context* tls, const ServiceProcess& service) {
  // make_address() takes a numeric address only and throws on a host name.
  const tcp::endpoint endpoint(asio::ip::make_address(service.host()), service.port());
  // `tls` is dereferenced in this branch alone, which is why plain callers may pass nullptr.
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    TlsStream stream(ioc, *tls);
    beast::get_lowest_layer(stream).connect(endpoint);
    // Without no_delay, Nagle's algorithm could hold back small writes until earlier data is
    // acknowledged, and that wait would end up in the measured times.
    beast::get_lowest_layer(stream).socket().set_option(tcp::no_delay(true));
    // TCP has to be connected first; the TLS handshake then runs over that connection and throws
    // if the certificate is refused.
    stream.handshake(ssl::stream_base::client);
    return stream;
  } else {
    beast::tcp_stream stream(ioc);
    stream.connect(endpoint);
    stream.socket().set_option(tcp::no_delay(true));
    return stream;
  }
}

// One WebSocket client. The constructor does everything up to the confirmed subscription with
// blocking calls, which need no running io_context; listen() then switches to asynchronous reads,
// which do. Pending reads hold `this`, so the object must keep its address and outlive them.
template <class Stream>
class AnySubscriber {
 public:
  AnySubscriber(asio::io_context& ioc, ssl::context* tls, const ServiceProcess& service,
                const std::string& code)
      : ws_(connect_stream<Stream>(ioc, tls, service)) {
    ws_.handshake(service.host(), "/ws");
    ws_.read(buffer_);  // hello
    // read() appends to the buffer, so an old message left in it would stand in front of the next
    // one.
    buffer_.consume(buffer_.size());
    ws_.text(true);
    ws_.write(asio::buffer(json{{"type", "subscribe"}, {"channelCodes", {code}}}.dump()));
    // Waiting for this answer before the constructor returns keeps the first publish from racing
    // the subscription.
    ws_.read(buffer_);  // subscribed
    buffer_.consume(buffer_.size());
  }

  void listen(Deliveries& deliveries, int expected) {
    // One read is pending at a time, and its handler starts the next. All the clients of a round
    // share one loop thread, so the time of the last delivery also includes that thread working
    // through the clients ahead of it.
    ws_.async_read(buffer_, [this, &deliveries, expected](beast::error_code ec, std::size_t) {
      // Not calling listen() again ends the chain; this is how it stops once the socket is closed.
      if (ec) return;
      // Taken before the text is copied and searched, so that this client's own parsing is not
      // added to its figure.
      const auto now = Clock::now();
      const std::string text = beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      const std::size_t at = text.find("\"seq\":");
      // The number starts 6 characters on, after the quoted name and the colon, and atoi() stops
      // at the first character that is no digit. A message without the field is read and skipped.
      if (at != std::string::npos)
        deliveries.record(std::atoi(text.c_str() + at + 6), now, expected);
      listen(deliveries, expected);
    });
  }

  void close() {
    beast::error_code ignored;
    // Drops the TCP socket without a WebSocket closing handshake; an error here no longer matters,
    // as the round is over.
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
};

// Subscribers name the channel by its code, while publishers post to a path made of its key.
struct Channel {
  std::string code;
  std::string key;
};

Channel create_channel(const ServiceProcess& service) {
  const json answer =
      zorvi::testing::http_call(service.host(), service.port(), "POST", "/api/channels", "{}")
          .json();
  return {answer["channel_code"], answer["publish_key"]};
}

void latency_round(const ServiceProcess& service, int subscribers, int publishes) {
  const Channel channel = create_channel(service);
  // Declared before the clients, so it is destroyed after them: their streams refer to it.
  asio::io_context ioc;
  // Held by pointer so that each client stays where it is in memory while its read handler refers
  // to it.
  std::vector<std::unique_ptr<AnySubscriber<beast::tcp_stream>>> clients;
  for (int i = 0; i < subscribers; ++i) {
    clients.push_back(
        std::make_unique<AnySubscriber<beast::tcp_stream>>(ioc, nullptr, service, channel.code));
  }
  Deliveries deliveries;
  for (auto& client : clients) client->listen(deliveries, subscribers);
  // Keeps run() from returning when no read is pending, for instance after every client has
  // failed.
  auto guard = asio::make_work_guard(ioc);
  std::thread loop([&] { ioc.run(); });

  HttpConnection publisher(service.host(), service.port());
  constexpr int kWarmUp = 10;
  int lost = 0;
  // Strictly one publish at a time: the next waits until everyone has the last one, or for the
  // ten-second timeout. Latency is thus measured without a queue of earlier publishes.
  for (int seq = 0; seq < kWarmUp + publishes; ++seq) {
    // Throws away the times of the first ten publishes. The lost count is not reset, so a loss
    // during warm-up is still reported.
    if (seq == kWarmUp) deliveries.clear();
    const std::string body = json{{"title", "bench"}, {"seq", seq}}.dump();
    deliveries.begin(seq, Clock::now());
    publisher.post_json("/" + channel.key, body);
    if (!deliveries.wait_all(subscribers)) ++lost;
  }

  for (auto& client : clients) client->close();
  guard.reset();
  ioc.stop();
  // The join has to come before the results are read, and before the clients and `deliveries`,
  // which the handlers refer to, go out of scope.
  loop.join();

  const auto each = deliveries.each();
  const auto last = deliveries.last();
  std::printf("| %5d | %5d | %8.0f | %8.0f | %8.0f | %8.0f | %d |\n", subscribers, publishes,
              percentile(each, 0.5), percentile(each, 0.95), percentile(last, 0.5),
              percentile(last, 0.95), lost);
  std::fflush(stdout);
}

// Publishes as fast as `connections` keep-alive publishers go; gives the
// rate. `body_bytes` above 0 pads each body to about that size.
double throughput_round(const ServiceProcess& service, int connections, int publishes_each,
                        std::size_t body_bytes = 0) {
  const Channel channel = create_channel(service);
  // The 60 bytes are set aside for the rest of the JSON, so 1024 gives 964 filler characters. The
  // comparison also keeps the unsigned subtraction from wrapping for small sizes.
  const std::string padding(body_bytes > 60 ? body_bytes - 60 : 0, 'x');
  std::atomic<int> failures{0};
  // The clock starts before the threads do, so opening the connections is part of the time; many
  // publishes per connection keep that share small.
  const auto started = Clock::now();
  std::vector<std::thread> publishers;
  for (int c = 0; c < connections; ++c) {
    // `c` is captured by value because the loop changes it while the thread may still be starting.
    publishers.emplace_back([&, c] {
      HttpConnection publisher(service.host(), service.port());
      for (int i = 0; i < publishes_each; ++i) {
        json body{{"title", "throughput"}, {"from", c}, {"n", i}};
        if (!padding.empty()) body["body"] = padding;
        const auto reply = publisher.post_json("/" + channel.key, body.dump());
        // A refused publish still counts in the total and so in the rate; read the rate together
        // with the failures column.
        if (reply.status != 200) ++failures;
      }
    });
  }
  for (auto& thread : publishers) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const int total = connections * publishes_each;
  std::printf("| %d | %6d | %6.2f | %8.0f | %d |\n", connections, total, seconds, total / seconds,
              failures.load());
  std::fflush(stdout);
  return total / seconds;
}

// Keep-alive publishing over one connection.
template <class Stream>
class AnyPublisher {
 public:
  AnyPublisher(asio::io_context& ioc, ssl::context* tls, const ServiceProcess& service)
      : stream_(connect_stream<Stream>(ioc, tls, service)), host_(service.host()) {}
  // Blocking request and answer, one at a time. buffer_ belongs to the object because a read may
  // take in more bytes than the current response needs, and those must be kept for the next call.
  http::response<http::string_body> post(const std::string& target, const std::string& body) {
    http::request<http::string_body> request{http::verb::post, target, 11};
    request.set(http::field::host, host_);
    request.set(http::field::content_type, "application/json");
    request.keep_alive(true);
    request.body() = body;
    // Sets Content-Length from the body, so it must follow the assignment of the body.
    request.prepare_payload();
    http::write(stream_, request);
    http::response<http::string_body> response;
    http::read(stream_, buffer_, response);
    return response;
  }

 private:
  Stream stream_;
  std::string host_;
  beast::flat_buffer buffer_;
};

// Results of one round. The p50 and p95 figures are in microseconds; per_second counts publishes,
// not the deliveries they cause.
struct ModeFigures {
  double each_p50 = 0, each_p95 = 0, all_p50 = 0, all_p95 = 0, per_second = 0;
  int lost = 0, failures = 0;

  // Each subscriber's delivery times and the time until the last one had it.
  void take_latencies(Deliveries& deliveries) {
    each_p50 = percentile(deliveries.each(), 0.5);
    each_p95 = percentile(deliveries.each(), 0.95);
    all_p50 = percentile(deliveries.last(), 0.5);
    all_p95 = percentile(deliveries.last(), 0.95);
  }
};

// 1000 subscribers on one channel: sequential publishes timed to delivery,
// then four publishers as fast as they go while every subscriber receives.
template <class Stream>
ModeFigures tls_round(const ServiceProcess& service, ssl::context* tls, int subscribers, int timed,
                      int flood_each) {
  asio::io_context ioc;
  // The temporary publisher opens a connection of the kind under test, plain or TLS, and closes it
  // again at the end of this statement.
  const json created =
      json::parse(AnyPublisher<Stream>(ioc, tls, service).post("/api/channels", "{}").body());
  const Channel channel{created["channel_code"], created["publish_key"]};
  std::vector<std::unique_ptr<AnySubscriber<Stream>>> clients;
  for (int i = 0; i < subscribers; ++i) {
    clients.push_back(std::make_unique<AnySubscriber<Stream>>(ioc, tls, service, channel.code));
  }
  Deliveries deliveries;
  for (auto& client : clients) client->listen(deliveries, subscribers);
  auto guard = asio::make_work_guard(ioc);
  std::thread loop([&] { ioc.run(); });

  ModeFigures figures;
  {
    // The publisher makes blocking calls only, so its context is never run and stays apart from
    // the subscribers' loop. The block ends its connection before the flood starts.
    asio::io_context publisher_ioc;
    AnyPublisher<Stream> publisher(publisher_ioc, tls, service);
    constexpr int kWarmUp = 10;
    for (int seq = 0; seq < kWarmUp + timed; ++seq) {
      if (seq == kWarmUp) deliveries.clear();
      deliveries.begin(seq, Clock::now());
      publisher.post("/" + channel.key, json{{"title", "bench"}, {"seq", seq}}.dump());
      if (!deliveries.wait_all(subscribers)) ++figures.lost;
    }
  }
  figures.take_latencies(deliveries);

  // The flood is not timed per delivery. No numbered publish uses -1, so record() ignores late
  // arrivals, while the subscribers go on reading and keep the fan-out load real.
  deliveries.begin(-1, Clock::now());
  std::atomic<int> failures{0};
  constexpr int kPublishers = 4;
  const auto started = Clock::now();
  std::vector<std::thread> publishers;
  for (int c = 0; c < kPublishers; ++c) {
    publishers.emplace_back([&, c] {
      // Each thread has its own context and connection, so the publishers share no stream.
      asio::io_context publisher_ioc;
      AnyPublisher<Stream> publisher(publisher_ioc, tls, service);
      for (int i = 0; i < flood_each; ++i) {
        if (publisher.post("/" + channel.key, json{{"from", c}, {"n", i}}.dump()).result_int() !=
            200)
          ++failures;
      }
    });
  }
  for (auto& thread : publishers) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // Four publishers with 250 each make 1000 publishes; in 2 seconds that is 500 per second. The
  // time ends with the last HTTP answer and does not wait for subscribers to catch up.
  figures.per_second = kPublishers * flood_each / seconds;
  figures.failures = failures.load();

  for (auto& client : clients) client->close();
  // Same shutdown order as in latency_round(): the loop thread must be joined before the clients
  // and `deliveries` are destroyed.
  guard.reset();
  ioc.stop();
  loop.join();
  return figures;
}

void print_side_by_side(const std::vector<std::pair<const char*, ModeFigures>>& rows) {
  std::printf("| | each p50 | each p95 | all p50 | all p95 | lost | publishes/s | failures |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const auto& [name, f] : rows) {
    std::printf("| %s | %8.0f | %8.0f | %8.0f | %8.0f | %d | %8.0f | %d |\n", name, f.each_p50,
                f.each_p95, f.all_p50, f.all_p95, f.lost, f.per_second, f.failures);
  }
  std::fflush(stdout);
}

// A CA-less self-signed pair for 127.0.0.1 made with openssl, trusted by
// the bench's clients alone.
std::filesystem::path make_certificate(const std::filesystem::path& dir) {
  // The && chain makes any failing step fail the whole command. -nodes leaves the key without a
  // passphrase, so nothing prompts for one. The single quotes allow spaces in the path, but not a
  // quote character.
  const std::string command =
      "cd '" + dir.string() +
      "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-keyout key.pem -out cert.pem -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 2>/dev/null && chmod 600 key.pem";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed");
  return dir;
}

bool tls_comparison(const zorvi::testing::TempDir& dir) {
  const auto certs = make_certificate(dir.path());
  // Both services run throughout, each on its own database, but the rounds follow one another, so
  // neither is measured while the other is under load.
  ServiceProcess plain(dir.path() / "plain.db");
  ServiceProcess secure(dir.path() / "tls.db", {"--tls-cert", (certs / "cert.pem").string(),
                                                "--tls-key", (certs / "key.pem").string()});
  ssl::context client(ssl::context::tls_client);
  // The certificate is self-signed, so it serves as its own root; with verify_peer set, the
  // handshake would otherwise fail.
  client.load_verify_file((certs / "cert.pem").string());
  client.set_verify_mode(ssl::verify_peer);

  constexpr int kSubscribers = 1000;
  ModeFigures without, with;
  try {
    without = tls_round<beast::tcp_stream>(plain, nullptr, kSubscribers, 100, 250);
    with = tls_round<TlsStream>(secure, &client, kSubscribers, 100, 250);
  } catch (const std::exception& error) {
    // Returning (not letting it escape main) stops both services on the way.
    std::fprintf(stderr, "failed: %s\nplain log:\n%s\nTLS log:\n%s\n", error.what(),
                 plain.log().c_str(), secure.log().c_str());
    return false;
  }
  std::printf(
      "\nPlain vs TLS at %d subscribers (microseconds; publishes per second with 4 "
      "keep-alive publishers, every subscriber receiving)\n\n",
      kSubscribers);
  print_side_by_side({{"plain", without}, {"TLS", with}});
  return true;
}

// Every subscriber is a socket on each side; 10,000 of them need more
// descriptors than some systems give by default.
void raise_open_file_limit() {
  rlimit limit{};
  // Raising the soft limit up to the hard one needs no privilege. main() does this before starting
  // any service, because child processes inherit the limit. A failure is ignored here and would
  // show later as failing connections.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Group commit against one transaction per publish (`--group-commit 1`),
// in the same run: 4 publishers with 1 KB bodies; then 10,000 subscribers
// of one channel on the grouped service, their memory and their latency.
bool scale_comparison(const zorvi::testing::TempDir& dir) {
  ServiceProcess each_alone(dir.path() / "alone.db", {"--group-commit", "1"});
  ServiceProcess grouped(dir.path() / "grouped.db");
  std::printf("Publish throughput, 4 keep-alive publishers, 1 KB bodies, no subscribers\n\n");
  std::printf("| connections | publishes | seconds | per second | failures |\n");
  std::printf("|---|---|---|---|---|\n");
  std::printf("one transaction per publish:\n");
  // Four connections with 5000 publishes each, so 20,000 per mode.
  const double alone_rate = throughput_round(each_alone, 4, 5000, 1024);
  std::printf("group commit:\n");
  const double grouped_rate = throughput_round(grouped, 4, 5000, 1024);
  // Above 1 means that group commit is faster: 6000 against 2000 per second prints 3.00.
  std::printf("\ngroup commit / one per publish: %.2f\n", grouped_rate / alone_rate);
  // Stopped so that it takes no memory or CPU from the machine during the subscriber round.
  each_alone.stop();

  constexpr int kSubscribers = 10000;
  const Channel channel = create_channel(grouped);
  asio::io_context ioc;
  // Read after the throughput round, so that memory the service gained there is not charged to the
  // subscribers.
  const long before_kib = grouped.resident_kib();
  std::vector<std::unique_ptr<AnySubscriber<beast::tcp_stream>>> clients;
  try {
    for (int i = 0; i < kSubscribers; ++i) {
      clients.push_back(
          std::make_unique<AnySubscriber<beast::tcp_stream>>(ioc, nullptr, grouped, channel.code));
    }
  } catch (const std::exception& error) {
    // The loop thread has not been started yet, so returning here leaves nothing to join. The
    // client count shows how far the connections got.
    std::fprintf(stderr, "failed after %zu subscribers: %s\n%s\n", clients.size(), error.what(),
                 grouped.log().c_str());
    return false;
  }
  const long after_kib = grouped.resident_kib();
  std::printf("\n%d idle subscribers: service resident memory %ld -> %ld KiB, %.1f KiB each\n",
              kSubscribers, before_kib, after_kib,
              static_cast<double>(after_kib - before_kib) / kSubscribers);
  Deliveries deliveries;
  for (auto& client : clients) client->listen(deliveries, kSubscribers);
  auto guard = asio::make_work_guard(ioc);
  std::thread loop([&] { ioc.run(); });
  HttpConnection publisher(grouped.host(), grouped.port());
  constexpr int kWarmUp = 3;
  constexpr int kTimed = 30;
  int lost = 0;
  const auto cpu_before = grouped.cpu_time();
  for (int seq = 0; seq < kWarmUp + kTimed; ++seq) {
    if (seq == kWarmUp) deliveries.clear();
    deliveries.begin(seq, Clock::now());
    publisher.post_json("/" + channel.key, json{{"title", "bench"}, {"seq", seq}}.dump());
    if (!deliveries.wait_all(kSubscribers)) ++lost;
  }
  // Covers the warm-up publishes as well, which is why the division further down uses all 33
  // publishes: 33 * 10,000 = 330,000 messages.
  const auto cpu_used = grouped.cpu_time() - cpu_before;
  for (auto& client : clients) client->close();
  guard.reset();
  ioc.stop();
  loop.join();
  std::printf("\nPublish -> notify latency at %d subscribers (microseconds)\n\n", kSubscribers);
  std::printf("| subscribers | publishes | each p50 | each p95 | all p50 | all p95 | lost |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  std::printf("| %5d | %5d | %8.0f | %8.0f | %8.0f | %8.0f | %d |\n", kSubscribers, kTimed,
              percentile(deliveries.each(), 0.5), percentile(deliveries.each(), 0.95),
              percentile(deliveries.last(), 0.5), percentile(deliveries.last(), 0.95), lost);
  std::printf("\nservice CPU per delivered message: %.2f microseconds\n",
              std::chrono::duration<double, std::micro>(cpu_used).count() /
                  (static_cast<double>(kWarmUp + kTimed) * kSubscribers));
  std::fflush(stdout);
  return true;
}

// A nats-server of the bench's own on a free loopback port.
class NatsServer {
 public:
  // Starts the server as a child process and returns once its port is known. The log file is both
  // its output and the way the port is learnt.
  explicit NatsServer(const std::filesystem::path& log) {
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      // Port -1 lets the server choose a free port, so runs do not collide. execlp() returns only
      // on failure, and _exit() then ends the child without running the destructors and exit
      // handlers copied from the parent.
      execlp("nats-server", "nats-server", "-a", "127.0.0.1", "-p", "-1", nullptr);
      _exit(127);
    }
    const std::string marker = "Listening for client connections on 127.0.0.1:";
    // Polls for up to 100 * 100 ms = 10 seconds, reading the log from its start each time because
    // the line may not have been written yet.
    for (int i = 0; i < 100 && port_.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::ifstream in(log);
      std::string line;
      while (std::getline(in, line)) {
        if (const auto at = line.find(marker); at != std::string::npos) {
          // What follows the marker is the port, kept as text because url() merely appends it.
          port_ = line.substr(at + marker.size());
        }
      }
    }
    if (port_.empty()) throw std::runtime_error("nats-server did not start");
  }
  ~NatsServer() {
    kill(pid_, SIGTERM);
    // Waits for the child to exit, so no zombie process is left and the server is gone before the
    // cluster is stopped.
    waitpid(pid_, nullptr, 0);
  }
  std::string url() const { return "nats://127.0.0.1:" + port_; }

 private:
  pid_t pid_ = -1;
  std::string port_;
};

// Subscribers spread over the instances, publishes taking turns on them:
// sequential publishes timed to the last delivery, then 4 publishers with
// 1 KB bodies as fast as they are answered while everyone receives.
ModeFigures cluster_round(const std::vector<ServiceProcess*>& instances, int subscribers, int timed,
                          int flood_each) {
  // Created on the first instance alone; the others find it through the database they share.
  const Channel channel = create_channel(*instances.front());
  const std::size_t n = instances.size();
  asio::io_context ioc;
  std::vector<std::unique_ptr<AnySubscriber<beast::tcp_stream>>> clients;
  for (int i = 0; i < subscribers; ++i) {
    // Round robin: 300 subscribers over three instances make 100 on each.
    clients.push_back(std::make_unique<AnySubscriber<beast::tcp_stream>>(
        ioc, nullptr, *instances[static_cast<std::size_t>(i) % n], channel.code));
  }
  Deliveries deliveries;
  for (auto& client : clients) client->listen(deliveries, subscribers);
  auto guard = asio::make_work_guard(ioc);
  std::thread loop([&] { ioc.run(); });
  // Each instance settles where its channel stands before the first publish.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  ModeFigures figures;
  std::vector<std::unique_ptr<HttpConnection>> publishers;
  for (auto* instance : instances) {
    publishers.push_back(std::make_unique<HttpConnection>(instance->host(), instance->port()));
  }
  constexpr int kWarmUp = 10;
  for (int seq = 0; seq < kWarmUp + timed; ++seq) {
    if (seq == kWarmUp) deliveries.clear();
    deliveries.begin(seq, Clock::now());
    // Publishes rotate too, so with three instances about two thirds of the deliveries are to
    // subscribers connected to a different instance than the one that took the publish.
    publishers[static_cast<std::size_t>(seq) % n]->post_json(
        "/" + channel.key, json{{"title", "bench"}, {"seq", seq}}.dump());
    if (!deliveries.wait_all(subscribers)) ++figures.lost;
  }
  figures.take_latencies(deliveries);

  deliveries.begin(-1, Clock::now());
  std::atomic<int> failures{0};
  const std::string padding(1000, 'x');
  const auto started = Clock::now();
  std::vector<std::thread> flooders;
  for (std::size_t c = 0; c < 4; ++c) {
    flooders.emplace_back([&, c] {
      // Four publishers over three instances: numbers 0 and 3 both go to the first, so it carries
      // half of the flood.
      HttpConnection publisher(instances[c % n]->host(), instances[c % n]->port());
      for (int i = 0; i < flood_each; ++i) {
        const auto reply =
            publisher.post_json("/" + channel.key, json{{"n", i}, {"body", padding}}.dump());
        if (reply.status != 200) ++failures;
      }
    });
  }
  for (auto& thread : flooders) thread.join();
  figures.per_second =
      4 * flood_each / std::chrono::duration<double>(Clock::now() - started).count();
  figures.failures = failures.load();
  for (auto& client : clients) client->close();
  guard.reset();
  ioc.stop();
  loop.join();
  return figures;
}

// One instance against three, both over one throw-away PostgreSQL cluster
// and one nats-server, in the same run.
bool cluster_comparison(const zorvi::testing::TempDir& dir) {
  // Beside, not inside, the bench's own folder, which the postgres user
  // cannot enter.
  std::string cluster_dir = "/tmp/zorvi-pg-bench-XXXXXX";
  // mkdtemp() replaces the X characters in place, so from here on cluster_dir holds the real path.
  if (!mkdtemp(cluster_dir.data())) return false;
  const std::string script = ZORVI_PG_CLUSTER_SCRIPT;
  if (std::system((script + " start " + cluster_dir).c_str()) != 0) return false;
  // Stops the cluster on every return below. Being declared before the NATS server and the
  // services, it is destroyed after them, so the database outlives its users.
  struct StopCluster {
    std::string command;
    ~StopCluster() { [[maybe_unused]] const int ignored = std::system(command.c_str()); }
  } stop_cluster{script + " stop " + cluster_dir};
  std::string url;
  // The script prints the address on its first line; the trailing newline is stripped below, as it
  // would otherwise become part of the address.
  if (FILE* pipe = popen((script + " url " + cluster_dir).c_str(), "r")) {
    char line[512] = {};
    if (std::fgets(line, sizeof line, pipe)) url = line;
    pclose(pipe);
  }
  while (!url.empty() && url.back() == '\n') url.pop_back();
  NatsServer nats(dir.path() / "nats.log");
  const std::vector<std::string> args = {"--nats", nats.url()};
  ServiceProcess first(url, args, 0, dir.path());
  ServiceProcess second(url, args, 0, dir.path());
  ServiceProcess third(url, args, 0, dir.path());
  constexpr int kSubscribers = 300;
  ModeFigures one, three;
  try {
    // The other two instances are already running but have no subscribers or publishers in this
    // round.
    one = cluster_round({&first}, kSubscribers, 100, 500);
    three = cluster_round({&first, &second, &third}, kSubscribers, 100, 500);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "failed: %s\n%s\n", error.what(), first.log().c_str());
    return false;
  }
  std::printf(
      "\nOne instance vs three over PostgreSQL + NATS, %d subscribers spread over them "
      "(microseconds; publishes per second with 4 publishers, 1 KB bodies, everyone "
      "receiving)\n\n",
      kSubscribers);
  print_side_by_side({{"one instance", one}, {"three", three}});
  return true;
}

}  // namespace

// `service_bench tls` runs the plain/TLS comparison alone, `service_bench
// scale` the group-commit and 10,000-subscriber rounds, `service_bench
// cluster` one instance against three over PostgreSQL and NATS.
int main(int argc, char** argv) {
  raise_open_file_limit();
  // Declared first so that the folder outlives the services whose databases and logs are in it.
  zorvi::testing::TempDir dir;
  if (argc > 1 && std::string(argv[1]) == "tls") return tls_comparison(dir) ? 0 : 1;
  if (argc > 1 && std::string(argv[1]) == "scale") return scale_comparison(dir) ? 0 : 1;
  if (argc > 1 && std::string(argv[1]) == "cluster") return cluster_comparison(dir) ? 0 : 1;
  ServiceProcess service(dir.path() / "service.db");

  std::printf("Publish -> notify latency (microseconds)\n\n");
  std::printf("| subscribers | publishes | each p50 | each p95 | all p50 | all p95 | lost |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  // Fewer publishes as the audience grows keep the run short; the timed deliveries still rise from
  // 500 to 20,000 to 100,000.
  latency_round(service, 1, 500);
  latency_round(service, 100, 200);
  latency_round(service, 1000, 100);

  std::printf("\nPublish throughput, no subscribers\n\n");
  std::printf("| connections | publishes | seconds | per second | failures |\n");
  std::printf("|---|---|---|---|---|\n");
  throughput_round(service, 1, 5000);
  throughput_round(service, 4, 2500);
  // Stopped before the TLS comparison starts two services of its own, so that it does not compete
  // with them.
  service.stop();

  return tls_comparison(dir) ? 0 : 1;
}
