#pragma once
// The page's side of the bridge, injected at document start into the top frame of the app origin only.
// invoke(name, args) resolves with the answer's value or rejects with the message text; listen(event,
// handler) returns the function that ends the listening, and the handler receives {payload}.
namespace halvane_lib {

inline constexpr const char* kBridgeMessageHandler = "halvane";
inline constexpr const char* kBridgeEventType = "halvane-bridge-event";

inline constexpr const char* kBridgeScript = R"JS((() => {
  "use strict";
  if (window.__HALVANE_BRIDGE__ || !window.webkit || !window.webkit.messageHandlers.halvane) return;
  const channel = window.webkit.messageHandlers.halvane;
  const post = channel.postMessage.bind(channel);
  const { parse, stringify } = JSON;
  const listeners = new Map();
  const invoke = (name, args) => {
    let text;
    try {
      text = stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    if (text === undefined) text = "null";
    return post({ name: String(name), args: text }).then(
      (reply) => {
        const answer = parse(reply);
        if (Object.prototype.hasOwnProperty.call(answer, "ok")) return answer.ok;
        throw answer.err;
      },
      (error) => {
        throw String(error && error.message ? error.message : error);
      });
  };
  const listen = (event, handler) => {
    const key = String(event);
    let handlers = listeners.get(key);
    if (!handlers) {
      handlers = new Set();
      listeners.set(key, handlers);
    }
    const entry = { handler };
    handlers.add(entry);
    return () => {
      handlers.delete(entry);
    };
  };
  window.addEventListener("halvane-bridge-event", (message) => {
    const detail = message.detail;
    if (!detail) return;
    const handlers = listeners.get(detail.event);
    if (!handlers) return;
    for (const entry of [...handlers]) {
      if (!handlers.has(entry)) continue;
      try {
        entry.handler({ payload: detail.payload });
      } catch (error) {
        console.error(error);
      }
    }
  });
  Object.defineProperty(window, "__HALVANE_BRIDGE__", {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
)JS";

}  // namespace halvane_lib
