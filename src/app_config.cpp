#include "app_config.h"

// Generated at configure time from config/app.json.
#include "app_config_values.h"

#include <shell/application.h>

namespace velmora {

namespace {

constexpr bool grants_only_known_facilities()
{
    for (const char* name : generated::kGrantedFacilities) {
        if (!shell::facility_from_name(name))
            return false;
    }
    return true;
}

// A grant the shell does not implement would be a promise to the page that nothing keeps: the
// build stops instead of the program failing at every start.
static_assert(
    grants_only_known_facilities(),
    "config/app.json's permissions.main grants a facility the shell does not implement (see shell::Facility)");

}

shell::Result<shell::AppConfig> build_app_config(ProgramKind kind)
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
    // The web view's inspector can run any script in the page and read everything it holds: the
    // program a student runs never offers it.
    config.window.developer_tools = generated::kWindowDeveloperTools && kind != ProgramKind::Shipped;

    for (const char* name : generated::kGrantedFacilities) {
        auto facility = shell::facility_from_name(name);
        if (!facility)
            return shell::Error{std::string("the window's permissions name an unknown facility: ") + name};
        config.permissions.granted.push_back(*facility);
    }
    for (const char* pattern : generated::kOpenerUrlScope)
        config.permissions.opener_url_scope.emplace_back(pattern);

    // Question texts from the service are shown as markup; should anything get past the cleaning,
    // the policy still runs no script but the packaged ones, loads no frame, plugin or base, and
    // submits no form. Pages of the development server are not packaged and keep theirs.
    std::string policy = "script-src " + shell::packaged_script_sources(embedded_ui(), shell::Application::kOrigin);
    for (const char* directive : generated::kContentSecurityPolicy)
        policy += std::string("; ") + directive;
    config.content_security_policy = std::move(policy);

    config.window_icon_png = std::string(window_icon_png());
    return config;
}

}
