#include "platform/gtk/x11.h"

#include <gdk/gdkx.h>

#include <string>

namespace zorvi::gtk::x11 {

bool move_to_current_desktop(GdkWindow* window, bool mapped) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return false;
  const guint32 desktop = gdk_x11_screen_get_current_desktop(gdk_window_get_screen(window));
  if (mapped) {
    // A mapped window moves through a request to the window manager.
    gdk_x11_window_move_to_desktop(window, desktop);
    return true;
  }
  // A withdrawn window states its desktop, which the window manager reads at map.
  const gulong data = desktop;  // format 32 properties travel as longs in Xlib
  gdk_property_change(window, gdk_atom_intern_static_string("_NET_WM_DESKTOP"),
                      gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                      reinterpret_cast<const guchar*>(&data), 1);
  return true;
}

bool system_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
  const Atom selection = XInternAtom(xdisplay, name.c_str(), False);
  return XGetSelectionOwner(xdisplay, selection) != None;
}

}  // namespace zorvi::gtk::x11
