// Operator commands run on the database directly, beside a running service
// or without one: `channel create|list|show|rename|rotate-key|delete` and
// `backup FILE`. They answer through the same code as the admin HTTP API.
#pragma once

#include <ostream>
#include <string_view>
#include <vector>

#include "options.h"

namespace zorvi::service {

// True when `args` (without the program name) start an operator command.
bool is_operator_command(const std::vector<std::string_view>& args);

// Runs it; gives the exit status (0 done, 1 failed, 2 wrong usage).
int run_operator_command(const std::vector<std::string_view>& args, const Environment& environment,
                         const FileReader& read_file, std::ostream& out, std::ostream& err);

}  // namespace zorvi::service
