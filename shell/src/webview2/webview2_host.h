#pragma once

// What the WebView2 backend reaches outside the process, replaceable so that its logic runs
// against in-process fakes of the runtime's COM objects (tests/windows/webview2_backend_test.cpp).

#include "webview2_api.h"

#include <shell/result.h>

#include <functional>
#include <string>

namespace shell::webview2 {

struct Host {
    // Starts creating the environment, which completes through `handler` on the UI thread's
    // message loop. An error when creation cannot even start (no runtime, no loader).
    std::function<Result<void>(const std::wstring& user_data_folder, api::ICoreWebView2EnvironmentOptions* options,
                               api::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)>
        create_environment;
    // Opens an http, https, mailto or tel URL with the desktop's default handler.
    std::function<Result<void>(const std::string& url)> open_url;
};

// The real ones: the installed Evergreen runtime through the WebView2 loader, and ShellExecuteW.
Host& host();

// The installed Evergreen runtime's version, from the registry keys its installer writes; an
// error naming the "Microsoft Edge WebView2 Runtime" and where to get it when there is none.
Result<std::wstring> installed_runtime_version();

}
