// Who follows which channel over the WebSocket, and the messages exchanged
// with them. Transport-free: the server feeds it text and gives it a way to
// send text back, so the rules can be exercised without sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace zorvi::service {

inline constexpr std::size_t kMaxChannelsPerConnection = 500;

// A published notification on its way to the channel's subscribers; the text
// is shared so a fan-out to many connections serialises it once.
struct Delivery {
  std::string channel_code;
  std::shared_ptr<const std::string> message;
  // The notification's place in the store (see Notification).
  std::int64_t seq = 0;
  std::int64_t previous_seq = 0;
};

class RealtimeHub {
 public:
  class Connection {
   public:
    virtual ~Connection() = default;
    // Queues the text; must not call back into the hub, since the hub may
    // be walking its subscriber lists.
    virtual void send(std::shared_ptr<const std::string> message) = 0;
  };

  // Greets the connection with `hello`.
  void open(Connection& connection);
  // Forgets every subscription of the connection.
  void close(Connection& connection);
  // One complete text message from the connection; replies through it.
  void receive(Connection& connection, std::string_view text);
  // A message larger than the server reads; only an error goes back.
  void receive_oversize(Connection& connection);
  // Sends the notification to each subscriber of its channel.
  std::size_t deliver(const Delivery& delivery);

  std::size_t connection_count() const { return subscriptions_.size(); }

  // Told when a channel gets its first subscriber here (true) and loses
  // its last (false).
  void on_interest(std::function<void(const std::string&, bool)> changed) {
    interest_changed_ = std::move(changed);
  }

  // Safe from any thread, for the operator's views.
  std::size_t subscriber_count(const std::string& channel_code) const;
  std::size_t subscription_count() const;

 private:
  void set_count(const std::string& code, std::size_t count);

  void subscribe(Connection& connection, std::unordered_set<std::string> codes);
  void unsubscribe(Connection& connection, const std::unordered_set<std::string>& codes);

  std::unordered_map<Connection*, std::unordered_set<std::string>> subscriptions_;
  std::unordered_map<std::string, std::unordered_set<Connection*>> subscribers_;
  // Copies of the sizes above that other threads may read.
  mutable std::mutex counts_mutex_;
  std::unordered_map<std::string, std::size_t> counts_;
  std::size_t subscription_total_ = 0;
  std::function<void(const std::string&, bool)> interest_changed_;
};

}  // namespace zorvi::service
