// A window of the program: a GtkWindow holding one WebKitWebView, built from
// the window configuration and reached by its label.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "base/config.h"
#include "platform/gtk/gobject.h"
#include "platform/platform.h"

namespace zorvi::gtk {

// Answers one call from a page, exactly once.
using Reply = std::function<void(platform::Result<nlohmann::json>)>;
// Receives every call a page makes, with the label of the window it came from.
using MessageSink =
    std::function<void(std::string_view window_label, std::string_view message_json, Reply)>;
// Asked when a window is asked to close; true when it handled the request and
// the window must stay.
using CloseRule = std::function<bool(std::string_view window_label)>;

// The monitor in physical pixels.
platform::Monitor describe_monitor(GdkMonitor* monitor);

class WebWindow final : public platform::Window {
 public:
  // The window is realized but hidden. Under automation its web view is
  // controlled by WebDriver and a "close" from the session destroys it.
  // With `related`, the window's page shares that view's web process.
  WebWindow(const config::WindowConfig& config, WebKitWebContext* context, bool automation,
            MessageSink sink, CloseRule close_rule, WebKitWebView* related = nullptr);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  void load(const std::string& uri);
  // Loads `uri` when the window is first sent an event; that event is missed,
  // as by any page still loading.
  void load_on_first_event(std::string uri) { deferred_uri_ = std::move(uri); }
  // nullptr once the window is gone.
  WebKitWebView* web_view() const { return view_; }
  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

  std::string label() const override { return label_; }
  platform::Status show() override;
  platform::Status hide() override;
  platform::Status unminimize() override;
  platform::Status set_focus() override;
  platform::Status set_position(std::int32_t x, std::int32_t y) override;
  platform::Result<platform::Size> outer_size() override;
  platform::Result<std::optional<platform::Monitor>> current_monitor() override;
  platform::Status move_to_current_desktop() override;
  platform::Status emit(std::string_view event, const nlohmann::json& payload) override;

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static void on_timeline_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_destroyed(GtkWidget*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);

  void receive(JSCValue* value, WebKitScriptMessageReply* reply);
  bool shows_program_page() const;
  platform::Status gone() const;

  std::string label_;
  bool takes_focus_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitUserContentManager> content_;
  MessageSink sink_;
  CloseRule close_rule_;
  std::string deferred_uri_;
  // When the page was last brought back after its web process ended.
  gint64 last_recovery_us_ = 0;
};

}  // namespace zorvi::gtk
