// Waiting for what arrives over the session bus in tests.
#pragma once

#include <glib.h>

#include <chrono>

namespace zorvi::testing {

// Runs the default main context, where bus answers and signals arrive, until
// `done` holds or two seconds have passed.
template <class Fn>
bool settles(Fn done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

}  // namespace zorvi::testing
