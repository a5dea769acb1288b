// Publishing: whatever a publisher posts is refused with a 400-class answer
// or stored and handed out again, unchanged, by channel sync and the hub.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service_world.h"

namespace {

using zorvi::service::HttpRequest;

class Sink : public zorvi::service::RealtimeHub::Connection {
 public:
  void send(std::shared_ptr<const std::string> message) override { last = *message; }
  std::string last;
};

struct World {
  Sink subscriber;
  zorvi::fuzzing::ServiceWorld service{subscriber};
};

World& world() {
  static World instance;
  return instance;
}

}  // namespace

// Input: a byte choosing the content type, then the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr const char* kTypes[] = {"application/json", "text/plain; charset=utf-8",
                                           "application/x-www-form-urlencoded", ""};
  World& w = world();
  HttpRequest request{"POST",
                      "/" + w.service.publish_key,
                      kTypes[data[0] % 4],
                      "",
                      "127.0.0.1:8470",
                      "",
                      false,
                      std::string(reinterpret_cast<const char*>(data + 1), size - 1)};
  const auto outcome = w.service.api->handle(request);
  const int status = outcome.response.status;
  if (status != 200) {
    if (status < 400 || status >= 500 || outcome.delivery) __builtin_trap();
    return 0;
  }
  if (!outcome.delivery) __builtin_trap();
  w.service.hub.deliver(*outcome.delivery);
  const auto notify = nlohmann::json::parse(w.subscriber.last)["notification"];
  HttpRequest sync{"POST",
                   "/api/channel-sync",
                   "application/json",
                   "",
                   "127.0.0.1:8470",
                   "",
                   false,
                   nlohmann::json{{"channel_code", w.service.channel_code}, {"limit", 1}}.dump()};
  const auto synced = nlohmann::json::parse(w.service.api->handle(sync).response.body);
  // The stored notification is the one the subscriber was handed.
  if (synced["items"].size() != 1 || synced["items"][0] != notify) __builtin_trap();
  return 0;
}
