// The program's command table: the host's own commands and the platform
// service commands the pages call.
#pragma once

#include "bridge/bridge.h"
#include "bridge/events.h"
#include "bridge/modules.h"
#include "channels/store.h"
#include "platform/platform.h"

namespace zorvi::bridge {

struct CommandServices {
  platform::Platform platform;
  channels::ChannelStore& channels;
  EventHub& events;
  WindowsCommands& windows;
  // nullptr until an updater is wired: its commands then answer an error.
  UpdaterCommands* updater = nullptr;
  // nullptr until wired: its command then answers an error.
  AddressChecks* addresses = nullptr;
};

inline constexpr std::string_view kOpenUrlSchemeError =
    "Only http:, https:, mailto: and tel: links can be opened";

// The services must outlive the bridge.
void add_commands(Bridge& bridge, CommandServices services);

}  // namespace zorvi::bridge
