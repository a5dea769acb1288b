// The host's sending of notification actions' requests: what a page may ask
// for, and that the answer comes back on the loop.
#include <gtest/gtest.h>

#include <mutex>

#include "actions/sender.h"

namespace zorvi::actions {
namespace {

using nlohmann::json;

bridge::ActionRequest asked(std::string url, std::string method = "POST", json headers = nullptr,
                            std::string body = "") {
  return {.url = std::move(url),
          .method = std::move(method),
          .headers = std::move(headers),
          .body = std::move(body)};
}

TEST(ActionRequests, RefuseWhatNoActionMayAsk) {
  const std::pair<const char*, bridge::ActionRequest> refused[] = {
      {"javascript", asked("javascript:alert(1)")},
      {"file", asked("file:///etc/passwd")},
      {"data", asked("data:text/plain,x")},
      {"credentials in the address", asked("https://user:secret@example.org/")},
      {"a line break in the address", asked("https://example.org/\r\nX: y")},
      {"no host", asked("https:///path")},
      {"an unknown method", asked("https://example.org/", "CONNECT")},
      {"a lower-case method", asked("https://example.org/", "post")},
      {"a cookie", asked("https://example.org/", "POST", {{"Cookie", "s=1"}})},
      {"a host header", asked("https://example.org/", "POST", {{"host", "evil"}})},
      {"a header value with a line break",
       asked("https://example.org/", "POST", {{"X-A", "a\r\nB: c"}})},
      {"a header name with a space", asked("https://example.org/", "POST", {{"X A", "a"}})},
      {"a header that is not text", asked("https://example.org/", "POST", {{"X-A", 1}})},
      {"headers that are a list", asked("https://example.org/", "POST", json::array({"X-A"}))},
      {"an oversized body",
       asked("https://example.org/", "POST", nullptr, std::string(kMaxBodyBytes + 1, 'x'))},
  };
  for (const auto& [name, request] : refused) EXPECT_FALSE(checked_request(request)) << name;

  const auto request = checked_request(
      asked("HTTPS://ci.example:8443/run?x=1", "PUT", {{"Authorization", "Bearer t"}}, "go"));
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->method, "PUT");
  EXPECT_EQ(request->url, "HTTPS://ci.example:8443/run?x=1");
  EXPECT_EQ(request->headers,
            (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer t"}}));
  EXPECT_EQ(request->body, "go");
}

class FakeRequests final : public platform::Requests {
 public:
  platform::Result<long> send(const platform::OutgoingRequest& request,
                              const platform::RequestLimits&,
                              const std::function<bool()>&) override {
    std::lock_guard lock(mutex);
    sent.push_back(request.method + " " + request.url);
    if (request.url.ends_with("/down")) return std::unexpected(std::string("Cannot connect"));
    return 204;
  }
  std::mutex mutex;
  std::vector<std::string> sent;
};

TEST(ActionSender, AnswersOnTheLoopWithTheStatusOrTheFailure) {
  FakeRequests requests;
  std::mutex mutex;
  std::vector<std::function<void()>> posted;
  std::vector<bridge::CommandResult> replies;
  {
    ActionSender sender(requests, [&](std::function<void()> task) {
      std::lock_guard lock(mutex);
      posted.push_back(std::move(task));
    });
    const auto keep = [&](bridge::CommandResult result) { replies.push_back(std::move(result)); };
    sender.send_action(asked("http://10.0.0.5/restart"), keep);
    sender.send_action(asked("http://10.0.0.5/down", "GET"), keep);
    sender.send_action(asked("file:///etc/passwd"), keep);
    // A refused request is answered at once, without a request.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0]);
  }  // the sender waits for its threads
  EXPECT_EQ(requests.sent.size(), 2u);
  ASSERT_EQ(posted.size(), 2u);
  for (auto& task : posted) task();
  ASSERT_EQ(replies.size(), 3u);
  std::vector<std::string> outcomes;
  for (std::size_t i = 1; i < replies.size(); ++i) {
    outcomes.push_back(replies[i] ? replies[i]->dump() : replies[i].error());
  }
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"Cannot connect", "{\"status\":204}"}));
}

}  // namespace
}  // namespace zorvi::actions
