/*
 * Writes timing marks as single lines, doing nothing unless the environment turns them on. The
 * setting, the output and the clock offset are each worked out once and kept for the run.
 */
#include "base/timeline.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zorvi::timeline {
namespace {

double monotonic_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double wall_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// One line per mark: no newline from a page may split it.
std::string single_line(std::string_view text) {
  std::string line(text.substr(0, 120));
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

const char* setting() {
  static const char* value = std::getenv("ZORVI_TIMELINE");
  return value;
}

std::FILE* output() {
  static std::FILE* file = [] {
    // Reads the value without a null check, so callers must have seen enabled() return true.
    const char* value = setting();
    std::FILE* opened = value[0] == '/' ? std::fopen(value, "ae") : nullptr;
    return opened != nullptr ? opened : stderr;
  }();
  return file;
}

}  // namespace

bool enabled() {
  static const bool on = [] {
    const char* value = setting();
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
  }();
  return on;
}

void mark_at(double at_ms, std::string_view where, std::string_view stage) {
  if (!enabled()) return;
  const std::string place = single_line(where);
  const std::string what = single_line(stage);
  std::fprintf(output(), "zorvi-timeline %.3f %s %s\n", at_ms, place.c_str(), what.c_str());
  // Flushed per mark, so lines already written survive an abrupt end.
  std::fflush(output());
}

void mark(std::string_view where, std::string_view stage) {
  if (!enabled()) return;
  // If the wall clock reads 5000 and the monotonic clock 200, the offset is 4800, and a mark at
  // monotonic 350 is written as 5150.
  static const double offset = wall_ms() - monotonic_ms();
  mark_at(monotonic_ms() + offset, where, stage);
}

}  // namespace zorvi::timeline
