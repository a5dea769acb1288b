/*
 * Provides the program's desktop services: files, log, sounds, start at login, opening addresses
 * and restarting. open_url and reveal_item_in_dir both go through launch_uri, which keeps this
 * process's own page-drawing switch out of the program it starts. autostart_enable and restart
 * both ask installed_program first, so in a user-local install they pick the same file. Failures
 * come back as a Status or Result with a message, and a successful restart does not return at all.
 */
#include "platform/gtk/system.h"

#include <canberra-gtk.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>

#include "base/config.h"
#include "platform/adapters/posix_files.h"
#include "platform/adapters/user_install.h"
#include "platform/gtk/desktop_entry.h"
#include "platform/gtk/gobject.h"
#include "platform/gtk/page_drawing.h"

namespace zorvi::gtk {
namespace {

using platform::Result;
using platform::Status;

Status sound_status(int code) {
  if (code == CA_SUCCESS) return {};
  return std::unexpected(std::string(ca_strerror(code)));
}

ca_context* sound_context() {
  // Bound to the default display, so the session's sound theme and settings apply.
  return ca_gtk_context_get();
}

Status launch_uri(const std::string& uri, GAppInfo* app) {
  GObjectPtr<GdkAppLaunchContext> launch(
      gdk_display_get_app_launch_context(gdk_display_get_default()));
  keep_page_drawing_out(G_APP_LAUNCH_CONTEXT(launch.get()));
  GError* raw = nullptr;
  bool launched;
  if (app != nullptr) {
    // A one-element list on the stack, with no next or previous item, so there is nothing to free
    // afterwards.
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    launched = g_app_info_launch_uris(app, &uris, G_APP_LAUNCH_CONTEXT(launch.get()), &raw);
  } else {
    launched =
        g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(launch.get()), &raw);
  }
  auto error = take(raw);
  if (!launched) return std::unexpected(message_of(error, "Cannot open the address"));
  return {};
}

// An installed application by its desktop id ("org.example.App" or with
// ".desktop"), its program name or its display name.
GObjectPtr<GAppInfo> find_application(const std::string& name) {
  GList* all = g_app_info_get_all();
  GAppInfo* found = nullptr;
  // The first match in the list's order wins.
  for (GList* item = all; item != nullptr && found == nullptr; item = item->next) {
    auto* app = G_APP_INFO(item->data);
    std::string id = g_app_info_get_id(app) ? g_app_info_get_id(app) : "";
    // ".desktop" is 8 characters long: "org.example.App.desktop" is cut to "org.example.App", so a
    // name given without the ending matches too.
    if (id.ends_with(".desktop")) id.resize(id.size() - 8);
    const char* executable = g_app_info_get_executable(app);
    // An application may have no executable; otherwise only the last part of its path counts, so
    // "/usr/bin/viewer" is found as "viewer".
    GCharPtr program(executable ? g_path_get_basename(executable) : nullptr);
    if (id == name || name == g_app_info_get_id(app) || (program && name == program.get()) ||
        name == g_app_info_get_name(app)) {
      // The match needs its own reference, because freeing the list below drops the one the list
      // holds.
      found = G_APP_INFO(g_object_ref(app));
    }
  }
  g_list_free_full(all, g_object_unref);
  return GObjectPtr<GAppInfo>(found);
}

// In a user-local install, the program `current` names: a restart or a start
// at login then runs an installed update, and never a version folder that a
// later start removes. nullopt for a program installed otherwise.
std::optional<std::filesystem::path> installed_program() {
  // Failing to find the program's own file also gives nullopt, so callers fall back to what they
  // would use for any other install.
  auto program = executable_path();
  if (!program) return std::nullopt;
  auto install = platform::UserInstall::of_program(*program);
  if (!install) return std::nullopt;
  return install->current_program();
}

}  // namespace

Result<std::filesystem::path> executable_path() {
  GError* raw = nullptr;
  // The kernel keeps this link to the running file, so the result depends on neither argv[0] nor
  // the working directory.
  GCharPtr target(g_file_read_link("/proc/self/exe", &raw));
  auto error = take(raw);
  if (!target) return std::unexpected(message_of(error, "Cannot find the program's own file"));
  return std::filesystem::path(target.get());
}

System::System(Paths paths, std::vector<std::string> argv, std::function<void()> before_restart,
               GDBusConnection* session_bus)
    : paths_(std::move(paths)),
      argv_(std::move(argv)),
      before_restart_(std::move(before_restart)),
      do_not_disturb_(session_bus) {}

// Example: for /opt/zorvi/bin/zorvi the two parent steps give /opt/zorvi/bin and then /opt/zorvi,
// so the result is /opt/zorvi/share/zorvi. Whether that folder exists is not checked.
Result<std::filesystem::path> System::resource_dir() {
  auto program = executable_path();
  if (!program) return std::unexpected(program.error());
  // <prefix>/bin/zorvi beside <prefix>/share/zorvi, installed as in the build tree.
  return program->parent_path().parent_path() / "share" / "zorvi";
}

Result<std::optional<std::string>> System::read_file(const std::filesystem::path& file,
                                                     std::size_t max_bytes) {
  return platform::posix::read_file(file, max_bytes);
}

Status System::write_file_atomically(const std::filesystem::path& file, std::string_view content) {
  return platform::posix::write_file_atomically(file, content);
}

void System::log(std::string_view line) {
  // The length is passed along because a string_view need not end in a NUL.
  g_printerr("zorvi: %.*s\n", static_cast<int>(line.size()), line.data());
}

Result<platform::NotificationState> System::notification_state() {
  return do_not_disturb_.state();
}

Status System::play_sound_file(const std::filesystem::path& file) {
  ca_context* context = sound_context();
  if (context == nullptr) return std::unexpected("No sound context");
  // The properties are name and value pairs closed by nullptr. The sound plays in the background,
  // so success does not mean it has finished.
  return sound_status(ca_context_play(context, 0, CA_PROP_MEDIA_FILENAME, file.c_str(), nullptr));
}

Status System::play_default_sound() {
  ca_context* context = sound_context();
  if (context == nullptr) return std::unexpected("No sound context");
  return sound_status(ca_context_play(context, 0, CA_PROP_EVENT_ID, kDefaultSoundEvent, nullptr));
}

void System::beep() {
  // Does nothing when no display is open.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_beep(display);
}

std::filesystem::path System::autostart_file() const {
  return paths_.autostart_dir / (std::string(config::kAppId) + ".desktop");
}

Status System::autostart_enable(const std::vector<std::string>& args) {
  auto program = executable_path();
  if (!program) return std::unexpected(program.error());
  if (auto installed = installed_program()) program = *installed;
  // The order is program, the caller's arguments, then relaunch_args, which keep the login start
  // on the same data. With args "--hidden" and relaunch_args "--data-dir=/tmp/a" the command is
  // the program, "--hidden", "--data-dir=/tmp/a".
  std::vector<std::string> command{program->string()};
  command.insert(command.end(), args.begin(), args.end());
  command.insert(command.end(), paths_.relaunch_args.begin(), paths_.relaunch_args.end());

  return write_file_atomically(autostart_file(), autostart_entry(config::kProductName, command));
}

Status System::autostart_disable() {
  // A missing entry counts as success, so disabling twice is fine.
  if (::unlink(autostart_file().c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(platform::posix::describe(errno));
  }
  return {};
}

Result<bool> System::autostart_is_enabled() {
  GKeyFile* raw_file = g_key_file_new();
  std::unique_ptr<GKeyFile, decltype(&g_key_file_unref)> file(raw_file, g_key_file_unref);
  GError* raw = nullptr;
  const bool loaded =
      g_key_file_load_from_file(file.get(), autostart_file().c_str(), G_KEY_FILE_NONE, &raw);
  auto error = take(raw);
  if (!loaded) {
    // No entry means start at login is off; any other load failure is an error, not a false.
    if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) return false;
    return std::unexpected(message_of(error, "Cannot read the autostart entry"));
  }
  constexpr const char* kGroup = "Desktop Entry";
  // Keys the session's autostart honours for switching an entry off.
  const bool hidden = g_key_file_get_boolean(file.get(), kGroup, "Hidden", nullptr);
  // The error tells a missing flag from one set to false, since both read as FALSE. Only an
  // explicit false switches the entry off: a file with neither key counts as enabled.
  GError* raw_flag = nullptr;
  const bool flag =
      g_key_file_get_boolean(file.get(), kGroup, "X-GNOME-Autostart-enabled", &raw_flag);
  const bool switched_off = take(raw_flag) == nullptr && !flag;
  return !hidden && !switched_off;
}

Status System::open_url(const std::string& url, const std::optional<std::string>& with) {
  if (!with) return launch_uri(url, nullptr);
  auto app = find_application(*with);
  if (!app) return std::unexpected("No application named " + *with);
  return launch_uri(url, app.get());
}

Status System::reveal_item_in_dir(const std::filesystem::path& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  if (error) return std::unexpected(error.message());
  // exists leaves the error clear when the item is merely absent, so ENOENT supplies the message
  // then; otherwise the check itself failed.
  if (!std::filesystem::exists(absolute, error)) {
    return std::unexpected(error ? error.message() : platform::posix::describe(ENOENT));
  }
  // Opens the containing folder, without selecting the item. Normalising first removes ".." by
  // text: /a/b/../c.txt becomes /a/c.txt, whose parent is /a.
  const auto folder = absolute.lexically_normal().parent_path();
  GError* raw = nullptr;
  // Needs an absolute path and escapes what a URI cannot hold, such as a space as %20.
  GCharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, &raw));
  auto uri_error = take(raw);
  if (!uri) return std::unexpected(message_of(uri_error, "Cannot name the folder"));
  return launch_uri(uri.get(), nullptr);
}

Status System::restart() {
  if (argv_.empty()) return std::unexpected("The program's arguments are unknown");
  // Has to run before execv, which on success replaces the process without running any
  // destructors.
  if (before_restart_) before_restart_();
  std::vector<char*> argv;
  // The pointers lead into argv_'s own strings, which must stay unchanged until execv. The closing
  // nullptr marks the end of the list.
  for (auto& arg : argv_) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The user-local install's current version (an update, once installed);
  // for any other copy /proc/self/exe, the program running now, wherever it
  // was started from.
  const auto installed = installed_program();
  // The new image inherits the environment; a switch left in it would be taken for the user's own
  // choice.
  forget_page_drawing();
  ::execv(installed ? installed->c_str() : "/proc/self/exe", argv.data());
  // Reached only when execv has failed.
  return std::unexpected(platform::posix::describe(errno));
}

}  // namespace zorvi::gtk
