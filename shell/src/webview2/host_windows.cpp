// The real outside of the WebView2 backend: the installed Evergreen runtime, reached through the
// WebView2 loader, and the desktop's URL handler.

#include "com_objects.h"
#include "webview2_host.h"

#include <base/try.h>

#include <shellapi.h>

#include <cstdio>

namespace shell::webview2 {

namespace {

constexpr const char* kRuntimeMissing
    = "the Microsoft Edge WebView2 Runtime is not installed; Velmora shows its pages with it. Get the "
      "Evergreen Runtime from https://developer.microsoft.com/microsoft-edge/webview2/ and start Velmora again";

std::string hresult_text(HRESULT result)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return code;
}

// The folder of the running program, with its trailing separator.
std::wstring program_folder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

Result<void> create_with_loader(const std::wstring& user_data_folder, api::ICoreWebView2EnvironmentOptions* options,
                                api::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    (void)TRY(installed_runtime_version());
    // The loader ships beside the program (the installer puts it there); only that copy is
    // loaded, never one found on the search path.
    std::wstring const loader_path = program_folder() + L"WebView2Loader.dll";
    HMODULE loader = ::LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loader)
        return Error{"WebView2Loader.dll is missing beside the program (" + utf8_from_wide(loader_path)
                     + "): reinstall Velmora"};
    auto create = reinterpret_cast<api::CreateEnvironmentFunction>(
        reinterpret_cast<void*>(::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create)
        return Error{"WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions: reinstall Velmora"};
    HRESULT const result = create(nullptr, user_data_folder.c_str(), options, handler);
    if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        return Error{kRuntimeMissing};
    if (FAILED(result))
        return Error{"cannot start the Microsoft Edge WebView2 Runtime (HRESULT " + hresult_text(result) + ")"};
    return {};
}

Result<void> shell_execute(const std::string& url)
{
    // ShellExecuteW also starts programs and opens files: only addresses of these kinds go to it,
    // whatever a scope admits.
    const auto colon = url.find(':');
    std::string scheme = url.substr(0, colon == std::string::npos ? 0 : colon);
    for (char& c : scheme)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel")
        return Error{"only http, https, mailto and tel addresses are opened: " + url};
    std::wstring const wide = wide_from_utf8(url);
    const auto result
        = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32)
        return {};
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, ::GetLastError(), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text ? utf8_from_wide(text) : "no application handles it";
    if (text)
        ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return Error{std::move(message)};
}

std::wstring registry_string(HKEY root, const wchar_t* key, const wchar_t* value)
{
    wchar_t buffer[128];
    DWORD size = sizeof buffer;
    if (::RegGetValueW(root, key, value, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return {};
    return buffer;
}

}

Result<std::wstring> installed_runtime_version()
{
    // Where the Evergreen runtime's installer records its version ("pv"): per machine (the 32-bit
    // view on 64-bit Windows, where it is a 32-bit installer's key), or per user when it was
    // installed without elevation.
    static constexpr const wchar_t* kClientKey
        = L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    struct Place {
        HKEY root;
        std::wstring key;
    };
    const Place places[] = {
        {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node\\") + kClientKey},
        {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\") + kClientKey},
        {HKEY_CURRENT_USER, std::wstring(L"Software\\") + kClientKey},
    };
    for (const auto& place : places) {
        std::wstring version = registry_string(place.root, place.key.c_str(), L"pv");
        // An uninstalled runtime leaves its key behind with version 0.0.0.0.
        if (!version.empty() && version != L"0.0.0.0")
            return version;
    }
    return Error{kRuntimeMissing};
}

Host& host()
{
    static Host the_host{create_with_loader, shell_execute};
    return the_host;
}

}
