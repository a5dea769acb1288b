// Runs the real zorvi-service binary for a test: on a free loopback port,
// with its own database, stopped by its process id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvi::testing {

// A fresh folder under the system's temp folder, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ServiceProcess {
 public:
  // Starts `zorvi-service --listen 127.0.0.1:0 --db <db> <extra…>` and
  // waits for the address it prints; throws when it does not come up.
  // `max_open_files`, when above 0, is the service's hard descriptor limit.
  // The log goes beside the database, or into `log_dir` when given (for a
  // database that is a URL).
  ServiceProcess(const std::filesystem::path& db, const std::vector<std::string>& extra_args = {},
                 int max_open_files = 0, const std::filesystem::path& log_dir = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

  // SIGTERM, then waits; gives the exit status (-1 when it had to be killed).
  int stop();
  bool running();
  // What the service wrote to stderr so far.
  std::string log() const;
  // Resident memory in KiB and processor time used so far, from /proc.
  long resident_kib() const;
  std::chrono::milliseconds cpu_time() const;

 private:
  pid_t pid_ = -1;
  std::string host_;
  std::uint16_t port_ = 0;
  std::filesystem::path log_path_;
};

// Runs the binary with `args` to completion; gives its exit status and
// what it wrote to stdout and stderr together.
struct CommandResult {
  int exit_status = -1;
  std::string output;
};
CommandResult run_service_command(const std::vector<std::string>& args);

}  // namespace zorvi::testing
