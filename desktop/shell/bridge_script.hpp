#pragma once
// The page's side of the command bridge: injected at document start into the
// main view's top frame, where it defines a frozen `window.vhbShell`.
//
// Every message the page posts is answered by the shell at once, inside the
// signal that brought it, since a value for the page can only be made safely
// in the script context of that signal. A command or a dialog whose result
// comes later is answered through `receive`, which the shell calls with a
// batch of JSON items in the order they happened: ["answer", id, ok, value]
// and ["event", name, payload].
namespace vhb::shell {

inline constexpr const char* kBridgeScript = R"JS((() => {
  const channel = window.webkit.messageHandlers.vhbShell;
  const post = (message) => channel.postMessage(message).then((text) => {
    if (typeof text !== "string") throw "the shell has closed";
    const answer = JSON.parse(text);
    if (Object.prototype.hasOwnProperty.call(answer, "err")) throw answer.err;
    return answer.ok;
  });
  // Ids start at a random point, so that a late answer meant for an earlier
  // document of this view can never settle a call of this one.
  let nextId = Math.floor(Math.random() * 2 ** 40) + 1;
  const waiting = new Map();
  const later = (message) => new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, {resolve, reject});
    post({...message, id}).catch((e) => {
      if (waiting.delete(id)) reject(e);
    });
  });
  const listeners = new Map();
  const deliver = (name, payload) => {
    for (const handler of [...(listeners.get(name) || [])]) {
      try { handler(payload); } catch (e) { console.error(e); }
    }
  };
  const settle = (id, ok, value) => {
    const call = waiting.get(id);
    if (!call) return;
    waiting.delete(id);
    if (ok) call.resolve(value); else call.reject(value);
  };
  const receive = (batch) => {
    for (const item of JSON.parse(batch)) {
      if (item[0] === "answer") settle(item[1], item[2], item[3]);
      else if (item[0] === "event") deliver(item[1], item[2]);
    }
  };
  const listen = async (event, handler) => {
    if (typeof event !== "string" || typeof handler !== "function") throw "invalid listener";
    let set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    set.add(handler);
    await post({kind: "listen", event});
    let live = true;
    return () => {
      if (!live) return;
      live = false;
      set.delete(handler);
      if (set.size === 0) listeners.delete(event);
      post({kind: "unlisten", event}).catch(() => {});
    };
  };
  const shell = {
    invoke: (name, args = {}) => later({kind: "invoke", name: String(name), args: JSON.stringify(args === undefined ? {} : args)}),
    listen,
    open: (options = {}) => later({kind: "open", multiple: !!(options && options.multiple),
      directory: !!(options && options.directory),
      filters: (options && Array.isArray(options.filters) ? options.filters : []).map((f) => ({
        name: String(f && f.name), extensions: (f && Array.isArray(f.extensions) ? f.extensions : []).map(String)}))}),
  };
  // The shell's way in; not part of what the page calls.
  Object.defineProperty(shell, "receive", {value: receive, writable: false, configurable: false, enumerable: false});
  Object.defineProperty(window, "vhbShell", {value: Object.freeze(shell), writable: false, configurable: false, enumerable: false});
})();)JS";

// The function body the shell runs in the page to hand it a batch (its
// argument `batch`, the JSON text of the items).
inline constexpr const char* kReceiveCall = "window.vhbShell.receive(batch);";

}  // namespace vhb::shell
