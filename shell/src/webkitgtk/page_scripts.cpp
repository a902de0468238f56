#include "page_scripts.h"

#include <nlohmann/json.hpp>

namespace shell::webkitgtk {

// The native side answers every call with an envelope, {"value": v} or {"error": "text"}: the
// page API promises the plain error text, whatever went wrong on the way. fetch and the JSON
// functions are taken before any page script runs, so a page cannot swap them out from under the
// bridge.
namespace {

char const* const kBridgeScriptHead = R"js(
(() => {
  const key = ')js";

char const* const kBridgeScriptEndpoint = R"js(';
  const endpoint = ')js";

char const* const kBridgeScriptOrigin = R"js(';
  const ownOrigin = )js";

char const* const kBridgeScriptDirectories = R"js(;
  const resolvedDirectories = )js";

char const* const kBridgeScriptTail = R"js(;
  if (window.__shell__) return;
  const send = window.fetch.bind(window);
  const stringify = JSON.stringify;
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

std::string bridge_script(BridgeScriptValues const& values)
{
    return kBridgeScriptHead + values.key + kBridgeScriptEndpoint + values.endpoint + kBridgeScriptOrigin
        + nlohmann::json(values.own_origin).dump() + kBridgeScriptDirectories + values.resolved_directories_json
        + kBridgeScriptTail;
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
