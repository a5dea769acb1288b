// A user-local install that updates itself:
//
//   <root>/versions/0.2.1/bin/zorvi, share/…   one folder per installed version
//   <root>/versions/0.2.2/…
//   <root>/current -> versions/0.2.2           the version that starts
//
// An update unpacks into a new folder beside the others and then replaces
// `current` with one rename, so a start sees either the old version or the
// new one, never a mixture. The version that was running stays until a
// later start removes it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/adapters/archive.h"
#include "platform/updates.h"

namespace zorvi::platform {

class UserInstall final : public Installation {
 public:
  // The install `program` (the running program's file, links resolved)
  // belongs to: <root>/versions/<folder>/bin/<name> with <root>/current a
  // link. nullopt for a program laid out otherwise (a system package, a
  // build tree), which cannot update itself.
  static std::optional<UserInstall> of_program(const std::filesystem::path& program,
                                               UnpackLimits limits = {});

  const std::filesystem::path& root() const { return root_; }
  // The program as `current` has it: what a restart or a start at login runs.
  std::filesystem::path current_program() const;
  // Removes the versions that are neither current nor running, and what
  // unfinished installs left behind. Best effort: failures are ignored.
  void remove_unused_versions() const;

  Result<std::filesystem::path> new_download_file() override;
  Status install(const std::filesystem::path& archive, std::string_view version) override;

 private:
  UserInstall(std::filesystem::path root, std::string running, std::filesystem::path program,
              UnpackLimits limits)
      : root_(std::move(root)),
        running_(std::move(running)),
        program_(std::move(program)),
        limits_(limits) {}

  std::filesystem::path versions() const { return root_ / "versions"; }
  std::filesystem::path current_link() const { return root_ / "current"; }
  // The folder name under versions/ that `current` names, if it names one.
  std::optional<std::string> current_folder() const;

  std::filesystem::path root_;
  std::string running_;            // the running version's folder name
  std::filesystem::path program_;  // the program inside a version folder: bin/zorvi
  UnpackLimits limits_;
};

}  // namespace zorvi::platform
