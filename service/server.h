// The network side of zorvi-service: HTTP and WebSocket on each listening
// address, plain or TLS, served from one event-loop thread. Requests are
// answered on a thread of their own that alone uses the Store; link previews
// are fetched on worker threads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "options.h"
#include "store.h"

namespace zorvi::service {

struct ServerConfig {
  std::vector<ListenAddress> listen = {{"127.0.0.1", 0}};
  std::string publish_host = "localhost";
  bool allow_private_previews = false;
  std::string public_url;
  std::vector<Cidr> trusted_proxies;
  std::filesystem::path tls_cert;  // both empty: plain HTTP
  std::filesystem::path tls_key;
  std::string admin_token;
  Limits limits;
  std::size_t group_commit = 256;  // writes in one transaction at most
  std::string nats_url;            // empty: no other services to join
};

class Server {
 public:
  // Binds every listening socket and loads the TLS pair, so the addresses
  // are known and a bad certificate stops the start before serving.
  static std::expected<std::unique_ptr<Server>, std::string> create(Store& store,
                                                                    const ServerConfig& config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "127.0.0.1:8470" or "[::1]:8470": where the service actually listens,
  // in the order the addresses were given.
  std::vector<std::string> local_addresses() const;

  // Serves until SIGINT or SIGTERM arrives or stop() is called, then closes
  // every connection (WebSockets with "going away") and returns. SIGHUP
  // reloads the TLS pair for new connections.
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
