// Joins the services that share one PostgreSQL database over NATS: a
// notification one of them commits is announced on the channel's subject,
// and each service that has subscribers of the channel hands it to them.
// Services subscribe only to the channels they have subscribers for.
//
// The store stays the truth. Every announcement names the channel's
// notification before it, so a service that missed one (NATS down, or a
// message lost on the way) reads what it missed from the store, by
// sequence, and delivers it in order; one it already delivered is skipped.
//
// nats.c calls back on threads of its own; those callbacks only hand the
// work to the service's event loop, where everything else here runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "realtime.h"

struct __natsConnection;
struct __natsSubscription;
struct __natsMsg;

namespace zorvi::service {

// Notifications read from the store at a time while catching up.
inline constexpr std::int64_t kCatchUpPage = 1000;

class NatsFanout {
 public:
  struct Hooks {
    // Runs `work` on the service's event loop; safe from any thread.
    std::function<void(std::function<void()>)> post;
    // Hands a notification to this service's subscribers of its channel.
    std::function<void(const Delivery&)> deliver;
    // Reads the channel's notifications after `after_seq`, oldest first and
    // at most kCatchUpPage (with `after_seq` below 0: only its newest one),
    // off the loop; calls `done` on the loop with them, or with nothing
    // when the store did not answer.
    std::function<void(const std::string& channel, std::int64_t after_seq,
                       std::function<void(std::optional<std::vector<Delivery>>)> done)>
        read_since;
    std::function<void(const std::string&)> log;
  };

  // Connects in the background: a NATS server that is not up yet is an
  // outage, not a reason to refuse to start.
  static std::expected<std::unique_ptr<NatsFanout>, std::string> start(const std::string& url,
                                                                       Hooks hooks);
  ~NatsFanout();
  NatsFanout(const NatsFanout&) = delete;
  NatsFanout& operator=(const NatsFanout&) = delete;

  // A notification this service committed: its own subscribers get it at
  // once, then the other services hear of it.
  void publish(const Delivery& delivery);
  // Whether this service has subscribers of the channel now.
  void set_interest(const std::string& channel, bool wanted);

  // Safe from any thread, for /metrics.
  bool connected() const { return connected_; }
  std::uint64_t outages() const { return outages_; }

 private:
  struct Channel {
    __natsSubscription* subscription = nullptr;
    // The newest notification delivered here; nothing until the first.
    std::optional<std::int64_t> delivered_seq;
    bool reading = false;     // a catch-up read from the store is under way
    bool read_again = false;  // and something new arrived meanwhile
  };

  explicit NatsFanout(Hooks hooks) : hooks_(std::move(hooks)) {}
  void arrived(const Delivery& delivery);
  void catch_up(const std::string& code);
  void subscribe(const std::string& code, Channel& channel);
  void lost();
  void back();

  static void on_message(__natsConnection*, __natsSubscription*, __natsMsg* message, void* closure);
  static void on_disconnected(__natsConnection*, void* closure);
  static void on_connected(__natsConnection*, void* closure);

  Hooks hooks_;
  __natsConnection* connection_ = nullptr;
  std::unordered_map<std::string, Channel> channels_;
  std::atomic<bool> connected_{false};
  std::atomic<std::uint64_t> outages_{0};
  bool reported_lost_ = false;
};

}  // namespace zorvi::service
