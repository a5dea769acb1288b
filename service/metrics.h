// What the service counts about itself, written in the Prometheus text
// exposition format for GET /metrics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvi::service {

// Cumulative buckets as Prometheus reads them; upper bounds in seconds.
class Histogram {
 public:
  explicit Histogram(std::vector<double> upper_bounds);
  void observe(double seconds);

  const std::vector<double>& upper_bounds() const { return bounds_; }
  // Observations at or below each bound, in bound order.
  std::vector<std::uint64_t> cumulative_counts() const;
  std::uint64_t count() const { return count_; }
  double sum() const { return sum_; }

 private:
  std::vector<double> bounds_;
  std::vector<std::uint64_t> counts_;  // per bucket, not cumulative
  std::uint64_t count_ = 0;
  double sum_ = 0;
};

// Publish → delivered: from the publish request read to its notification
// queued on every subscriber's connection.
Histogram make_delivery_histogram();

struct MetricsSnapshot {
  std::uint64_t http_connections_open = 0;
  std::uint64_t websocket_connections_open = 0;
  std::uint64_t connections_accepted_total = 0;
  std::uint64_t subscriptions = 0;  // channel subscriptions over all connections
  std::uint64_t publishes_total = 0;
  // Reason → count, in a stable order.
  std::vector<std::pair<std::string, std::uint64_t>> rejected;
  const Histogram* delivery_latency = nullptr;
  // Only for a service joined to others over NATS.
  std::optional<bool> nats_connected;
  std::uint64_t nats_outages_total = 0;
};

std::string metrics_text(const MetricsSnapshot& snapshot);

}  // namespace zorvi::service
