#include "platform/gtk/downloads.h"

#include <memory>
#include <utility>

#include "platform/gtk/gobject.h"

namespace zorvi::gtk {
namespace {

namespace fs = std::filesystem;

// Room for " (9999)" and still within the 255 bytes a file name may have.
constexpr std::size_t kMaxNameBytes = 200;
constexpr int kMaxNumbered = 9999;

struct Downloads {
  fs::path folder;
  DownloadReport report;
};
using SharedDownloads = std::shared_ptr<Downloads>;

constexpr const char* kHandlerKey = "zorvi-downloads";
constexpr const char* kSuggestedKey = "zorvi-suggested-name";
constexpr const char* kFailedKey = "zorvi-failed";

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

bool exists_or_dangles(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  const auto& downloads = *static_cast<SharedDownloads*>(data);
  g_object_set_data_full(G_OBJECT(download), kSuggestedKey, g_strdup(suggested ? suggested : ""),
                         g_free);
  std::error_code error;
  fs::create_directories(downloads->folder, error);
  if (error) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const fs::path destination =
      free_destination(downloads->folder, safe_file_name(suggested ? suggested : ""));
  // Should a file of that name appear meanwhile, the download fails rather than replace it.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination.c_str());
  return TRUE;
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
}

// Comes after "failed" too, so every download is reported exactly once.
void on_finished(WebKitDownload* download, gpointer data) {
  const auto& downloads = *static_cast<SharedDownloads*>(data);
  const auto* suggested =
      static_cast<const char*>(g_object_get_data(G_OBJECT(download), kSuggestedKey));
  const bool failed = g_object_get_data(G_OBJECT(download), kFailedKey) != nullptr;
  const char* destination = webkit_download_get_destination(download);
  nlohmann::json payload = {
      {"fileName", suggested ? nlohmann::json(suggested) : nlohmann::json(nullptr)},
      {"savedAs", failed || destination == nullptr
                      ? nlohmann::json(nullptr)
                      : nlohmann::json(fs::path(destination).filename().string())},
  };
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (view != nullptr && downloads->report) downloads->report(view, payload);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  // Each download holds the handling for as long as it lives itself.
  auto* held = new SharedDownloads(*static_cast<SharedDownloads*>(data));
  g_object_set_data_full(G_OBJECT(download), kHandlerKey, held,
                         [](gpointer owned) { delete static_cast<SharedDownloads*>(owned); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), held);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), held);
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  // Only the last part: a name never reaches outside the folder.
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string name;
  for (char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    name.push_back(byte < 0x20 || byte == 0x7F ? '_' : c);
  }
  // Broken UTF-8 would make a name the desktop cannot show.
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    GCharPtr valid(g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())));
    name = valid.get();
  }
  const auto first = name.find_first_not_of(' ');
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  name = cut_utf8(std::move(name), kMaxNameBytes);
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

fs::path free_destination(const fs::path& folder, std::string_view name) {
  const fs::path first = folder / std::string(name);
  if (!exists_or_dangles(first)) return first;
  // "notes.tar.gz" numbers as "notes (1).tar.gz" would be nicer, but one
  // dot is what file managers go by as well; a leading dot is no extension.
  const std::string whole(name);
  const auto dot = whole.find_last_of('.');
  const bool has_extension = dot != std::string::npos && dot > 0;
  const std::string stem = has_extension ? whole.substr(0, dot) : whole;
  const std::string extension = has_extension ? whole.substr(dot) : "";
  for (int n = 1; n <= kMaxNumbered; ++n) {
    const fs::path candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!exists_or_dangles(candidate)) return candidate;
  }
  // Every numbered name is taken: WebKit then refuses to overwrite and the download fails.
  return first;
}

void handle_downloads(WebKitWebContext* context, fs::path folder, DownloadReport report) {
  auto* shared = new SharedDownloads(
      std::make_shared<Downloads>(Downloads{std::move(folder), std::move(report)}));
  g_object_set_data_full(G_OBJECT(context), kHandlerKey, shared,
                         [](gpointer owned) { delete static_cast<SharedDownloads*>(owned); });
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), shared);
}

void stop_reporting_downloads(WebKitWebContext* context) {
  if (auto* shared =
          static_cast<SharedDownloads*>(g_object_get_data(G_OBJECT(context), kHandlerKey))) {
    (*shared)->report = nullptr;
  }
}

}  // namespace zorvi::gtk
