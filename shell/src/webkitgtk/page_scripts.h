#pragma once

#include <string>

namespace shell::webkitgtk {

// Where the page's bridge posts its calls, on the application's own origin. Packaged files never
// start with a dot, so no file of the application can be hidden behind it.
inline constexpr char const* kBridgePath = "/.shell/invoke";

// Defines window.__shell__.invoke. Injected at document start, before any script of the page, in
// the top frame only. Every call it posts to `endpoint` carries `key`, which nothing else in the
// page can learn: any frame can post to the endpoint, so the key is what tells the window's own
// top frame from a frame inside it, whatever origin that frame has.
std::string bridge_script(std::string const& key, std::string const& endpoint);

// Routes clicks on external links to the link opener. Injected right after the bridge.
extern char const* const kExternalLinkScript;

}
