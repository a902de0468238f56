#pragma once

#include <string>

namespace shell::pages {

// Where the page's bridge posts its calls, on the application's own origin. Packaged files never
// start with a dot, so no file of the application can be hidden behind it.
inline constexpr const char* kBridgePath = "/.shell/invoke";

// How the page's calls reach the native side.
enum class BridgeTransport {
    // A POST to `endpoint` on the app:// scheme, answered with the envelope (WebKitGTK).
    Fetch,
    // chrome.webview.postMessage with a call number; the envelope comes back as a message event
    // carrying the same number (WebView2).
    WebMessage,
};

struct BridgeScriptValues {
    // Known only to the script: see bridge_script.
    std::string key;
    // Where calls are posted, for BridgeTransport::Fetch.
    std::string endpoint;
    // The origin of the window's own pages; only there does the script answer from the directories
    // below.
    std::string own_origin;
    // PageFacilities::resolved_directories_json(): the path facility's answers, which the script
    // gives without asking the shell.
    std::string resolved_directories_json;
    BridgeTransport transport = BridgeTransport::Fetch;
};

// Defines window.__shell__.invoke. Injected at document start, before any script of the page, in
// the top frame only (a web view that injects into every frame gets a script that leaves frames
// alone). Every call it posts to the endpoint carries the key, which nothing else in
// the page can learn: any frame can post to the endpoint, so the key is what tells the window's own
// top frame from a frame inside it, whatever origin that frame has.
std::string bridge_script(const BridgeScriptValues& values);

// The desktop's history keys, which a browser window gives and a bare web view does not.
// Injected into every page, in the top frame.
extern const char* const kHistoryKeyScript;

// Routes clicks on external links to the link opener. Injected right after the bridge.
extern const char* const kExternalLinkScript;

}
