// The WebView2 backend of shell::Application: a Win32 window hosting the Edge WebView2 runtime, the
// app:// origin served from the packaged assets, and the command bridge over web messages.
// Everything here runs on the thread that called run() (the UI thread, a single-threaded COM
// apartment) unless a comment says otherwise; replies and close() may come from any thread and
// reach it through the window's message queue.

#include <shell/application.h>
#include <shell/page_facilities.h>

#include <base/try.h>

#include "../bridge_core.h"
#include "../page_scripts.h"
#include "../windows/known_folders.h"
#include "com_objects.h"
#include "webview2_host.h"

#include <windows.h>

#include <bcrypt.h>
#include <ole2.h>
#include <shlwapi.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell {

using namespace webview2;
using namespace webview2::api;

namespace {

// Registered by create_window() and named again there when the window is created, so both uses
// have to share this one constant.
constexpr const wchar_t* kWindowClass = L"ShellWebView2Window";
// Posted to the window when replies are waiting or a close was asked for.
constexpr UINT kWmDispatch = WM_APP + 1;
// Does two jobs: run() appends it to the origin to form the packaged start address, and path_of()
// falls back to it when a URL has no path.
constexpr const char* kStartPath = "/";

// Formats an HRESULT the way Windows documentation prints it, with eight upper-case digits: E_FAIL
// becomes "0x80004005". The cast makes the signed value match %lX, and the text needs 11
// characters with its terminator, so the buffer has room to spare.
std::string hresult_text(HRESULT result)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return code;
}

// 128 random bits as hex, from the system's preferred cryptographic source; empty if it gives none.
std::string new_bridge_key()
{
    unsigned char bytes[16];
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return {};
    // Each byte gives two digits, high half first, so 16 bytes make 32 characters and a small byte
    // keeps its leading zero: 0xA7 becomes "a7" and 0x05 becomes "05".
    static const char digits[] = "0123456789abcdef";
    std::string key;
    for (unsigned char byte : bytes) {
        key += digits[byte >> 4];
        key += digits[byte & 0xF];
    }
    return key;
}

// The path of an absolute URL, still percent-encoded, without query and fragment; "/" when empty.
std::string path_of(const std::string& url)
{
    const auto authority = url.find("://");
    if (authority == std::string::npos)
        return kStartPath;
    const auto start = url.find_first_of("/?#", authority + 3);
    if (start == std::string::npos || url[start] != '/')
        return kStartPath;
    // With no query or fragment the search gives npos; the length is then far larger than the
    // string, and substr stops at its end.
    return url.substr(start, url.find_first_of("?#", start) - start);
}

// What replies and close() leave for the UI thread. Shared with every Reply, which may outlive
// the window (and the application).
struct Mailbox {
    // Guards every other field here. Replies and close() take it on their own threads, dispatch()
    // and the window's creation and destruction on the UI thread.
    std::mutex mutex;
    // Null until create_window() publishes the handle, and null again from WM_DESTROY on, so no
    // other thread posts to a window that is gone.
    HWND window = nullptr;
    // False once the window is gone: whatever arrives later is dropped.
    bool open = true;
    // Set by close() and acted on in dispatch(), because a window can be destroyed only by the
    // thread that created it.
    bool close_requested = false;
    std::vector<std::wstring> outgoing;  // web messages, JSON

    // The caller must hold the mutex. Without a window nothing is posted, but what was queued
    // stays, and create_window() calls this again once there is one. Several wakes for one batch
    // do no harm: the first dispatch() takes everything and the rest find the queue empty.
    void wake_locked() const
    {
        if (window)
            ::PostMessageW(window, kWmDispatch, 0, 0);
    }
};

}

// The state of one window, touched on the UI thread. run() fills it and starts an asynchronous
// chain: on_environment() asks for the controller, on_controller() wires up the events and opens
// the start page, and the message loop in run() drives it all until WM_DESTROY ends it. The
// mailbox is the one part that other threads reach while the loop runs, apart from what commands
// do themselves.
struct Application::Impl {
    CommandHandler handler;
    // Read by run() when it makes the launcher, and later for the injected link script and the
    // navigation verdicts, so it has to be set before run().
    bool link_opener = false;
    AppContext app;
    // Either kOrigin, for packaged assets, or the origin of the development URL. Comparing it with
    // kOrigin is how the code decides whether to register the app scheme and serve its requests.
    std::string own_origin;
    std::string start_url;
    // Made afresh in run(), handed to the page inside the bridge script and passed to
    // bridge::call_from_page with each message.
    std::string key;
    std::unique_ptr<PageFacilities> facilities;
    // Shared rather than owned outright, since a command may keep its Reply after this object is
    // destroyed.
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    // Set in WM_NCCREATE and cleared in WM_DESTROY. The creation callbacks read null as "closed
    // while we were waiting".
    HWND window = nullptr;
    Com<ICoreWebView2Environment> environment;
    Com<ICoreWebView2Controller> controller;
    Com<ICoreWebView2> web_view;
    // The first failure after the message loop has been set up; run() returns it once the loop has
    // ended.
    std::optional<Error> fatal;

    Result<void> run(AppContext context);
    Result<void> create_window();
    void size_window();
    void fail(Error error);
    HRESULT on_environment(HRESULT result, ICoreWebView2Environment* created);
    HRESULT on_controller(HRESULT result, ICoreWebView2Controller* created);
    void configure(ICoreWebView2Settings* settings) const;
    void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
    void receive(ICoreWebView2WebMessageReceivedEventArgs* args);
    void navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) const;
    void new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) const;
    void dispatch();
    void resize() const;
    LRESULT window_message(HWND handle, UINT message, WPARAM wparam, LPARAM lparam);
};

namespace {

using Impl = Application::Impl;

// Connects the C callback to its Impl through the window's user data. Messages that arrive before
// WM_NCCREATE find no pointer there and get the default treatment.
LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        // Stored here and not from CreateWindowExW's return value, because WM_SIZE and others are
        // handled before that call returns and already need the handle.
        static_cast<Impl*>(create->lpCreateParams)->window = window;
    }
    auto* self = reinterpret_cast<Impl*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // The pointer has been read into self above, so this last message is still handled while
    // nothing after it can reach the Impl.
    if (message == WM_NCDESTROY)
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (!self)
        return ::DefWindowProcW(window, message, wparam, lparam);
    return self->window_message(window, message, wparam, lparam);
}

}

Application::Application() : m_impl(std::make_unique<Impl>()) { }

// Defined where Impl is a complete type, which the unique_ptr needs in order to delete it.
Application::~Application() = default;

void Application::register_link_opener() { m_impl->link_opener = true; }

void Application::set_command_handler(CommandHandler handler) { m_impl->handler = std::move(handler); }

Result<void> Application::run(AppContext context) { return m_impl->run(std::move(context)); }

// Returns without waiting: the window is destroyed later, when the UI thread handles the posted
// message. Called before the window exists, it only leaves the flag, which create_window() then
// wakes the loop for.
void Application::close()
{
    // Any thread: only the mailbox is touched here.
    auto& mailbox = *m_impl->mailbox;
    std::lock_guard lock(mailbox.mutex);
    mailbox.close_requested = true;
    mailbox.wake_locked();
}

Result<void> Application::Impl::run(AppContext context)
{
    app = std::move(context);
    const auto& config = app.config;
    // Refused before anything is created, so there is nothing to undo on this path.
    if (config.automation == Automation::Enabled)
        return Error{"WebDriver automation is not available in the WebView2 backend yet"};

    if (config.development_url.empty()) {
        own_origin = kOrigin;
        start_url = std::string(kOrigin) + kStartPath;
    } else {
        // An empty origin means the URL could not be taken apart. Going on would leave the
        // navigation and bridge rules with no origin to compare against.
        own_origin = bridge::origin_of(config.development_url);
        if (own_origin.empty())
            return Error{"the development URL is not an absolute URL: " + config.development_url};
        start_url = config.development_url;
    }

    // TRY returns the error to the caller at once; COM is not yet initialised here, so an early
    // return has nothing to release.
    auto directories = TRY(windows::known_folders(config.data_home));
    PageFacilities::UrlLauncher launcher;
    // Without the link opener the launcher stays an empty function, and that is what
    // PageFacilities receives.
    if (link_opener)
        launcher = [](const std::string& url) { return host().open_url(url); };
    facilities
        = std::make_unique<PageFacilities>(config.identity, config.permissions, directories, std::move(launcher));
    key = new_bridge_key();
    if (key.empty())
        return Error{"cannot make the bridge's key: the system gave no random bytes"};

    // Single-threaded apartment: WebView2 wants it, and so do drag and drop and the clipboard.
    HRESULT const initialised = ::OleInitialize(nullptr);
    // S_FALSE, for an apartment this thread has already initialised, counts as success and also
    // needs its matching OleUninitialize, which the scope below gives.
    if (FAILED(initialised))
        return Error{"cannot initialise COM (HRESULT " + hresult_text(initialised) + ")"};
    // Declared before the COM objects below so that it is destroyed after them: locals go in
    // reverse order, and COM must outlast every interface pointer released on the way out, early
    // returns included.
    struct OleScope {
        ~OleScope() { ::OleUninitialize(); }
    } ole_scope;

    TRY(create_window());

    // The web view's own storage (local storage, caches) stays out of the app data directory, which
    // belongs to the program's commands; a replaced data home keeps it beside that directory.
    std::string const storage = config.data_home.empty()
        ? directories.cache_home + "\\" + config.identity.identifier + "\\webview"
        : config.data_home + "\\.webview\\" + config.identity.identifier;

    auto options = Com<EnvironmentOptions>::adopt(new EnvironmentOptions());
    // A development server is reached over its own scheme, so the app scheme is registered only
    // for packaged assets. It has to be in the options now, since an environment's schemes are
    // fixed when it is created.
    if (own_origin == kOrigin) {
        // app://localhost is a secure origin of its own, as on Linux, and only it may be loaded.
        auto scheme = Com<CustomSchemeRegistration>::adopt(new CustomSchemeRegistration(L"app"));
        scheme->put_TreatAsSecure(TRUE);
        scheme->put_HasAuthorityComponent(TRUE);
        std::wstring const origin = wide_from_utf8(kOrigin);
        LPCWSTR allowed[] = {origin.c_str()};
        scheme->SetAllowedOrigins(1, allowed);
        ICoreWebView2CustomSchemeRegistration* schemes[] = {scheme.get()};
        options->SetCustomSchemeRegistrations(1, schemes);
    }

    // The handler holds a bare `this`. It is called on this thread from the message loop below,
    // while run() is still on the stack.
    auto completed = Com<EnvironmentCompletedHandler>::adopt(new EnvironmentCompletedHandler(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this](HRESULT result, ICoreWebView2Environment* created) { return on_environment(result, created); }));
    auto started = host().create_environment(wide_from_utf8(storage), options.get(), completed.get());
    if (!started) {
        ::DestroyWindow(window);
        // The quit that destroying the window posted is this run's, not a later one's.
        MSG quit;
        ::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
        return started;
    }

    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; comparing with > 0 ends the loop on
    // both, where a plain truth test would spin on -1.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    // These are members and would outlive this function, so they are released by hand, innermost
    // first, before ole_scope shuts COM down.
    web_view.reset();
    controller.reset();
    environment.reset();
    if (fatal)
        return std::move(*fatal);
    return {};
}

// Creates the window hidden, publishes it to the mailbox, corrects its size for the display and
// only then shows it, so the user doesn't see it jump. The web view comes later and fills whatever
// client area it finds.
Result<void> Application::Impl::create_window()
{
    const auto& config = app.config.window;
    HINSTANCE const instance = ::GetModuleHandleW(nullptr);
    // The program's icon is its resource 1 (config/windows/velmora.rc); a program without one keeps
    // the system's.
    auto* big_icon
        = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    // Loaded at the small size separately so that Windows need not shrink the big one for the
    // title bar. LR_SHARED leaves both icons with the system, so nobody here destroys them.
    auto* small_icon
        = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                          ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kWindowClass;
    window_class.hIcon = big_icon;
    window_class.hIconSm = small_icon;
    // A class left over from an earlier window in this process is as good as a new one, so that
    // error is accepted.
    if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return Error{"cannot register the window class (error " + std::to_string(::GetLastError()) + ")"};

    // Full screen drops the frame whatever `decorated` says. The masks below remove single parts
    // of the overlapped style: a decorated window that is not resizable keeps its caption but
    // loses the thick frame. On WS_POPUP they change nothing, as it has none of those bits.
    DWORD style = config.decorated && !config.fullscreen ? WS_OVERLAPPEDWINDOW : WS_POPUP;
    if (!config.resizable)
        style &= ~static_cast<DWORD>(WS_THICKFRAME);
    if (!config.maximizable)
        style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    if (!config.minimizable)
        style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
    const DWORD extended_style = config.always_on_top ? WS_EX_TOPMOST : 0;
    std::wstring const title = wide_from_utf8(config.title);
    // `this` travels as the creation parameter, which window_procedure picks up in WM_NCCREATE.
    // The size given is provisional, because the window's DPI is unknown until it exists;
    // size_window() sets the real one.
    if (!::CreateWindowExW(extended_style, kWindowClass, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                           config.inner_width, config.inner_height, nullptr, nullptr, instance, this))
        return Error{"cannot create the window (error " + std::to_string(::GetLastError()) + ")"};
    {
        // A close() on another thread either took the lock earlier, and its flag is picked up by
        // the wake below, or takes it later and finds the handle to post to. Neither order loses
        // the request.
        std::lock_guard lock(mailbox->mutex);
        mailbox->window = window;
        // A close asked for before there was a window to close.
        mailbox->wake_locked();
    }
    // Greys out the system menu's Close entry and the title bar button with it.
    // Application::close() still works, since dispatch() destroys the window directly.
    if (!config.closable)
        ::EnableMenuItem(::GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    size_window();
    if (config.visible)
        ::ShowWindow(window, config.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    return {};
}

// The configured size is in logical pixels: the window's DPI scales it, and the frame is added
// around it.
void Application::Impl::size_window()
{
    const auto& config = app.config.window;
    // Full screen ignores the configured size and covers the whole monitor, taskbar area included,
    // since rcMonitor is used and not the work area. If the monitor can't be queried, the window
    // keeps the size it was created with.
    if (config.fullscreen) {
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        if (::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
            const RECT& area = monitor.rcMonitor;
            ::SetWindowPos(window, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return;
    }
    const UINT dpi = ::GetDpiForWindow(window);
    // 96 DPI is a scale of 1. A configured 800 x 600 at 144 DPI gives 1.5, so a client area of
    // 1200 x 900 pixels.
    const double scale = (dpi ? dpi : 96) / 96.0;
    RECT frame{0, 0, static_cast<LONG>(config.inner_width * scale), static_cast<LONG>(config.inner_height * scale)};
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
    const auto extended_style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE));
    // Grows the rectangle outwards, so left and top usually turn negative and the outer size is
    // right minus left, not right alone. The fallback measures the frame without the window's own
    // DPI.
    if (!::AdjustWindowRectExForDpi(&frame, style, FALSE, extended_style, dpi ? dpi : 96))
        ::AdjustWindowRectEx(&frame, style, FALSE, extended_style);
    ::SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Ends run() with `error`, without a dialog of our own: the program reports it.
void Application::Impl::fail(Error error)
{
    // The first error wins: it is the cause, and a later one may only follow from it.
    if (!fatal)
        fatal = std::move(error);
    // DestroyWindow runs the WM_DESTROY handler before it returns, which closes the controller,
    // clears `window` and posts the quit. With no window left the quit is posted here, so the loop
    // ends either way.
    if (window)
        ::DestroyWindow(window);
    else
        ::PostQuitMessage(0);
}

// Second step of start-up. It returns S_OK even on failure, because the error travels through
// fail() to run()'s caller and not back to the runtime.
HRESULT Application::Impl::on_environment(HRESULT result, ICoreWebView2Environment* created)
{
    if (FAILED(result) || !created) {
        fail(Error{"cannot create the WebView2 environment (HRESULT " + hresult_text(result) + ")"});
        return S_OK;
    }
    if (!window)
        return S_OK;  // closed meanwhile
    // Kept beyond this callback because serve() builds its responses from it.
    environment = Com<ICoreWebView2Environment>::share(created);
    auto completed = Com<ControllerCompletedHandler>::adopt(new ControllerCompletedHandler(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this](HRESULT result, ICoreWebView2Controller* created) { return on_controller(result, created); }));
    HRESULT const started = environment->CreateCoreWebView2Controller(window, completed.get());
    if (FAILED(started))
        fail(Error{"cannot create the web view (HRESULT " + hresult_text(started) + ")"});
    return S_OK;
}

// Last step of start-up, in a fixed order: settings and bounds, then event handlers, then injected
// scripts, and the navigation at the end. A handler or script added after Navigate could miss the
// start page.
HRESULT Application::Impl::on_controller(HRESULT result, ICoreWebView2Controller* created)
{
    if (FAILED(result) || !created) {
        fail(Error{"cannot create the web view (HRESULT " + hresult_text(result) + ")"});
        return S_OK;
    }
    // The window went away while the controller was being made. WM_DESTROY had no controller to
    // close then, so it is closed here.
    if (!window) {
        created->Close();
        return S_OK;
    }
    controller = Com<ICoreWebView2Controller>::share(created);
    if (FAILED(controller->get_CoreWebView2(web_view.put())) || !web_view) {
        fail(Error{"the web view's controller has no web view"});
        return S_OK;
    }
    // Done before the first navigation, because changed settings take effect with the next one.
    Com<ICoreWebView2Settings> settings;
    if (SUCCEEDED(web_view->get_Settings(settings.put())) && settings)
        configure(settings.get());
    // The WM_SIZE messages sent so far found no controller, so the view gets its first bounds
    // here.
    resize();

    // Overwritten by each registration and never used to remove one: the handlers stay for as long
    // as the web view does.
    EventRegistrationToken token;
    if (own_origin == kOrigin) {
        // The event fires only for addresses that match a filter. This one takes in every host
        // under the scheme, so that serve() can answer a wrong host with its own 404.
        web_view->AddWebResourceRequestedFilter(L"app://*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        auto serving = Com<WebResourceRequestedHandler>::adopt(
            new WebResourceRequestedHandler(IID_ICoreWebView2WebResourceRequestedEventHandler,
                                            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                                                serve(args);
                                                return S_OK;
                                            }));
        web_view->add_WebResourceRequested(serving.get(), &token);
    }
    auto messages = Com<WebMessageReceivedHandler>::adopt(
        new WebMessageReceivedHandler(IID_ICoreWebView2WebMessageReceivedEventHandler,
                                      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                                          receive(args);
                                          return S_OK;
                                      }));
    web_view->add_WebMessageReceived(messages.get(), &token);
    // The top frame's loads and every frame's go through the same rules.
    auto navigations = Com<NavigationStartingHandler>::adopt(
        new NavigationStartingHandler(IID_ICoreWebView2NavigationStartingEventHandler,
                                      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                                          navigation_starting(args);
                                          return S_OK;
                                      }));
    web_view->add_NavigationStarting(navigations.get(), &token);
    web_view->add_FrameNavigationStarting(navigations.get(), &token);
    auto new_windows = Com<NewWindowRequestedHandler>::adopt(
        new NewWindowRequestedHandler(IID_ICoreWebView2NewWindowRequestedEventHandler,
                                      [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                          new_window_requested(args);
                                          return S_OK;
                                      }));
    web_view->add_NewWindowRequested(new_windows.get(), &token);

    // Before the first navigation, so that the start page already has them.
    std::wstring const bridge = wide_from_utf8(pages::bridge_script(
        {key, "", own_origin, facilities->resolved_directories_json(), pages::BridgeTransport::WebMessage}));
    web_view->AddScriptToExecuteOnDocumentCreated(bridge.c_str(), nullptr);
    // Alt+Left and Alt+Right as on Linux: the browser's own keys are off in the program.
    std::wstring const history_keys = wide_from_utf8(pages::kHistoryKeyScript);
    web_view->AddScriptToExecuteOnDocumentCreated(history_keys.c_str(), nullptr);
    // Scripts run in the order they are added, so the link script comes after the bridge.
    if (link_opener) {
        std::wstring const links = wide_from_utf8(pages::kExternalLinkScript);
        web_view->AddScriptToExecuteOnDocumentCreated(links.c_str(), nullptr);
    }

    std::wstring const start = wide_from_utf8(start_url);
    HRESULT const navigated = web_view->Navigate(start.c_str());
    if (FAILED(navigated)) {
        fail(Error{"cannot open the start page (HRESULT " + hresult_text(navigated) + ")"});
        return S_OK;
    }
    // Moves the keyboard into the page, so that typing works without a click first.
    if (app.config.window.focused)
        controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    return S_OK;
}

// The program a student runs has no developer tools, context menu of the browser, browser keys
// (F12, Ctrl+Shift+I, reload) or status bar; developer_tools is false there whatever the
// configuration says.
void Application::Impl::configure(ICoreWebView2Settings* settings) const
{
    const auto& config = app.config.window;
    settings->put_AreDevToolsEnabled(config.developer_tools);
    settings->put_AreDefaultContextMenusEnabled(config.developer_tools);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(config.zoom_hotkeys);
    settings->put_AreHostObjectsAllowed(FALSE);
    // The accelerator switch belongs to a later settings interface. A runtime without it fails the
    // query and keeps its default keys; the other settings still apply.
    Com<ICoreWebView2Settings3> keys;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(keys.put()))) && keys)
        keys->put_AreBrowserAcceleratorKeysEnabled(config.developer_tools);
}

// Answers a request under the app scheme from the packaged assets. Returning before put_Response
// leaves the request without an answer from here, and the runtime carries on with it by itself.
void Application::Impl::serve(ICoreWebView2WebResourceRequestedEventArgs* args)
{
    Com<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&uri)))
        return;
    std::string const url = take_co_string(uri);
    // Only app://localhost/ is the application; any other host under the scheme names nothing.
    Result<Asset> asset = bridge::origin_of(url) == kOrigin
        ? app.assets.lookup(path_of(url))
        : Result<Asset>(Error{AssetResolver::kNotFoundPrefix + url});

    const int status = asset ? 200 : 404;
    // Only the bytes are moved out of the asset; its content type is still read below. For a
    // failed lookup the error text itself becomes the body of the 404.
    std::string const body = asset ? std::move(asset.value().bytes) : std::move(asset.error().text);
    std::string headers = "Content-Type: " + (asset ? asset.value().content_type : std::string("text/plain"))
        + "\r\nContent-Length: " + std::to_string(body.size());
    // Added to the 404 answers too, since their body is loaded as a document just like a real
    // page.
    if (!app.config.content_security_policy.empty())
        headers += "\r\nContent-Security-Policy: " + app.config.content_security_policy;

    // The stream takes its own copy of the bytes, so `body` may go out of scope while the runtime
    // is still reading.
    IStream* stream = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size()));
    if (!stream)
        return;
    Com<ICoreWebView2WebResourceResponse> response;
    std::wstring const header_text = wide_from_utf8(headers);
    HRESULT const made = environment->CreateWebResourceResponse(stream, status, status == 200 ? L"OK" : L"Not Found",
                                                                header_text.c_str(), response.put());
    // Gives up only this function's reference; the response holds its own for as long as it needs
    // the stream.
    stream->Release();
    if (SUCCEEDED(made) && response)
        args->put_Response(response.get());
}

// A call from the page: {"id", "cmd", "args", "key"}. The answer goes back as a web message with the
// same id, from whatever thread the command replies on.
void Application::Impl::receive(ICoreWebView2WebMessageReceivedEventArgs* args)
{
    LPWSTR source = nullptr;
    LPWSTR json = nullptr;
    if (FAILED(args->get_Source(&source)) || FAILED(args->get_WebMessageAsJson(&json))) {
        take_co_string(source);
        return;
    }
    std::string const page = take_co_string(source);
    std::string const message = take_co_string(json);
    // The last argument turns exceptions off: bad JSON gives a discarded value, which is not an
    // object and is dropped by the test below.
    const auto call = nlohmann::json::parse(message, nullptr, false);
    const auto id = call.is_object() ? call.find("id") : call.end();
    // Nothing to answer to without the number the page waits on.
    if (!call.is_object() || id == call.end() || !id->is_number_integer())
        return;
    // Captures the mailbox and the id but not `this`, since the command may answer after the
    // application is gone.
    Reply reply([mailbox = mailbox, id = id->get<long long>()](Reply::Outcome outcome, std::string payload) {
        std::string const envelope = bridge::reply_envelope(outcome, std::move(payload));
        // Splices the id into the envelope by replacing its opening brace: id 7 and {"value":3}
        // give {"id":7,"value":3}. This relies on the envelope being an object with at least one
        // member; an empty one would leave a trailing comma.
        std::wstring posted = wide_from_utf8("{\"id\":" + std::to_string(id) + "," + envelope.substr(1));
        // Taken only after the text is built and converted, so a long reply does not hold up the
        // UI thread or other replies.
        std::lock_guard lock(mailbox->mutex);
        if (!mailbox->open)
            return;
        mailbox->outgoing.push_back(std::move(posted));
        mailbox->wake_locked();
    });
    // The message goes on as raw text, having been parsed above only for its id, together with the
    // address of the page that sent it and the key.
    bridge::call_from_page({own_origin, *facilities, handler}, message, page, key, std::move(reply));
}

void Application::Impl::navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) const
{
    LPWSTR uri = nullptr;
    // Starts as FALSE, so if the runtime can't say, the navigation counts as not asked for by the
    // user.
    BOOL user_initiated = FALSE;
    // An address that can't be read can't be judged, so the navigation is refused.
    if (FAILED(args->get_Uri(&uri))) {
        args->put_Cancel(TRUE);
        return;
    }
    std::string const url = take_co_string(uri);
    args->get_IsUserInitiated(&user_initiated);
    // The `false` marks a navigation within the existing window or frame; new_window_requested()
    // passes `true` in the same place.
    const auto verdict = bridge::decide_navigation({own_origin, link_opener, app.config.permissions},
                                                   {url, false, user_initiated != 0});
    if (verdict != bridge::NavigationVerdict::Allow)
        args->put_Cancel(TRUE);
    // The result is dropped on purpose: the navigation is already cancelled, and there is no
    // caller here to give an error to.
    if (verdict == bridge::NavigationVerdict::RefuseAndOpenOutside)
        (void)host().open_url(url);
}

void Application::Impl::new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) const
{
    // Handled without a window: the runtime opens none of its own.
    args->put_Handled(TRUE);
    LPWSTR uri = nullptr;
    BOOL user_initiated = FALSE;
    if (FAILED(args->get_Uri(&uri)))
        return;
    std::string const url = take_co_string(uri);
    args->get_IsUserInitiated(&user_initiated);
    // Only this verdict has any effect here. Even Allow opens nothing, because the request was
    // marked as handled above.
    if (bridge::decide_navigation({own_origin, link_opener, app.config.permissions}, {url, true, user_initiated != 0})
        == bridge::NavigationVerdict::RefuseAndOpenOutside)
        (void)host().open_url(url);
}

// Runs on the UI thread for each kWmDispatch, and is the way from the mailbox to the web view and
// the window, neither of which other threads may touch.
void Application::Impl::dispatch()
{
    std::vector<std::wstring> outgoing;
    bool close_requested = false;
    {
        std::lock_guard lock(mailbox->mutex);
        // Takes the whole queue in one step and leaves an empty one, so messages are posted in
        // order and without holding the lock.
        outgoing.swap(mailbox->outgoing);
        close_requested = mailbox->close_requested;
    }
    if (web_view) {
        for (const auto& message : outgoing)
            web_view->PostWebMessageAsJson(message.c_str());
    }
    // Comes after the replies, so those already waiting are posted first. The lock must be free by
    // now: WM_DESTROY is handled inside this call and takes the same non-recursive mutex.
    if (close_requested && window)
        ::DestroyWindow(window);
}

void Application::Impl::resize() const
{
    // WM_SIZE already arrives while the window is being created, long before there is a
    // controller; on_controller() calls this again once it has one.
    if (!controller)
        return;
    RECT bounds;
    ::GetClientRect(window, &bounds);
    controller->put_Bounds(bounds);
}

// Handles what the web view and the mailbox depend on and leaves the rest to Windows, including
// WM_CLOSE, whose default action destroys the window and so leads to WM_DESTROY.
LRESULT Application::Impl::window_message(HWND handle, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case kWmDispatch:
        dispatch();
        return 0;
    case WM_SIZE:
        resize();
        return 0;
    case WM_DPICHANGED: {
        // Windows supplies a rectangle already scaled for the new DPI. Taking it as it is keeps
        // the window under the pointer during a drag between monitors, and the WM_SIZE that
        // follows resizes the view.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(handle, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    // The frame window has nothing to type into, so focus is passed on to the page, for example
    // when the user switches back to the program.
    case WM_SETFOCUS:
        if (controller)
            controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return 0;
    case WM_DESTROY: {
        {
            // Replies from now on have nowhere to go.
            std::lock_guard lock(mailbox->mutex);
            // Changed together with the handle under one lock, so a reply either gets in before
            // the queue is cleared or sees the mailbox closed; none is left behind.
            mailbox->open = false;
            mailbox->window = nullptr;
            mailbox->outgoing.clear();
        }
        // Closed while the parent window still exists; the references themselves are released in
        // run() after the loop.
        if (controller)
            controller->Close();
        // Tells a creation callback that is still under way to stop, and keeps fail() from
        // destroying the window twice.
        window = nullptr;
        ::PostQuitMessage(0);
        return 0;
    }
    default:
        return ::DefWindowProcW(handle, message, wparam, lparam);
    }
}

}
