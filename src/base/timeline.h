// Start-up and popup timings for the benchmarks. When ZORVI_TIMELINE is set,
// each mark is one line on standard error, or appended to the file it names
// when it is an absolute path:
//
//   zorvi-timeline <wall-clock ms> <where> <stage>
//
// The time is read from the monotonic clock and placed on the wall clock by
// one offset taken at the first mark, so marks never jump with clock changes
// yet line up with what the pages report (performance.timeOrigin + now()).
#pragma once

#include <string_view>

namespace zorvi::timeline {

bool enabled();

// `where` is "host" or a window's label; `stage` names the moment.
void mark(std::string_view where, std::string_view stage);

// A mark a page took itself, already on the wall clock.
void mark_at(double wall_ms, std::string_view where, std::string_view stage);

}  // namespace zorvi::timeline
