// The build embeds this file in the program (page_script.cpp);
// client/core/page-bridge.test.ts runs it against client/core/host.ts and
// the bridge's contract, so neither side is kept in step by hand.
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
 *     message is the host's error text. Arguments nesting deeper than the host
 *     takes are refused here, with the host's own error text: the web view's
 *     message serialisation may give up on them before the host hears of the
 *     call, which would then never settle.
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
  const maxDepth = __ZORVI_MAX_ARGUMENT_DEPTH__;
  const tooDeepError = __ZORVI_TOO_DEEP_ERROR__;
  const channel = window.webkit.messageHandlers.zorvi;
  const handlers = new Map();
  let nextHandler = 1;

  const asError = (reason) => (reason instanceof Error ? reason : new Error(String(reason)));

  // How deep `value` nests, counting each array and object as one level, up
  // to one past `limit`. Iterative, so a value nested far deeper than the
  // stack could take is measured too; a value met again is walked again only
  // when met deeper, so shared and cyclic references end.
  function depthOf(value, limit) {
    let deepest = 0;
    const seenAt = new Map();
    const pending = [[value, 1]];
    while (pending.length > 0) {
      const [item, depth] = pending.pop();
      if (item === null || typeof item !== "object") continue;
      if ((seenAt.get(item) ?? 0) >= depth) continue;
      seenAt.set(item, depth);
      deepest = Math.max(deepest, depth);
      if (depth > limit) return deepest;
      for (const child of Array.isArray(item) ? item : Object.values(item)) {
        pending.push([child, depth + 1]);
      }
    }
    return deepest;
  }

  function invoke(cmd, args = {}) {
    // The message {cmd, args} is one level above its arguments.
    if (depthOf(args, maxDepth - 1) > maxDepth - 1) return Promise.reject(new Error(tooDeepError));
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
