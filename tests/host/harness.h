// Shared set-up for the host tests: a throw-away folder and a Host on the
// fake desktop with both windows.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/host.h"
#include "base/config.h"
#include "fake/fake_platform.h"

namespace zorvi::testing {

// Owns one test's folder and removes it, with its contents, on destruction. It can't be copied,
// since two owners would both delete the same tree.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing X's in place, so the pattern has to be a writable string and
    // not a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "zorvi-host-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // The error_code overload keeps a failed clean-up from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// nullopt means the file could not be opened; a file that exists but is empty gives an empty
// string.
inline std::optional<std::string> read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void write_text(const std::filesystem::path& file, std::string_view content) {
  // An ofstream does not create folders, so the missing parents are made first.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

struct HostHarness {
  // The host is built last, through the optional, so that it starts with both folders set and both
  // windows present.
  explicit HostHarness(app::Modules modules = {}) {
    fake.system.roaming = temp.path() / "roaming";
    fake.system.local = temp.path() / "local";
    fake.shell.add_window(std::string(config::kMainWindowLabel));
    fake.shell.add_window(std::string(config::kPopupWindowLabel));
    host.emplace(fake.platform(), modules);
  }

  // One call as the transport would make it; the reply must come at once.
  bridge::CommandResult call_from(std::string_view label, std::string_view cmd,
                                  nlohmann::json args = nlohmann::json::object()) {
    std::optional<bridge::CommandResult> reply;
    int replies = 0;
    // The callback writes to locals by reference, so a reply after dispatch returns would hit dead
    // variables. Counting the replies catches a missing one as well as a double one.
    host->bridge().dispatch(label, {{"cmd", cmd}, {"args", std::move(args)}},
                            [&](bridge::CommandResult result) {
                              ++replies;
                              reply = std::move(result);
                            });
    EXPECT_EQ(replies, 1) << cmd;
    // A missing reply becomes an error result, which callers can check like any other failure.
    return reply.value_or(std::unexpected(std::string("no reply")));
  }
  bridge::CommandResult call(std::string_view cmd, nlohmann::json args = nlohmann::json::object()) {
    return call_from(config::kMainWindowLabel, cmd, std::move(args));
  }

  std::filesystem::path roaming_file(std::string_view name) const {
    return temp.path() / "roaming" / config::kAppId / name;
  }
  std::filesystem::path local_file(std::string_view name) const {
    return temp.path() / "local" / config::kAppId / name;
  }

  platform::fake::FakeWindow& main() { return fake.shell.at(config::kMainWindowLabel); }
  platform::fake::FakeWindow& popup() { return fake.shell.at(config::kPopupWindowLabel); }

  // Members are destroyed in reverse order: the host first, then the fakes it uses, then the
  // folder.
  TempDir temp;
  platform::fake::FakePlatform fake;
  std::optional<app::Host> host;
};

}  // namespace zorvi::testing

// Lets GoogleTest show command results readably when an expectation fails.
namespace nlohmann {
// It sits in this namespace because GoogleTest finds PrintTo through the argument's types, and
// json is the one that leads here.
inline void PrintTo(const std::expected<json, std::string>& result, std::ostream* out) {
  if (result) {
    *out << result->dump();
  } else {
    *out << "error \"" << result.error() << "\"";
  }
}
}  // namespace nlohmann
