#pragma once

// What every web-view backend decides the same way, whatever engine delivers the events: who may
// call native code from a page and how a call is answered, and which loads stay in the window.
// No toolkit types here, so the rules are tested without a window and shared by the WebKitGTK and
// WebView2 backends.

#include <shell/app_config.h>
#include <shell/application.h>
#include <shell/page_facilities.h>
#include <shell/reply.h>

#include <string>
#include <string_view>

namespace shell::bridge {

// "scheme://host[:port]" of an absolute URL with an authority, scheme and host in lower case and a
// port only when the URL names one; empty when the URL has no host (about:blank, mailto:...) or is
// not a URL. An IPv6 host keeps its brackets, as in the page's own window.location.origin.
std::string origin_of(std::string_view url);

// The URL's scheme in lower case; empty when it has none.
std::string scheme_of(std::string_view url);

// The text of the one refusal every call from outside the window's own pages gets.
inline constexpr const char* kRefusedCallText = "commands may only be called from the application's own pages";

// What the page's bridge receives for a reply: {"value": v} or {"error": "text"}. A value that is
// not JSON text becomes an error, so the page never receives something it cannot parse.
std::string reply_envelope(Reply::Outcome outcome, std::string payload);

// Everything a page call is checked against and dispatched to, as the backend holds it.
struct PageCallTargets {
    // The origin of the window's own pages: app://localhost, or the development server's.
    std::string_view own_origin;
    const PageFacilities& facilities;
    const CommandHandler& handler;
};

// Answers one call from a page: `call_json` is {"cmd", "args", "key"} as the bridge script posts
// it (args as JSON text), `page_url` the address of the document that sent it and `window_key` the
// key the window's bridge script was given. A call from anything but the window's own pages with
// its key is refused; `shell:` names go to the page facilities, every other name to the command
// handler (an exception it throws becomes a rejection), and a name nobody takes is not found.
// Main thread; `reply` is taken over in every case.
void call_from_page(const PageCallTargets& targets, std::string_view call_json, std::string_view page_url,
                    std::string_view window_key, Reply reply);

// One load the page or the user asks the window for.
struct Navigation {
    std::string_view url;
    // A new window was asked for (target=_blank, window.open); none is ever opened.
    bool new_window = false;
    // The user followed a link (a click or a key), as opposed to a script or a redirect.
    bool user_initiated = false;
};

enum class NavigationVerdict {
    Allow,
    Refuse,
    // Refused in the window; the URL goes to the desktop's default handler instead.
    RefuseAndOpenOutside,
};

struct NavigationRules {
    std::string_view own_origin;
    // The program registered the link opener.
    bool link_opener = false;
    const Permissions& permissions;
};

// Loads of the own origin, in the top frame or a frame, and blank frames stay in the window.
// Nothing of another origin ever loads in it: not the top frame, not a frame (whose page could
// otherwise post to the bridge), not a new window. A link the user followed to an external address
// (http, https, mailto, tel) goes outside when the opener is registered and granted and its scope
// admits the URL, as the external-link script would have sent it.
NavigationVerdict decide_navigation(const NavigationRules& rules, const Navigation& navigation);

}
