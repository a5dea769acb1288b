// The updater service behind "plugin:updater|…": finds a newer release in
// the manifest the program is built to read, downloads it with progress
// reports to the asking page, checks its signature and has the platform
// install it. "plugin:process|restart" then starts what was installed.
//
// Network and disk work runs on the updater's own threads; replies, progress
// events and the updater's state stay on the event loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "bridge/modules.h"
#include "platform/platform.h"
#include "platform/updates.h"
#include "update/manifest.h"
#include "update/minisign.h"

namespace zorvi::update {

struct Settings {
  // Fixed in the program: a page never chooses where releases come from.
  std::string manifest_url;
  // The base64 text of the release key's public key file.
  std::string public_key;
  // The manifest's name for this platform: "linux-x86_64".
  std::string target;
  std::string running_version;
  platform::TransferLimits manifest_limits{
      .max_bytes = 1 << 20,
      .total_timeout = std::chrono::seconds(30),
      .stall_timeout = std::chrono::seconds(15),
  };
  platform::TransferLimits download_limits{.max_bytes = 512ull << 20};
  // A legacy signature covers the file itself, which is then read whole.
  std::uint64_t max_legacy_signed_bytes = 128ull << 20;
};

// Runs a task on the event-loop thread, later; callable from any thread.
using PostToLoop = std::function<void(std::function<void()>)>;

inline constexpr std::string_view kInstallRunningError = "An update is already being installed";
inline constexpr std::string_view kNotSelfUpdatingError =
    "This copy of Zorvi cannot update itself: only a user-local install does. Update it the way "
    "it was installed";

class Updater final : public bridge::UpdaterCommands {
 public:
  // `installation` is null for a copy that cannot update itself; every
  // operation then fails with kNotSelfUpdatingError.
  Updater(Settings settings, platform::Shell& shell, platform::Http& http,
          platform::Installation* installation, PostToLoop post);
  // Cancels running transfers and waits for the updater's threads.
  ~Updater() override;
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Answers null when the manifest offers nothing newer than the running
  // version (an unreadable version included), otherwise
  // {rid, currentVersion, version, date, body}.
  void check(const bridge::Call& call, bridge::Reply reply) override;
  // onEvent, rid → the id of the downloaded, signature-checked bytes.
  void download(const bridge::Call& call, bridge::Reply reply) override;
  // updateRid, bytesRid → null once installed.
  void install(const bridge::Call& call, bridge::Reply reply) override;
  // onEvent, rid → null once downloaded, checked and installed.
  void download_and_install(const bridge::Call& call, bridge::Reply reply) override;

 private:
  struct Download {
    std::int64_t update_rid = 0;
    std::filesystem::path file;
  };

  // Why no operation can run at all, if so.
  std::optional<std::string> unavailable() const;
  // For download and download_and_install: the progress event, the update
  // and its id, once the one install-or-download slot is claimed; otherwise
  // the reply has been given.
  struct Transfer {
    std::string event;
    std::int64_t rid = 0;
    Release release;
  };
  std::optional<Transfer> start_transfer(const bridge::Call& call, const bridge::Reply& reply);
  // Claims the one install-or-download slot, or replies why not.
  bool claim(const bridge::Reply& reply);
  // Runs `work` off the loop, then `done` with its outcome on the loop.
  template <class T>
  void run(std::function<T()> work, std::function<void(T)> done) {
    std::weak_ptr<int> alive = alive_;
    spawn([this, alive, work = std::move(work), done = std::move(done)] {
      auto outcome = std::make_shared<T>(work());
      post_([alive, done, outcome] {
        if (alive.lock()) done(std::move(*outcome));
      });
    });
  }
  void spawn(std::function<void()> job);
  // Downloads `release` into a new file while reporting to `label`'s `event`.
  platform::Result<std::filesystem::path> fetch_release(const Release& release,
                                                        const std::string& label,
                                                        const std::string& event);
  platform::Status verify(const Release& release, const std::filesystem::path& file) const;
  // Checks the downloaded `file` and installs it; the file is gone after.
  platform::Status install_file(const Release& release, const std::filesystem::path& file);
  void emit_progress(const std::string& label, const std::string& event, nlohmann::json payload);

  Settings settings_;
  platform::Shell& shell_;
  platform::Http& http_;
  platform::Installation* installation_;
  PostToLoop post_;
  platform::Result<PublicKey> key_;

  // Loop-thread state.
  std::int64_t next_rid_ = 1;
  std::map<std::int64_t, Release> releases_;
  std::map<std::int64_t, Download> downloads_;
  bool busy_ = false;

  std::atomic<bool> stopping_{false};
  // Tasks posted to the loop check that the updater is still there.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::list<Worker> workers_;
};

}  // namespace zorvi::update
