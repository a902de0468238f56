#include "page_scripts.h"

#include <nlohmann/json.hpp>

namespace shell::pages {

// The native side answers every call with an envelope, {"value": v} or {"error": "text"}: the
// page API promises the plain error text, whatever went wrong on the way. The transport and the
// JSON functions are taken before any page script runs, so a page cannot swap them out from under the
// bridge.
namespace {

const char* const kBridgeScriptHead = R"js(
(() => {
  const key = ')js";

const char* const kBridgeScriptEndpoint = R"js(';
  const endpoint = ')js";

const char* const kBridgeScriptOrigin = R"js(';
  const ownOrigin = )js";

const char* const kBridgeScriptDirectories = R"js(;
  const resolvedDirectories = )js";

const char* const kBridgeScriptStart = R"js(;
  if (window.__shell__) return;
  const stringify = JSON.stringify;
)js";

// post(call) sends {cmd, args, key} and settles with the envelope.
const char* const kFetchTransport = R"js(
  const send = window.fetch.bind(window);
  const post = (call) =>
    send(endpoint, { method: 'POST', body: stringify(call), cache: 'no-store' }).then((response) => response.json());
)js";

// Every call carries a number of its own; the envelope that answers it comes back with that number
// as a message event. A frame's script leaves the frame alone: WebView2 injects into every frame,
// and only the top frame's messages are heard.
const char* const kWebMessageTransport = R"js(
  if (window !== window.top) return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const postMessage = webview.postMessage.bind(webview);
  const pending = new Map();
  let lastId = 0;
  webview.addEventListener('message', (event) => {
    const envelope = event.data;
    if (!envelope || typeof envelope.id !== 'number') return;
    const settle = pending.get(envelope.id);
    if (!settle) return;
    pending.delete(envelope.id);
    settle(envelope);
  });
  const post = (call) =>
    new Promise((resolve) => {
      const id = ++lastId;
      pending.set(id, resolve);
      postMessage({ id, cmd: call.cmd, args: call.args, key: call.key });
    });
)js";

const char* const kBridgeScriptTail = R"js(
  // The path facility's answers, keyed by the arguments exactly as a call sends them. They are fixed
  // for the life of the window, so the page has them without a round trip; anything else asked of
  // the facility (another kind, more arguments, a refusal) still goes to the shell.
  const directories = Object.create(null);
  for (const [kind, path] of Object.entries(resolvedDirectories))
    directories[stringify({ directory: kind })] = path;
  const invoke = (cmd, args) => {
    let payload;
    try {
      payload = stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    if (cmd === 'shell:path|resolve_directory' && window.location.origin === ownOrigin) {
      const path = directories[payload];
      if (path !== undefined) return Promise.resolve(path);
    }
    return post({ cmd: String(cmd), args: payload === undefined ? 'null' : payload, key })
      .then(
        (envelope) => {
          if (envelope && Object.prototype.hasOwnProperty.call(envelope, 'error')) throw envelope.error;
          return envelope ? envelope.value : undefined;
        },
        (error) => { throw String(error && error.message ? error.message : error); });
  };
  Object.defineProperty(window, '__shell__', {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

}

std::string bridge_script(const BridgeScriptValues& values)
{
    return kBridgeScriptHead + values.key + kBridgeScriptEndpoint + values.endpoint + kBridgeScriptOrigin
        + nlohmann::json(values.own_origin).dump() + kBridgeScriptDirectories + values.resolved_directories_json
        + kBridgeScriptStart + (values.transport == BridgeTransport::Fetch ? kFetchTransport : kWebMessageTransport)
        + kBridgeScriptTail;
}

// Alt+Left and Alt+Right (the keypad's arrows too), and the keyboard's own Back and Forward keys,
// go back and forward through the window's history: pages that change screens by pushing history
// entries then always have a way back, even from a screen without a control. Listens on the window
// in the bubbling phase, so a page's own handler can claim a key by preventing its default action.
// Only keys the student pressed count, not events a script made. Backspace outside a text field is
// deliberately not one of them: a press meant for a field that has just lost the focus would throw
// the student's screen away, which is why the desktop's browsers on Linux no longer do it either.
const char* const kHistoryKeyScript = R"js(
(() => {
  window.addEventListener('keydown', (event) => {
    if (event.defaultPrevented || !event.isTrusted || event.isComposing) return;
    const altOnly = event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey;
    const bare = !event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey;
    let step = 0;
    if (altOnly && event.key === 'ArrowLeft') step = -1;
    else if (altOnly && event.key === 'ArrowRight') step = 1;
    else if (bare && event.key === 'BrowserBack') step = -1;
    else if (bare && event.key === 'BrowserForward') step = 1;
    if (step === 0) return;
    event.preventDefault();
    if (step < 0) window.history.back();
    else window.history.forward();
  });
})();
)js";

// Listens on the window in the bubbling phase so the page's own handlers run first and can claim
// a click by preventing its default action.
const char* const kExternalLinkScript = R"js(
(() => {
  const bridge = window.__shell__;
  if (!bridge) return;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find(
      (node) => node && typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A');
    if (!anchor) return;
    const href = typeof anchor.href === 'string' ? anchor.href : anchor.href && anchor.href.baseVal;
    if (!href) return;
    if (!(anchor.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(href, window.location.href);
    } catch {
      return;
    }
    if (url.origin === window.location.origin || !schemes.includes(url.protocol)) return;
    event.preventDefault();
    bridge.invoke('shell:opener|open_url', { url: url.href });
  });
})();
)js";

}
