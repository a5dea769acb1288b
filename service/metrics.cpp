/*
 * Turns a snapshot of counters into the text that a Prometheus scrape reads, and keeps the latency
 * histogram that is part of it. Observations land in one bucket each, and the running totals are
 * worked out only when the text is written. The text is built by appending to one string: a
 * family's HELP and TYPE lines first, then its samples. Parts that do not apply, such as NATS or a
 * missing histogram, are left out whole.
 */
#include "metrics.h"

#include <algorithm>
#include <cstdio>

namespace zorvi::service {
namespace {

// At most nine significant digits, without padding zeros: 0.0005 stays "0.0005", where
// std::to_string would write "0.000500".
std::string number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", value);
  return buffer;
}

void family(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void sample(std::string& out, const std::string& name, std::uint64_t value) {
  out += name + " " + std::to_string(value) + "\n";
}

}  // namespace

// One slot more than there are bounds holds the values above the last bound. bounds_ is declared
// before counts_ and so is initialised first, which is why its size can be used here.
Histogram::Histogram(std::vector<double> upper_bounds)
    : bounds_(std::move(upper_bounds)), counts_(bounds_.size() + 1, 0) {
  std::sort(bounds_.begin(), bounds_.end());
}

void Histogram::observe(double seconds) {
  // lower_bound finds the first bound not less than the value, so a value equal to a bound counts
  // in that bucket, as "le" requires. With the delivery bounds, 0.001 goes to slot 1, 0.003 to
  // slot 3 (0.005) and 3 seconds to the extra slot 12.
  const auto at = std::lower_bound(bounds_.begin(), bounds_.end(), seconds);
  ++counts_[static_cast<std::size_t>(at - bounds_.begin())];
  ++count_;
  sum_ += seconds;
}

std::vector<std::uint64_t> Histogram::cumulative_counts() const {
  std::vector<std::uint64_t> out;
  std::uint64_t running = 0;
  // The extra slot is not part of the result. Its values show only in the +Inf line, which
  // metrics_text takes from count().
  for (std::size_t i = 0; i < bounds_.size(); ++i) out.push_back(running += counts_[i]);
  return out;
}

Histogram make_delivery_histogram() {
  return Histogram({0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5});
}

std::string metrics_text(const MetricsSnapshot& snapshot) {
  std::string out;
  family(out, "zorvi_connections_open", "gauge", "Open connections by kind.");
  sample(out, "zorvi_connections_open{kind=\"http\"}", snapshot.http_connections_open);
  sample(out, "zorvi_connections_open{kind=\"websocket\"}", snapshot.websocket_connections_open);
  family(out, "zorvi_connections_accepted_total", "counter", "Connections accepted.");
  sample(out, "zorvi_connections_accepted_total", snapshot.connections_accepted_total);
  family(out, "zorvi_subscriptions", "gauge",
         "Channel subscriptions held by WebSocket connections.");
  sample(out, "zorvi_subscriptions", snapshot.subscriptions);
  family(out, "zorvi_publishes_total", "counter", "Notifications published and stored.");
  sample(out, "zorvi_publishes_total", snapshot.publishes_total);
  family(out, "zorvi_rejected_requests_total", "counter", "Requests refused, by reason.");
  for (const auto& [reason, count] : snapshot.rejected) {
    sample(out, "zorvi_rejected_requests_total{reason=\"" + reason + "\"}", count);
  }
  // This asks whether the value is present, not whether it is true: a lost connection still has to
  // be written, as 0.
  if (snapshot.nats_connected) {
    family(out, "zorvi_nats_connected", "gauge",
           "1 while the connection to NATS (the other services) is up.");
    sample(out, "zorvi_nats_connected", *snapshot.nats_connected ? 1 : 0);
    family(out, "zorvi_nats_outages_total", "counter", "Times the connection to NATS was lost.");
    sample(out, "zorvi_nats_outages_total", snapshot.nats_outages_total);
  }
  if (const Histogram* histogram = snapshot.delivery_latency) {
    const char* name = "zorvi_publish_delivery_seconds";
    family(out, name, "histogram",
           "From a publish request read to its notification queued for every subscriber.");
    const auto cumulative = histogram->cumulative_counts();
    for (std::size_t i = 0; i < cumulative.size(); ++i) {
      sample(out,
             std::string(name) + "_bucket{le=\"" + number(histogram->upper_bounds()[i]) + "\"}",
             cumulative[i]);
    }
    sample(out, std::string(name) + "_bucket{le=\"+Inf\"}", histogram->count());
    // The sum is fractional, so it cannot go through sample(), which takes whole numbers.
    out += std::string(name) + "_sum " + number(histogram->sum()) + "\n";
    sample(out, std::string(name) + "_count", histogram->count());
  }
  return out;
}

}  // namespace zorvi::service
