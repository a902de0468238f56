#include "page_scripts.h"

namespace shell::webkitgtk {

// The native side answers every call with an envelope, {"value": v} or {"error": "text"}: the
// page API promises the plain error text, whatever went wrong on the way. fetch and the JSON
// functions are taken before any page script runs, so a page cannot swap them out from under the
// bridge.
namespace {

char const* const kBridgeScriptHead = R"js(
(() => {
  const key = ')js";

char const* const kBridgeScriptMiddle = R"js(';
  const endpoint = ')js";

char const* const kBridgeScriptTail = R"js(';
  if (window.__shell__) return;
  const send = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const invoke = (cmd, args) => {
    let payload;
    try {
      payload = stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    const call = stringify({ cmd: String(cmd), args: payload === undefined ? 'null' : payload, key });
    return send(endpoint, { method: 'POST', body: call, cache: 'no-store' })
      .then((response) => response.json())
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

std::string bridge_script(std::string const& key, std::string const& endpoint)
{
    return kBridgeScriptHead + key + kBridgeScriptMiddle + endpoint + kBridgeScriptTail;
}

// Listens on the window in the bubbling phase so the page's own handlers run first and can claim
// a click by preventing its default action.
char const* const kExternalLinkScript = R"js(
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
