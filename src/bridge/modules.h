// Commands whose behaviour lives in modules of their own (popup window and
// sounds, updates). The bridge converts and checks their arguments, then
// hands them over.
#pragma once

#include <string>

#include "bridge/command.h"

namespace zorvi::bridge {

class WindowsCommands {
 public:
  virtual ~WindowsCommands() = default;
  // `payload` is any JSON value: the module decides what a non-object means.
  virtual CommandResult show_notification_popup(const nlohmann::json& payload) = 0;
  virtual CommandResult open_notification_popup(const std::string& popup_id) = 0;
  virtual CommandResult dismiss_notification_popup(const std::string& popup_id) = 0;
  virtual CommandResult notification_popup_ready() = 0;
  virtual CommandResult probe_notification_popup() = 0;
  virtual CommandResult preview_notification_sound(const std::string& sound) = 0;
};

// Downloads run off the event loop, so each operation replies when done.
// The arguments arrive as the page sent them (options, resource ids, the
// progress channel).
class UpdaterCommands {
 public:
  virtual ~UpdaterCommands() = default;
  virtual void check(const Call& call, Reply reply) = 0;
  virtual void download(const Call& call, Reply reply) = 0;
  virtual void install(const Call& call, Reply reply) = 0;
  virtual void download_and_install(const Call& call, Reply reply) = 0;
};

// Questions about a service's address the page cannot answer itself: the web
// view says only that a load failed, never why. Each replies when done.
class AddressChecks {
 public:
  virtual ~AddressChecks() = default;
  // "trusted", "refused" (the server's certificate is not trusted) or
  // "unreachable" (no TLS handshake at all).
  virtual void check_certificate(const std::string& origin, Reply reply) = 0;
};

// What the updater commands answer while no updater is wired.
inline constexpr std::string_view kUpdatesUnavailableError =
    "Updates are not available in this build";

inline constexpr std::string_view kAddressChecksUnavailableError =
    "Address checks are not available in this build";

}  // namespace zorvi::bridge
