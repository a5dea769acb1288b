/*
 * Works out who a client is behind reverse proxies, compares secret tokens, and limits how fast a
 * key may act. Addresses are parsed into one form first, so that network matching and equality
 * work on plain bytes. Client resolution turns the forwarding headers into a list of hops, left to
 * right as written, and walks it from the right for as long as the hops match the given networks.
 * The rate limiter keeps one bucket per key and refills it on use from the time that has passed,
 * so it needs no timer.
 */
#include "net_policy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zorvi::service {
namespace {

constexpr auto kSweepInterval = std::chrono::seconds(10);

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The result has at least one part, even for an empty text, so a caller may use back() on it.
// Parts are trimmed and empty ones are kept: "a, ,b" gives three.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(trim(text.substr(0, at)));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A node as forwarding headers write it: "192.0.2.1", "192.0.2.1:8080",
// "[2001:db8::1]", "[2001:db8::1]:443" or a bare IPv6 address.
std::optional<IpAddress> parse_node(std::string_view text) {
  // Forwarded puts a value in quotes when it holds colons or brackets, so the quotes come off
  // before the address is read.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
  }
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // Whatever follows the closing bracket, normally a port, is ignored.
    return IpAddress::parse(text.substr(1, close - 1));
  }
  // The whole text is tried before any port is cut off, because a bare IPv6 address is full of
  // colons. After that only a text with exactly one colon can be an address with a port.
  if (auto plain = IpAddress::parse(text)) return plain;
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || text.find(':') != colon) return std::nullopt;
  return IpAddress::parse(text.substr(0, colon));
}

// An empty address means the node could not be read, and an empty https means the scheme was
// absent or unreadable. Both kinds of hop stay in the list, because resolve_client depends on
// their position.
struct Hop {
  std::optional<IpAddress> address;
  std::optional<bool> https;
};

std::optional<bool> parse_proto(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
  }
  if (equals_ignoring_case(text, "https")) return true;
  if (equals_ignoring_case(text, "http")) return false;
  return std::nullopt;
}

std::vector<Hop> forwarded_hops(std::string_view header) {
  std::vector<Hop> hops;
  for (std::string_view element : split(header, ',')) {
    Hop hop;
    bool has_for = false;
    for (std::string_view pair : split(element, ';')) {
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string_view name = trim(pair.substr(0, eq));
      const std::string_view value = trim(pair.substr(eq + 1));
      if (equals_ignoring_case(name, "for")) {
        has_for = true;
        hop.address = parse_node(value);
      } else if (equals_ignoring_case(name, "proto")) {
        hop.https = parse_proto(value);
      }
    }
    // An element without "for" adds no hop. A header holding only "proto=https" thus gives an
    // empty list, and resolve_client turns to X-Forwarded-For.
    if (has_for) hops.push_back(hop);
  }
  return hops;
}

bool is_trusted(const IpAddress& address, const std::vector<Cidr>& trusted) {
  return std::any_of(trusted.begin(), trusted.end(),
                     [&](const Cidr& cidr) { return cidr.contains(address); });
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  IpAddress address;
  if (inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) return address;
  if (inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) != 1) return std::nullopt;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(std::begin(kMapped), std::end(kMapped), address.bytes.begin())) {
    std::copy_n(address.bytes.begin() + 12, 4, address.bytes.begin());
    std::fill(address.bytes.begin() + 4, address.bytes.end(), 0);
    return address;
  }
  address.v6 = true;
  return address;
}

std::string IpAddress::to_string() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer);
  return buffer;
}

bool IpAddress::is_loopback() const {
  if (!v6) return bytes[0] == 127;
  static constexpr std::array<unsigned char, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0, 0, 0, 1};
  return bytes == kLoopback;
}

std::optional<Cidr> Cidr::parse(std::string_view text) {
  text = trim(text);
  const std::size_t slash = text.find('/');
  auto address = IpAddress::parse(text.substr(0, slash));
  if (!address) return std::nullopt;
  const int max_bits = address->v6 ? 128 : 32;
  int bits = max_bits;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    // The digits must be used up to the end and fit the address family, so "/8x", "/" and an IPv4
    // "/33" are refused. from_chars accepts a minus sign, hence the test for negatives.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        bits < 0 || bits > max_bits) {
      return std::nullopt;
    }
  }
  return Cidr{*address, bits};
}

bool Cidr::contains(const IpAddress& address) const {
  if (address.v6 != network.v6) return false;
  int bits = prefix_bits;
  for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
    const unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
    if ((address.bytes[i] & mask) != (network.bytes[i] & mask)) return false;
  }
  return true;
}

ClientView resolve_client(const IpAddress& peer, bool peer_uses_tls,
                          const ForwardingHeaders& headers, const std::vector<Cidr>& trusted) {
  ClientView view{peer, peer_uses_tls};
  if (!is_trusted(peer, trusted)) return view;

  std::vector<Hop> hops = forwarded_hops(headers.forwarded);
  const bool from_forwarded = !hops.empty();
  if (!from_forwarded) {
    if (headers.x_forwarded_for.empty()) return view;
    for (std::string_view node : split(headers.x_forwarded_for, ',')) {
      hops.push_back(Hop{parse_node(node), std::nullopt});
    }
    const auto protos = split(headers.x_forwarded_proto, ',');
    // The value nearest to us is the one our own proxy wrote.
    hops.back().https = parse_proto(protos.back());
  }
  // From the right: every trusted proxy passes the question on to the node
  // before it; the first node that is not one is the client. An unreadable
  // node ends the walk at the last address known.
  const Hop* chosen = nullptr;
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    if (!hop->address) break;
    chosen = &*hop;
    if (!is_trusted(*hop->address, trusted)) break;
  }
  if (!chosen) return view;
  view.address = *chosen->address;
  // X-Forwarded-Proto describes the outermost hop whatever the chain.
  const Hop& scheme_source = from_forwarded ? *chosen : hops.back();
  if (scheme_source.https) view.https = *scheme_source.https;
  return view;
}

bool tokens_equal(std::string_view expected, std::string_view offered) {
  // Every byte of both is looked at, and the lengths are compared in the
  // same pass, so timing tells nothing about the content.
  const std::size_t length = std::max(expected.size(), offered.size());
  unsigned char difference = expected.size() == offered.size() ? 0 : 1;
  for (std::size_t i = 0; i < length; ++i) {
    const auto a = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    const auto b = i < offered.size() ? static_cast<unsigned char>(offered[i]) : 0;
    difference |= static_cast<unsigned char>(a ^ b);
  }
  // An empty expected token matches nothing, not even an empty offer, so a service without an
  // admin token cannot be opened by sending none.
  return difference == 0 && !expected.empty();
}

std::optional<std::chrono::milliseconds> RateLimiter::take(const std::string& key,
                                                           Clock::time_point now) {
  if (rate_ <= 0) return std::nullopt;
  // The sweep runs before the lookup, so it cannot erase the bucket that the reference below
  // points to.
  forget_full(now);
  auto [it, added] = buckets_.try_emplace(key, Bucket{burst_, now});
  Bucket& bucket = it->second;
  if (!added) {
    const double elapsed = std::chrono::duration<double>(now - bucket.updated).count();
    // A time earlier than the last update counts as no time passed, and a long pause never fills
    // the bucket beyond the burst.
    bucket.tokens = std::min(burst_, bucket.tokens + std::max(0.0, elapsed) * rate_);
    bucket.updated = now;
  }
  if (bucket.tokens >= 1) {
    bucket.tokens -= 1;
    return std::nullopt;
  }
  // The wait is the time until the bucket holds one whole token. With rate 20 and an empty bucket
  // that is 1 / 20 s, or 50 ms. A refused call spends nothing, so asking again does not lengthen
  // the wait.
  const double seconds = (1 - bucket.tokens) / rate_;
  return std::chrono::milliseconds(static_cast<long>(std::ceil(seconds * 1000)));
}

void RateLimiter::forget_full(Clock::time_point now) {
  // Each sweep visits every bucket, so it runs at most once per interval and not on each call.
  if (now - last_sweep_ < kSweepInterval) return;
  last_sweep_ = now;
  std::erase_if(buckets_, [&](const auto& entry) {
    const double elapsed = std::chrono::duration<double>(now - entry.second.updated).count();
    // Dropping a bucket that would be full by now changes nothing for its key, because a new
    // bucket starts with the full burst.
    return entry.second.tokens + elapsed * rate_ >= burst_;
  });
}

long retry_after_seconds(std::chrono::milliseconds wait) {
  // Rounds up, so that a client does not come back too early: 1001 ms gives 2 seconds, and 0 ms is
  // lifted to 1.
  return std::max<long>(1, static_cast<long>((wait.count() + 999) / 1000));
}

}  // namespace zorvi::service
