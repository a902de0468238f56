#pragma once

#include <string>

namespace shell::webkitgtk {

// The name of the script message handler that carries command calls.
inline constexpr char const* kBridgeHandlerName = "shell";

// Defines window.__shell__.invoke. Injected at document start, before any script of the page, in
// the top frame only. Every message it posts carries `key`, which nothing else in the page can
// learn: the handler exists in every frame, so the key is what tells the window's own top frame
// from a frame inside it, whatever origin that frame has.
std::string bridge_script(std::string const& key);

// Routes clicks on external links to the link opener. Injected right after the bridge.
extern char const* const kExternalLinkScript;

}
