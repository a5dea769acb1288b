// The page side of the host bridge: the script injected into every frame and
// the function the host runs to deliver an event.
#pragma once

#include <string>
#include <string_view>

namespace zorvi::gtk {

// The document-start script for the web view of the window `label`.
std::string page_script(std::string_view label);

// Body of the function the host runs in a page to deliver an event. It takes
// two string arguments, `event` and `payload` (JSON text), so the payload
// reaches the page as data and is never read as script.
extern const std::string_view kDispatchFunctionBody;

// The name of the script message handler the page posts its calls to.
inline constexpr const char* kMessageHandlerName = "zorvi";
// Where a page posts its own timings; registered only while ZORVI_TIMELINE is set.
inline constexpr const char* kTimelineHandlerName = "zorviTimeline";

}  // namespace zorvi::gtk
