// The service's help page for people writing a channel's display rules:
// title and body templates and highlight rules, with examples.
#pragma once

#include <string_view>

namespace zorvi::service {

// A whole HTML document, self-contained (no scripts, no outside resources).
std::string_view display_rules_doc_page();

}  // namespace zorvi::service
