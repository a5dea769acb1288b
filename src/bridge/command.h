// What a command handler sees and how it answers.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zorvi::bridge {

// A command's result value, or the error text the page receives.
using CommandResult = platform::Result<nlohmann::json>;

// Called exactly once per call; commands that finish later keep it.
using Reply = std::function<void(CommandResult)>;

struct Call {
  std::string_view command;
  // The label of the window the message came from, as the transport knows it.
  std::string_view window_label;
  // Always a JSON object.
  const nlohmann::json& args;
  // When set, each argument key the command reads is added here, in order:
  // the contract test holds the table to contract/bridge.json with it.
  std::vector<std::string_view>* keys_read = nullptr;
};

using Handler = std::function<void(const Call&, Reply)>;
using SyncHandler = std::function<CommandResult(const Call&)>;

}  // namespace zorvi::bridge
