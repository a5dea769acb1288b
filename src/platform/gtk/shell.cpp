#include "platform/gtk/shell.h"

#include <algorithm>
#include <cstdio>

#include "platform/gtk/downloads.h"
#include "platform/gtk/quirks.h"

namespace zorvi::gtk {
namespace {

void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace

std::string page_uri(std::string_view page) {
  while (page.starts_with('/')) page.remove_prefix(1);
  return std::string(config::kPageOrigin) + "/" + std::string(page);
}

Shell::Shell(const Paths& paths, bool automation, ShellHooks hooks)
    : automation_(automation), hooks_(std::move(hooks)) {
  // One profile for both windows, in fixed folders, so local storage is
  // shared by the windows and survives restarts.
  GObjectPtr<WebKitWebsiteDataManager> data(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", paths.webview_data.c_str(),
      "base-cache-directory", paths.webview_cache.c_str(), nullptr)));
  context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));

  const std::string scheme(config::kPageScheme);
  // Secure, so the pages get crypto.subtle, workers and the like; CORS-enabled,
  // so module scripts and fetches of the scheme's own files are allowed.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), on_page_request, this,
                                         nullptr);

  handle_downloads(context_.get(), paths.downloads,
                   [this](WebKitWebView* view, const nlohmann::json& payload) {
                     for (auto& window : windows_) {
                       if (window->web_view() == view)
                         window->emit(kDownloadFinishedEvent, payload);
                     }
                   });

  if (automation_) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

Shell::~Shell() {
  g_signal_handlers_disconnect_by_data(context_.get(), this);
  stop_reporting_downloads(context_.get());
  windows_.clear();
}

void Shell::create_windows(std::span<const config::WindowConfig> windows) {
  for (const auto& config : windows) {
    // A window whose page waits for its first event is built when it is first
    // asked for: building it and its view costs the start before the main
    // window maps.
    if (config.page_on_first_event) {
      later_.push_back(config);
    } else {
      create_window(config);
    }
  }
}

WebWindow& Shell::create_window(const config::WindowConfig& config) {
  // One web process for all the program's pages: the first window's.
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.front()->web_view();
  auto window = std::make_unique<WebWindow>(config, context_.get(), automation_, hooks_.messages,
                                            hooks_.close_rule, related);
  if (config.page_on_first_event) {
    window->load_on_first_event(page_uri(config.page));
  } else {
    window->load(page_uri(config.page));
  }
  windows_.push_back(std::move(window));
  return *windows_.back();
}

WebWindow* Shell::web_window(std::string_view label) {
  for (auto& window : windows_) {
    if (window->label() == label) return window.get();
  }
  auto later = std::ranges::find(later_, label, &config::WindowConfig::label);
  if (later == later_.end()) return nullptr;
  const config::WindowConfig config = *later;
  later_.erase(later);
  return &create_window(config);
}

platform::Result<std::optional<platform::Monitor>> Shell::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::unexpected("No display is open");
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // X servers without a RandR primary output name none; the first stands in.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) return std::optional<platform::Monitor>();
  return std::optional(describe_monitor(monitor));
}

void Shell::exit(int code) {
  if (hooks_.exit) hooks_.exit(code);
}

void Shell::on_page_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Shell*>(self)->answer(request);
}

void Shell::answer(WebKitURISchemeRequest* request) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  GCharPtr path(g_uri_unescape_string(raw_path ? raw_path : "/", nullptr));
  if (!path) return fail_request(request, G_IO_ERROR_INVALID_FILENAME, "Bad page path");
  auto page = hooks_.pages ? hooks_.pages(path.get()) : std::unexpected("No pages");
  if (!page) return fail_request(request, G_IO_ERROR_NOT_FOUND, page.error());

  const auto size = static_cast<gint64>(page->body.size());
  auto* body = new std::string(std::move(page->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  set_response_content_type(response.get(), page->mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kAutomationName);
  unsigned major = 0, minor = 0, micro = 0;
  const std::string version(config::kVersion);
  std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major),
                                      static_cast<guint64>(minor), static_cast<guint64>(micro));
  // The session matches this name against the capabilities' browserName.
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

WebKitWebView* Shell::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<Shell*>(self)->view_for_automation();
}

WebKitWebView* Shell::view_for_automation() {
  // The session's first browsing context is the main window; it already
  // exists, so the session drives the real window rather than a copy.
  if (!main_view_handed_out_) {
    if (WebWindow* main = web_window(config::kMainWindowLabel); main && main->web_view()) {
      main_view_handed_out_ = true;
      return main->web_view();
    }
  }
  // Further windows the session asks for are plain ones, granted nothing.
  const std::string label = "automation-" + std::to_string(++automation_windows_);
  const config::WindowConfig config{
      .label = label, .page = "", .title = config::kProductName, .width = 800, .height = 600};
  auto window = std::make_unique<WebWindow>(config, context_.get(), true, hooks_.messages, nullptr);
  WebKitWebView* view = window->web_view();
  gtk_widget_show(GTK_WIDGET(window->gtk_window()));
  windows_.push_back(std::move(window));
  return view;
}

}  // namespace zorvi::gtk
