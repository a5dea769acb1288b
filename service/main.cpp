// zorvi-service: a self-hostable notification service for Zorvi clients.
#include <curl/curl.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "operator.h"
#include "options.h"
#include "postgres_store.h"
#include "server.h"
#include "store.h"

namespace {

// Every subscriber holds a socket; the default soft limit of some systems
// (1024) would cap a service far below what it can carry.
void raise_open_file_limit() {
  // Only the soft limit moves, up to the hard limit, which needs no privilege. A failure of either
  // call is ignored, so the service then starts with the limit it already has.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// An unset variable gives nothing, but one set to an empty text gives an empty string, so a caller
// that treats both alike has to test for both.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The token is the file's first line; it is never logged.
std::expected<std::string, std::string> read_admin_token(const std::filesystem::path& path) {
  // No file configured is a success with an empty token, not an error. The length check below
  // therefore applies only when a file was named.
  if (path.empty()) return std::string();
  auto text = read_file(path);
  if (!text) return std::unexpected("cannot read admin token file " + path.string());
  // Without a newline, find gives npos and substr keeps the whole text, so a file with no final
  // line break works too.
  std::string token = text->substr(0, text->find('\n'));
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
  if (token.size() < 16) {
    return std::unexpected("admin token in " + path.string() +
                           " must be one line of at least 16 characters");
  }
  return token;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zorvi::service;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // This has to come before parse_options, which refuses any argument that does not start with a
  // dash pair, such as the word "channel".
  if (is_operator_command(args)) {
    return run_operator_command(args, environment, read_file, std::cout, std::cerr);
  }
  auto options = parse_options(args, environment, read_file);
  if (!options) {
    std::cerr << "zorvi-service: " << options.error() << "\n"
              << "Run zorvi-service --help for the options.\n";
    return 2;
  }
  if (options->show_help) {
    std::cout << kUsage;
    return 0;
  }
  // The token is read before anything is opened, so a bad token file ends with status 2 like a
  // wrong option.
  auto admin_token = read_admin_token(options->admin_token_file);
  if (!admin_token) {
    std::cerr << "zorvi-service: " << admin_token.error() << "\n";
    return 2;
  }

  // Writing to a socket whose other end has closed raises SIGPIPE, which by default ends the
  // process. Ignored, the write fails with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  raise_open_file_limit();
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    log_line("error: cannot initialise libcurl");
    return 1;
  }

  auto store =
      Store::open(options->db.string(), options->retention_per_channel, {}, Store::Role::service);
  if (!store) {
    log_line("error: " + store.error());
    return 1;
  }
  ServerConfig config;
  config.listen = options->listen;
  config.publish_host = options->publish_host;
  config.allow_private_previews = options->allow_private_previews;
  config.public_url = options->public_url;
  config.trusted_proxies = options->trusted_proxies;
  config.tls_cert = options->tls_cert;
  config.tls_key = options->tls_key;
  config.admin_token = *admin_token;
  config.limits = options->limits;
  config.group_commit = options->group_commit;
  config.nats_url = options->nats_url;
  auto server = Server::create(**store, config);
  if (!server) {
    log_line("error: " + server.error());
    return 1;
  }
  const auto addresses = (*server)->local_addresses();
  std::string joined;
  for (const auto& address : addresses) joined += (joined.empty() ? "" : ", ") + address;
  log_line("started on " + joined + (options->tls_cert.empty() ? "" : " (TLS)") +
           " with database " + redacted_url(options->db.string()));
  // One line per address on stdout: scripts and tests read them.
  for (const auto& address : addresses) std::cout << "listening on " << address << "\n";
  // When stdout is a pipe it is fully buffered. Without the flush a script waiting for the address
  // lines would see nothing while run() is busy.
  std::cout.flush();

  (*server)->run();
  // The server was created on a reference to the store, so it is destroyed first. The libcurl
  // cleanup follows once both are gone.
  server->reset();
  store->reset();
  curl_global_cleanup();
  log_line("stopped");
  return 0;
}
