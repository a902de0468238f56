#pragma once

#include <shell/app_config.h>
#include <shell/embedded_assets.h>
#include <shell/result.h>

#include <string_view>

namespace velmora {

// Which program is being built: the one a student runs, or one of the two for developers.
enum class ProgramKind {
    // `velmora` as shipped: no developer tools, no "Inspect Element".
    Shipped,
    // Built against the Vite development server (VELMORA_DEV_SERVER).
    Development,
    // `velmora-automation`, driven by WebDriver in the end-to-end tests.
    Automation,
};

// The configuration record the shell starts from: identity, the one window and its permissions,
// all fixed at build time from config/app.json, plus the window icon. Any thread.
[[nodiscard]] shell::Result<shell::AppConfig> build_app_config(ProgramKind);

// The packaged UI (ui/dist), packed into the executable at build time. Any thread.
shell::EmbeddedAssetTable embedded_ui();

// config/icons/velmora-128.png, packed at build time. Any thread.
std::string_view window_icon_png();

}
