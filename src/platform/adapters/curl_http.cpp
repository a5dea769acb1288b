/*
 * Streams an HTTP answer into a caller's sink through libcurl, and separately probes a server's
 * TLS certificate without sending a request. For a download, one Transfer on the stack links the
 * call to its callbacks: libcurl hands chunks to the body callback, which checks the status, then
 * the size, then feeds the sink. A callback ends a transfer by storing a reason there and
 * returning a value libcurl treats as an abort. The call blocks until the end and reports a stored
 * reason ahead of libcurl's own code.
 */
#include "platform/adapters/curl_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace zorvi::platform {
namespace {

constexpr long kMaxRedirects = 5;
constexpr long kStallBytesPerSecond = 1024;

// What the callbacks share for one transfer. The pointers borrow from the arguments and the handle
// of the running call, so it must not outlive that call.
struct Transfer {
  CURL* handle = nullptr;
  const std::string* url = nullptr;
  const TransferLimits* limits = nullptr;
  TransferSink* sink = nullptr;
  std::uint64_t received = 0;
  bool started = false;
  // Set when the transfer was ended from a callback, with the reason.
  std::optional<std::string> error{};
};

long status_of(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// libcurl reports -1 when the server gave no length, as with a chunked answer; that becomes
// nullopt instead of a huge unsigned number.
std::optional<std::uint64_t> length_of(CURL* handle) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

std::string status_error(const std::string& url, long status) {
  return url + " answered HTTP " + std::to_string(status);
}

std::string size_error(const std::string& url, std::uint64_t max) {
  return "The answer from " + url + " is longer than " + std::to_string(max) + " bytes";
}

// The body only starts once the final answer is known to be a success, so an
// error page never reaches the sink.
bool start(Transfer& transfer) {
  // Runs for every chunk, so the flag keeps the sink's start to a single call, ahead of its first
  // data.
  if (transfer.started) return true;
  const long status = status_of(transfer.handle);
  if (status < 200 || status > 299) {
    transfer.error = status_error(*transfer.url, status);
    return false;
  }
  transfer.started = true;
  transfer.sink->started(length_of(transfer.handle));
  return true;
}

// libcurl always passes 1 as the item size, so the count alone is the number of bytes. Returning a
// different number than it passed makes libcurl abort the transfer.
std::size_t on_body(char* data, std::size_t, std::size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  if (!start(transfer)) return 0;
  transfer.received += count;
  // Counted before the sink sees the chunk: with a cap of 100 and 60 bytes taken, a chunk of 50
  // makes 110 and is refused whole, leaving the sink at 60.
  if (transfer.received > transfer.limits->max_bytes) {
    transfer.error = size_error(*transfer.url, transfer.limits->max_bytes);
    return 0;
  }
  if (auto taken = transfer.sink->received({data, count}); !taken) {
    transfer.error = taken.error();
    return 0;
  }
  return count;
}

// libcurl also calls this while no data moves, so a cancel gets through on a stalled connection. A
// nonzero result aborts the transfer.
int on_progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(context);
  if (!transfer.sink->cancelled()) return 0;
  transfer.error = "The transfer of " + *transfer.url + " was cancelled";
  return 1;
}

}  // namespace

CurlHttp::CurlHttp(std::string user_agent) : user_agent_(std::move(user_agent)) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

CurlHttp::~CurlHttp() {
  curl_global_cleanup();
}

Status CurlHttp::get(const std::string& url, const TransferLimits& limits, TransferSink& sink) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return std::unexpected("Cannot start a transfer of " + url);
  Transfer transfer{.handle = handle.get(), .url = &url, .limits = &limits, .sink = &sink};
  char error_text[CURL_ERROR_SIZE] = {};

  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // The caller vouches for the first address; a redirect must not downgrade it.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent_.c_str());
  // Worker threads must not get signals from name lookups.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
  // libcurl counts this in whole seconds and 0 would switch the stall check off: 2500 ms becomes
  // 2, and 400 ms becomes 0, raised to 1.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, static_cast<long>(limits.stall_timeout.count() / 1000)));
  // Refuses an announced length over the cap before any body arrives; the count in the body
  // callback covers answers without one.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode result = curl_easy_perform(curl);
  // Must come before the result code, which after an abort says only that a callback failed.
  if (transfer.error) return std::unexpected(*transfer.error);
  if (result == CURLE_FILESIZE_EXCEEDED) return std::unexpected(size_error(url, limits.max_bytes));
  if (result != CURLE_OK) {
    const std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    return std::unexpected("Cannot download " + url + ": " + reason);
  }
  // An empty body never reached the body callback.
  if (!start(transfer)) return std::unexpected(*transfer.error);
  return {};
}

Handshake tls_handshake(const std::string& url, std::chrono::milliseconds timeout) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return Handshake::kUnreachable;
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // Stops once the connection and its TLS handshake are done.
  curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  switch (curl_easy_perform(curl)) {
    case CURLE_OK:
      return Handshake::kTrusted;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return Handshake::kCertificateRefused;
    // Timeouts and failed lookups land here, as does a plain http address, which the protocol list
    // above refuses.
    default:
      return Handshake::kUnreachable;
  }
}

}  // namespace zorvi::platform
