#include "platform/gtk/web_window.h"

#include <cmath>
#include <memory>
#include <utility>

#include "base/timeline.h"
#include "platform/gtk/page_script.h"
#include "platform/gtk/quirks.h"
#include "platform/gtk/x11.h"

namespace zorvi::gtk {
namespace {

using platform::Result;
using platform::Status;

std::string dump_json(const nlohmann::json& value) {
  // Strings from pages and files may hold broken UTF-8; the reply must still go out.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One page call waiting for its answer. A call the host never answers is
// rejected when the last copy of its reply function goes away, so no page
// promise waits forever.
class PendingReply {
 public:
  PendingReply(JSCContext* context, WebKitScriptMessageReply* reply)
      : context_(JSC_CONTEXT(g_object_ref(context))),
        reply_(webkit_script_message_reply_ref(reply)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!answered_) send(std::unexpected("The host gave no answer"));
    webkit_script_message_reply_unref(reply_);
  }

  void send(const Result<nlohmann::json>& result) {
    if (answered_) return;
    answered_ = true;
    if (!result) {
      webkit_script_message_reply_return_error_message(reply_, result.error().c_str());
      return;
    }
    // Parsed by the page's JSON reader: the result arrives as data, never as script.
    GObjectPtr<JSCValue> value(jsc_value_new_from_json(context_.get(), dump_json(*result).c_str()));
    if (!value) {
      webkit_script_message_reply_return_error_message(reply_, "The result is not JSON");
      return;
    }
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  GObjectPtr<JSCContext> context_;
  WebKitScriptMessageReply* reply_;
  bool answered_ = false;
};

int scale_of(GtkWidget* widget) {
  return std::max(1, gtk_widget_get_scale_factor(widget));
}

platform::Rect scaled(const GdkRectangle& r, int scale) {
  return {r.x * scale, r.y * scale, static_cast<std::uint32_t>(std::max(0, r.width) * scale),
          static_cast<std::uint32_t>(std::max(0, r.height) * scale)};
}

}  // namespace

platform::Monitor describe_monitor(GdkMonitor* monitor) {
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle geometry;
  GdkRectangle workarea;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &workarea);
  return {scaled(geometry, scale), scaled(workarea, scale), static_cast<double>(scale)};
}

WebWindow::WebWindow(const config::WindowConfig& config, WebKitWebContext* context, bool automation,
                     MessageSink sink, CloseRule close_rule, WebKitWebView* related)
    : label_(config.label),
      takes_focus_(config.focus_on_show),
      content_(webkit_user_content_manager_new()),
      sink_(std::move(sink)),
      close_rule_(std::move(close_rule)) {
  const std::string script = page_script(label_);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_.get(), kMessageHandlerName, nullptr);
  g_signal_connect(
      content_.get(),
      (std::string("script-message-with-reply-received::") + kMessageHandlerName).c_str(),
      G_CALLBACK(on_script_message), this);
  if (timeline::enabled()) {
    webkit_user_content_manager_register_script_message_handler(content_.get(),
                                                                kTimelineHandlerName);
    g_signal_connect(content_.get(),
                     (std::string("script-message-received::") + kTimelineHandlerName).c_str(),
                     G_CALLBACK(on_timeline_message), this);
  }

  // A window that stays on top and never takes the focus is a notification:
  // the program places it itself, and the X server maps it at once instead of
  // handing the map to the window manager first (half the time from the show
  // to the card on screen).
  const bool notification = config.always_on_top && !config.focus_on_show;
  window_ = gtk_window_new(notification ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  const std::string title(config.title);
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_default_size(window, static_cast<gint>(config.width),
                              static_cast<gint>(config.height));
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  if (!config.resizable) {
    keep_window_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  }
  if (!config.focus_on_show) {
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_accept_focus(window, FALSE);
  }
  if (config.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, rgba);
    }
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  // A related view takes its web process, context and automation state from
  // the view it is related to.
  view_ = related != nullptr
              ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                             "user-content-manager", content_.get(), nullptr))
              : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content_.get(),
                                             "is-controlled-by-automation", automation, nullptr));
  if (config.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  put_web_view(window, view_);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroyed), this);
  if (automation) g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  if (timeline::enabled())
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

  // Realized now so a hidden window already knows its monitor.
  gtk_widget_realize(window_);
  if (!config.resizable || !config.closable) {
    int functions = GDK_FUNC_MOVE;
    if (config.resizable) functions |= GDK_FUNC_RESIZE | GDK_FUNC_MINIMIZE | GDK_FUNC_MAXIMIZE;
    if (config.closable) functions |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gtk_widget_get_window(window_), static_cast<GdkWMFunction>(functions));
  }
}

WebWindow::~WebWindow() {
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
}

void WebWindow::load(const std::string& uri) {
  if (view_ != nullptr) webkit_web_view_load_uri(view_, uri.c_str());
}

Status WebWindow::gone() const {
  return std::unexpected("The window " + label_ + " is closed");
}

Status WebWindow::show() {
  if (window_ == nullptr) return gone();
  // Shown without the focus: the window may take it later, when clicked,
  // which on_map allows again once the window manager has placed it.
  if (!takes_focus_) gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
  gtk_widget_show(window_);
  return {};
}

Status WebWindow::hide() {
  if (window_ == nullptr) return gone();
  gtk_widget_hide(window_);
  return {};
}

Status WebWindow::unminimize() {
  if (window_ == nullptr) return gone();
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Status WebWindow::set_focus() {
  if (window_ == nullptr) return gone();
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

Status WebWindow::set_position(std::int32_t x, std::int32_t y) {
  if (window_ == nullptr) return gone();
  const double scale = scale_of(window_);
  gtk_window_move(GTK_WINDOW(window_), static_cast<gint>(std::floor(x / scale)),
                  static_cast<gint>(std::floor(y / scale)));
  return {};
}

Result<platform::Size> WebWindow::outer_size() {
  if (window_ == nullptr) return std::unexpected(gone().error());
  const int scale = scale_of(window_);
  GdkWindow* surface = gtk_widget_get_window(window_);
  if (surface != nullptr && gtk_widget_get_mapped(window_)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(surface, &frame);
    return platform::Size{static_cast<std::uint32_t>(frame.width * scale),
                          static_cast<std::uint32_t>(frame.height * scale)};
  }
  // Unmapped: no frame yet; the size it will be shown at.
  gint width = 0;
  gint height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  return platform::Size{static_cast<std::uint32_t>(width * scale),
                        static_cast<std::uint32_t>(height * scale)};
}

Result<std::optional<platform::Monitor>> WebWindow::current_monitor() {
  if (window_ == nullptr) return std::unexpected(gone().error());
  GdkWindow* surface = gtk_widget_get_window(window_);
  GdkMonitor* monitor =
      surface ? gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), surface)
              : nullptr;
  if (monitor == nullptr) return std::optional<platform::Monitor>();
  return std::optional(describe_monitor(monitor));
}

Status WebWindow::move_to_current_desktop() {
  if (window_ == nullptr) return gone();
  if (!x11::move_to_current_desktop(gtk_widget_get_window(window_),
                                    gtk_widget_get_mapped(window_))) {
    return std::unexpected("Virtual desktops are not available on this display");
  }
  return {};
}

Status WebWindow::emit(std::string_view event, const nlohmann::json& payload) {
  if (view_ == nullptr) return gone();
  if (!deferred_uri_.empty()) {
    load(std::exchange(deferred_uri_, {}));
    return {};
  }
  const std::string name(event);
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    return std::unexpected("The event name is not UTF-8");
  }
  // Another site shown in the window gets none of the program's events.
  if (!shows_program_page()) return {};
  const std::string data = dump_json(payload);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(data.c_str()));
  webkit_web_view_call_async_javascript_function(
      view_, kDispatchFunctionBody.data(), static_cast<gssize>(kDispatchFunctionBody.size()),
      g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        // A page without listeners, or one still loading, misses the event:
        // the same as an event nobody listens to.
        GError* raw = nullptr;
        GObjectPtr<JSCValue> ignored(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &raw));
        take(raw);
      },
      nullptr);
  return {};
}

bool WebWindow::shows_program_page() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (uri == nullptr) return false;
  GCharPtr scheme(g_uri_parse_scheme(uri));
  return scheme && config::kPageScheme == scheme.get();
}

void WebWindow::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(jsc_value_get_context(value), reply);
  Reply answer = [pending](Result<nlohmann::json> result) { pending->send(result); };
  // Calls are the program's own pages' privilege: a site the window was
  // navigated to must not reach the host's commands under this window's label.
  if (!shows_program_page()) {
    answer(std::unexpected("Only the program's own pages may call the host"));
    return;
  }
  GCharPtr json(jsc_value_to_json(value, 0));
  if (!json) {
    answer(std::unexpected("The call is not a JSON value"));
    return;
  }
  sink_(label_, json.get(), std::move(answer));
}

gboolean WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<WebWindow*>(self)->receive(value, reply);
  return TRUE;
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  return window->close_rule_ && window->close_rule_(window->label_) ? TRUE : FALSE;
}

gboolean WebWindow::on_map(GtkWidget* widget, GdkEvent*, gpointer self) {
  timeline::mark(static_cast<WebWindow*>(self)->label_, "window mapped");
  if (!static_cast<WebWindow*>(self)->takes_focus_) {
    gtk_window_set_accept_focus(GTK_WINDOW(widget), TRUE);
  }
  return FALSE;
}

void WebWindow::on_timeline_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                    gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!window->shows_program_page() || !jsc_value_is_object(value)) return;
  GObjectPtr<JSCValue> stage(jsc_value_object_get_property(value, "stage"));
  GObjectPtr<JSCValue> at(jsc_value_object_get_property(value, "at"));
  if (!jsc_value_is_string(stage.get()) || !jsc_value_is_number(at.get())) return;
  GCharPtr text(jsc_value_to_string(stage.get()));
  timeline::mark_at(jsc_value_to_double(at.get()), window->label_, text.get());
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  const auto* window = static_cast<WebWindow*>(self);
  if (event == WEBKIT_LOAD_STARTED) timeline::mark(window->label_, "load started");
  if (event == WEBKIT_LOAD_COMMITTED) timeline::mark(window->label_, "page committed");
  if (event == WEBKIT_LOAD_FINISHED) timeline::mark(window->label_, "page loaded");
}

void WebWindow::on_destroyed(GtkWidget*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  window->window_ = nullptr;
  window->view_ = nullptr;
}

void WebWindow::on_view_close(WebKitWebView*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  if (window->window_ != nullptr) gtk_widget_destroy(window->window_);
}

void WebWindow::on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer self) {
  // Ended on purpose (by WebDriver, say): nothing to bring back.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* window = static_cast<WebWindow*>(self);
  const bool crashed = reason == WEBKIT_WEB_PROCESS_CRASHED;
  // A page that takes its process down again at once would only loop: after
  // a second end within a short while the window stays blank until restart.
  constexpr gint64 kRecoveryWindowUs = 10'000'000;
  const gint64 now = g_get_monotonic_time();
  if (window->last_recovery_us_ != 0 && now - window->last_recovery_us_ < kRecoveryWindowUs) {
    g_printerr("zorvi: the %s page's web process ended again (%s); not reloading\n",
               window->label_.c_str(), crashed ? "crashed" : "out of memory");
    return;
  }
  window->last_recovery_us_ = now;
  g_printerr("zorvi: the %s page's web process ended (%s); reloading the page\n",
             window->label_.c_str(), crashed ? "crashed" : "out of memory");
  webkit_web_view_reload(view);
}

}  // namespace zorvi::gtk
