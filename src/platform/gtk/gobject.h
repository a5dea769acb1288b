// Owning handles for the GLib and GObject values the desktop code holds.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace zorvi::gtk {

struct GObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Takes a GError out-parameter's value: `GError* raw = nullptr; f(&raw); auto e = take(raw);`
inline GErrorPtr take(GError*& error) {
  GErrorPtr owned(error);
  error = nullptr;
  return owned;
}

inline std::string message_of(const GErrorPtr& error, const char* fallback) {
  return error ? std::string(error->message) : std::string(fallback);
}

}  // namespace zorvi::gtk
