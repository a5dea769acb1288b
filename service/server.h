// The network side of zorvi-service: HTTP and WebSocket on one port, served
// from one event-loop thread. Requests are answered on a thread of their own
// that alone uses the Store; link previews are fetched on worker threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "store.h"

namespace zorvi::service {

struct ServerConfig {
  std::string listen_host = "127.0.0.1";
  std::uint16_t listen_port = 0;
  std::string publish_host = "localhost";
  bool allow_private_previews = false;
};

class Server {
 public:
  // Binds the listening socket, so the address is known before serving.
  static std::expected<std::unique_ptr<Server>, std::string> create(Store& store,
                                                                    const ServerConfig& config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "127.0.0.1:8470" or "[::1]:8470": where the service actually listens.
  std::string local_address() const;

  // Serves until SIGINT or SIGTERM arrives or stop() is called, then closes
  // every connection (WebSockets with "going away") and returns.
  void run();
  // Safe from any thread.
  void stop();

  // Opaque; public only so the file's connection classes can name it.
  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One line on stderr; the service's only log.
void log_line(const std::string& message);

}  // namespace zorvi::service
