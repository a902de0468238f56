#pragma once

#include <shell/asset_resolver.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

struct Identity {
    std::string product_name;
    std::string version;
    // Reverse-domain name; also the name of the app data directory.
    std::string identifier;
    std::string description;
};

// The one window. The defaults are the shell's own; a program sets what differs.
struct WindowConfig {
    std::string label = "main";
    std::string title;
    int inner_width = 800;  // logical pixels
    int inner_height = 600;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorated = true;
    bool visible = true;
    bool focused = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool developer_tools = false;
    bool file_drop = true;
    bool zoom_hotkeys = false;
};

// Built-in page facilities a window may be granted, each as its default permission set. Only the
// facilities the shell implements are listed: a grant of anything else would promise the page
// something no code answers, so it is refused where the configuration is read (at build time for
// the program's own config/app.json, see facility_from_name).
enum class Facility {
    Path,
    Opener,
};

// The configuration spelling of each facility.
inline constexpr std::pair<std::string_view, Facility> kFacilityNames[] = {
    {"path", Facility::Path},
    {"opener", Facility::Opener},
};

// The configuration spelling of a facility ("path", "opener"); nullopt for an unknown name. Usable
// in constant expressions, so a configuration fixed at build time can be checked by the compiler.
constexpr std::optional<Facility> facility_from_name(std::string_view name)
{
    for (const auto& [spelling, facility] : kFacilityNames) {
        if (spelling == name)
            return facility;
    }
    return std::nullopt;
}

struct Permissions {
    std::vector<Facility> granted;
    // Glob patterns ("*" matches anything) that a URL must match for the link opener to open it.
    std::vector<std::string> opener_url_scope;

    bool grants(Facility facility) const;
};

enum class Automation { Disabled, Enabled };

struct AppConfig {
    Identity identity;
    WindowConfig window;
    Permissions permissions;
    // A PNG image; empty leaves the window with the desktop's default icon.
    std::string window_icon_png;
    // When set (e.g. "http://localhost:1420"), pages come from this server instead of the packaged
    // UI, and its origin counts as the application's own.
    std::string development_url;
    // Sent as the Content-Security-Policy header with every file of the packaged UI; empty sends
    // none. Pages of a development server come with that server's own headers.
    std::string content_security_policy;
    // Lets a WebDriver session drive the program. Never on in a shipped build.
    Automation automation = Automation::Disabled;
    // Replaces the user's data directory ($XDG_DATA_HOME) as the base of the app data directory;
    // empty keeps the desktop's. Lets tests run against a fresh directory.
    std::string data_home;
};

// Everything the shell needs to show the application: built once, then handed to run().
struct AppContext {
    AppConfig config;
    AssetResolver assets;
};

}
