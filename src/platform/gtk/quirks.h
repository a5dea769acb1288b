// Where GTK and WebKitGTK do not do what their calls suggest, the program
// goes through one of these helpers instead; each says what it works around.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zorvi::gtk {

// set_content_type alone leaves the Content-Type header empty for scripts,
// and module scripts without a JavaScript type are refused.
void set_response_content_type(WebKitURISchemeResponse* response, const char* mime_type);

// gtk_window_set_resizable(FALSE) grows the window to its page's natural
// size; equal minimum and maximum size hints keep the size it was given.
void keep_window_size(GtkWindow* window, int width, int height);

// A web view that is not shown itself keeps its page unmapped: blank, with
// document.visibilityState "hidden", even in a shown window.
void put_web_view(GtkWindow* window, WebKitWebView* view);

}  // namespace zorvi::gtk
