#pragma once

namespace shell::webkitgtk {

// The name of the script message handler that carries command calls.
inline constexpr char const* kBridgeHandlerName = "shell";

// Defines window.__shell__.invoke. Injected at document start, before any script of the page.
extern char const* const kBridgeScript;

// Routes clicks on external links to the link opener. Injected right after the bridge.
extern char const* const kExternalLinkScript;

}
