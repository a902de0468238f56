/*
 * Answers two commands a page may call, resolving a base directory and opening a URL, each behind
 * its own permission. handle picks the command by name, checks the grant before it parses any
 * arguments, and settles the reply with JSON text or a plain error. directory_of serves both a
 * single call and resolved_directories_json, so the answers the bridge script already holds agree
 * with those a call gets.
 */
#include <shell/page_facilities.h>
#include <shell/url_scope.h>

#include <base/try.h>

#include <nlohmann/json.hpp>

#include <utility>

namespace shell {

namespace {

#ifdef _WIN32
// Windows takes either separator; the known-folder paths it hands out use backslashes.
constexpr char kSeparator = '\\';
bool ends_in_separator(const std::string& path) { return path.back() == '\\' || path.back() == '/'; }
#else
constexpr char kSeparator = '/';
bool ends_in_separator(const std::string& path) { return path.back() == '/'; }
#endif

// The empty test comes first because ends_in_separator calls back(), which is undefined on an
// empty string. With '/' as separator, "/home/u" and "app" give "/home/u/app", while "/" and "app"
// give "/app".
std::string join_path(const std::string& base, const std::string& name)
{
    if (base.empty() || ends_in_separator(base))
        return base + name;
    return base + kSeparator + name;
}

Result<std::string> string_argument(std::string_view command, std::string_view args_json, const char* key)
{
    // With exceptions turned off, malformed text comes back as a discarded value and ends as an
    // Error like any other bad argument.
    const auto args = nlohmann::json::parse(args_json, nullptr, false);
    if (args.is_discarded() || !args.is_object())
        return Error{"invalid args for " + std::string(command) + ": not a JSON object"};
    const auto it = args.find(key);
    if (it == args.end())
        return Error{"invalid args for " + std::string(command) + ": missing required key " + key};
    if (!it->is_string())
        return Error{"invalid args `" + std::string(key) + "` for " + std::string(command) + ": expected a string"};
    return it->get<std::string>();
}

std::string refused_text(std::string_view command, std::string_view facility)
{
    return std::string(command) + " not allowed: the window is not granted the " + std::string(facility) + " facility";
}

}

PageFacilities::PageFacilities(Identity identity, Permissions permissions, BaseDirectories directories,
                               UrlLauncher launcher)
    : m_identity(std::move(identity)),
      m_permissions(std::move(permissions)),
      m_directories(std::move(directories)),
      m_launcher(std::move(launcher))
{
}

std::string PageFacilities::not_found_text(std::string_view name)
{
    return "command " + std::string(name) + " not found";
}

void PageFacilities::handle(std::string_view name, std::string_view args_json, Reply& reply) const
{
    if (name == kResolveDirectory) {
        if (!m_permissions.grants(Facility::Path))
            return reply.reject(refused_text(name, "path"));
        auto directory = resolve_directory(args_json);
        if (!directory)
            return reply.reject(directory.error().text);
        // The JSON dump quotes the path and escapes its backslashes, so a Windows path still
        // parses in the page.
        return reply.resolve(nlohmann::json(directory.value()).dump());
    }
    // Without a launcher the name falls through to not found, whatever the permissions say.
    if (name == kOpenUrl && m_launcher) {
        if (!m_permissions.grants(Facility::Opener))
            return reply.reject(refused_text(name, "opener"));
        auto opened = open_url(args_json);
        if (!opened)
            return reply.reject(opened.error().text);
        return reply.resolve("null");
    }
    reply.reject(not_found_text(name));
}

Result<std::string> PageFacilities::resolve_directory(std::string_view args_json) const
{
    auto kind = TRY(string_argument(kResolveDirectory, args_json, "directory"));
    for (const auto& known : kDirectoryKinds) {
        if (known.name == kind)
            return directory_of(known);
    }
    return Error{"unknown directory kind: " + kind};
}

std::string PageFacilities::directory_of(const DirectoryKind& kind) const
{
    const auto& base = m_directories.*kind.base;
    return kind.per_application ? join_path(base, m_identity.identifier) : base;
}

// Without the path grant this is "{}": the script then finds no path of its own and sends the
// call, which handle refuses.
std::string PageFacilities::resolved_directories_json() const
{
    auto directories = nlohmann::json::object();
    if (m_permissions.grants(Facility::Path)) {
        for (const auto& kind : kDirectoryKinds)
            directories[std::string(kind.name)] = directory_of(kind);
    }
    return directories.dump();
}

// handle has already checked that m_launcher is set. The scope test runs before the launch, so a
// URL outside it is never handed over.
Result<void> PageFacilities::open_url(std::string_view args_json) const
{
    auto url = TRY(string_argument(kOpenUrl, args_json, "url"));
    if (!url_in_scope(url, m_permissions.opener_url_scope))
        return Error{std::string(kOpenUrl) + " not allowed: the URL is outside the link opener's scope: " + url};
    auto launched = m_launcher(url);
    if (!launched)
        return Error{"failed to open " + url + ": " + launched.error().text};
    return {};
}

}
