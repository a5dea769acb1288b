/*
 * Carries out the updater commands: each one checks its request, hands network and disk work to a
 * thread through run, and replies from a callback that run posts to the event loop. check stores a
 * newer release under an id, download turns that id into a verified file under a second id, and
 * install uses both; download_and_install does the last two in one go. The maps, the id counter
 * and busy_ have no lock, because only the commands and their callbacks use them, not the work on
 * the threads. Threads get copies of the release and the window label, and learn of the shutdown
 * through stopping_.
 */
#include "update/updater.h"

#include <chrono>
#include <fstream>

#include "bridge/args.h"
#include "update/version.h"

namespace zorvi::update {
namespace {

using nlohmann::json;
using platform::Result;
using platform::Status;
using Clock = std::chrono::steady_clock;

// Progress reports are gathered for this long, so a fast download does not
// flood the page with one event per network read.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Gathers a whole body in memory, for the manifest. `text` is complete only once the transfer has
// returned success.
class TextSink final : public platform::TransferSink {
 public:
  explicit TextSink(const std::atomic<bool>& stopping) : stopping_(stopping) {}
  void started(std::optional<std::uint64_t>) override {}
  Status received(std::span<const char> bytes) override {
    text.append(bytes.data(), bytes.size());
    return {};
  }
  bool cancelled() const override { return stopping_; }

  std::string text;

 private:
  const std::atomic<bool>& stopping_;
};

// Writes the body to a file and reports start, gathered chunk lengths and
// the end as the page's progress protocol has them.
class FileSink final : public platform::TransferSink {
 public:
  // The stream and the flag are held by reference and must outlive the sink.
  FileSink(std::ofstream& out, std::function<void(json)> report, const std::atomic<bool>& stopping)
      : out_(out), report_(std::move(report)), stopping_(stopping) {}

  void started(std::optional<std::uint64_t> length) override {
    // contentLength is null when the length is not known in advance.
    report_({{"event", "Started"},
             {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
    last_report_ = Clock::now();
  }
  Status received(std::span<const char> bytes) override {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) return std::unexpected(std::string("Cannot write the downloaded update"));
    unreported_ += bytes.size();
    // Time is looked at only when bytes arrive, so the last ones can stay unreported until the
    // owner calls flush. Three reads of 16384 bytes within the interval become one later report of
    // 49152 or more.
    if (Clock::now() - last_report_ >= kProgressInterval) flush();
    return {};
  }
  bool cancelled() const override { return stopping_; }

  // Reports the bytes since the previous report, not the total, and nothing when there are none.
  void flush() {
    if (unreported_ > 0) report_({{"event", "Progress"}, {"data", {{"chunkLength", unreported_}}}});
    unreported_ = 0;
    last_report_ = Clock::now();
  }

 private:
  std::ofstream& out_;
  std::function<void(json)> report_;
  const std::atomic<bool>& stopping_;
  std::uint64_t unreported_ = 0;
  Clock::time_point last_report_ = Clock::now();
};

void remove_quietly(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

std::string unknown_update(std::int64_t rid) {
  return "No update is known by id " + std::to_string(rid) + "; check for updates again";
}

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// A command's reply from a step that has no value of its own.
bridge::CommandResult as_reply(const Status& status) {
  if (!status) return std::unexpected(status.error());
  return nullptr;
}

}  // namespace

// key_ is read from settings_, not from the moved-from parameter, which works because settings_ is
// declared before it. A bad key does not stop construction: the error stays in key_ and
// unavailable reports it.
Updater::Updater(Settings settings, platform::Shell& shell, platform::Http& http,
                 platform::Installation* installation, PostToLoop post)
    : settings_(std::move(settings)),
      shell_(shell),
      http_(http),
      installation_(installation),
      post_(std::move(post)),
      key_(parse_public_key_base64(settings_.public_key)) {}

Updater::~Updater() {
  // The flag comes first, because join would otherwise wait for whole transfers to run out.
  // Callbacks still queued on the loop find alive_ gone and do nothing.
  stopping_ = true;
  for (auto& worker : workers_) worker.thread.join();
  // Files that were downloaded but never handed to install are still listed here.
  for (const auto& [rid, download] : downloads_) remove_quietly(download.file);
}

// The commands ask this before they start any work. Later code relies on it when it dereferences
// key_ and installation_ without a test of its own.
std::optional<std::string> Updater::unavailable() const {
  if (!key_) return "The release key built into this program is unreadable: " + key_.error();
  if (!is_release_address(settings_.manifest_url)) {
    return "The release manifest's address built into this program is not HTTPS: " +
           settings_.manifest_url;
  }
  if (installation_ == nullptr) return std::string(kNotSelfUpdatingError);
  return std::nullopt;
}

// After true, the caller's callback must set busy_ back to false on success and failure alike, or
// every later download and install is refused. check does not claim, so it can run beside a
// download.
bool Updater::claim(const bridge::Reply& reply) {
  if (busy_) {
    reply(std::unexpected(std::string(kInstallRunningError)));
    return false;
  }
  busy_ = true;
  return true;
}

void Updater::spawn(std::function<void()> job) {
  // Threads that have ended are joined here; the rest when the updater goes.
  workers_.remove_if([](Worker& worker) {
    if (!*worker.finished) return false;
    worker.thread.join();
    return true;
  });
  // Shared by the thread and its Worker entry. It is set as the job's last step, so joining a
  // finished worker hardly waits.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([job = std::move(job), finished] {
    job();
    *finished = true;
  });
  workers_.push_back({std::move(thread), std::move(finished)});
}

void Updater::emit_progress(const std::string& label, const std::string& event, json payload) {
  // The window is looked up anew for each event, since it may close during a download; its events
  // are then dropped while the download goes on.
  if (platform::Window* window = shell_.window(label)) (void)window->emit(event, payload);
}

Result<std::filesystem::path> Updater::fetch_release(const Release& release,
                                                     const std::string& label,
                                                     const std::string& event) {
  auto file = installation_->new_download_file();
  if (!file) return std::unexpected(file.error());
  // Reports start on the worker thread but may touch the shell only on the loop, so each is posted
  // and checks there that the updater still exists.
  std::weak_ptr<int> alive = alive_;
  auto report = [this, alive, label, event](json payload) {
    post_([this, alive, label, event, payload = std::move(payload)] {
      if (alive.lock()) emit_progress(label, event, payload);
    });
  };
  std::ofstream out(*file, std::ios::binary | std::ios::trunc);
  FileSink sink(out, report, stopping_);
  auto fetched = http_.get(release.url, settings_.download_limits, sink);
  // Closing writes out what the stream still buffers, so a full disk may show only now. The test
  // below keeps an earlier transfer error rather than replacing it.
  out.close();
  if (fetched && !out) fetched = std::unexpected(std::string("Cannot write the downloaded update"));
  if (!fetched) {
    remove_quietly(*file);
    return std::unexpected(fetched.error());
  }
  // The remaining bytes go out before "Finished", so the reported lengths add up to the whole
  // file. A failed download sends no "Finished"; the page learns of it from the reply.
  sink.flush();
  report({{"event", "Finished"}});
  return *file;
}

Status Updater::verify(const Release& release, const std::filesystem::path& file) const {
  auto signature = parse_signature_base64(release.signature);
  if (!signature) return std::unexpected(signature.error());
  return verify_file(*key_, *signature, file, settings_.max_legacy_signed_bytes);
}

Status Updater::install_file(const Release& release, const std::filesystem::path& file) {
  // Nothing of the download is unpacked before its signature holds.
  auto installed = verify(release, file);
  if (installed) installed = installation_->install(file, release.version);
  // Removed whether or not the check and the installation succeeded, so the caller must not use
  // the path again. A file from download is verified here a second time, which catches a change on
  // disk since then.
  remove_quietly(file);
  return installed;
}

void Updater::check(const bridge::Call&, bridge::Reply reply) {
  if (auto reason = unavailable()) return reply(std::unexpected(std::move(*reason)));
  using Found = Result<std::optional<Release>>;
  // The outcome has three cases: an error, no value when nothing is newer, or the release. The
  // page gets an error, null or an object for them.
  run<Found>(
      [this]() -> Found {
        TextSink sink(stopping_);
        if (auto fetched = http_.get(settings_.manifest_url, settings_.manifest_limits, sink);
            !fetched) {
          return std::unexpected(fetched.error());
        }
        auto release = parse_manifest(sink.text, settings_.target);
        if (!release) return std::unexpected(release.error());
        if (!is_newer(release->version, settings_.running_version)) return std::nullopt;
        return std::move(*release);
      },
      [this, reply](Found found) {
        if (!found) return reply(std::unexpected(found.error()));
        if (!*found) return reply(nullptr);
        // Releases and downloads draw from one counter, so an id of one kind never matches the
        // other. A release stays in the map after use, and its id can serve another download after
        // a failure.
        const std::int64_t rid = next_rid_++;
        const Release& release = releases_[rid] = std::move(**found);
        reply(json{{"rid", rid},
                   {"currentVersion", settings_.running_version},
                   {"version", release.version},
                   {"date", optional_text(release.pub_date)},
                   {"body", optional_text(release.notes)}});
      });
}

// An empty result means that the reply has been given and the caller must just return.
std::optional<Updater::Transfer> Updater::start_transfer(const bridge::Call& call,
                                                         const bridge::Reply& reply) {
  auto args = bridge::read_args(call, bridge::Text{"onEvent"}, bridge::Integer{"rid"});
  if (!args) {
    reply(std::unexpected(args.error()));
    return std::nullopt;
  }
  auto [event, rid] = std::move(*args);
  std::optional<std::string> refused = unavailable();
  const auto found = releases_.find(rid);
  if (!refused && found == releases_.end()) refused = unknown_update(rid);
  if (refused) {
    reply(std::unexpected(std::move(*refused)));
    return std::nullopt;
  }
  // Claimed last, so that no refusal above can leave the slot taken. The release is then copied
  // for the worker thread.
  if (!claim(reply)) return std::nullopt;
  return Transfer{std::move(event), rid, found->second};
}

void Updater::download(const bridge::Call& call, bridge::Reply reply) {
  auto transfer = start_transfer(call, reply);
  if (!transfer) return;
  using Fetched = Result<std::filesystem::path>;
  // The label is copied into a string of its own because the work outlives this call. A file that
  // fails its check is deleted at once and never gets an id.
  run<Fetched>(
      [this, release = transfer->release, label = std::string(call.window_label),
       event = transfer->event]() -> Fetched {
        auto file = fetch_release(release, label, event);
        if (!file) return file;
        if (auto checked = verify(release, *file); !checked) {
          remove_quietly(*file);
          return std::unexpected(checked.error());
        }
        return file;
      },
      [this, reply, rid = transfer->rid](Fetched file) {
        // Freed before the reply and on failure too, so a page can start again as soon as it hears
        // the outcome.
        busy_ = false;
        if (!file) return reply(std::unexpected(file.error()));
        const std::int64_t bytes_rid = next_rid_++;
        downloads_[bytes_rid] = Download{rid, std::move(*file)};
        reply(bytes_rid);
      });
}

void Updater::install(const bridge::Call& call, bridge::Reply reply) {
  auto args = bridge::read_args(call, bridge::Integer{"updateRid"}, bridge::Integer{"bytesRid"});
  if (!args) return reply(std::unexpected(args.error()));
  const auto [update_rid, bytes_rid] = *args;
  if (auto reason = unavailable()) return reply(std::unexpected(std::move(*reason)));
  const auto release = releases_.find(update_rid);
  const auto download = downloads_.find(bytes_rid);
  // Both ids must belong together: if download gave id 3 for update 1, then 1 with 3 is accepted
  // and 2 with 3 is not.
  if (release == releases_.end() || download == downloads_.end() ||
      download->second.update_rid != update_rid) {
    return reply(std::unexpected("No downloaded update is known by ids " +
                                 std::to_string(update_rid) + " and " + std::to_string(bytes_rid)));
  }
  // Claimed before the entry is erased, so a refusal because of a running install keeps the
  // download usable.
  if (!claim(reply)) return;
  // Bytes are installed once; a failed install needs a new download.
  const auto file = download->second.file;
  downloads_.erase(download);
  run<Status>([this, release = release->second, file] { return install_file(release, file); },
              [this, reply](Status installed) {
                busy_ = false;
                reply(as_reply(installed));
              });
}

// The file never enters downloads_, so the page gets no id for it; install_file deletes it at the
// end. The slot stays claimed from the download through the installation.
void Updater::download_and_install(const bridge::Call& call, bridge::Reply reply) {
  auto transfer = start_transfer(call, reply);
  if (!transfer) return;
  run<Status>(
      [this, release = transfer->release, label = std::string(call.window_label),
       event = transfer->event]() -> Status {
        auto file = fetch_release(release, label, event);
        if (!file) return std::unexpected(file.error());
        return install_file(release, *file);
      },
      [this, reply](Status installed) {
        busy_ = false;
        reply(as_reply(installed));
      });
}

}  // namespace zorvi::update
