// Transfers for the updater through libcurl.
#pragma once

#include <string>

#include "platform/updates.h"

namespace zorvi::platform {

class CurlHttp final : public Http {
 public:
  explicit CurlHttp(std::string user_agent);
  ~CurlHttp() override;
  CurlHttp(const CurlHttp&) = delete;
  CurlHttp& operator=(const CurlHttp&) = delete;

  // Redirects are followed to HTTPS addresses only.
  Status get(const std::string& url, const TransferLimits& limits, TransferSink& sink) override;

 private:
  std::string user_agent_;
};

}  // namespace zorvi::platform
