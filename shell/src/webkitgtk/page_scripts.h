#pragma once

#include <string>

namespace shell::webkitgtk {

// Where the page's bridge posts its calls, on the application's own origin. Packaged files never
// start with a dot, so no file of the application can be hidden behind it.
inline constexpr const char* kBridgePath = "/.shell/invoke";

struct BridgeScriptValues {
    // Known only to the script: see bridge_script.
    std::string key;
    // Where calls are posted.
    std::string endpoint;
    // The origin of the window's own pages; only there does the script answer from the directories
    // below.
    std::string own_origin;
    // PageFacilities::resolved_directories_json(): the path facility's answers, which the script
    // gives without asking the shell.
    std::string resolved_directories_json;
};

// Defines window.__shell__.invoke. Injected at document start, before any script of the page, in
// the top frame only. Every call it posts to the endpoint carries the key, which nothing else in
// the page can learn: any frame can post to the endpoint, so the key is what tells the window's own
// top frame from a frame inside it, whatever origin that frame has.
std::string bridge_script(const BridgeScriptValues& values);

// The desktop's history keys, which a browser window gives and a bare web view does not.
// Injected into every page, in the top frame.
extern const char* const kHistoryKeyScript;

// Routes clicks on external links to the link opener. Injected right after the bridge.
extern const char* const kExternalLinkScript;

}
