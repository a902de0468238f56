#include <shell/app_config.h>

#include <algorithm>
#include <array>
#include <utility>

namespace shell {

namespace {

constexpr std::array<std::pair<std::string_view, Facility>, 10> kFacilityNames { {
    { "path", Facility::Path },
    { "events", Facility::Events },
    { "window", Facility::Window },
    { "webview", Facility::Webview },
    { "app", Facility::App },
    { "image", Facility::Image },
    { "menu", Facility::Menu },
    { "tray", Facility::Tray },
    { "resources", Facility::Resources },
    { "opener", Facility::Opener },
} };

}

std::optional<Facility> facility_from_name(std::string_view name)
{
    for (auto const& [spelling, facility] : kFacilityNames) {
        if (spelling == name)
            return facility;
    }
    return std::nullopt;
}

bool Permissions::grants(Facility facility) const
{
    return std::find(granted.begin(), granted.end(), facility) != granted.end();
}

}
