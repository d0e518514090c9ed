#pragma once
// The page's side of the command bridge: injected at document start into the
// main view's top frame, where it defines a frozen `window.vhbShell`.
// Events are pulled: while a listener exists, one "poll" call stays
// unanswered until the shell has events, and returns them all in order.
namespace vhb::shell {

inline constexpr const char* kBridgeScript = R"JS((() => {
  const channel = window.webkit.messageHandlers.vhbShell;
  const call = (message) => channel.postMessage(message).then((text) => {
    if (typeof text !== "string") throw "the shell has closed";
    const answer = JSON.parse(text);
    if (Object.prototype.hasOwnProperty.call(answer, "err")) throw answer.err;
    return answer.ok;
  });
  const listeners = new Map();
  let polling = false;
  const deliver = (name, payload) => {
    for (const handler of [...(listeners.get(name) || [])]) {
      try { handler(payload); } catch (e) { console.error(e); }
    }
  };
  const poll = async () => {
    polling = true;
    try {
      while (listeners.size > 0) {
        const batch = await call({kind: "poll"});
        for (const [name, payload] of batch) deliver(name, payload);
      }
    } catch (e) {
      // The shell is going away; nothing more will come.
    }
    polling = false;
  };
  const listen = async (event, handler) => {
    if (typeof event !== "string" || typeof handler !== "function") throw "invalid listener";
    let set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    set.add(handler);
    await call({kind: "listen", event});
    if (!polling) poll();
    let live = true;
    return () => {
      if (!live) return;
      live = false;
      set.delete(handler);
      if (set.size === 0) listeners.delete(event);
      call({kind: "unlisten", event}).catch(() => {});
    };
  };
  const shell = Object.freeze({
    invoke: (name, args = {}) => call({kind: "invoke", name: String(name), args: JSON.stringify(args === undefined ? {} : args)}),
    listen,
    open: (options = {}) => call({kind: "open", multiple: !!(options && options.multiple),
      directory: !!(options && options.directory),
      filters: (options && Array.isArray(options.filters) ? options.filters : []).map((f) => ({
        name: String(f && f.name), extensions: (f && Array.isArray(f.extensions) ? f.extensions : []).map(String)}))}),
  });
  Object.defineProperty(window, "vhbShell", {value: shell, writable: false, configurable: false, enumerable: false});
})();)JS";

}  // namespace vhb::shell
