/*
 * Fills the placeholders of the embedded page_bridge.js to make the document-start script, and
 * holds the function body that passes an event to a page's window.__zorvi.
 */
#include "platform/gtk/page_script.h"

#include <nlohmann/json.hpp>

#include "contract/bridge.h"
#include "page_bridge_js.h"

namespace zorvi::gtk {
namespace {

void replace_token(std::string& script, std::string_view token, std::string_view value) {
  // Only the first occurrence is replaced. The token must be present: otherwise find returns npos
  // and replace throws std::out_of_range.
  script.replace(script.find(token), token.size(), value);
}

// The script itself is page_bridge.js, embedded by the build.
constexpr std::string_view kScript = generated::kPageBridgeScript;

}  // namespace

const std::string_view kDispatchFunctionBody =
    "const bridge = window.__zorvi;\n"
    "if (bridge) bridge.dispatch(event, JSON.parse(payload));\n";

std::string page_script(std::string_view label) {
  std::string script(kScript);
  replace_token(script, "__ZORVI_WINDOW_LABEL__", nlohmann::json(label).dump());
  replace_token(script, "__ZORVI_MAX_ARGUMENT_DEPTH__",
                std::to_string(contract::kMaxArgumentDepth));
  replace_token(script, "__ZORVI_TOO_DEEP_ERROR__", nlohmann::json(contract::kTooDeepError).dump());
  return script;
}

}  // namespace zorvi::gtk
