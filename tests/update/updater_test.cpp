// The updater service as the pages call it, on the fake desktop: a release
// host played by a fake transfer, a real user-local install and real
// minisign signatures.
#include "update/updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "bridge/command.h"
#include "contract/bridge.h"
#include "fake/fake_platform.h"
#include "platform/adapters/user_install.h"
#include "support.h"

namespace zorvi::update {
namespace {

using nlohmann::json;
using testing::SigningKey;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr const char* kManifestUrl = "https://releases.example.org/linux/stable/latest.json";
constexpr const char* kArchiveUrl = "https://releases.example.org/linux/0.2.2/zorvi.tar.gz";
constexpr const char* kProgressEvent = "zorvime:updater-progress:test";

// Answers from a table of bodies, in pieces, like a release host would.
class FakeHttp final : public platform::Http {
 public:
  // An unknown URL or an oversized body fails before sink.started, so the sink hears nothing of
  // such a transfer. An error is returned as a status, not thrown.
  platform::Status get(const std::string& url, const platform::TransferLimits& limits,
                       platform::TransferSink& sink) override {
    // A default-constructed shared_future is not valid and must not be waited on, hence the
    // valid() test. Only the archive waits, so a manifest request still gets its answer while an
    // install is held here.
    if (gate.valid() && url == kArchiveUrl) gate.wait();
    const auto found = bodies.find(url);
    if (found == bodies.end()) return std::unexpected(url + " answered HTTP 404");
    const std::string& body = found->second;
    if (body.size() > limits.max_bytes) return std::unexpected(std::string("too long"));
    sink.started(body.size());
    // A body of 2500 bytes arrives as pieces of 1000, 1000 and 500; the min keeps the last piece
    // inside the body. An empty body is started but delivers no piece.
    for (std::size_t at = 0; at < body.size(); at += 1000) {
      auto taken = sink.received({body.data() + at, std::min<std::size_t>(1000, body.size() - at)});
      // A sink that refuses a piece ends the transfer at once, and its error becomes the result of
      // get.
      if (!taken) return taken;
    }
    return {};
  }

  // Neither this map nor the gate has a lock, so tests change them only while no transfer is
  // running.
  std::map<std::string, std::string> bodies;
  // When set, the archive's transfer waits for it.
  std::shared_future<void> gate;
};

// The event loop: tasks posted from the updater's threads, run by the test.
class Loop {
 public:
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    wake_.notify_all();
  }
  // Runs posted tasks until `done` holds; false after ten seconds without it.
  bool run_until(const std::function<bool()>& done) {
    // One deadline covers the whole call, not each task, so a steady stream of tasks does not
    // extend a single wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before any wait, so a call whose condition already holds returns
    // true without running a task. Tasks still queued at that point stay for the next call. It is
    // evaluated on the test's thread without the mutex, as are the tasks, so both can share plain
    // local variables.
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return false;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The lock is released before the task runs because the task may itself call post, which
      // takes the same non-recursive mutex.
      lock.unlock();
      task();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

// The order of the members matters. The directory comes first because root and key are built from
// its path, and the updater comes last so that it is destroyed before the shell, transfer, loop
// and install it was given.
struct Harness {
  TempDir dir;
  fs::path root = dir.path() / "zorvi";
  SigningKey key = SigningKey::make(dir.path(), "release");
  platform::fake::FakeShell shell;
  FakeHttp http;
  Loop loop;
  std::optional<platform::UserInstall> install;
  std::optional<Updater> updater;

  explicit Harness(std::string manifest_url = kManifestUrl, bool self_updating = true) {
    testing::write_text(root / "versions/0.2.1/bin/zorvi", "program 0.2.1");
    fs::permissions(root / "versions/0.2.1/bin/zorvi", static_cast<fs::perms>(0755));
    // The link's target is relative, so it resolves against root. Tests compare this stored text,
    // such as versions/0.2.1, not a resolved path.
    fs::create_directory_symlink("versions/0.2.1", root / "current");
    // Two windows exist so that a test can tell an event sent to the calling window from one sent
    // to both.
    shell.add_window("main");
    shell.add_window("notification-popup");
    if (self_updating)
      install = platform::UserInstall::of_program(root / "versions/0.2.1/bin/zorvi");
    // The updater is built here and not in the initializers because it takes a pointer to the
    // install, which must be filled in first. With self_updating false that pointer is null.
    updater.emplace(
        Settings{
            .manifest_url = std::move(manifest_url),
            .public_key = key.public_base64(),
            .target = "linux-x86_64",
            .running_version = "0.2.1",
        },
        shell, http, install ? &*install : nullptr,
        [this](std::function<void()> task) { loop.post(std::move(task)); });
  }

  // Publishes `version` as the manifest's release with the archive
  // `archive_bytes` and `signature` (base64 of the .minisig file).
  void publish(const std::string& version, const std::string& archive_bytes,
               const std::string& signature) {
    // The signature is stored as given and not compared with the archive, which lets a test
    // publish pairs that do not belong together.
    http.bodies[kManifestUrl] =
        json{{"version", version},
             {"notes", "Notes of " + version},
             {"pub_date", "2026-12-01T10:00:00Z"},
             {"platforms", {{"linux-x86_64", {{"url", kArchiveUrl}, {"signature", signature}}}}}}
            .dump();
    http.bodies[kArchiveUrl] = archive_bytes;
  }

  // A real release archive of `version`, signed with `signer`.
  void publish_release(const std::string& version, const SigningKey& signer) {
    // The archive goes through a real file because the signer works on a path; the same bytes are
    // then read back and served. The updater only holds the public half of the harness's own key,
    // so any other signer makes a release it must reject.
    const auto archive = dir.path() / ("zorvi-" + version + ".tar.gz");
    testing::write_archive(archive, {testing::file("bin/zorvi", "program " + version, 0755),
                                     testing::file("share/zorvi/notes", std::string(5000, 'n'))});
    publish(version, testing::read_text(archive), signer.sign(archive));
  }

  // Calls an updater command from `label` and waits for its one reply.
  bridge::CommandResult call(void (Updater::*operation)(const bridge::Call&, bridge::Reply),
                             std::string_view command, json args = json::object(),
                             std::string_view label = "main") {
    std::optional<bridge::CommandResult> reply;
    int replies = 0;
    (*updater.*operation)(bridge::Call{command, label, args}, [&](bridge::CommandResult result) {
      ++replies;
      reply = std::move(result);
    });
    // This works whether the operation replies at once or through a posted task, since the loop
    // looks at the condition first. The count then catches an operation that has replied twice by
    // that time.
    EXPECT_TRUE(loop.run_until([&] { return reply.has_value(); })) << command;
    EXPECT_EQ(replies, 1) << command;
    return reply.value_or(std::unexpected(std::string("no reply")));
  }
  bridge::CommandResult check() { return call(&Updater::check, "plugin:updater|check"); }
  bridge::CommandResult download_and_install(std::int64_t rid) {
    return call(&Updater::download_and_install, "plugin:updater|download_and_install",
                {{"onEvent", kProgressEvent}, {"rid", rid}, {"options", json::object()}});
  }

  std::vector<json> progress(std::string_view label = "main") {
    std::vector<json> reports;
    for (const auto& emitted : shell.at(label).emitted) {
      if (emitted.event == kProgressEvent) reports.push_back(emitted.payload);
    }
    return reports;
  }
  // Reads the link's own text without following it, so the result shows which version the link
  // names.
  fs::path current() const { return fs::read_symlink(root / "current"); }
  std::vector<std::string> versions() const { return testing::names_in(root / "versions"); }
};

// A success is turned into text too, so a test that expected an error prints the unexpected result
// instead of reading an error that is not there.
std::string error_of(const bridge::CommandResult& result) {
  return result ? "(success: " + result->dump() + ")" : result.error();
}

TEST(Updater, FindsDownloadsChecksAndInstallsANewerRelease) {
  Harness h;
  h.publish_release("0.2.2", h.key);

  const auto found = h.check();
  ASSERT_TRUE(found) << found.error();
  // The id is the updater's own choice, so it is copied from the answer into the expected object.
  // The rest is compared whole, which means an extra or missing key fails as well.
  EXPECT_EQ(*found, (json{{"rid", (*found)["rid"]},
                          {"currentVersion", "0.2.1"},
                          {"version", "0.2.2"},
                          {"date", "2026-12-01T10:00:00Z"},
                          {"body", "Notes of 0.2.2"}}));
  ASSERT_TRUE((*found)["rid"].is_number_integer());

  const auto installed = h.download_and_install((*found)["rid"]);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, nullptr);

  // Start with the length, chunk lengths adding up to it, then the end;
  // only to the asking window.
  const auto reports = h.progress();
  const auto size = h.http.bodies[kArchiveUrl].size();
  // The shortest valid sequence is Started, one Progress and Finished, since the archive is not
  // empty.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front(), (json{{"event", "Started"}, {"data", {{"contentLength", size}}}}));
  EXPECT_EQ(reports.back(), (json{{"event", "Finished"}}));
  std::uint64_t received = 0;
  // Walks the reports between the first and the last. Writing i + 1 < size avoids subtracting from
  // an unsigned size.
  for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i]["event"], "Progress");
    received += reports[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, size);
  EXPECT_TRUE(h.progress("notification-popup").empty());

  EXPECT_EQ(h.current(), "versions/0.2.2");
  EXPECT_EQ(testing::read_text(h.root / "current/bin/zorvi"), "program 0.2.2");
  // The download is gone; the running version stays until the new one starts.
  EXPECT_EQ(h.versions(), (std::vector<std::string>{"0.2.1", "0.2.2"}));
}

TEST(Updater, OffersOnlyAStrictlyNewerReadableVersion) {
  // The same version, two older ones, a pre-release and a plain word. The pre-release has higher
  // numbers but still counts as unreadable.
  for (const char* version : {"0.2.1", "0.2.0", "v0.1.9", "0.3.0-beta", "next"}) {
    Harness h;
    h.publish_release(version, h.key);
    // Equality with nullptr holds only for a successful result carrying JSON null, so a check that
    // failed would not pass here.
    EXPECT_EQ(h.check(), nullptr) << version;
  }
  Harness h;
  // As numbers 10 is above 2, so 0.10.0 is newer than 0.2.1, while a text comparison would order
  // them the other way. The leading v is kept in the answer.
  h.publish_release("v0.10.0", h.key);
  const auto found = h.check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["version"], "v0.10.0");
}

TEST(Updater, AnyFailureLeavesTheRunningInstallAsItWas) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> publish;
    const char* error;
  };
  const Case cases[] = {
      {"a tampered archive",
       [](Harness& h) {
         h.publish_release("0.2.2", h.key);
         // Flips a single bit and keeps the length, so only the signature can reveal the change.
         h.http.bodies[kArchiveUrl][100] ^= 0x20;
       },
       "does not match its signature"},
      {"an archive signed with another key",
       [](Harness& h) { h.publish_release("0.2.2", SigningKey::make(h.dir.path(), "stranger")); },
       "signed with a key this program does not trust"},
      {"a signature that is no signature",
       [](Harness& h) {
         h.publish_release("0.2.2", h.key);
         // Only the signature field is replaced; version and URL stay valid, so the check still
         // succeeds and the failure comes from the install.
         auto manifest = json::parse(h.http.bodies[kManifestUrl]);
         manifest["platforms"]["linux-x86_64"]["signature"] = "bm90IGEgc2lnbmF0dXJl";
         h.http.bodies[kManifestUrl] = manifest.dump();
       },
       "not a minisign signature"},
      {"a signed archive that is no install",
       [](Harness& h) {
         // This archive is signed with the right key, so it passes the signature and is refused
         // for its contents.
         const auto archive = h.dir.path() / "empty.tar.gz";
         testing::write_archive(archive, {testing::file("README", "nothing to run")});
         h.publish("0.2.2", testing::read_text(archive), h.key.sign(archive));
       },
       "holds no program at bin/zorvi"},
      {"an archive that is gone",
       [](Harness& h) {
         h.publish_release("0.2.2", h.key);
         // The manifest still names the archive, so the check finds the release and the transfer
         // is what fails.
         h.http.bodies.erase(kArchiveUrl);
       },
       "answered HTTP 404"},
  };
  for (const auto& c : cases) {
    Harness h;
    c.publish(h);
    const auto found = h.check();
    ASSERT_TRUE(found) << c.name << ": " << found.error();
    const auto installed = h.download_and_install((*found)["rid"]);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_NE(installed.error().find(c.error), std::string::npos)
        << c.name << ": " << installed.error();
    EXPECT_EQ(h.current(), "versions/0.2.1") << c.name;
    // The exact list also shows that the failed attempt left no partly unpacked version behind.
    EXPECT_EQ(h.versions(), std::vector<std::string>{"0.2.1"}) << c.name;
  }
}

TEST(Updater, ACheckThatCannotReadTheManifestFails) {
  Harness h;
  EXPECT_EQ(error_of(h.check()), std::string(kManifestUrl) + " answered HTTP 404");
  h.http.bodies[kManifestUrl] = "<html>Moved</html>";
  EXPECT_EQ(error_of(h.check()), "The release manifest is not JSON");
  // The manifest is valid JSON with a newer version, but its platform table is empty, so the
  // target's entry is what is missing.
  h.http.bodies[kManifestUrl] = json{{"version", "0.2.2"}, {"platforms", json::object()}}.dump();
  EXPECT_EQ(error_of(h.check()), "The release manifest has no release for linux-x86_64");
}

TEST(Updater, ASecondInstallWhileOneRunsIsRefused) {
  Harness h;
  h.publish_release("0.2.2", h.key);
  const auto found = h.check();
  ASSERT_TRUE(found);
  std::promise<void> open;
  h.http.gate = open.get_future().share();

  std::optional<bridge::CommandResult> first;
  // Called directly, not through the harness, because that would wait for a reply that cannot come
  // until the gate opens.
  h.updater->download_and_install(
      bridge::Call{"plugin:updater|download_and_install", "main",
                   json{{"onEvent", kProgressEvent}, {"rid", (*found)["rid"]}}},
      [&](bridge::CommandResult result) { first = std::move(result); });
  EXPECT_EQ(error_of(h.download_and_install((*found)["rid"])), kInstallRunningError);
  EXPECT_EQ(error_of(h.call(&Updater::download, "plugin:updater|download",
                            {{"onEvent", kProgressEvent}, {"rid", (*found)["rid"]}})),
            kInstallRunningError);
  // A check still answers meanwhile.
  EXPECT_TRUE(h.check());

  open.set_value();
  ASSERT_TRUE(h.loop.run_until([&] { return first.has_value(); }));
  EXPECT_TRUE(*first) << error_of(*first);
  EXPECT_EQ(h.current(), "versions/0.2.2");
  // Once done, the next install may run.
  h.http.gate = {};
  // The id from the first check is still accepted after an install has used it.
  EXPECT_TRUE(h.download_and_install((*found)["rid"]));
}

TEST(Updater, DownloadThenInstallInstallsTheBytesOnce) {
  Harness h;
  h.publish_release("0.2.2", h.key);
  const auto found = h.check();
  ASSERT_TRUE(found);
  // The reply is an integer id for the downloaded bytes, which the install below passes as
  // bytesRid next to the update's own id.
  const auto bytes = h.call(&Updater::download, "plugin:updater|download",
                            {{"onEvent", kProgressEvent}, {"rid", (*found)["rid"]}});
  ASSERT_TRUE(bytes) << bytes.error();
  ASSERT_TRUE(bytes->is_number_integer());
  EXPECT_EQ(h.current(), "versions/0.2.1");  // downloaded, not installed

  const json ids{{"updateRid", (*found)["rid"]}, {"bytesRid", *bytes}};
  const auto installed = h.call(&Updater::install, "plugin:updater|install", ids);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(h.current(), "versions/0.2.2");
  // The first install uses up the downloaded bytes, so repeating it with the same ids finds none.
  EXPECT_NE(error_of(h.call(&Updater::install, "plugin:updater|install", ids))
                .find("No downloaded update is known"),
            std::string::npos);
  EXPECT_EQ(h.versions(), (std::vector<std::string>{"0.2.1", "0.2.2"}));
}

TEST(Updater, RefusesWhatItCannotDoSafely) {
  {
    Harness h;
    EXPECT_EQ(error_of(h.download_and_install(7)),
              "No update is known by id 7; check for updates again");
    // No update has the id 1 either, yet the missing key is what is reported: arguments are
    // checked before the id is looked up.
    EXPECT_EQ(error_of(h.call(&Updater::download_and_install, "plugin:updater|download_and_install",
                              {{"rid", 1}})),
              "command plugin:updater|download_and_install missing required key onEvent");
  }
  {
    Harness h("http://releases.example.org/linux/stable/latest.json");
    // A body is served at this address so that a 404 cannot be the reason for the failure.
    h.http.bodies["http://releases.example.org/linux/stable/latest.json"] = "{}";
    EXPECT_NE(error_of(h.check()).find("is not HTTPS"), std::string::npos);
  }
  {
    Harness h(kManifestUrl, false);
    // A valid newer release is published, leaving the absent install as the only reason to refuse.
    h.publish_release("0.2.2", h.key);
    EXPECT_EQ(error_of(h.check()), kNotSelfUpdatingError);
  }
}

// The updater reads its commands' arguments itself; they are the contract's
// (contract/bridge.json) as the command table's are (tests/host/contract_test.cpp).
TEST(Updater, ReadsTheContractsArguments) {
  const std::pair<std::string_view, void (Updater::*)(const bridge::Call&, bridge::Reply)>
      operations[] = {
          {"plugin:updater|check", &Updater::check},
          {"plugin:updater|download", &Updater::download},
          {"plugin:updater|install", &Updater::install},
          {"plugin:updater|download_and_install", &Updater::download_and_install},
      };
  int checked = 0;
  for (const auto& command : contract::kCommands) {
    if (command.read_by != "updater") continue;
    SCOPED_TRACE(std::string(command.name));
    const auto operation = std::ranges::find_if(
        operations, [&](const auto& entry) { return entry.first == command.name; });
    ASSERT_NE(operation, std::end(operations)) << "no updater operation for the command";
    json args = json::object();
    std::vector<std::string> expected;
    for (const auto& arg : command.args) {
      // Placeholder values of the right kind are enough, because the test compares which keys were
      // read and ignores the command's result.
      args[std::string(arg.key)] = arg.type.starts_with("integer") ? json(1) : json("x");
      // Arguments the host ignores are still sent, but must not turn up among the keys read.
      if (std::ranges::find(command.host_ignores, arg.key) == command.host_ignores.end()) {
        expected.emplace_back(arg.key);
      }
    }
    Harness h;
    std::vector<std::string_view> keys;
    std::optional<bridge::CommandResult> reply;
    (*h.updater.*operation->second)(
        bridge::Call{command.name, "main", args, &keys},
        [&](bridge::CommandResult result) { reply = std::move(result); });
    EXPECT_TRUE(h.loop.run_until([&] { return reply.has_value(); }));
    // The comparison includes order: the updater must read the keys in the order the contract
    // lists them.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()), expected);
    ++checked;
  }
  // The assertion in the loop catches a contract command without an operation; this count catches
  // an operation without a contract command.
  EXPECT_EQ(checked, std::size(operations));
}

}  // namespace
}  // namespace zorvi::update
