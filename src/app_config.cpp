#include "app_config.h"

// Generated at configure time from config/app.json.
#include "app_config_values.h"

namespace velmora {

shell::Result<shell::AppConfig> build_app_config()
{
    shell::AppConfig config;
    config.identity = {
        generated::kProductName,
        generated::kVersion,
        generated::kIdentifier,
        generated::kDescription,
    };

    // Only what differs from the shell's window defaults is configured.
    config.window.label = generated::kWindowLabel;
    config.window.title = generated::kWindowTitle;
    config.window.inner_width = generated::kWindowInnerWidth;
    config.window.inner_height = generated::kWindowInnerHeight;
    config.window.developer_tools = generated::kWindowDeveloperTools;

    for (char const* name : generated::kGrantedFacilities) {
        auto facility = shell::facility_from_name(name);
        if (!facility)
            return shell::Error { std::string("the window's permissions name an unknown facility: ") + name };
        config.permissions.granted.push_back(*facility);
    }
    for (char const* pattern : generated::kOpenerUrlScope)
        config.permissions.opener_url_scope.emplace_back(pattern);

    config.window_icon_png = std::string(window_icon_png());
    return config;
}

}
