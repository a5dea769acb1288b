// The rules the service applies to the network around it, kept free of
// sockets so they can be tested alone: which peers are trusted proxies and
// what their forwarding headers say, admin tokens, and rate limits.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorvi::service {

// An IPv4 or IPv6 address, IPv4 kept as IPv4 (also when it arrives mapped
// into IPv6).
struct IpAddress {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};

  static std::optional<IpAddress> parse(std::string_view text);
  std::string to_string() const;
  bool is_loopback() const;
  bool operator==(const IpAddress&) const = default;
};

// "10.0.0.0/8", "fd00::/8", or one address ("192.0.2.7" is /32).
struct Cidr {
  IpAddress network;
  int prefix_bits = 0;

  static std::optional<Cidr> parse(std::string_view text);
  bool contains(const IpAddress& address) const;
};

struct ForwardingHeaders {
  std::string forwarded;          // Forwarded (RFC 7239)
  std::string x_forwarded_for;    // X-Forwarded-For
  std::string x_forwarded_proto;  // X-Forwarded-Proto
};

struct ClientView {
  IpAddress address;
  bool https = false;
};

// Who the client is. A peer that is not a trusted proxy is the client and
// its headers are ignored. Through trusted proxies, the chain in Forwarded
// (or else X-Forwarded-For) is read from the right, skipping trusted
// proxies; the first other address is the client. The scheme comes from the
// same source (proto= or X-Forwarded-Proto) and stays the connection's own
// when it is absent or unreadable.
ClientView resolve_client(const IpAddress& peer, bool peer_uses_tls,
                          const ForwardingHeaders& headers, const std::vector<Cidr>& trusted);

// Compares the whole of both texts in time that depends only on their
// lengths, never on where they first differ.
bool tokens_equal(std::string_view expected, std::string_view offered);

// Token buckets by key: each key may spend `burst` at once and gets `rate`
// back per second. Keys whose bucket refilled are forgotten, so memory
// follows the active keys only.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  // rate 0 turns the limit off.
  RateLimiter(double rate_per_second, double burst) : rate_(rate_per_second), burst_(burst) {}

  // Nothing when allowed; else how long until one more would be.
  std::optional<std::chrono::milliseconds> take(const std::string& key,
                                                Clock::time_point now = Clock::now());
  std::size_t tracked_keys() const { return buckets_.size(); }

 private:
  struct Bucket {
    double tokens;
    Clock::time_point updated;
  };
  void forget_full(Clock::time_point now);

  double rate_;
  double burst_;
  std::unordered_map<std::string, Bucket> buckets_;
  Clock::time_point last_sweep_{};
};

// Whole seconds for a Retry-After header, at least 1.
long retry_after_seconds(std::chrono::milliseconds wait);

}  // namespace zorvi::service
