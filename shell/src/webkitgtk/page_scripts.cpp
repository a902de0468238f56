#include "page_scripts.h"

namespace shell::webkitgtk {

// The native side answers every call with an envelope, {"value": v} or {"error": "text"}, rather
// than with the reply API's error path: that path hands the page an Error object, and the page
// API promises the plain error text. The handler reference is taken before any page script runs,
// so a page cannot swap it out from under the bridge.
namespace {

char const* const kBridgeScriptHead = R"js(
(() => {
  const key = ')js";

char const* const kBridgeScriptBody = R"js(';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.shell;
  if (!handler || window.__shell__) return;
  const post = handler.postMessage.bind(handler);
  const invoke = (cmd, args) => {
    let payload;
    try {
      payload = JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    return post({ cmd: String(cmd), args: payload === undefined ? 'null' : payload, key }).then(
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

std::string bridge_script(std::string const& key)
{
    return kBridgeScriptHead + key + kBridgeScriptBody;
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
