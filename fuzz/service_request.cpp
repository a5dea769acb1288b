// The service's request routing: any method, target and body through the
// whole HTTP API on an in-memory database, and any text a WebSocket client
// may send to the realtime hub.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service_world.h"

namespace {

using zorvi::service::Api;
using zorvi::service::HttpRequest;

class Sink : public zorvi::service::RealtimeHub::Connection {
 public:
  void send(std::shared_ptr<const std::string> message) override {
    if (!nlohmann::json::accept(*message)) __builtin_trap();
  }
};

struct World {
  Sink connection;
  zorvi::fuzzing::ServiceWorld service{connection};
};

World& world() {
  static World instance;
  return instance;
}

// Splits off the text up to the next newline.
std::string_view take_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

}  // namespace

// Input: a mode byte, then "METHOD\nTARGET\nCONTENT-TYPE\nORIGIN\n" and the body.
// "{key}" in the target stands for the channel's publish key.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  World& w = world();
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 4 == 0) {
    w.service.hub.receive(w.connection, rest);
    return 0;
  }
  HttpRequest request;
  request.method = take_line(rest);
  request.target = take_line(rest);
  if (const auto at = request.target.find("{key}"); at != std::string::npos) {
    request.target.replace(at, 5, w.service.publish_key);
  }
  request.content_type = take_line(rest);
  request.origin = take_line(rest);
  request.host = "127.0.0.1:8470";
  request.from_loopback = data[0] % 4 != 3;
  request.body = rest;
  const auto outcome = w.service.api->handle(request);
  if (outcome.response.status < 100 || outcome.response.status > 599) __builtin_trap();
  if (outcome.response.content_type.starts_with("application/json") &&
      !nlohmann::json::accept(outcome.response.body)) {
    __builtin_trap();
  }
  if (outcome.delivery) w.service.hub.deliver(*outcome.delivery);
  return 0;
}
