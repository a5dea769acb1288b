/*
 * Sets response headers, size hints and widget visibility directly where the plainer toolkit calls
 * fall short.
 */
#include "platform/gtk/quirks.h"

namespace zorvi::gtk {

void set_response_content_type(WebKitURISchemeResponse* response, const char* mime_type) {
  webkit_uri_scheme_response_set_content_type(response, mime_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime_type);
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response, headers);
}

void keep_window_size(GtkWindow* window, int width, int height) {
  // Example: 360 by 120 becomes both the minimum and the maximum, so no other size is left to
  // resize to.
  GdkGeometry fixed{};
  fixed.min_width = fixed.max_width = width;
  fixed.min_height = fixed.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &fixed,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void put_web_view(GtkWindow* window, WebKitWebView* view) {
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Shows the view alone; a hidden window stays hidden.
  gtk_widget_show(GTK_WIDGET(view));
}

}  // namespace zorvi::gtk
