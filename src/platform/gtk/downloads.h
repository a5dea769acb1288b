// What happens to a download a page starts (a file it saves with a
// download link): it goes to the user's download folder under the name the
// page suggested, made safe for a folder, and never over a file already
// there. The window that started it is told how it ended.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "contract/bridge.h"

namespace zorvi::gtk {

// The event a window gets when one of its downloads ends, with
// {"fileName": the suggested name, "savedAs": the file's name in the
// download folder, or null when it was not saved}.
inline constexpr std::string_view kDownloadFinishedEvent = contract::events::kDownloadFinished;

// The last part of `suggested` with control characters and separators
// replaced, cut to a length every file system takes; "download" for a name
// that is empty or a folder reference.
std::string safe_file_name(std::string_view suggested);

// `folder` / `name`, or the first of "stem (1).ext", "stem (2).ext" … that
// does not exist yet.
std::filesystem::path free_destination(const std::filesystem::path& folder, std::string_view name);

// Receives the end of a download in the view that started it.
using DownloadReport = std::function<void(WebKitWebView* view, const nlohmann::json& payload)>;

// Sends every download of `context` to `folder` (made when needed).
void handle_downloads(WebKitWebContext* context, std::filesystem::path folder,
                      DownloadReport report);
// Downloads still running stop reporting (their receiver is going away).
void stop_reporting_downloads(WebKitWebContext* context);

}  // namespace zorvi::gtk
