// Transfers through libcurl against a web server on loopback.
#include <gtest/gtest.h>

#include "platform/adapters/curl_http.h"
#include "support/local_http_server.h"

namespace zorvi::platform {
namespace {

using testing::LocalHttpServer;
using namespace std::chrono_literals;

class Collect final : public TransferSink {
 public:
  void started(std::optional<std::uint64_t> size) override {
    ++starts;
    length = size;
  }
  Status received(std::span<const char> bytes) override {
    body.append(bytes.data(), bytes.size());
    return {};
  }
  bool cancelled() const override { return cancel; }

  int starts = 0;
  std::optional<std::uint64_t> length;
  std::string body;
  bool cancel = false;
};

LocalHttpServer::Reply answer(int status, std::string body,
                              std::vector<std::pair<std::string, std::string>> headers = {},
                              std::chrono::milliseconds delay = 0ms) {
  LocalHttpServer::Reply reply;
  reply.status = status;
  reply.content_type = "application/json";
  reply.body = std::move(body);
  reply.headers = std::move(headers);
  reply.delay = delay;
  return reply;
}

constexpr TransferLimits kLimits{.max_bytes = 1000, .connect_timeout = 2s, .total_timeout = 5s};

TEST(Http, DeliversASuccessfulBodyWithItsLength) {
  LocalHttpServer server(
      [](const std::string& path) { return answer(200, "{\"at\": \"" + path + "\"}"); });
  CurlHttp http("Zorvi/test");
  Collect sink;
  ASSERT_TRUE(http.get(server.url("/linux/stable/latest.json"), kLimits, sink));
  EXPECT_EQ(sink.body, "{\"at\": \"/linux/stable/latest.json\"}");
  EXPECT_EQ(sink.starts, 1);
  EXPECT_EQ(sink.length, sink.body.size());
}

TEST(Http, FailsWithoutPassingOnWhatItRefuses) {
  struct Case {
    const char* name;
    LocalHttpServer::Reply reply;
    TransferLimits limits;
    bool cancel;
    const char* error;
  };
  const Case cases[] = {
      {"an error answer", answer(404, "<h1>Not here</h1>"), kLimits, false, "answered HTTP 404"},
      {"a body over the limit", answer(200, std::string(1001, 'x')), kLimits, false,
       "is longer than 1000 bytes"},
      {"an answer slower than the timeout",
       answer(200, "late", {}, 1500ms),
       {.max_bytes = 1000, .connect_timeout = 2s, .total_timeout = 300ms},
       false,
       "Cannot download"},
      {"a redirect to plain HTTP", answer(302, "", {{"Location", "http://127.0.0.1:9/other"}}),
       kLimits, false, "Cannot download"},
      {"a cancelled transfer", answer(200, "anything"), kLimits, true, "was cancelled"},
  };
  for (const auto& c : cases) {
    LocalHttpServer server([&](const std::string&) { return c.reply; });
    CurlHttp http("Zorvi/test");
    Collect sink;
    sink.cancel = c.cancel;
    const auto fetched = http.get(server.url("/latest.json"), c.limits, sink);
    ASSERT_FALSE(fetched) << c.name;
    EXPECT_NE(fetched.error().find(c.error), std::string::npos)
        << c.name << ": " << fetched.error();
    EXPECT_EQ(sink.body, "") << c.name;
  }
}

}  // namespace
}  // namespace zorvi::platform
