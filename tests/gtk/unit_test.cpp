// The desktop pieces that need no display: switches and folders, autostart
// entries, and the single-instance lock.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/un.h>

#include <fstream>
#include <optional>
#include <thread>

#include "platform/gtk/desktop_entry.h"
#include "platform/gtk/downloads.h"
#include "platform/gtk/gobject.h"
#include "platform/gtk/options.h"
#include "platform/gtk/page_drawing.h"
#include "platform/gtk/single_instance.h"
#include "platform/gtk/system.h"

namespace zorvi::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh folder for one test, deleted with its contents at the end of the scope. Tests declare it
// before the objects that use it, so it is destroyed after them.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zorvi-gtk-XXXXXX").string();
    // mkdtemp replaces the six X's inside the buffer it is given, hence the writable string, and
    // returns that same buffer as the folder's name.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened reads as empty text.
std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What a session's autostart runs for an entry: the key-file string, split
// by the shell-like Exec rules, then "%%" turned back into "%".
std::vector<std::string> parse_exec(const std::string& entry) {
  GKeyFile* file = g_key_file_new();
  EXPECT_TRUE(
      g_key_file_load_from_data(file, entry.c_str(), entry.size(), G_KEY_FILE_NONE, nullptr));
  // Undoes the first layer, the key file's own escapes: a doubled backslash in the file is already
  // a single one when the shell rules below see it.
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  g_key_file_unref(file);
  EXPECT_NE(exec, nullptr);
  gchar** argv = nullptr;
  EXPECT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr)) << exec;
  g_free(exec);
  std::vector<std::string> args;
  // argv stays null when the split fails, and the loop then yields no arguments.
  for (gchar** arg = argv; arg && *arg; ++arg) {
    std::string value = *arg;
    // Erasing one "%" leaves its partner at the same position, and the search resumes after it.
    // "%%%%" therefore becomes "%%": one is erased at 0, one at 1, and nothing is left to find
    // from 2. Searching from the same position again would shrink it to a single "%".
    for (std::size_t at = value.find("%%"); at != std::string::npos;
         at = value.find("%%", at + 1)) {
      value.erase(at, 1);
    }
    args.push_back(value);
  }
  g_strfreev(argv);
  return args;
}

TEST(Options, ReadsOwnSwitchesAndLeavesTheRest) {
  const fs::path cwd = fs::current_path();
  struct Case {
    std::vector<std::string> args;
    bool automation;
    std::optional<fs::path> data_dir;
  };
  // Switches are case-sensitive, and unknown ones are passed over without an error. The folder may
  // follow as its own argument or after "=". It comes back absolute and normalized: "/tmp/a/../b"
  // becomes "/tmp/b", and "rel/dir" is taken from the current folder.
  const std::vector<Case> cases{
      {{}, false, std::nullopt},
      {{"--autostart", "--AUTOMATION"}, false, std::nullopt},
      {{"--automation", "--data-dir", "/tmp/a/../b"}, true, fs::path("/tmp/b")},
      {{"--data-dir=rel/dir", "--autostart"}, false, cwd / "rel/dir"},
  };
  for (const auto& c : cases) {
    auto options = parse_options(c.args);
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->automation, c.automation);
    EXPECT_EQ(options->data_dir, c.data_dir);
  }
  // A missing value and an empty one are refused alike, rather than falling back to the user's
  // normal folders.
  for (const auto& bad : std::vector<std::vector<std::string>>{{"--data-dir"}, {"--data-dir="}}) {
    auto options = parse_options(bad);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), "--data-dir needs a folder");
  }
}

TEST(Paths, DataFolderHoldsEverythingUnderItsOwnUniqueName) {
  const auto first = resolve_paths({.data_dir = fs::path("/tmp/one")}, "app.zorvi.client");
  const auto second = resolve_paths({.data_dir = fs::path("/tmp/two")}, "app.zorvi.client");
  EXPECT_EQ(first.roaming, "/tmp/one/config");
  EXPECT_EQ(first.local, "/tmp/one/data");
  EXPECT_EQ(first.webview_data, "/tmp/one/data/app.zorvi.client/webview");
  EXPECT_EQ(first.autostart_dir, "/tmp/one/config/autostart");
  EXPECT_EQ(first.downloads, "/tmp/one/downloads");
  EXPECT_EQ(first.instance_lock, "/tmp/one/app.zorvi.client.lock");
  // A later start needs these to find the same folder again; the autostart test below expects them
  // at the end of the entry's command.
  EXPECT_EQ(first.relaunch_args, (std::vector<std::string>{"--data-dir", "/tmp/one"}));
  // Two data folders must give two application ids, and each must still satisfy GLib's rules for
  // an id.
  EXPECT_NE(first.application_id, second.application_id);
  EXPECT_TRUE(g_application_id_is_valid(first.application_id.c_str())) << first.application_id;

  const auto user = resolve_paths({}, "app.zorvi.client");
  EXPECT_EQ(user.application_id, "app.zorvi.client");
  EXPECT_EQ(user.webview_data, fs::path(g_get_user_data_dir()) / "app.zorvi.client/webview");
  EXPECT_TRUE(user.relaunch_args.empty());

  // A folder too deep for a socket name still gets a socket, of its own.
  const auto deep =
      resolve_paths({.data_dir = fs::path("/tmp/" + std::string(150, 'd'))}, "app.zorvi.client");
  // The folder alone is 155 bytes, more than the 108 that sun_path holds on Linux, so the socket
  // cannot lie inside it. Strictly less leaves room for the terminating null.
  EXPECT_LT(deep.instance_socket.native().size(), sizeof(sockaddr_un{}.sun_path));
  // Outside the data folder the plain name would no longer tell one instance from another.
  EXPECT_NE(deep.instance_socket.filename(), "app.zorvi.client.sock");
}

TEST(Downloads, SuggestedNamesStayInsideTheFolder) {
  // Only the part after the last slash or backslash counts, and names that come out empty or as
  // dots become "download". Outer spaces and trailing dots go, control characters turn into "_",
  // and each invalid UTF-8 byte becomes the three-byte replacement character. The last case checks
  // the length limit: 190 letters and four three-byte syllables make 202 bytes, and the result
  // drops one whole syllable to end at 199 instead of cutting through a character.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"zorvime-web-2026-12-16.json", "zorvime-web-2026-12-16.json"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"a\\..\\b.txt", "b.txt"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"  report. ", "report"},
      {"line\nbreak\x7f.txt", "line_break_.txt"},
      {"\xff\xfe.json", "\xef\xbf\xbd\xef\xbf\xbd.json"},
      {std::string(190, 'a') + "\xea\xb0\x80\xea\xb0\x80\xea\xb0\x80\xea\xb0\x80",
       std::string(190, 'a') + "\xea\xb0\x80\xea\xb0\x80\xea\xb0\x80"},
  };
  for (const auto& [suggested, expected] : cases) {
    EXPECT_EQ(safe_file_name(suggested), expected) << suggested;
  }
}

TEST(Downloads, NeverTakeTheNameOfAFileAlreadyThere) {
  TempDir dir;
  const auto& folder = dir.path();
  EXPECT_EQ(free_destination(folder, "notes.json"), folder / "notes.json");
  std::ofstream(folder / "notes.json") << "kept";
  // The number goes before the extension, so the file keeps its type.
  EXPECT_EQ(free_destination(folder, "notes.json"), folder / "notes (1).json");
  std::ofstream(folder / "notes (1).json") << "kept";
  // A link that leads nowhere is a name in use too.
  fs::create_symlink(folder / "missing", folder / "notes (2).json");
  // Number 1 is taken by a file and 2 by the dangling link, so the count goes on to 3. A check
  // that follows links would call 2 free, and writing there would create the link's target
  // instead.
  EXPECT_EQ(free_destination(folder, "notes.json"), folder / "notes (3).json");
  std::ofstream(folder / "README") << "kept";
  EXPECT_EQ(free_destination(folder, "README"), folder / "README (1)");
  std::ofstream(folder / ".hidden") << "kept";
  // A leading dot does not start an extension, so the number goes at the end, as it does for
  // README.
  EXPECT_EQ(free_destination(folder, ".hidden"), folder / ".hidden (1)");
}

TEST(DesktopEntry, ExecRunsExactlyTheGivenArguments) {
  // These cover spaces, quotes, characters the shell would expand, and backslashes before a
  // separator. "100%" and "%u" must arrive literally, not as Exec field codes; a newline must not
  // end the key's line; and an empty argument must remain an argument.
  const std::vector<std::vector<std::string>> cases{
      {"/opt/zorvi/zorvi", "--autostart"},
      {"/home/me/My Apps/zorvi", "--autostart"},
      {"/tmp/it's \"quoted\"/zorvi", "--data-dir", "/tmp/$HOME `id` (x) & y; z|w"},
      {"/tmp/back\\slash\\/zorvi", "100%", "%u"},
      {"/tmp/line\nbreak\tand tab/zorvi", ""},
      {"/tmp/한국어 ✓/zorvi", "--autostart"},
  };
  for (const auto& argv : cases) {
    // Compares what would be run, not the entry's text, so any quoting that reads back the same
    // passes.
    EXPECT_EQ(parse_exec(autostart_entry("Zorvi", argv)), argv) << exec_value(argv);
  }
}

// What a program started from here finds in its environment for `name`.
std::optional<std::string> launched_value(GAppLaunchContext* launch, const char* name) {
  gchar** environment = g_app_launch_context_get_environment(launch);
  const gchar* value = g_environ_getenv(environment, name);
  std::optional<std::string> found = value ? std::optional<std::string>(value) : std::nullopt;
  g_strfreev(environment);
  return found;
}

TEST(PageDrawing, OurChoiceStaysWithUsAndTheUsersReachesEveryone) {
  // Starts from an unset variable, so a value in the environment the tests were started from
  // cannot change the outcome.
  g_unsetenv(kCompositingSwitch);
  choose_page_drawing();
  EXPECT_STREQ(g_getenv(kCompositingSwitch), "1");
  GObjectPtr<GAppLaunchContext> launch(g_app_launch_context_new());
  keep_page_drawing_out(launch.get());
  // The launch context has its own copy of the environment: the variable is gone there while this
  // process still has it set.
  EXPECT_EQ(launched_value(launch.get(), kCompositingSwitch), std::nullopt);
  forget_page_drawing();
  EXPECT_EQ(g_getenv(kCompositingSwitch), nullptr);

  // The user's own setting, whatever it says, is left as it is, for us and
  // for what we start.
  g_setenv(kCompositingSwitch, "0", TRUE);
  choose_page_drawing();
  EXPECT_STREQ(g_getenv(kCompositingSwitch), "0");
  // A new context is needed, because the first already had the variable taken out.
  GObjectPtr<GAppLaunchContext> user_launch(g_app_launch_context_new());
  keep_page_drawing_out(user_launch.get());
  EXPECT_EQ(launched_value(user_launch.get(), kCompositingSwitch), "0");
  forget_page_drawing();
  // Forgetting removes only a value that choose_page_drawing() set itself, so the user's "0"
  // outlives it.
  EXPECT_STREQ(g_getenv(kCompositingSwitch), "0");
  // The environment belongs to the whole process, so the value would otherwise reach later tests.
  g_unsetenv(kCompositingSwitch);
}

TEST(System, AutostartEntryIsWrittenReadBackAndRemoved) {
  TempDir dir;
  const auto paths = resolve_paths({.data_dir = dir.path()}, "app.zorvi.client");
  System system(paths, {}, {});
  const fs::path entry = dir.path() / "config/autostart/app.zorvi.client.desktop";

  // The comparison holds only for a successful result containing false; an error would fail it.
  EXPECT_EQ(system.autostart_is_enabled(), false);
  ASSERT_TRUE(system.autostart_enable({"--autostart"}));
  ASSERT_TRUE(fs::exists(entry));
  const auto program = executable_path();
  ASSERT_TRUE(program);
  // The command starts with the running test program, followed by the arguments given and then the
  // relaunch arguments of the paths.
  EXPECT_EQ(parse_exec(read_text(entry)),
            (std::vector<std::string>{program->string(), "--autostart", "--data-dir",
                                      dir.path().string()}));
  // No temporary file may stay behind in the folder the session reads its entries from.
  EXPECT_FALSE(fs::exists(entry.parent_path() / ".app.zorvi.client.desktop.tmp"));
  EXPECT_EQ(system.autostart_is_enabled(), true);

  // An entry the user switched off in the session's settings is not enabled.
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  // The file still exists here, so enabled cannot mean mere existence; the entry's content has to
  // be read.
  EXPECT_EQ(system.autostart_is_enabled(), false);

  // Enabling again writes the entry anew, which drops the appended Hidden line.
  ASSERT_TRUE(system.autostart_enable({"--autostart"}));
  EXPECT_EQ(system.autostart_is_enabled(), true);
  ASSERT_TRUE(system.autostart_disable());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(system.autostart_is_enabled(), false);
  // Removing an entry that is already gone counts as success.
  EXPECT_TRUE(system.autostart_disable());
}

TEST(System, RevealingAMissingItemFailsWithTheSystemText) {
  TempDir dir;
  System system(resolve_paths({.data_dir = dir.path()}, "app.zorvi.client"), {}, {});
  auto revealed = system.reveal_item_in_dir(dir.path() / "missing.txt");
  ASSERT_FALSE(revealed);
  // The bare system text for ENOENT, without a path or prefix.
  EXPECT_EQ(revealed.error(), "No such file or directory");
}

// Runs the default main context until `done` or the deadline.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  // A steady clock, so that changing the system time neither cuts the wait short nor prolongs it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Does not block when no event is pending; a blocking call could sleep past the deadline. The
    // short sleep below keeps the loop from spinning.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(InstanceLock, SecondLaunchHandsItsArgumentsToTheHolder) {
  TempDir dir;
  const auto lock_file = dir.path() / "run/app.lock";
  const auto socket_file = dir.path() / "run/app.sock";
  InstanceLock holder(lock_file, socket_file);
  ASSERT_EQ(holder.acquire(), true);
  std::vector<std::vector<std::string>> launches;
  ASSERT_TRUE(holder.listen([&](std::vector<std::string> args) { launches.push_back(args); }));
  // The "run" folder did not exist before, so the lock had to create it, and only its owner may
  // enter.
  EXPECT_EQ(fs::status(dir.path() / "run").permissions() & fs::perms::all, fs::perms::owner_all);

  InstanceLock second(lock_file, socket_file);
  // Held elsewhere is a plain false, not an error. Both objects live in one process, so the lock
  // must also exclude within a process, which classic fcntl record locks do not.
  EXPECT_EQ(second.acquire(), false);
  // The newline, quotes and non-ASCII text show that arguments cross the socket unchanged and are
  // not split at line breaks.
  const std::vector<std::string> args{"/usr/bin/zorvi", "--autostart", "line\nbreak", "\"quoted\"",
                                      "한국어"};
  platform::Status forwarded;
  // Forwarding waits for the holder, whose side is served by the main context pumped on this
  // thread. Called here directly, it would block the very loop that has to answer.
  std::thread launch([&] { forwarded = second.forward(args, 5s); });
  ASSERT_TRUE(pump_until([&] { return !launches.empty(); }));
  // Joining first makes the thread's write to forwarded visible before it is read.
  launch.join();
  EXPECT_TRUE(forwarded) << forwarded.error();
  // Exactly one launch arrives, with its arguments in order.
  EXPECT_EQ(launches, std::vector<std::vector<std::string>>{args});
}

TEST(InstanceLock, LockPassesOnWhenTheHolderEnds) {
  TempDir dir;
  const auto lock_file = dir.path() / "app.lock";
  const auto socket_file = dir.path() / "app.sock";
  // On the heap, so that the test can end the holder halfway through.
  auto holder = std::make_unique<InstanceLock>(lock_file, socket_file);
  ASSERT_EQ(holder->acquire(), true);

  // A holder that has not started listening yet keeps a launch waiting; one
  // that never answers makes it fail, not hang.
  InstanceLock second(lock_file, socket_file);
  ASSERT_EQ(second.acquire(), false);
  // The holder never calls listen(), so this can only run into its limit, kept short for that
  // reason.
  auto forwarded = second.forward({"zorvi"}, 300ms);
  ASSERT_FALSE(forwarded);
  EXPECT_TRUE(forwarded.error().starts_with("Cannot reach the running instance"))
      << forwarded.error();

  holder.reset();
  // The object that was refused before can try again and now gets the lock.
  EXPECT_EQ(second.acquire(), true);
}

}  // namespace
}  // namespace zorvi::gtk
