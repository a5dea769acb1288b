// zorvi-service: a self-hostable notification service for Zorvi clients.
#include <curl/curl.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <iostream>

#include "options.h"
#include "server.h"
#include "store.h"

namespace {

// Every subscriber holds a socket; the default soft limit of some systems
// (1024) would cap a service far below what it can carry.
void raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zorvi::service;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = parse_options(args, [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  });
  if (!options) {
    std::cerr << "zorvi-service: " << options.error() << "\n" << kUsage;
    return 2;
  }
  if (options->show_help) {
    std::cout << kUsage;
    return 0;
  }

  std::signal(SIGPIPE, SIG_IGN);
  raise_open_file_limit();
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    log_line("error: cannot initialise libcurl");
    return 1;
  }

  auto store = Store::open(options->db, options->retention_per_channel);
  if (!store) {
    log_line("error: " + store.error());
    return 1;
  }
  auto server =
      Server::create(**store, ServerConfig{options->listen_host, options->listen_port,
                                           options->publish_host, options->allow_private_previews});
  if (!server) {
    log_line("error: " + server.error());
    return 1;
  }
  const std::string address = (*server)->local_address();
  log_line("started on " + address + " with database " + options->db.string());
  // The one line on stdout: scripts and tests read the address from it.
  std::cout << "listening on " << address << std::endl;

  (*server)->run();
  server->reset();
  store->reset();
  curl_global_cleanup();
  log_line("stopped");
  return 0;
}
