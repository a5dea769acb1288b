/*
 * Checks an action's request and sends it on a thread of its own, so the caller does not wait for
 * the network. Refusals are answered at once on the calling thread, while the outcome of a sent
 * request goes through the post function to the event loop. The worker list is touched only by
 * send_action and the destructor; threads share just the atomic flags with it.
 */
#include "actions/sender.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace zorvi::actions {
namespace {

// Compared exactly, so a lower-case "get" is refused.
constexpr std::array<std::string_view, 5> kMethods{"GET", "POST", "PUT", "PATCH", "DELETE"};
// Names the request's own transfer sets, or that would speak for the person.
constexpr std::array<std::string_view, 6> kReservedHeaders{
    "cookie", "cookie2", "host", "origin", "connection", "content-length"};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The characters HTTP allows in a header name. Spaces, colons and line breaks are not among them,
// so a name cannot spill into another header.
bool is_token(std::string_view name) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           kSymbols.find(c) != std::string_view::npos;
  });
}

bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// An absolute http or https address without a user name or password in it.
bool is_web_address(std::string_view url) {
  const std::string head = lower(url.substr(0, 8));
  std::size_t rest = 0;
  if (head.starts_with("http://"))
    rest = 7;
  else if (head.starts_with("https://"))
    rest = 8;
  else
    return false;
  if (has_control(url) || url.find(' ') != std::string_view::npos) return false;
  const auto authority = url.substr(rest, url.find_first_of("/?#", rest) - rest);
  return !authority.empty() && authority.find('@') == std::string_view::npos;
}

}  // namespace

platform::Result<platform::OutgoingRequest> checked_request(const bridge::ActionRequest& asked) {
  if (!is_web_address(asked.url)) {
    return std::unexpected(std::string("Only plain http and https addresses can be requested"));
  }
  if (std::find(kMethods.begin(), kMethods.end(), asked.method) == kMethods.end()) {
    return std::unexpected("Method " + asked.method + " is not allowed");
  }
  if (asked.body.size() > kMaxBodyBytes) {
    return std::unexpected("The body is longer than " + std::to_string(kMaxBodyBytes) + " bytes");
  }
  platform::OutgoingRequest request{.method = asked.method, .url = asked.url, .body = asked.body};
  // Null stands for no headers; any other value that is not an object is refused.
  if (asked.headers.is_null()) return request;
  if (!asked.headers.is_object()) return std::unexpected(std::string("headers must be an object"));
  for (const auto& [name, value] : asked.headers.items()) {
    if (!value.is_string() || !is_token(name) || has_control(value.get<std::string>())) {
      return std::unexpected("Header " + name + " is malformed");
    }
    // Only the comparison uses lower case, so "Cookie" is caught too; accepted names are sent as
    // they were spelled.
    const std::string key = lower(name);
    if (std::find(kReservedHeaders.begin(), kReservedHeaders.end(), key) !=
            kReservedHeaders.end() ||
        key.starts_with("proxy-") || key.starts_with("sec-")) {
      return std::unexpected("Header " + name + " cannot be set");
    }
    request.headers.emplace_back(name, value.get<std::string>());
  }
  return request;
}

ActionSender::ActionSender(platform::Requests& requests, PostToLoop post,
                           platform::RequestLimits limits)
    : requests_(requests), post_(std::move(post)), limits_(limits) {}

ActionSender::~ActionSender() {
  // Set before joining, so that the cancel check passed to send() can end running requests. The
  // threads use this object's members and must finish before it goes.
  stopping_ = true;
  for (auto& worker : workers_) worker.thread.join();
}

void ActionSender::send_action(bridge::ActionRequest asked, bridge::Reply reply) {
  auto request = checked_request(asked);
  if (!request) return reply(std::unexpected(request.error()));
  // Threads that have ended are joined here; the rest when the sender goes.
  workers_.remove_if([](Worker& worker) {
    // The flag is set as the thread's last step, so the join hardly waits.
    if (!*worker.finished) return false;
    worker.thread.join();
    return true;
  });
  // A request over the limit is refused, not queued.
  if (workers_.size() >= kMaxRunning) return reply(std::unexpected(std::string(kTooManyError)));
  // Shared because the thread starts before its Worker entry exists, and both need the flag.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, request = std::move(*request), reply = std::move(reply), finished] {
    auto status = requests_.send(request, limits_, [this] { return stopping_.load(); });
    // Captures the status and the reply but not the sender, so the task can still run after the
    // sender is gone.
    post_([status = std::move(status), reply] {
      if (!status) return reply(std::unexpected(status.error()));
      reply(nlohmann::json{{"status", *status}});
    });
    *finished = true;
  });
  workers_.push_back({std::move(thread), std::move(finished)});
}

}  // namespace zorvi::actions
