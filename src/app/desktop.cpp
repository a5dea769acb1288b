/*
 * Starts the GTK desktop program and decides whether this process is the one that stays.
 * GApplication settles that over the session bus; without a bus, a lock and socket do. The process
 * that stays builds its parts in start(), from the command-line signal, and a later launch only
 * hands its arguments to the host. Worker threads reach the program through post_to_loop. Parts
 * hold references to one another, so the order of creation and destruction matters.
 */
#include "app/desktop.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/host.h"
#include "assets/assets.h"
#include "base/config.h"
#include "base/timeline.h"
#include "platform/adapters/curl_http.h"
#include "platform/adapters/user_install.h"
#include "platform/gtk/notification_server.h"
#include "platform/gtk/options.h"
#include "platform/gtk/page_drawing.h"
#include "platform/gtk/shell.h"
#include "platform/gtk/single_instance.h"
#include "platform/gtk/system.h"
#include "platform/gtk/tray.h"
#include "update/updater.h"

namespace zorvi::app {
namespace {

using namespace std::chrono_literals;
using namespace zorvi::gtk;

constexpr int kIconSizes[] = {32, 64, 128, 256};
// The tray host scales it down; the large image keeps it sharp on dense screens.
constexpr int kTrayIconSize = 128;

// Size 32 gives icons/zorvi-32.png under the resource directory.
std::filesystem::path icon_file(const std::filesystem::path& resources, int size) {
  return resources / "icons" / ("zorvi-" + std::to_string(size) + ".png");
}

// The one way work from other threads reaches the event loop.
void post_to_loop(std::function<void()> task) {
  using Task = std::function<void()>;
  // GLib allows this call from any thread. The default priority puts the task ahead of ordinary
  // idle work. The task lives on the heap, and the destroy callback deletes it once the source is
  // removed after its single run.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
}

// A certificate check runs on a thread of its own: a handshake may take
// seconds, and the event loop must not wait for it. The thread touches
// nothing the program owns, so it may outlive the program's objects.
class CertificateChecks final : public bridge::AddressChecks {
 public:
  void check_certificate(const std::string& origin, bridge::Reply reply) override {
    // Captures the origin and the reply by value and not this, which is what lets the thread be
    // detached.
    std::thread([origin, reply = std::move(reply)] {
      const auto verdict = platform::tls_handshake(origin, kCertificateCheckTimeout);
      post_to_loop([verdict, reply] { reply(handshake_text(verdict)); });
    }).detach();
  }

 private:
  static constexpr std::chrono::milliseconds kCertificateCheckTimeout = 5s;

  static std::string handshake_text(platform::Handshake verdict) {
    switch (verdict) {
      case platform::Handshake::kTrusted:
        return "trusted";
      case platform::Handshake::kCertificateRefused:
        return "refused";
      // Leaves the switch for the shared return, so a value outside the enumerators also reads as
      // unreachable.
      case platform::Handshake::kUnreachable:
        break;
    }
    return "unreachable";
  }
};

void report(const std::string& text) {
  std::fprintf(stderr, "zorvi: %s\n", text.c_str());
}

std::vector<std::string> arguments_of(GApplicationCommandLine* command_line) {
  int count = 0;
  gchar** raw = g_application_command_line_get_arguments(command_line, &count);
  // Copies the strings, so the GLib array can be freed straight away.
  std::vector<std::string> args(raw, raw + count);
  g_strfreev(raw);
  return args;
}

class Program {
 public:
  // Members are initialised in the order they are declared, not in the order written here: paths_
  // reads options_, and app_ reads paths_, so moving those declarations would break this.
  Program(std::vector<std::string> args, Options options)
      : args_(std::move(args)),
        options_(std::move(options)),
        paths_(resolve_paths(options_, config::kAppId)),
        app_(gtk_application_new(paths_.application_id.c_str(),
                                 G_APPLICATION_HANDLES_COMMAND_LINE)) {
    g_signal_connect(app_.get(), "command-line", G_CALLBACK(on_command_line), this);
  }

  ~Program() {
    // The host uses the platform; the windows go before the profile's context.
    host_.reset();
    notification_server_.reset();
    // Its threads end before the windows they report to.
    updater_.reset();
    // http_ and install_ are not reset here. They are declared before updater_, which uses both,
    // and so are destroyed only after it.
    tray_.reset();
    shell_.reset();
    system_.reset();
    lock_.reset();
  }

  int run(int argc, char** argv) {
    GError* raw = nullptr;
    // Registering before the run tells this process whether it is the primary one before any
    // window or service is created.
    if (!g_application_register(G_APPLICATION(app_.get()), nullptr, &raw)) {
      report("cannot register the application: " + message_of(take(raw), "unknown error"));
      return 1;
    }
    timeline::mark("host", "application registered");
    // With a session bus a second launch is forwarded by GApplication itself.
    if (g_application_get_is_remote(G_APPLICATION(app_.get()))) {
      // Sends the arguments to the primary instance and returns the status its handler gives, 0
      // for a second launch.
      return g_application_run(G_APPLICATION(app_.get()), argc, argv);
    }
    // Without one every launch is primary there, so the lock decides.
    lock_ = std::make_unique<InstanceLock>(paths_.instance_lock, paths_.instance_socket);
    // Three outcomes: an error, true when this process now holds the lock, false when another one
    // does.
    auto held = lock_->acquire();
    if (!held) {
      report("cannot claim the single instance: " + held.error());
      return 1;
    }
    if (!*held) {
      if (auto forwarded = lock_->forward(args_, 10s); !forwarded) {
        report(forwarded.error());
        return 1;
      }
      return 0;
    }
    // Listening begins before the application runs, so that launches that lose the lock have a
    // socket to forward to.
    if (auto listening =
            lock_->listen([this](std::vector<std::string> args) { second_launch(args); });
        !listening) {
      report("cannot claim the single instance: " + listening.error());
      return 1;
    }
    g_application_run(G_APPLICATION(app_.get()), argc, argv);
    // Not the result of g_application_run: the exit hook and a failed start leave their code in
    // exit_code_.
    return exit_code_;
  }

 private:
  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
    auto* program = static_cast<Program*>(self);
    // The primary's own launch and those forwarded over the bus raise the same signal; only the
    // former may call start().
    if (g_application_command_line_get_is_remote(command_line)) {
      program->second_launch(arguments_of(command_line));
      return 0;
    }
    if (auto started = program->start(); !started) {
      report("start-up failed: " + started.error());
      program->exit_code_ = 1;
      return 1;
    }
    // Keeps the loop running even with no window open. It is never released; g_application_quit in
    // the exit hook ends the loop regardless.
    g_application_hold(G_APPLICATION(program->app_.get()));
    return 0;
  }

  // Builds the parts in order of need: system_ finds the resources, the updater takes the shell,
  // and the host takes all of them. An early return leaves the later members empty, which the
  // destructor's resets accept.
  platform::Status start() {
    // The application's own connection: without a session bus there is none,
    // and asking for one again on every popup could start a bus of its own.
    system_ = std::make_unique<System>(
        paths_, args_, [this] { release_for_restart(); },
        g_application_get_dbus_connection(G_APPLICATION(app_.get())));
    auto resources = system_->resource_dir();
    if (!resources) return std::unexpected(resources.error());

    shell_ = std::make_unique<Shell>(
        paths_, options_.automation,
        ShellHooks{
            .pages = [](std::string_view path) -> platform::Result<Page> {
              auto page = assets::find(path);
              if (!page) return std::unexpected(page.error());
              return Page{std::move(page->mime_type), std::move(page->body)};
            },
            .messages =
                [this](std::string_view label, std::string_view message, Reply reply) {
                  host_->bridge().dispatch_text(label, message, std::move(reply));
                },
            .close_rule =
                [this](std::string_view label) {
                  // True for each decision other than kLeaveToShell.
                  return host_->on_close_requested(label) != app::CloseDecision::kLeaveToShell;
                },
            .exit =
                [this](int code) {
                  // The code is stored first, because run() reads it once quitting has ended the
                  // loop.
                  exit_code_ = code;
                  g_application_quit(G_APPLICATION(app_.get()));
                },
        });
    tray_ = std::make_unique<Tray>(paths_.application_id);
    start_updater();
    notification_server_ = std::make_unique<NotificationServer>(
        g_application_get_dbus_connection(G_APPLICATION(app_.get())),
        NotificationIdentity{.app_name = std::string(config::kProductName),
                             .desktop_entry = std::string(config::kAppId),
                             .icon = icon_file(*resources, kTrayIconSize)});
    host_ = std::make_unique<app::Host>(
        platform::Platform{*shell_, *tray_, *system_},
        app::Modules{.updater = updater_.get(),
                     .addresses = &certificates_,
                     .notification_server = notification_server_.get()});

    GList* icons = nullptr;
    for (int size : kIconSizes) {
      // A size that cannot be loaded is skipped; the rest still serve.
      if (GdkPixbuf* icon =
              gdk_pixbuf_new_from_file(icon_file(*resources, size).c_str(), nullptr)) {
        icons = g_list_append(icons, icon);
      }
    }
    gtk_window_set_default_icon_list(icons);
    // Noted before the list is freed. With no icon loaded, the host is given an empty path.
    const bool has_icon = icons != nullptr;
    g_list_free_full(icons, g_object_unref);

    // Has to follow the creation of host_: the message and close hooks use host_ without checking
    // it, and windows are what set them off.
    shell_->create_windows(config::kWindows);
    timeline::mark("host", "windows created");
    auto started = host_->start(args_, has_icon ? icon_file(*resources, kTrayIconSize) : "");
    timeline::mark("host", "host started");
    return started;
  }

  void start_updater() {
    // Stays empty when the program's path is unknown or no user install is found for it; the
    // updater then gets a null pointer. Otherwise it gets a pointer into install_, which must not
    // be reassigned while the updater lives.
    if (auto program = executable_path()) install_ = platform::UserInstall::of_program(*program);
    // This start is the new version's proof of life: what it replaced can go.
    if (install_) install_->remove_unused_versions();
    http_ = std::make_unique<platform::CurlHttp>(std::string(config::kProductName) + "/" +
                                                 std::string(config::kVersion));
    updater_ = std::make_unique<update::Updater>(
        update::Settings{
            .manifest_url = std::string(config::kReleaseManifestUrl),
            .public_key = std::string(config::kReleasePublicKey),
            .target = std::string(config::kReleaseTarget),
            .running_version = std::string(config::kVersion),
        },
        *shell_, *http_, install_ ? &*install_ : nullptr, post_to_loop);
  }

  void second_launch(const std::vector<std::string>& args) {
    // host_ is empty until late in start(), so a launch that arrives earlier is dropped.
    if (host_) host_->on_second_launch(args);
  }

  // The new image claims the bus name and the lock afresh; the lock's file
  // closes on exec, the bus connection must be closed by hand.
  void release_for_restart() {
    // Null without a session bus, when there is nothing to close. The flush sends messages still
    // queued, which closing could otherwise lose.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_.get()))) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
    }
  }

  std::vector<std::string> args_;
  Options options_;
  Paths paths_;
  GObjectPtr<GtkApplication> app_;
  std::unique_ptr<InstanceLock> lock_;
  std::unique_ptr<System> system_;
  std::unique_ptr<Shell> shell_;
  std::unique_ptr<Tray> tray_;
  std::optional<platform::UserInstall> install_;
  std::unique_ptr<platform::CurlHttp> http_;
  std::unique_ptr<update::Updater> updater_;
  CertificateChecks certificates_;
  std::unique_ptr<NotificationServer> notification_server_;
  std::unique_ptr<app::Host> host_;
  int exit_code_ = 0;
};

}  // namespace

int run_desktop(int argc, char** argv) {
  timeline::mark("host", "main");
  std::vector<std::string> args(argv, argv + argc);
  // Skips the program's name; the check keeps an empty argv from stepping past the end. Program
  // still receives the full list.
  auto options = parse_options({args.begin() + (args.empty() ? 0 : 1), args.end()});
  if (!options) {
    report(options.error());
    // Bad options exit with 2, a missing display with 1.
    return 2;
  }
  // Window placement and virtual desktops are X11 (EWMH) matters; Wayland
  // sessions run the program through XWayland.
  gdk_set_allowed_backends("x11,*");
  choose_page_drawing();
  // Unlike gtk_init, this returns on failure, so the message can be printed. The backend choice
  // above counts only if made before this call opens the display.
  if (!gtk_init_check(nullptr, nullptr)) {
    report(
        "cannot open a display. Zorvi needs a graphical session; without one, run it under a "
        "virtual display: xvfb-run -a zorvi");
    return 1;
  }
  timeline::mark("host", "toolkit ready");
  // Lives on this stack frame for the whole run, which the raw this pointers given to signals and
  // hooks depend on.
  Program program(std::move(args), std::move(*options));
  return program.run(argc, argv);
}

}  // namespace zorvi::app
