// Transfers for the updater through libcurl.
#pragma once

#include <chrono>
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

// What a TLS handshake with a server showed about its certificate.
enum class Handshake {
  kTrusted,
  // The server answered, but its certificate is not one the system trusts
  // (unknown issuer, expired, or made out to another name).
  kCertificateRefused,
  // No handshake: nothing answered, or the address is not https.
  kUnreachable,
};

// Connects to `url`'s host and port and shakes hands with the system's trust
// store; sends no request. Blocks for up to `timeout`; safe on any thread.
Handshake tls_handshake(const std::string& url, std::chrono::milliseconds timeout);

}  // namespace zorvi::platform
