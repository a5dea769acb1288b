// Transfers for the updater and the requests of notification actions,
// through libcurl.
#pragma once

#include <string>

#include "platform/requests.h"
#include "platform/updates.h"

namespace zorvi::platform {

class CurlHttp final : public Http, public Requests {
 public:
  explicit CurlHttp(std::string user_agent);
  ~CurlHttp() override;
  CurlHttp(const CurlHttp&) = delete;
  CurlHttp& operator=(const CurlHttp&) = delete;

  // Redirects are followed to HTTPS addresses only.
  Status get(const std::string& url, const TransferLimits& limits, TransferSink& sink) override;
  // No cookie store, no .netrc: only what the request itself carries is sent.
  Result<long> send(const OutgoingRequest& request, const RequestLimits& limits,
                    const std::function<bool()>& cancelled) override;

 private:
  std::string user_agent_;
};

}  // namespace zorvi::platform
