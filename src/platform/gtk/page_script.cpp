#include "platform/gtk/page_script.h"

#include <nlohmann/json.hpp>

namespace zorvi::gtk {
namespace {

constexpr std::string_view kLabelToken = "__ZORVI_WINDOW_LABEL__";

// The contract below is what client/core/host.ts builds on; change both together.
constexpr std::string_view kScript = R"js(
/*
 * Page side of the host bridge, injected by the host at document start into
 * every frame. It is installed only in the program's own pages (the zorvi:
 * scheme); the host answers no other page.
 *
 * window.__zorvi.label
 *     This window's label ("main", "notification-popup"). For the page's own
 *     use: the host knows the calling window by itself and never reads it.
 * window.__zorvi.invoke(cmd, args = {}) -> Promise
 *     Posts {cmd, args} to window.webkit.messageHandlers.zorvi. Resolves with
 *     the command's JSON result (null for none), or rejects with an Error whose
 *     message is the host's error text.
 * window.__zorvi.listen(event, handler) -> Promise<unlisten>
 *     Keeps handler in the page's table under a new handler number and calls
 *     "plugin:event|listen" with {event, target: {kind: "Window", label},
 *     handler: <number>}; resolves with unlisten once the host has answered
 *     with the listener id (rejects, keeping nothing, when the host refuses).
 *     handler is called with {event, id, payload} (id: the listener id) for
 *     every emit of that event to this window. unlisten() drops handler at
 *     once and returns the Promise of "plugin:event|unlisten" with
 *     {event, eventId}; later calls do nothing.
 * window.__zorvi.dispatch(event, payload)
 *     Called by the host: calls every handler registered for event, in the
 *     order they were registered. A throwing handler does not stop the others.
 *
 * Link-click rule: a primary-button click without Meta or Alt that no other
 * handler has cancelled, on a link with an address whose target is "_blank"
 * or that is made with Ctrl or Shift held, and whose scheme is http:, https:,
 * mailto: or tel:, is cancelled and the address is handed to
 * "plugin:opener|open_url" (the system's default handler). Every other click
 * keeps the web view's default behaviour.
 */
(() => {
  "use strict";
  if (location.protocol !== "zorvi:" || Object.prototype.hasOwnProperty.call(window, "__zorvi")) {
    return;
  }
  const label = __ZORVI_WINDOW_LABEL__;
  const channel = window.webkit.messageHandlers.zorvi;
  const handlers = new Map();
  let nextHandler = 1;

  const asError = (reason) => (reason instanceof Error ? reason : new Error(String(reason)));

  function invoke(cmd, args = {}) {
    try {
      return Promise.resolve(channel.postMessage({ cmd, args })).catch((reason) => {
        throw asError(reason);
      });
    } catch (reason) {
      return Promise.reject(asError(reason));
    }
  }

  async function listen(event, handler) {
    if (typeof handler !== "function") throw new TypeError("listen needs a handler function");
    const handlerId = nextHandler++;
    const entry = { event, handler, eventId: null };
    handlers.set(handlerId, entry);
    try {
      entry.eventId = await invoke("plugin:event|listen", {
        event,
        target: { kind: "Window", label },
        handler: handlerId,
      });
    } catch (reason) {
      handlers.delete(handlerId);
      throw reason;
    }
    let removed = false;
    return () => {
      if (removed) return Promise.resolve();
      removed = true;
      handlers.delete(handlerId);
      return invoke("plugin:event|unlisten", { event, eventId: entry.eventId });
    };
  }

  function dispatch(event, payload) {
    for (const entry of [...handlers.values()]) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id: entry.eventId, payload });
      } catch (error) {
        queueMicrotask(() => {
          throw error;
        });
      }
    }
  }

  Object.defineProperty(window, "__zorvi", {
    value: Object.freeze({ label, invoke, listen, dispatch }),
    enumerable: false,
    writable: false,
    configurable: false,
  });

  const openable = new Set(["http:", "https:", "mailto:", "tel:"]);
  const isLink = (node) => node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement;
  // On window in the bubbling phase: every handler of the page runs first.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find(isLink);
    if (!link || !link.hasAttribute("href")) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let address;
    try {
      address = new URL(link.href);
    } catch {
      return;
    }
    if (!openable.has(address.protocol)) return;
    event.preventDefault();
    invoke("plugin:opener|open_url", { url: link.href }).catch((error) => console.error(error));
  });
})();
)js";

}  // namespace

const std::string_view kDispatchFunctionBody =
    "const bridge = window.__zorvi;\n"
    "if (bridge) bridge.dispatch(event, JSON.parse(payload));\n";

std::string page_script(std::string_view label) {
  std::string script(kScript);
  script.replace(script.find(kLabelToken), kLabelToken.size(), nlohmann::json(label).dump());
  return script;
}

}  // namespace zorvi::gtk
