// Publishing in the forms other tools already speak: ntfy-style requests (a
// plain body with headers or query parameters, or JSON posted to the root),
// Gotify-style messages, Alertmanager webhooks and any JSON mapped by a
// per-channel template. Each is read into the same notification our own
// publish form makes; the key check, storage and delivery stay with Api.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "api.h"
#include "store.h"

namespace zorvi::service {

enum class PublishForm { ntfy, ntfy_json, gotify, alertmanager, webhook };

struct PublishedNotification {
  nlohmann::json data = nlohmann::json::object();
  nlohmann::json controls = nlohmann::json::object();
  nlohmann::json attachments = nlohmann::json::array();
};

struct FormError {
  int status = 400;
  std::string message;
};

// The most actions a notification carries; more are refused.
inline constexpr std::size_t kMaxActions = 3;

// Which of these forms a request is in. Nothing for our own publish form
// (a JSON object, or text/plain, posted to a publish URL) and for every
// request that is not a publish.
std::optional<PublishForm> publish_form_of(const HttpRequest& request, std::string_view path,
                                           std::string_view query);

// The publish key where the form carries it: in the path, as the JSON
// body's topic, or as a Gotify-style token.
std::expected<std::string, FormError> publish_key_of(PublishForm form, const HttpRequest& request,
                                                     std::string_view path, std::string_view query);

// Where a generic webhook's title, body and severity are found in the
// posted JSON: JSON pointers, each optional. Channels without a template
// of their own use the default one.
struct WebhookTemplate {
  std::optional<std::string> title = "/title";
  std::optional<std::string> body = "/body";
  std::optional<std::string> severity = "/severity";
};
std::expected<WebhookTemplate, std::string> read_webhook_template(const nlohmann::json& value);
nlohmann::json webhook_template_json(const WebhookTemplate& webhook_template);

// The notification a request of `form` publishes, or why it is refused.
std::expected<PublishedNotification, FormError> read_publish_form(
    PublishForm form, const HttpRequest& request, std::string_view query,
    const WebhookTemplate& webhook_template = {});

// What the form's own publishers find in the answer besides our fields.
nlohmann::json publish_form_answer(PublishForm form, const Notification& stored);

}  // namespace zorvi::service
