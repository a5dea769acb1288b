#include "platform/gtk/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include "platform/gtk/x11.h"

namespace zorvi::gtk {
namespace {

constexpr const char* kItemIdKey = "zorvi-item-id";
// Asked when a window closes, on the event loop: a hung watcher must not stall it.
constexpr int kWatcherTimeoutMs = 250;

bool status_notifier_host_registered() {
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  if (auto error = take(raw_error); !bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherTimeoutMs, nullptr,
      &raw_error);
  if (auto error = take(raw_error); reply == nullptr) return false;
  GVariant* boxed = g_variant_get_child_value(reply, 0);
  GVariant* value = g_variant_get_variant(boxed);
  const bool registered =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value) != FALSE;
  g_variant_unref(value);
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return registered;
}

}  // namespace

bool Tray::has_host() const {
  return status_notifier_host_registered() || x11::system_tray_present();
}

Tray::~Tray() {
  if (indicator_) app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  indicator_.reset();
  if (menu_ != nullptr) gtk_widget_destroy(menu_);
}

platform::Status Tray::build(platform::TrayConfig config) {
  if (indicator_) return std::unexpected("The tray icon is already built");
  if (!config.icon.empty()) {
    GError* raw = nullptr;
    GObjectPtr<GdkPixbuf> image(gdk_pixbuf_new_from_file(config.icon.c_str(), &raw));
    if (auto error = take(raw)) {
      return std::unexpected("Cannot load the tray icon " + config.icon.string() + ": " +
                             error->message);
    }
  }
  config_ = std::move(config);

  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  for (const auto& item : config_.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(item.id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(on_item_activated), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    gtk_widget_set_visible(widget, item.visible);
    gtk_widget_set_no_show_all(widget, TRUE);
    items_.emplace(item.id, widget);
  }
  gtk_widget_show(menu_);

  // An absolute path is a valid icon name for the indicator; no icon name
  // leaves the item without an image.
  indicator_.reset(app_indicator_new(indicator_id_.c_str(),
                                     config_.icon.empty() ? "" : config_.icon.c_str(),
                                     APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  if (!indicator_) return std::unexpected("Cannot create the tray icon");
  // StatusNotifierItem has no tooltip of its own in this library; tray hosts
  // show the title in its place.
  app_indicator_set_title(indicator_.get(), config_.tooltip.c_str());
  app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_));
  app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

platform::Status Tray::set_item(std::string_view id, std::string_view text, bool visible) {
  auto found = items_.find(id);
  if (found == items_.end()) return std::unexpected("The tray menu has no item " + std::string(id));
  const std::string label(text);
  gtk_menu_item_set_label(GTK_MENU_ITEM(found->second), label.c_str());
  gtk_widget_set_visible(found->second, visible);
  return {};
}

platform::Status Tray::set_attention(std::size_t count, std::string_view tooltip) {
  if (!indicator_) return std::unexpected("The tray icon is not built");
  const std::string title(tooltip);
  const std::string label = count > 0 ? std::to_string(count) : std::string();
  if (count > 0 && !config_.icon.empty()) {
    app_indicator_set_attention_icon_full(indicator_.get(), config_.icon.c_str(), title.c_str());
  }
  app_indicator_set_title(indicator_.get(), title.c_str());
  // The guide keeps the label's width steady while the count changes.
  app_indicator_set_label(indicator_.get(), label.c_str(), "999");
  app_indicator_set_status(
      indicator_.get(), count > 0 ? APP_INDICATOR_STATUS_ATTENTION : APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

void Tray::on_item_activated(GtkMenuItem* item, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  if (id != nullptr && tray->config_.on_menu) tray->config_.on_menu(id);
}

}  // namespace zorvi::gtk
