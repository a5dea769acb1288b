// The window shell on GTK + WebKitGTK: one web context with the program's
// page scheme and profile, the program's windows by label, and the end of
// the process.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/options.h"
#include "platform/gtk/web_window.h"

namespace zorvi::gtk {

struct Page {
  std::string mime_type;
  std::string body;
};
// Answers a request of the page scheme by its path ("/index.html", "/_app/…").
using PageSource = std::function<platform::Result<Page>(std::string_view path)>;

struct ShellHooks {
  PageSource pages;
  MessageSink messages;
  CloseRule close_rule;
  // Ends the event loop; the program then cleans up and exits with `code`.
  std::function<void(int code)> exit;
};

// WebDriver's browserName for this program.
inline constexpr const char* kAutomationName = "zorvi";

// "zorvi://localhost/<page>" for a configured page ("index.html", "/notification-popup").
std::string page_uri(std::string_view page);

class Shell final : public platform::Shell {
 public:
  Shell(const Paths& paths, bool automation, ShellHooks hooks);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Creates the windows hidden, each loading its page. A window whose page
  // loads on its first event is created only when it is first looked up
  // (the first event sent to it, the first popup); until then it costs the
  // start nothing. The configurations must outlive the shell.
  void create_windows(std::span<const config::WindowConfig> windows);

  WebKitWebContext* web_context() const { return context_.get(); }
  // Creates a configured window that was left for later.
  WebWindow* web_window(std::string_view label);

  platform::Window* window(std::string_view label) override { return web_window(label); }
  platform::Result<std::optional<platform::Monitor>> primary_monitor() override;
  void exit(int code) override;

 private:
  static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);

  WebWindow& create_window(const config::WindowConfig& config);
  void answer(WebKitURISchemeRequest* request);
  WebKitWebView* view_for_automation();

  bool automation_;
  ShellHooks hooks_;
  GObjectPtr<WebKitWebContext> context_;
  std::vector<std::unique_ptr<WebWindow>> windows_;
  std::vector<config::WindowConfig> later_;
  bool main_view_handed_out_ = false;
  int automation_windows_ = 0;
};

}  // namespace zorvi::gtk
