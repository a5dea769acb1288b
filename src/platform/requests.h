// What the actions of notifications need from the system: one request sent
// on the person's behalf, without their cookies or stored credentials.
//
// Called off the event loop, on the sender's own threads.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace zorvi::platform {

struct OutgoingRequest {
  std::string method{};
  std::string url{};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
};

struct RequestLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{20'000};
  // Redirects followed at most, each to the request's own host.
  int max_redirects = 5;
};

class Requests {
 public:
  virtual ~Requests() = default;
  // Sends `request` and answers the final HTTP status, whatever it is. A
  // redirect is followed only to the same host and port, never from https
  // down to http; one that leads elsewhere is not followed and its own
  // status (3xx) is the answer. `cancelled` is asked now and then; true
  // ends the transfer with an error, like a failure to connect does.
  virtual Result<long> send(const OutgoingRequest& request, const RequestLimits& limits,
                            const std::function<bool()>& cancelled) = 0;
};

}  // namespace zorvi::platform
