// Link previews fetched by the real service from a page served in the test.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/local_http_server.h"
#include "support/loopback_client.h"
#include "support/service_process.h"

namespace zorvi::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Percent-encodes everything but letters and digits, so a whole URL travels as one query value:
// "/hop/4" becomes "%2Fhop%2F4". The loop variable is unsigned because std::isalnum is undefined
// for negative values.
std::string encode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      // Room for the percent sign, two hex digits and the terminating null.
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", c);
      out += buffer;
    }
  }
  return out;
}

LocalHttpServer::Reply reply(int status, std::string type, std::string body,
                             std::vector<std::pair<std::string, std::string>> headers = {},
                             std::chrono::milliseconds delay = 0ms) {
  return {status, std::move(type), std::move(body), std::move(headers), delay};
}

// Chooses the answer from the path alone, so repeated requests get the same reply. The 404 page
// has a title too, so a preview that ignored the status would have something to show and fail the
// test.
LocalHttpServer::Reply page_at(const std::string& path) {
  if (path == "/article") {
    // The title element and og:title differ on purpose, which lets the test see which one wins,
    // and the &amp; shows whether entities are decoded.
    return reply(
        200, "text/html; charset=utf-8",
        "<html><head><title>Fallback</title>"
        "<meta property=\"og:title\" content=\"Release 2.0 &amp; more\">"
        "<meta property=\"og:site_name\" content=\"Example News\">"
        "<meta name=\"description\" content=\"What changed.\"></head><body></body></html>");
  }
  if (path.starts_with("/hop/")) {
    // The number starts after the five characters of "/hop/". A path /hop/N takes N + 1 redirects
    // to reach the article: /hop/4 passes through 3, 2, 1 and 0, then /article, making five.
    const int left = std::stoi(path.substr(5));
    const std::string next = left == 0 ? "/article" : "/hop/" + std::to_string(left - 1);
    return reply(302, "text/html", "", {{"Location", next}});
  }
  if (path == "/big") {
    return reply(200, "text/html", "<title>Big page</title>" + std::string(3 << 20, 'x'));
  }
  if (path == "/image") return reply(200, "image/png", "\x89PNG");
  if (path == "/slow") return reply(200, "text/html", "<title>late</title>", {}, 8000ms);
  return reply(404, "text/html", "<title>Not here</title>");
}

// Members are destroyed in reverse order: the service goes first, then the page server, then the
// directory that holds the database.
class LinkPreviewTest : public ::testing::Test {
 protected:
  // Each test calls this before preview(), which dereferences service_. The options differ by
  // test, so the service cannot be started in a shared SetUp.
  void start_service(const std::vector<std::string>& extra) {
    service_ = std::make_unique<ServiceProcess>(dir_.path() / "service.db", extra);
  }

  HttpReply preview(const std::string& url) {
    return http_call(service_->host(), service_->port(), "GET",
                     "/api/link-preview?url=" + encode(url));
  }

  // An empty fragment is found in every string, so the default checks only the status and the
  // shape of the error.
  static void expect_error(const HttpReply& reply, const std::string& fragment = {}) {
    EXPECT_GE(reply.status, 400) << reply.body;
    const json body = reply.json();
    EXPECT_EQ(body["status"], "error") << reply.body;
    EXPECT_NE(body["error"].get<std::string>().find(fragment), std::string::npos) << reply.body;
  }

  TempDir dir_;
  LocalHttpServer pages_{page_at};
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(LinkPreviewTest, DescribesAPageAfterFollowingRedirects) {
  start_service({"--allow-private-previews"});
  const auto direct = preview(pages_.url("/article"));
  ASSERT_EQ(direct.status, 200) << direct.body;
  // Comparing the whole object also fails on an unexpected extra field.
  EXPECT_EQ(direct.json(), (json{{"status", "ok"},
                                 {"finalUrl", pages_.url("/article")},
                                 {"title", "Release 2.0 & more"},
                                 {"siteName", "Example News"},
                                 {"description", "What changed."}}));

  const auto redirected = preview(pages_.url("/hop/4"));  // five redirects: the most allowed
  ASSERT_EQ(redirected.status, 200) << redirected.body;
  EXPECT_EQ(redirected.json()["finalUrl"], pages_.url("/article"));
  expect_error(preview(pages_.url("/hop/5")), "redirects");

  // Only the first mebibyte is read, which holds the title.
  const auto big = preview(pages_.url("/big"));
  EXPECT_EQ(big.status, 200) << big.body;
  EXPECT_EQ(big.json()["title"], "Big page");
  // The page names no site, so the host stands in.
  EXPECT_EQ(big.json()["siteName"], "127.0.0.1");
}

TEST_F(LinkPreviewTest, FailuresAreReportedAsErrors) {
  start_service({"--allow-private-previews"});
  expect_error(preview(pages_.url("/missing")), "404");
  expect_error(preview(pages_.url("/image")), "not a web page");
  expect_error(preview("ftp://127.0.0.1/file"), "http");
  expect_error(preview("not a link"));
  // A missing parameter and a broken percent escape must both be reported as a problem with url.
  expect_error(http_call(service_->host(), service_->port(), "GET", "/api/link-preview"), "url");
  expect_error(http_call(service_->host(), service_->port(), "GET", "/api/link-preview?url=%zz"),
               "url");
}

TEST_F(LinkPreviewTest, ASlowPageTimesOutWithoutHoldingUpOtherRequests) {
  start_service({"--allow-private-previews"});
  // Counted before the request starts. The loop below then waits until the page server has seen
  // it, so the sync request is sent while the fetch is really in progress.
  const int before = pages_.requests();
  auto slow = std::async(std::launch::async, [&] { return preview(pages_.url("/slow")); });
  while (pages_.requests() == before) std::this_thread::sleep_for(10ms);

  // The page is still being waited for, yet the service answers others.
  const auto sync = http_call(service_->host(), service_->port(), "POST", "/api/channel-sync",
                              json{{"channel_code", std::string(32, 'a')}}.dump());
  EXPECT_EQ(sync.status, 200);
  // A zero wait only polls: timeout means the preview is still pending after the sync was
  // answered.
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);
  // The page answers after 8 s; the service gives up at its 5 s limit.
  expect_error(slow.get(), "too long");
}

TEST_F(LinkPreviewTest, PrivateAndLoopbackAddressesAreRefusedByDefault) {
  start_service({});
  // The first three reach this machine by IPv4 address, by name and by IPv6 address; the last is a
  // link-local address.
  for (const std::string& url :
       {pages_.url("/article"), "http://localhost:" + std::to_string(pages_.port()) + "/article",
        "http://[::1]:" + std::to_string(pages_.port()) + "/article",
        std::string("http://169.254.169.254/latest/meta-data/")}) {
    SCOPED_TRACE(url);
    expect_error(preview(url), "private or local");
  }
  // The error alone could also come after a fetch; a count of zero shows that the page server was
  // never asked.
  EXPECT_EQ(pages_.requests(), 0);
}

}  // namespace
}  // namespace zorvi::testing
