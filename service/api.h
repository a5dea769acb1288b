// The service's HTTP interface as plain request → response functions: the
// JSON API, publishing and the small pages. The server owns the sockets and
// hands each request here on its event loop.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link_preview.h"
#include "net_policy.h"
#include "realtime.h"
#include "store.h"

namespace zorvi::service {

inline constexpr std::size_t kMaxRequestBodyBytes = 64 * 1024;

struct HttpRequest {
  HttpRequest() = default;
  // The fields every request has, in order.
  HttpRequest(std::string method_, std::string target_, std::string content_type_,
              std::string origin_, std::string host_, std::string access_control_request_headers_,
              bool from_loopback_, std::string body_)
      : method(std::move(method_)),
        target(std::move(target_)),
        content_type(std::move(content_type_)),
        origin(std::move(origin_)),
        host(std::move(host_)),
        access_control_request_headers(std::move(access_control_request_headers_)),
        from_loopback(from_loopback_),
        body(std::move(body_)) {}

  std::string method;
  std::string target;  // path and query as received
  std::string content_type;
  std::string origin;  // the Origin header; empty when absent
  std::string host;    // the Host header
  std::string access_control_request_headers;
  // The client is on this machine (through trusted proxies, the client they
  // name, not the proxy).
  bool from_loopback = false;
  std::string body;
  // Every header as received, names in lower case.
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::string authorization;  // the Authorization header
  bool https = false;         // the scheme the client used
};

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct ApiOutcome {
  HttpResponse response;
  // A notification to hand to the channel's subscribers.
  std::optional<Delivery> delivery;
  // Set when the answer needs a page fetched first: the server fetches it off
  // the loop and builds the response with Api::link_preview_response.
  std::optional<std::string> link_preview_url;
  // A fault of the service (not of the request) worth a log line.
  std::optional<std::string> internal_error;
};

// The WebSocket message that hands a stored notification to the channel's
// subscribers, encoded once for all of them.
Delivery notify_delivery(const std::string& channel_code, const Notification& notification);

// Percent-decoding of query strings and form fields; '+' is a space.
std::optional<std::string> percent_decode(std::string_view text);

enum class PublishForm;
struct PublishedNotification;

struct ApiConfig {
  ApiConfig() = default;
  ApiConfig(std::string publish_host_, std::uint16_t port_, std::string origin_)
      : publish_host(std::move(publish_host_)), port(port_), origin(std::move(origin_)) {}

  std::string publish_host;
  std::uint16_t port = 0;
  std::string origin;       // used for channel links when the Host header is unusable
  std::string public_url;   // when set, the base of every link handed out
  bool tls = false;         // the service itself serves https
  std::string admin_token;  // empty: no remote operator
  double publishes_per_second = 0;
  double publish_burst = 0;
  const RealtimeHub* hub = nullptr;  // for subscriber counts
};

// A fresh channel and the publish key that only this answer ever shows.
struct NewChannel {
  Channel channel;
  std::string publish_key;
};

// Checks and tidies a channel's appearance: the title's length, the icon and
// accent against what clients draw. Gives the message for a refusal.
std::expected<ChannelAppearance, std::string> checked_appearance(ChannelAppearance appearance);
std::expected<NewChannel, std::string> create_channel_with_key(Store& store,
                                                               const ChannelAppearance& appearance);
// Gives the channel a new publish key; the old one stops working at once.
// Nothing when no channel has the code.
std::expected<std::optional<std::string>, std::string> rotate_publish_key(
    Store& store, const std::string& channel_code);

class Api {
 public:
  Api(Store& store, ApiConfig config)
      : store_(store),
        config_(std::move(config)),
        publish_limiter_(config_.publishes_per_second, config_.publish_burst) {}

  ApiOutcome handle(const HttpRequest& request);
  // Whether the request may use operator endpoints: the admin token, or a
  // client on this machine that is not a web page. Gives the refusal.
  // Thread-safe.
  std::optional<ApiOutcome> refuse_operator(const HttpRequest& request) const;
  HttpResponse link_preview_response(const HttpRequest& request, const LinkPreview& preview) const;

 private:
  ApiOutcome create_channel(const HttpRequest& request);
  ApiOutcome publish(const HttpRequest& request, const std::string& publish_key);
  // The channel a publish key names, or the answer that refuses the key.
  std::expected<Channel, ApiOutcome> channel_for_publish_key(const HttpRequest& request,
                                                             const std::string& publish_key);
  // Stores the notification, hands it to the subscribers and answers with
  // the usual fields plus those `answer_fields` gives for the stored one.
  using AnswerFields = std::function<nlohmann::json(const Notification&)>;
  ApiOutcome store_and_deliver(const Channel& channel, PublishedNotification notification,
                               const AnswerFields& answer_fields = {});
  // The forms other tools publish in, and the operator's webhook templates
  // (publish_forms.cpp).
  ApiOutcome publish_in_form(const HttpRequest& request, PublishForm form, const std::string& path,
                             std::string_view query);
  ApiOutcome webhook_template(const HttpRequest& request, const std::string& path);
  // A failed store call: 503 while the database is out of reach, else 500.
  ApiOutcome store_failure(std::string message) const;
  ApiOutcome resolve_short_code(const HttpRequest& request);
  ApiOutcome channel_info(const HttpRequest& request);
  ApiOutcome service_info(const HttpRequest& request);
  ApiOutcome health(const HttpRequest& request);
  ApiOutcome admin(const HttpRequest& request, std::string_view rest);
  nlohmann::json channel_summary(const HttpRequest& request, const Channel& channel) const;
  std::string publish_url(const std::string& publish_key) const;
  ApiOutcome channel_sync(const HttpRequest& request);
  ApiOutcome route(const HttpRequest& request, const std::string& path, std::string_view query);
  static ApiOutcome method_not_allowed(std::string_view allowed);
  ApiOutcome link_preview(std::string_view query);
  ApiOutcome channel_page(const HttpRequest& request, const std::string& channel_code);
  // Where links handed out to this request's client point.
  std::string origin_for(const HttpRequest& request) const;
  // The channel's subscription link: its subscribe code, with its appearance.
  std::string channel_url(const HttpRequest& request, const Channel& channel) const;

  Store& store_;
  ApiConfig config_;
  RateLimiter publish_limiter_;  // used on the store thread only
};

}  // namespace zorvi::service
