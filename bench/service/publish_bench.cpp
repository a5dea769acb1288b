// Publish → notify latency with 1, 100 and 1000 WebSocket subscribers, and
// publish throughput, against the real zorvi-service on loopback.
//
// Every timestamp is taken in this process: before a publish request is
// written and when a subscriber's read completes, so the figures include
// HTTP, storage, fan-out and WebSocket delivery.
#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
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
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using zorvi::testing::HttpConnection;
using zorvi::testing::ServiceProcess;

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

// Collects receive times for the publish in flight.
class Deliveries {
 public:
  void begin(int seq, Clock::time_point sent) {
    std::lock_guard lock(mutex_);
    seq_ = seq;
    sent_ = sent;
    received_ = 0;
  }
  void record(int seq, Clock::time_point now, int expected) {
    std::lock_guard lock(mutex_);
    if (seq != seq_) return;
    each_.push_back(micros(now - sent_));
    if (++received_ == expected) {
      last_.push_back(micros(now - sent_));
      done_.notify_all();
    }
  }
  bool wait_all(int expected) {
    std::unique_lock lock(mutex_);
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
  std::vector<double> each_;
  std::vector<double> last_;
};

class Subscriber {
 public:
  Subscriber(asio::io_context& ioc, const ServiceProcess& service, const std::string& code)
      : ws_(ioc) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address(service.host()), service.port()));
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.handshake(service.host(), "/ws");
    ws_.read(buffer_);  // hello
    buffer_.consume(buffer_.size());
    ws_.text(true);
    ws_.write(asio::buffer(json{{"type", "subscribe"}, {"channelCodes", {code}}}.dump()));
    ws_.read(buffer_);  // subscribed
    buffer_.consume(buffer_.size());
  }

  void listen(Deliveries& deliveries, int expected) {
    ws_.async_read(buffer_, [this, &deliveries, expected](beast::error_code ec, std::size_t) {
      if (ec) return;
      const auto now = Clock::now();
      const std::string text = beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      const std::size_t at = text.find("\"seq\":");
      if (at != std::string::npos)
        deliveries.record(std::atoi(text.c_str() + at + 6), now, expected);
      listen(deliveries, expected);
    });
  }

  void close() {
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
  }

 private:
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
};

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
  asio::io_context ioc;
  std::vector<std::unique_ptr<Subscriber>> clients;
  for (int i = 0; i < subscribers; ++i) {
    clients.push_back(std::make_unique<Subscriber>(ioc, service, channel.code));
  }
  Deliveries deliveries;
  for (auto& client : clients) client->listen(deliveries, subscribers);
  auto guard = asio::make_work_guard(ioc);
  std::thread loop([&] { ioc.run(); });

  HttpConnection publisher(service.host(), service.port());
  constexpr int kWarmUp = 10;
  int lost = 0;
  for (int seq = 0; seq < kWarmUp + publishes; ++seq) {
    if (seq == kWarmUp) deliveries.clear();
    const std::string body = json{{"title", "bench"}, {"seq", seq}}.dump();
    deliveries.begin(seq, Clock::now());
    publisher.post_json("/" + channel.key, body);
    if (!deliveries.wait_all(subscribers)) ++lost;
  }

  for (auto& client : clients) client->close();
  guard.reset();
  ioc.stop();
  loop.join();

  const auto each = deliveries.each();
  const auto last = deliveries.last();
  std::printf("| %5d | %5d | %8.0f | %8.0f | %8.0f | %8.0f | %d |\n", subscribers, publishes,
              percentile(each, 0.5), percentile(each, 0.95), percentile(last, 0.5),
              percentile(last, 0.95), lost);
  std::fflush(stdout);
}

void throughput_round(const ServiceProcess& service, int connections, int publishes_each) {
  const Channel channel = create_channel(service);
  std::atomic<int> failures{0};
  const auto started = Clock::now();
  std::vector<std::thread> publishers;
  for (int c = 0; c < connections; ++c) {
    publishers.emplace_back([&, c] {
      HttpConnection publisher(service.host(), service.port());
      for (int i = 0; i < publishes_each; ++i) {
        const auto reply = publisher.post_json(
            "/" + channel.key, json{{"title", "throughput"}, {"from", c}, {"n", i}}.dump());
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
}

}  // namespace

int main() {
  zorvi::testing::TempDir dir;
  ServiceProcess service(dir.path() / "service.db");

  std::printf("Publish -> notify latency (microseconds)\n\n");
  std::printf("| subscribers | publishes | each p50 | each p95 | all p50 | all p95 | lost |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  latency_round(service, 1, 500);
  latency_round(service, 100, 200);
  latency_round(service, 1000, 100);

  std::printf("\nPublish throughput, no subscribers\n\n");
  std::printf("| connections | publishes | seconds | per second | failures |\n");
  std::printf("|---|---|---|---|---|\n");
  throughput_round(service, 1, 5000);
  throughput_round(service, 4, 2500);
  return 0;
}
