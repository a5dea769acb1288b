// HTTP and WebSocket clients for talking to a service on this machine, as
// a client program would. Beast stays inside the .cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvi::testing {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request on a fresh connection. JSON bodies get content-type
// application/json unless `headers` set one.
HttpReply http_call(const std::string& host, std::uint16_t port, const std::string& method,
                    const std::string& target, const std::string& body = {},
                    const Headers& headers = {});

// Writes `request` as-is and gives whatever comes back until the server
// closes the connection: for requests no well-behaved client would send.
std::string raw_http(const std::string& host, std::uint16_t port, const std::string& request);

// Several requests over one kept-alive connection, for measuring.
class HttpConnection {
 public:
  HttpConnection(const std::string& host, std::uint16_t port);
  ~HttpConnection();
  HttpReply post_json(const std::string& target, const std::string& body);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class WsClient {
 public:
  // Connects and completes the WebSocket handshake; throws on failure.
  WsClient(const std::string& host, std::uint16_t port, const std::string& origin = {});
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  void send_text(const std::string& text);
  void send_json(const nlohmann::json& message) { send_text(message.dump()); }

  // The next text message, or nothing when none arrives in time.
  std::optional<std::string> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The next message parsed; a JSON null when none arrives in time.
  nlohmann::json receive_json(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // A protocol-level ping; true when the pong comes back in time.
  bool ping(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True once the server has closed the connection, waiting up to `timeout`.
  bool wait_closed(std::chrono::milliseconds timeout);
  // The code of the server's close frame; 0 when none came.
  int close_code() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zorvi::testing
