// The tray icon: a StatusNotifierItem through libayatana-appindicator.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <string>

#include "platform/gtk/gobject.h"
#include "platform/platform.h"

typedef struct _AppIndicator AppIndicator;

namespace zorvi::gtk {

class Tray final : public platform::Tray {
 public:
  // `indicator_id` names the item on the session bus; one per running instance.
  explicit Tray(std::string indicator_id) : indicator_id_(std::move(indicator_id)) {}
  ~Tray() override;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Without a tray host (no StatusNotifier watcher) the icon is simply not
  // on screen: that is no failure. A missing or unreadable icon image is.
  platform::Status build(platform::TrayConfig config) override;
  // A StatusNotifier host registered with the watcher on the session bus,
  // or a system tray of the older XEmbed kind (the library's fallback).
  bool has_host() const override;
  platform::Status set_item(std::string_view id, std::string_view text, bool visible) override;
  // The attention state uses the same image: tray hosts mark it their own way
  // (and show the label with the count where they show labels at all).
  platform::Status set_attention(std::size_t count, std::string_view tooltip) override;

 private:
  static void on_item_activated(GtkMenuItem* item, gpointer self);

  std::string indicator_id_;
  platform::TrayConfig config_;
  GtkWidget* menu_ = nullptr;
  // The menu's items by id; the menu owns them.
  std::map<std::string, GtkWidget*, std::less<>> items_;
  GObjectPtr<AppIndicator> indicator_;
};

}  // namespace zorvi::gtk
