// The WebView2 backend's logic, run for real under wine against in-process fakes of the runtime's
// COM objects (environment, controller, web view, settings, event arguments, request and
// response): only the runtime itself is replaced. The window, its message loop, the threads that
// reply and close, the packed assets and the bridge core are the program's own.
//
//   webview2_backend_tests.exe        (scripts/check-windows.sh runs it under wine)

#include "webview2/com_objects.h"
#include "webview2/webview2_api.h"
#include "webview2/webview2_host.h"
#include <shell/application.h>
#include <shell/asset_resolver.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Puts fakes behind the hooks in host(), runs a real application against them and checks what the
// backend registers, sets, answers and posts. The fake environment hands out a controller, which
// leads to a web view whose handler slots let the test raise events. application.run() keeps the
// calling thread as the UI thread, while a scenario thread steps in through on_ui and ends the
// session with close(). host() and the failure count are shared by the cases, so main copies the
// real host before the first one replaces its members.
shell::EmbeddedAssetTable fixture_site();

namespace {

using namespace shell::webview2;
using namespace shell::webview2::api;

// A plain int is enough: work sent through on_ui runs while the scenario thread waits for it, so
// the two threads do not count at the same time.
int g_failures = 0;

// Reports at once and goes on; a caller that cannot continue after a failure has to return by
// itself.
void expect(bool condition, const std::string& what)
{
    if (!condition) {
        ++g_failures;
        std::printf("  FAILED: %s\n", what.c_str());
    }
}

std::string narrow(const std::wstring& text) { return utf8_from_wide(text); }

// The fakes live as long as the test: their references are not counted.
#define FAKE_UNKNOWN(Interface)                                                                                        \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override                                           \
    {                                                                                                                  \
        *object = nullptr;                                                                                             \
        return E_NOINTERFACE;                                                                                          \
    }                                                                                                                  \
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }                                                            \
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
// Answers with a failure instead of pretending to work, so a backend that starts to depend on such
// a method gets an error and the fake has to be extended.
#define NOT_USED(name, ...)                                                                                            \
    HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// Records what the backend switches off. Unlike the other fakes, it answers QueryInterface,
// because the backend gets the basic interface from get_Settings and has to ask for the newer one.
struct FakeSettings final : ICoreWebView2Settings3 {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        // Settings3 extends Settings in a single line of inheritance, so one pointer serves for
        // both.
        if (IsEqualIID(iid, IID_ICoreWebView2Settings3) || IsEqualIID(iid, IID_ICoreWebView2Settings)) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // All start as TRUE, so a FALSE found later shows that the backend itself turned the feature
    // off.
    BOOL dev_tools = TRUE, context_menus = TRUE, status_bar = TRUE, zoom = TRUE, host_objects = TRUE,
         accelerator_keys = TRUE;
    NOT_USED(get_IsScriptEnabled, BOOL*)
    NOT_USED(put_IsScriptEnabled, BOOL)
    NOT_USED(get_IsWebMessageEnabled, BOOL*)
    NOT_USED(put_IsWebMessageEnabled, BOOL)
    NOT_USED(get_AreDefaultScriptDialogsEnabled, BOOL*)
    NOT_USED(put_AreDefaultScriptDialogsEnabled, BOOL)
    NOT_USED(get_IsStatusBarEnabled, BOOL*)
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override { return status_bar = value, S_OK; }
    NOT_USED(get_AreDevToolsEnabled, BOOL*)
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override { return dev_tools = value, S_OK; }
    NOT_USED(get_AreDefaultContextMenusEnabled, BOOL*)
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override
    {
        // The comma stores the value first and then makes S_OK the result; the other short methods
        // of the fakes use the same form.
        return context_menus = value, S_OK;
    }
    NOT_USED(get_AreHostObjectsAllowed, BOOL*)
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override { return host_objects = value, S_OK; }
    NOT_USED(get_IsZoomControlEnabled, BOOL*)
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override { return zoom = value, S_OK; }
    NOT_USED(get_IsBuiltInErrorPageEnabled, BOOL*)
    NOT_USED(put_IsBuiltInErrorPageEnabled, BOOL)
    NOT_USED(get_UserAgent, LPWSTR*)
    NOT_USED(put_UserAgent, LPCWSTR)
    NOT_USED(get_AreBrowserAcceleratorKeysEnabled, BOOL*)
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override
    {
        return accelerator_keys = value, S_OK;
    }
};

// Made by CreateWebResourceResponse below. The test reads the fields directly, so the getters can
// stay unimplemented.
struct FakeResponse final : ICoreWebView2WebResourceResponse {
    FAKE_UNKNOWN(ICoreWebView2WebResourceResponse)
    std::string body;
    int status = 0;
    std::wstring reason;
    std::wstring headers;
    NOT_USED(get_Content, IStream**)
    NOT_USED(put_Content, IStream*)
    NOT_USED(get_Headers, ICoreWebView2HttpResponseHeaders**)
    NOT_USED(get_StatusCode, int*)
};

struct FakeRequest final : ICoreWebView2WebResourceRequest {
    FAKE_UNKNOWN(ICoreWebView2WebResourceRequest)
    std::wstring uri;
    // Under COM's rules a string handed out belongs to the caller, who frees it. So co_string is
    // called for each request instead of giving away the buffer of `uri`.
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return *value = co_string(uri), S_OK; }
    NOT_USED(put_Uri, LPCWSTR)
    NOT_USED(get_Method, LPWSTR*)
};

struct FakeResourceArgs final : ICoreWebView2WebResourceRequestedEventArgs {
    FAKE_UNKNOWN(ICoreWebView2WebResourceRequestedEventArgs)
    FakeRequest request;
    // Null until the backend answers. It is borrowed: the environment that made the response
    // deletes it.
    ICoreWebView2WebResourceResponse* response = nullptr;
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** value) override
    {
        return *value = &request, S_OK;
    }
    NOT_USED(get_Response, ICoreWebView2WebResourceResponse**)
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override
    {
        return response = value, S_OK;
    }
};

// The page's address and the message are set apart from each other, so a test can pair a right key
// with a wrong origin, or the other way round.
struct FakeMessageArgs final : ICoreWebView2WebMessageReceivedEventArgs {
    FAKE_UNKNOWN(ICoreWebView2WebMessageReceivedEventArgs)
    std::wstring source;
    std::wstring json;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return *value = co_string(source), S_OK; }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override { return *value = co_string(json), S_OK; }
};

struct FakeNavigationArgs final : ICoreWebView2NavigationStartingEventArgs {
    FAKE_UNKNOWN(ICoreWebView2NavigationStartingEventArgs)
    std::wstring uri;
    BOOL user_initiated = FALSE;
    // Starts as FALSE, the way the runtime lets a navigation go on unless the handler objects.
    BOOL cancel = FALSE;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return *value = co_string(uri), S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return *value = user_initiated, S_OK; }
    NOT_USED(get_IsRedirected, BOOL*)
    NOT_USED(get_RequestHeaders, ICoreWebView2HttpRequestHeaders**)
    NOT_USED(get_Cancel, BOOL*)
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override { return cancel = value, S_OK; }
};

struct FakeNewWindowArgs final : ICoreWebView2NewWindowRequestedEventArgs {
    FAKE_UNKNOWN(ICoreWebView2NewWindowRequestedEventArgs)
    std::wstring uri;
    BOOL user_initiated = FALSE;
    // While this stays FALSE the real runtime would open a window of its own.
    BOOL handled = FALSE;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return *value = co_string(uri), S_OK; }
    NOT_USED(put_NewWindow, ICoreWebView2*)
    NOT_USED(get_NewWindow, ICoreWebView2**)
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return handled = value, S_OK; }
    NOT_USED(get_Handled, BOOL*)
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return *value = user_initiated, S_OK; }
};

// Holds what the backend registers; the test raises the events through it. UI thread only, but
// for the posted messages, which the test reads from its own thread.
struct FakeWebView final : ICoreWebView2 {
    FAKE_UNKNOWN(ICoreWebView2)
    FakeSettings settings;
    std::vector<std::wstring> navigations;
    std::vector<std::wstring> scripts;
    std::vector<std::wstring> filters;
    // The five slots are null until the backend registers. The test calls through them without
    // looking, so registration has to be complete before Navigate is called.
    ICoreWebView2WebResourceRequestedEventHandler* resources = nullptr;
    ICoreWebView2WebMessageReceivedEventHandler* messages = nullptr;
    ICoreWebView2NavigationStartingEventHandler* top_navigations = nullptr;
    ICoreWebView2NavigationStartingEventHandler* frame_navigations = nullptr;
    ICoreWebView2NewWindowRequestedEventHandler* new_windows = nullptr;
    // Guards `posted`, which grows on the UI thread while the scenario thread polls it.
    std::mutex posted_mutex;
    std::vector<std::string> posted;
    std::atomic<bool> navigated{false};

    // Takes a reference, as the real web view does, so the handler outlives the backend's own
    // pointer to it. There is one slot for each event, and a second registration would replace the
    // first. The token can be a constant because no handler is ever removed through it.
    template <typename Handler> static HRESULT keep(Handler* handler, Handler*& slot, EventRegistrationToken* token)
    {
        handler->AddRef();
        slot = handler;
        token->value = 1;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** value) override { return *value = &settings, S_OK; }
    NOT_USED(get_Source, LPWSTR*)
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override
    {
        navigations.emplace_back(uri);
        // Set after the address is stored: the scenario thread takes it as the sign that
        // everything up to the start page is in place.
        navigated = true;
        return S_OK;
    }
    NOT_USED(NavigateToString, LPCWSTR)
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventRegistrationToken* token) override
    {
        return keep(handler, top_navigations, token);
    }
    NOT_USED(remove_NavigationStarting, EventRegistrationToken)
    NOT_USED(add_ContentLoading, ICoreWebView2ContentLoadingEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_ContentLoading, EventRegistrationToken)
    NOT_USED(add_SourceChanged, ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_SourceChanged, EventRegistrationToken)
    NOT_USED(add_HistoryChanged, ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_HistoryChanged, EventRegistrationToken)
    NOT_USED(add_NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_NavigationCompleted, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                          EventRegistrationToken* token) override
    {
        return keep(handler, frame_navigations, token);
    }
    NOT_USED(remove_FrameNavigationStarting, EventRegistrationToken)
    NOT_USED(add_FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_FrameNavigationCompleted, EventRegistrationToken)
    NOT_USED(add_ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_ScriptDialogOpening, EventRegistrationToken)
    NOT_USED(add_PermissionRequested, ICoreWebView2PermissionRequestedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_PermissionRequested, EventRegistrationToken)
    NOT_USED(add_ProcessFailed, ICoreWebView2ProcessFailedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_ProcessFailed, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override
    {
        // The completion handler is never called, so a backend that waited for it would not get as
        // far as the start page.
        scripts.emplace_back(script);
        return S_OK;
    }
    NOT_USED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
    NOT_USED(ExecuteScript, LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*)
    NOT_USED(CapturePreview, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
             ICoreWebView2CapturePreviewCompletedHandler*)
    NOT_USED(Reload)
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override
    {
        std::lock_guard lock(posted_mutex);
        // Kept as UTF-8, so the test can compare with ordinary literals.
        posted.push_back(narrow(json));
        return S_OK;
    }
    NOT_USED(PostWebMessageAsString, LPCWSTR)
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override
    {
        return keep(handler, messages, token);
    }
    NOT_USED(remove_WebMessageReceived, EventRegistrationToken)
    NOT_USED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
    NOT_USED(get_BrowserProcessId, UINT32*)
    NOT_USED(get_CanGoBack, BOOL*)
    NOT_USED(get_CanGoForward, BOOL*)
    NOT_USED(GoBack)
    NOT_USED(GoForward)
    NOT_USED(GetDevToolsProtocolEventReceiver, LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**)
    NOT_USED(Stop)
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override
    {
        return keep(handler, new_windows, token);
    }
    NOT_USED(remove_NewWindowRequested, EventRegistrationToken)
    NOT_USED(add_DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_DocumentTitleChanged, EventRegistrationToken)
    NOT_USED(get_DocumentTitle, LPWSTR*)
    NOT_USED(AddHostObjectToScript, LPCWSTR, VARIANT*)
    NOT_USED(RemoveHostObjectFromScript, LPCWSTR)
    NOT_USED(OpenDevToolsWindow)
    NOT_USED(add_ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
             EventRegistrationToken*)
    NOT_USED(remove_ContainsFullScreenElementChanged, EventRegistrationToken)
    NOT_USED(get_ContainsFullScreenElement, BOOL*)
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override
    {
        return keep(handler, resources, token);
    }
    NOT_USED(remove_WebResourceRequested, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override
    {
        // Only the pattern is kept; the resource context is not checked.
        filters.emplace_back(uri);
        return S_OK;
    }

    // Returns a copy made under the lock, so the caller can look through it while the UI thread
    // goes on posting.
    std::vector<std::string> posted_messages()
    {
        std::lock_guard lock(posted_mutex);
        return posted;
    }
};

struct FakeController final : ICoreWebView2Controller {
    FAKE_UNKNOWN(ICoreWebView2Controller)
    FakeWebView* view = nullptr;
    // Starts empty, so a positive size shows that the backend gave the view its bounds.
    RECT bounds{};
    // Read after run() has returned, to show that the window did not go without closing its
    // controller.
    std::atomic<bool> closed{false};
    bool focused = false;
    NOT_USED(get_IsVisible, BOOL*)
    NOT_USED(put_IsVisible, BOOL)
    NOT_USED(get_Bounds, RECT*)
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override { return bounds = value, S_OK; }
    NOT_USED(get_ZoomFactor, double*)
    NOT_USED(put_ZoomFactor, double)
    NOT_USED(add_ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_ZoomFactorChanged, EventRegistrationToken)
    NOT_USED(SetBoundsAndZoomFactor, RECT, double)
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return focused = true, S_OK; }
    NOT_USED(add_MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_MoveFocusRequested, EventRegistrationToken)
    NOT_USED(add_GotFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_GotFocus, EventRegistrationToken)
    NOT_USED(add_LostFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_LostFocus, EventRegistrationToken)
    NOT_USED(add_AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_AcceleratorKeyPressed, EventRegistrationToken)
    NOT_USED(get_ParentWindow, HWND*)
    NOT_USED(put_ParentWindow, HWND)
    NOT_USED(NotifyParentWindowPositionChanged)
    HRESULT STDMETHODCALLTYPE Close() override { return closed = true, S_OK; }
    // No reference is added, in keeping with the fakes, which do not count theirs.
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) override { return *value = view, S_OK; }
};

// The runtime: hands out the controller and makes responses. Work for the UI thread arrives
// through a message-only window of its own, made on that thread.
struct FakeEnvironment final : ICoreWebView2Environment {
    FAKE_UNKNOWN(ICoreWebView2Environment)
    FakeWebView view;
    FakeController controller;
    // The window the backend passed in; the test reads its title and later asks whether it still
    // exists.
    HWND parent = nullptr;
    HWND inbox = nullptr;
    // Owns the responses until the end of the test, so one can still be read after the event that
    // asked for it.
    std::vector<FakeResponse*> responses;

    // The controller points at a member of the same object, so the environment has to stay where
    // it was made.
    FakeEnvironment() { controller.view = &view; }
    ~FakeEnvironment()
    {
        for (auto* response : responses)
            delete response;
    }

    static LRESULT CALLBACK inbox_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message == WM_APP + 7) {
            // The message carries ownership of the task, which is deleted once it has run. An
            // exception in the work does not reach the message loop; the packaged task hands it to
            // the future instead.
            auto* work = reinterpret_cast<std::packaged_task<void()>*>(lparam);
            (*work)();
            delete work;
            return 0;
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent_window, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override
    {
        parent = parent_window;
        WNDCLASSW inbox_class{};
        inbox_class.lpfnWndProc = inbox_procedure;
        inbox_class.lpszClassName = L"FakeWebView2Inbox";
        ::RegisterClassW(&inbox_class);
        // Windows delivers a window's messages to the thread that created it. This call comes on
        // the UI thread, so the application's own message loop will run the work posted here.
        inbox = ::CreateWindowW(L"FakeWebView2Inbox", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        // Completes before returning, where the real runtime calls back later from the message
        // loop.
        return handler->Invoke(S_OK, &controller);
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override
    {
        auto* made = new FakeResponse();
        // Stored at once, so the destructor frees it whatever the backend does with the pointer.
        responses.push_back(made);
        made->status = status;
        made->reason = reason;
        made->headers = headers;
        char chunk[4096];
        ULONG read = 0;
        LARGE_INTEGER start{};
        // Rewinds first, so the result does not depend on where the writer left the stream's
        // position.
        content->Seek(start, STREAM_SEEK_SET, nullptr);
        // A read at the end can still report success, so the count of 0 is what ends the loop.
        while (SUCCEEDED(content->Read(chunk, sizeof chunk, &read)) && read > 0)
            made->body.append(chunk, read);
        *response = made;
        return S_OK;
    }

    // From the test's thread: runs `work` on the UI thread and waits for it.
    void on_ui(std::function<void()> work) const
    {
        // On the heap because the task changes threads; inbox_procedure deletes it.
        auto* task = new std::packaged_task<void()>(std::move(work));
        // Taken before the message is posted: afterwards the UI thread may already have run and
        // deleted the task.
        auto done = task->get_future();
        ::PostMessageW(inbox, WM_APP + 7, 0, reinterpret_cast<LPARAM>(task));
        // Waits for the work and throws here whatever it threw. Called on the UI thread, it would
        // wait for itself for ever.
        done.get();
    }
};

// Waits up to five seconds for `condition`, checking every few milliseconds.
bool eventually(const std::function<bool()>& condition)
{
    // 1000 rounds of 5 ms make the five seconds.
    for (int i = 0; i < 1000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look, for a condition that came true during the last sleep.
    return condition();
}

shell::AppContext fixture_context(const std::string& data_home)
{
    shell::AppConfig config;
    config.identity = {"Test", "1.0.0", "org.example.test", ""};
    config.window.title = "Backend test";
    // Both are needed: Path for the resolve_directory call and Opener for the links that leave the
    // application.
    config.permissions.granted = {shell::Facility::Opener, shell::Facility::Path};
    // Web, mail and phone addresses are in scope and file: is not, which one of the navigation
    // rows relies on.
    config.permissions.opener_url_scope = {"https://*", "http://*", "mailto:*", "tel:*"};
    // Expected word for word in the headers of every asset answer.
    config.content_security_policy = "default-src 'self'";
    config.data_home = data_home;
    return shell::AppContext{config, shell::AssetResolver(fixture_site())};
}

std::string temp_folder()
{
    wchar_t path[MAX_PATH];
    ::GetTempPathW(MAX_PATH, path);
    // GetTempPathW's result ends in a backslash, so the name can simply be appended.
    return utf8_from_wide(path) + "webview2-backend-test";
}

// The key the bridge script was given, as the page would hold it.
std::string key_in(const std::wstring& script)
{
    const std::string text = narrow(script);
    // The marker has 13 characters, the number added below to reach the key itself: const key =
    // 'ab12' gives ab12. Without the marker the result is empty, and the check of the key's length
    // reports it.
    const auto start = text.find("const key = '");
    if (start == std::string::npos)
        return {};
    const auto end = text.find('\'', start + 13);
    return text.substr(start + 13, end - start - 13);
}

// `args` is itself JSON carried inside a JSON string, and nothing is escaped here. Callers
// therefore write {\"n\":1}, which the command receives as {"n":1}.
std::wstring call(int id, const std::string& cmd, const std::string& args, const std::string& key)
{
    return wide_from_utf8("{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":\"" + args
                          + "\",\"key\":\"" + key + "\"}");
}

void a_window_session_end_to_end()
{
    // Declared before the application, so it is destroyed after it: the backend holds plain
    // pointers to these fakes and no reference count keeps them alive.
    FakeEnvironment runtime;
    std::wstring user_data_folder;
    std::vector<std::wstring> schemes;
    BOOL secure = FALSE, authority = FALSE;
    std::vector<std::wstring> allowed_origins;
    // Guards `opened`, which the open_url hook fills and the scenario thread reads.
    std::mutex opened_mutex;
    std::vector<std::string> opened;

    // The hooks refer to this function's locals and stay in host() after it returns, so they must
    // not be called later; the next case installs a create_environment of its own before it starts
    // anything.
    host().create_environment
        = [&](const std::wstring& folder, ICoreWebView2EnvironmentOptions* options,
              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) -> shell::Result<void> {
        user_data_folder = folder;
        // Custom schemes belong to a later version of the options interface, which has to be asked
        // for. If the backend's object does not offer it, `schemes` stays empty and the check
        // below fails.
        ICoreWebView2EnvironmentOptions4* with_schemes = nullptr;
        if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4,
                                              reinterpret_cast<void**>(&with_schemes)))) {
            UINT32 count = 0;
            // The caller owns what comes back: each registration is released and the array itself
            // freed, and the same goes for the list of origins and its strings.
            ICoreWebView2CustomSchemeRegistration** list = nullptr;
            with_schemes->GetCustomSchemeRegistrations(&count, &list);
            for (UINT32 i = 0; i < count; ++i) {
                LPWSTR name = nullptr;
                list[i]->get_SchemeName(&name);
                schemes.push_back(wide_from_utf8(take_co_string(name)));
                // Both flags keep the values of the last registration, which is enough because the
                // test expects exactly one scheme.
                list[i]->get_TreatAsSecure(&secure);
                list[i]->get_HasAuthorityComponent(&authority);
                UINT32 origins = 0;
                LPWSTR* origin_list = nullptr;
                list[i]->GetAllowedOrigins(&origins, &origin_list);
                for (UINT32 j = 0; j < origins; ++j)
                    allowed_origins.push_back(wide_from_utf8(take_co_string(origin_list[j])));
                ::CoTaskMemFree(origin_list);
                list[i]->Release();
            }
            ::CoTaskMemFree(list);
            with_schemes->Release();
        }
        // Hands over the environment before this hook returns. The locals filled above are
        // therefore complete by the time the start page is opened.
        handler->Invoke(S_OK, &runtime);
        return {};
    };
    // Records the address and reports success, so that the test launches no browser.
    host().open_url = [&](const std::string& url) -> shell::Result<void> {
        std::lock_guard lock(opened_mutex);
        opened.push_back(url);
        return {};
    };

    shell::Application application;
    application.register_link_opener();
    std::mutex held_mutex;
    // Empty until the "keep" command moves its reply in; the mutex covers the handover between
    // threads.
    std::optional<shell::Reply> held;  // a reply the command keeps past the window's end
    // Returning true means the command was taken, even if its reply comes later. Returning false
    // lets the application answer that the command was not found.
    application.set_command_handler([&](std::string_view name, std::string_view args, shell::Reply& reply) {
        if (name == "echo") {
            reply.resolve(std::string(args));
            return true;
        }
        if (name == "from_worker") {
            // The reply moves into the thread, which needs nothing else from this call and so can
            // outlive it. The lambda is mutable because resolving changes the reply.
            std::thread([reply = std::move(reply)]() mutable {
                // Long enough for the handler to have returned, so the answer really comes from
                // outside the UI thread's call.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                reply.resolve("\"from a worker\"");
            }).detach();
            return true;
        }
        if (name == "keep") {
            std::lock_guard lock(held_mutex);
            held.emplace(std::move(reply));
            return true;
        }
        return false;
    });

    // Started before run(), which does not return until the window closes. The thread waits for
    // the start page before it touches anything the backend sets up.
    std::thread scenario([&] {
        auto& view = runtime.view;
        if (!eventually([&] { return view.navigated.load(); })) {
            expect(false, "the start page is opened");
            // Without this, run() would go on and the test would never end.
            application.close();
            return;
        }
        std::string key;
        runtime.on_ui([&] {
            expect(view.navigations == std::vector<std::wstring>{L"app://localhost/"}, "starts at app://localhost/");
            expect(view.scripts.size() == 3,
                   "the bridge, the history keys and the link script are added before the start page");
            // The calls below need this key. The bridge is expected to be the first script, so it
            // is looked for there.
            key = view.scripts.empty() ? "" : key_in(view.scripts[0]);
            // 32 hex digits of 4 bits each.
            expect(key.size() == 32, "the bridge script holds a 128-bit key");
            expect(!view.scripts.empty() && narrow(view.scripts[0]).find("window.chrome.webview") != std::string::npos
                       && narrow(view.scripts[0]).find("window !== window.top") != std::string::npos,
                   "the bridge posts web messages, from the top frame only");
            expect(view.filters == std::vector<std::wstring>{L"app://*"}, "every app:// request is served");
            expect(!view.settings.dev_tools && !view.settings.context_menus && !view.settings.accelerator_keys
                       && !view.settings.status_bar && !view.settings.host_objects,
                   "no developer tools, browser menu, browser keys, status bar or host objects");
            expect(runtime.controller.bounds.right > 0 && runtime.controller.bounds.bottom > 0,
                   "the web view fills the window");
            wchar_t title[64] = {};
            ::GetWindowTextW(runtime.parent, title, 64);
            // The title is the one set in fixture_context, which identifies the window without a
            // handle from the application.
            expect(std::wstring(title) == L"Backend test", "the web view's parent is the program's window");
        });
        // Only the end is compared, since the folder before it depends on the machine. The strings
        // read here were filled before the start page was opened, so no lock is needed.
        expect(user_data_folder.ends_with(L"\\.webview\\org.example.test"),
               "the web view's data stays beside the data home: " + narrow(user_data_folder));
        expect(schemes == std::vector<std::wstring>{L"app"} && secure && authority
                   && allowed_origins == std::vector<std::wstring>{L"app://localhost"},
               "app:// is registered as a secure scheme with an authority, for app://localhost only");

        // The packaged assets, and what is not the application's.
        struct Asset {
            const wchar_t* uri;
            int status;
            const char* type;
            const char* body_part;
        };
        // A query and a fragment are left out of the lookup, %20 is decoded, and a deep link of
        // the application gets the start page. The host must match as a whole:
        // localhost.evil.example begins like the right one and still gets 404, with the policy
        // header like every other answer.
        const Asset assets[] = {
            {L"app://localhost/", 200, "text/html", "fixture start page"},
            {L"app://localhost/assets/style.css?v=2#top", 200, "text/css", ""},
            {L"app://localhost/with%20space.txt", 200, "text/plain", ""},
            {L"app://localhost/learn/deep/link", 200, "text/html", "fixture start page"},
            {L"app://other/", 404, "text/plain", "no packaged file for app://other/"},
            {L"app://localhost.evil.example/", 404, "text/plain", "no packaged file"},
        };
        for (const auto& asset : assets) {
            runtime.on_ui([&] {
                // The arguments live on the stack, so the handler has to set its response before
                // it returns.
                FakeResourceArgs args;
                args.request.uri = asset.uri;
                view.resources->Invoke(&view, &args);
                // The cast holds because responses are made by the fake environment alone, and it
                // makes FakeResponse objects.
                auto* response = static_cast<FakeResponse*>(args.response);
                const std::string what = narrow(asset.uri);
                expect(response != nullptr, what + " is answered");
                if (!response)
                    return;
                const std::string headers = narrow(response->headers);
                expect(response->status == asset.status, what + ": status " + std::to_string(response->status));
                // Only the beginning is compared, which leaves room for a charset after the type.
                expect(headers.starts_with(std::string("Content-Type: ") + asset.type), what + ": headers " + headers);
                // Compared with the bytes actually read from the stream, so a length counted in
                // characters would fail for text outside ASCII.
                expect(headers.find("\r\nContent-Length: " + std::to_string(response->body.size()))
                           != std::string::npos,
                       what + ": length");
                expect(headers.find("\r\nContent-Security-Policy: default-src 'self'") != std::string::npos,
                       what + ": the policy");
                expect(response->body.find(asset.body_part) != std::string::npos, what + ": body");
            });
        }

        // Calls from the page, answered as web messages with their number.
        struct Call {
            const wchar_t* source;
            std::wstring json;
            // Only the beginning of the answer, because the path in the second row depends on the
            // user's folders.
            std::string reply;
        };
        const std::string refused = R"("error":"commands may only be called from the application's own pages")";
        // Origin and key must both be right. Row 4 has the right page with a wrong key, row 5 the
        // right key on a foreign page, and each is refused under its own number. In row 1 the
        // escaped text reaches echo as {"n":1} and comes back as the value, unquoted:
        // {"id":1,"value":{"n":1}}.
        const Call calls[] = {
            {L"app://localhost/", call(1, "echo", R"({\"n\":1})", key), R"({"id":1,"value":{"n":1}})"},
            {L"app://localhost/#/learn", call(2, "shell:path|resolve_directory", R"({\"directory\":\"AppData\"})", key),
             R"({"id":2,"value":")"},
            {L"app://localhost/", call(3, "nothing", "{}", key), R"({"id":3,"error":"command nothing not found"})"},
            {L"app://localhost/", call(4, "echo", "{}", "0123456789abcdef0123456789abcdef"),
             "{\"id\":4," + refused + "}"},
            {L"https://example.com/", call(5, "echo", "{}", key), "{\"id\":5," + refused + "}"},
            // A frame's document: its own origin, or the app's without the key the top frame holds.
            {L"about:srcdoc", call(6, "echo", "{}", key), "{\"id\":6," + refused + "}"},
            {L"app://localhost/frame.html", call(7, "echo", "{}", ""), "{\"id\":7," + refused + "}"},
        };
        for (const auto& c : calls) {
            // Calls go one at a time, so the single new message after this count is the answer to
            // this call.
            const auto before = view.posted_messages().size();
            runtime.on_ui([&] {
                FakeMessageArgs args;
                args.source = c.source;
                args.json = c.json;
                view.messages->Invoke(&view, &args);
            });
            expect(eventually([&] { return view.posted_messages().size() == before + 1; }),
                   "one answer to " + narrow(c.json));
            const auto posted = view.posted_messages();
            if (posted.size() == before + 1)
                expect(posted.back().starts_with(c.reply), "answer " + posted.back() + " to " + narrow(c.json));
        }
        // A message without a number has nothing to be answered with.
        runtime.on_ui([&] {
            FakeMessageArgs args;
            args.source = L"app://localhost/";
            args.json = LR"({"cmd":"echo","args":"{}"})";
            view.messages->Invoke(&view, &args);
        });
        // A reply from a worker thread reaches the page through the window's queue.
        runtime.on_ui([&] {
            FakeMessageArgs args;
            args.source = L"app://localhost/";
            args.json = call(8, "from_worker", "{}", key);
            view.messages->Invoke(&view, &args);
        });
        // Polled, because the worker sleeps first and its answer then has to pass through the UI
        // thread.
        expect(eventually([&] {
                   const auto posted = view.posted_messages();
                   return !posted.empty() && posted.back() == R"({"id":8,"value":"from a worker"})";
               }),
               "a worker's reply is posted to the page");
        // Stays unanswered while the window is open; its reply is given after run() has ended.
        runtime.on_ui([&] {
            FakeMessageArgs args;
            args.source = L"app://localhost/";
            args.json = call(9, "keep", "{}", key);
            view.messages->Invoke(&view, &args);
        });

        // Navigation: other origins never load; a link the student followed goes to the opener.
        struct Navigation {
            const wchar_t* uri;
            bool frame;
            BOOL user_initiated;
            // Cancelled and opened are separate expectations: a foreign page is stopped in either
            // case, but it is handed on only if the user asked for it.
            BOOL cancelled;
            bool opened;
        };
        // The two example.com rows differ in the user's click, and only the clicked one goes to
        // the opener. The file: row was clicked too and is stopped without being handed on.
        // about:blank may load inside a frame.
        const Navigation navigations[] = {
            {L"app://localhost/about.html", false, TRUE, FALSE, false},
            {L"about:blank", true, FALSE, FALSE, false},
            {L"https://example.com/", false, FALSE, TRUE, false},
            {L"https://example.com/docs", false, TRUE, TRUE, true},
            {L"https://evil.example/", true, FALSE, TRUE, false},
            {L"file:///C:/Windows/win.ini", false, TRUE, TRUE, false},
        };
        for (const auto& navigation : navigations) {
            // Counted before each row, because the list keeps growing over the whole scenario.
            std::size_t opened_before = 0;
            {
                std::lock_guard lock(opened_mutex);
                opened_before = opened.size();
            }
            runtime.on_ui([&] {
                FakeNavigationArgs args;
                args.uri = navigation.uri;
                args.user_initiated = navigation.user_initiated;
                (navigation.frame ? view.frame_navigations : view.top_navigations)->Invoke(&view, &args);
                expect(args.cancel == navigation.cancelled, narrow(navigation.uri) + " cancelled as it should be");
            });
            // Looked at as soon as the handler has returned, so the opener has to be called from
            // within the event.
            std::lock_guard lock(opened_mutex);
            expect((opened.size() > opened_before) == navigation.opened,
                   narrow(navigation.uri) + (navigation.opened ? " goes" : " does not go") + " to the opener");
        }
        runtime.on_ui([&] {
            FakeNewWindowArgs args;
            args.uri = L"https://example.com/new";
            args.user_initiated = TRUE;
            view.new_windows->Invoke(&view, &args);
            // Setting handled is how the runtime is told not to open a window of its own.
            expect(args.handled, "a new window is never opened");
            FakeNewWindowArgs own;
            own.uri = L"app://localhost/popup";
            own.user_initiated = TRUE;
            view.new_windows->Invoke(&view, &own);
            expect(own.handled, "not even one of the own origin");
        });
        {
            std::lock_guard lock(opened_mutex);
            // Two in all: the clicked docs link from the table and this one.
            expect(opened.size() == 2 && opened.back() == "https://example.com/new",
                   "the new window's link went to the opener, the own one did not");
        }

        // Closed from this thread, which is not the UI thread.
        application.close();
    });

    // Blocks here with the window's message loop until the scenario thread calls close().
    auto ran = application.run(fixture_context(temp_folder()));
    // The thread uses this function's locals, so it must have ended before they are read below or
    // destroyed.
    scenario.join();
    expect(static_cast<bool>(ran), "run() ends without an error: " + (ran ? std::string() : ran.error().text));
    expect(runtime.controller.closed.load(), "the controller is closed with the window");
    // The handle was noted by the fake environment, so the check does not rely on what the
    // application says about itself.
    expect(!::IsWindow(runtime.parent), "the window is gone");

    // A command that replies after the window is gone: dropped, from any thread.
    const auto posted_before = runtime.view.posted_messages().size();
    std::thread late([&] {
        std::lock_guard lock(held_mutex);
        if (held)
            held->resolve("\"too late\"");
    });
    late.join();
    // The reply counts as given although nobody received it, so a command need not know whether
    // the window still exists.
    expect(held.has_value() && held->has_replied(), "the late reply was given");
    expect(runtime.view.posted_messages().size() == posted_before, "and reached nothing");
}

// A start that cannot get a web view ends run() with the reason, never with a dialog.
void a_failed_start_is_an_error()
{
    struct Case {
        const char* what;
        // Stands in for the environment hook and fails in one of two ways: by returning an error
        // at once, or by returning success and then reporting a failure to the handler.
        std::function<shell::Result<void>(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*)> start;
        const char* text;
    };
    const Case cases[] = {
        {"no runtime", [](auto*) -> shell::Result<void> { return shell::Error{"no runtime here"}; }, "no runtime here"},
        {"creation fails later",
         [](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) -> shell::Result<void> {
             // Win32 error 2 wrapped as an HRESULT is 0x80070002, the number expected in the
             // message. No environment comes with it, so the backend must look at the result
             // first.
             handler->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
             return {};
         },
         "cannot create the WebView2 environment (HRESULT 0x80070002)"},
    };
    for (const auto& c : cases) {
        // Replaces the previous hook. It refers to `c`, so it is good for this round of the loop
        // only.
        host().create_environment
            = [&](const std::wstring&, ICoreWebView2EnvironmentOptions*,
                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) { return c.start(handler); };
        shell::Application application;
        // Nothing calls close() here, so run() has to end by itself once the start has failed.
        auto ran = application.run(fixture_context(temp_folder()));
        expect(!ran && ran.error().text == c.text,
               std::string(c.what) + ": " + (ran ? std::string("no error") : ran.error().text));
    }
}

// The desktop's launcher also runs programs and opens files: the real opener hands it nothing but
// web, mail and phone addresses, whatever a scope admits.
void the_opener_refuses_what_is_not_a_web_mail_or_phone_address(const Host& real)
{
    // Called on the real host directly, so no permission scope is applied first and the refusal is
    // the opener's own. The rows hold foreign schemes, a plain program path and a scheme name
    // without its colon.
    for (const char* url : {"file:///C:/Windows/win.ini", "C:\\Windows\\notepad.exe", "javascript:alert(1)",
                            "ms-settings:privacy", "", "https"}) {
        auto opened = real.open_url(url);
        expect(!opened && opened.error().text.starts_with("only http, https, mailto and tel addresses are opened"),
               std::string("the opener refuses ") + url);
    }
}

void the_runtime_is_looked_for_where_its_installer_records_it()
{
    // wine has no WebView2 runtime: the error says what is missing and where to get it.
    auto version = installed_runtime_version();
    // Checks for the failure first, since error() is read only when there is no version.
    expect(!version && version.error().text.find("Microsoft Edge WebView2 Runtime") != std::string::npos
               && version.error().text.find("https://") != std::string::npos,
           "without a runtime: " + (version ? narrow(version.value()) : version.error().text));
}

}

int main()
{
    struct Test {
        const char* name;
        void (*run)();
    };
    // The real outside, before the cases put fakes in its place.
    static const Host real = host();
    // The table holds plain function pointers. The last entry is a lambda without captures, so it
    // converts to one, and it can still name `real` because that variable is static.
    const Test tests[] = {
        {"a window session end to end", a_window_session_end_to_end},
        {"a failed start is an error", a_failed_start_is_an_error},
        {"the runtime is looked for where its installer records it",
         the_runtime_is_looked_for_where_its_installer_records_it},
        {"the opener refuses what is not a web, mail or phone address",
         [] { the_opener_refuses_what_is_not_a_web_mail_or_phone_address(real); }},
    };
    for (const auto& test : tests) {
        // The count runs over all tests, so a test's own result is whether it moved the count.
        const int before = g_failures;
        test.run();
        std::printf("%s %s\n", g_failures == before ? "ok  " : "FAIL", test.name);
    }
    std::printf("webview2_backend_tests: %d failure(s)\n", g_failures);
    // Any failure makes the exit code 1, which is what a calling script can test.
    return g_failures == 0 ? 0 : 1;
}
