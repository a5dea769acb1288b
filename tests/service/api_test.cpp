// Request handling that cannot be reached over loopback.
#include "api.h"

#include <gtest/gtest.h>

#include "support/service_process.h"

namespace zorvi::service {
namespace {

TEST(Api, ChannelsAreCreatedOnlyByClientsOnThisMachine) {
  testing::TempDir dir;
  auto store = Store::open(dir.path() / "service.db", 10);
  ASSERT_TRUE(store) << store.error();
  Api api(**store, ApiConfig{"localhost", 8470, "http://127.0.0.1:8470"});

  HttpRequest remote{"POST", "/api/channels", "application/json", "", "example.com", "", false,
                     "{}"};
  EXPECT_EQ(api.handle(remote).response.status, 403);

  // A Host header unfit for a link falls back to the listening address.
  HttpRequest local = remote;
  local.from_loopback = true;
  local.host = "evil\"><script>";
  const auto created = api.handle(local);
  ASSERT_EQ(created.response.status, 201) << created.response.body;
  const auto answer = nlohmann::json::parse(created.response.body);
  EXPECT_TRUE(answer["channel_url"].get<std::string>().starts_with("http://127.0.0.1:8470/"));
}

// Found by fuzzing: a target that is not a path made routing throw, which
// the server turned into a 500 and a log line.
TEST(Api, TargetsThatAreNotPathsNameNothing) {
  testing::TempDir dir;
  auto store = Store::open(dir.path() / "service.db", 10);
  ASSERT_TRUE(store) << store.error();
  Api api(**store, ApiConfig{"localhost", 8470, "http://127.0.0.1:8470"});
  for (const char* target : {"", "?a=b", "*", "api/channel-sync"}) {
    for (const char* method : {"GET", "POST", "DELETE"}) {
      HttpRequest request{method, target, "application/json", "", "127.0.0.1", "", true, "{}"};
      EXPECT_EQ(api.handle(request).response.status, 404) << method << " " << target;
    }
  }
}

}  // namespace
}  // namespace zorvi::service
