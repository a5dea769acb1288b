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

const RequestLimits kRequestLimits{.connect_timeout = 2s, .total_timeout = 5s};
const std::function<bool()> kNeverCancelled = [] { return false; };

TEST(Requests, SendTheActionsRequestAndNothingOfThePersons) {
  LocalHttpServer server([](const std::string&) { return answer(202, "{}"); });
  CurlHttp http("Zorvi/test");
  const OutgoingRequest request{.method = "PUT",
                                .url = server.url("/door?id=7"),
                                .headers = {{"X-Reason", "alert"}, {"Authorization", "Bearer t"}},
                                .body = "close"};
  const auto status = http.send(request, kRequestLimits, kNeverCancelled);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 202);
  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  const std::string& sent = received[0];
  EXPECT_TRUE(sent.starts_with("PUT /door?id=7 HTTP/1.1\r\n")) << sent;
  EXPECT_NE(sent.find("\r\nX-Reason: alert\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\r\nAuthorization: Bearer t\r\n"), std::string::npos) << sent;
  EXPECT_TRUE(sent.ends_with("\r\n\r\nclose")) << sent;
  EXPECT_EQ(sent.find("Cookie"), std::string::npos) << sent;
}

TEST(Requests, FollowRedirectsOnlyOnTheirOwnHost) {
  struct Case {
    const char* name;
    std::string location;  // "@" stands for the server's own address
    long status;
    std::size_t requests;
    const char* second_line;
  };
  const Case cases[] = {
      {"same host, a POST continues as GET", "@/done", 200, 2, "GET /done HTTP/1.1"},
      {"another host name", "http://localhost:@port/done", 302, 1, nullptr},
      {"another port", "http://127.0.0.1:9/done", 302, 1, nullptr},
      {"another scheme", "ftp://127.0.0.1/done", 302, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string location = c.location;
    LocalHttpServer server([&](const std::string& path) {
      if (path == "/done") return answer(200, "ok");
      return answer(302, "", {{"Location", location}});
    });
    if (location.starts_with("@")) location = server.url(location.substr(1));
    if (auto at = location.find("@port"); at != std::string::npos) {
      location.replace(at, 5, std::to_string(server.port()));
    }
    CurlHttp http("Zorvi/test");
    const auto status = http.send({.method = "POST", .url = server.url("/restart"), .body = "now"},
                                  kRequestLimits, kNeverCancelled);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, c.status);
    const auto received = server.received();
    ASSERT_EQ(received.size(), c.requests);
    EXPECT_TRUE(received[0].starts_with("POST /restart HTTP/1.1")) << received[0];
    if (c.second_line) {
      EXPECT_TRUE(received[1].starts_with(c.second_line)) << received[1];
    }
  }
}

TEST(Requests, AnUnreachableOrCancelledRequestFails) {
  CurlHttp http("Zorvi/test");
  EXPECT_FALSE(
      http.send({.method = "GET", .url = "http://127.0.0.1:9/"}, kRequestLimits, kNeverCancelled));
  LocalHttpServer slow([](const std::string&) { return answer(200, "late", {}, 3000ms); });
  const auto cancelled =
      http.send({.method = "GET", .url = slow.url("/")}, kRequestLimits, [] { return true; });
  EXPECT_FALSE(cancelled);
}

}  // namespace
}  // namespace zorvi::platform
