#pragma once

#include <shell/app_config.h>
#include <shell/reply.h>
#include <shell/result.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace shell {

// The shell's own page calls (names starting with "shell:"), answered without involving the
// program's command handler and gated by the window's permissions. GTK-free: the backend hands in
// the desktop's directories and the way to open a URL.
class PageFacilities {
public:
    struct BaseDirectories {
        // $XDG_DATA_HOME or ~/.local/share; on Windows the roaming AppData folder, which also
        // serves as config_home there.
        std::string data_home;
        std::string config_home;
        std::string cache_home;
        std::string home;
    };
    // Opens a URL with the desktop's default handler.
    using UrlLauncher = std::function<Result<void>(const std::string& url)>;

    static constexpr std::string_view kPrefix = "shell:";
    static constexpr std::string_view kResolveDirectory = "shell:path|resolve_directory";
    static constexpr std::string_view kOpenUrl = "shell:opener|open_url";
    // What resolve_directory's `directory` argument may name: one of the base directories, with the
    // application identifier appended for the per-application kinds. Linux keeps local and roaming
    // data in the same place.
    struct DirectoryKind {
        std::string_view name;
        std::string BaseDirectories::*base;
        bool per_application;
    };
    static constexpr std::array<DirectoryKind, 9> kDirectoryKinds{{
        {"AppData", &BaseDirectories::data_home, true},
        {"AppLocalData", &BaseDirectories::data_home, true},
        {"AppConfig", &BaseDirectories::config_home, true},
        {"AppCache", &BaseDirectories::cache_home, true},
        {"Data", &BaseDirectories::data_home, false},
        {"LocalData", &BaseDirectories::data_home, false},
        {"Config", &BaseDirectories::config_home, false},
        {"Cache", &BaseDirectories::cache_home, false},
        {"Home", &BaseDirectories::home, false},
    }};

    // An empty `launcher` means the link opener was not registered: open_url is then unknown.
    PageFacilities(Identity identity, Permissions permissions, BaseDirectories directories, UrlLauncher launcher);

    static bool is_facility_call(std::string_view name) { return name.starts_with(kPrefix); }

    // Replies to one call whose name starts with kPrefix. Main thread (the launcher is called on
    // the calling thread).
    void handle(std::string_view name, std::string_view args_json, Reply& reply) const;

    // Every directory resolve_directory answers with, as a JSON object from kind to path; an empty
    // object when the window is not granted the path facility. The directories are fixed for the
    // life of the window, so the page's bridge can hold them and answer without a round trip.
    std::string resolved_directories_json() const;

    // The one text for a call naming nothing the page can call.
    static std::string not_found_text(std::string_view name);

private:
    Result<std::string> resolve_directory(std::string_view args_json) const;
    std::string directory_of(const DirectoryKind& kind) const;
    Result<void> open_url(std::string_view args_json) const;

    Identity m_identity;
    Permissions m_permissions;
    BaseDirectories m_directories;
    UrlLauncher m_launcher;
};

}
