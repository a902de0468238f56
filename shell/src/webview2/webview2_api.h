/*
 * Declares the COM contracts that lead from nothing to a live browser view: environment, then
 * controller, then web view. CreateEnvironmentFunction takes an options object and a handler,
 * whose Invoke delivers the environment. CreateCoreWebView2Controller on that environment delivers
 * a controller in the same way, and get_CoreWebView2 on the controller yields the view, the source
 * of settings, navigation, messages and event registrations. Event handlers receive an args object
 * that describes the event and, for navigations, new windows and resource requests, also takes the
 * answer. The compiler cannot compare these declarations with the runtime, so a wrong order,
 * signature or IID shows up only when the program runs.
 */
#pragma once

// The part of the WebView2 COM API this backend uses, declared here because no WebView2 SDK
// package reaches the machines that build it. It follows the stable (non-prerelease) WebView2 API
// of SDK 1.0.2210.55 (runtime 114 and later): interface names, IIDs and the order of the methods
// are those of the published API reference. Each interface lists its methods in order up to the
// last one the backend calls or implements (a vtable slot is its position, so nothing before the
// last used one may be left out); interfaces the backend only passes along are opaque.
//
// The backend implements the handlers, the environment options and the scheme registration itself
// and calls the others; the tests implement those others with fakes.

#include <windows.h>

#include <eventtoken.h>
#include <objidl.h>
#include <unknwn.h>

namespace shell::webview2::api {

// Enumerators cross the binary interface as plain integers, so the number is the contract and the
// name matters only on this side. ALL makes a filter given to AddWebResourceRequestedFilter depend
// on the URI alone, whatever kind of resource the page asks for.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT { COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0 };
// Argument of the controller's MoveFocus. PROGRAMMATIC hands focus to the web content as such,
// without the Tab or Shift+Tab direction a keyboard move would have.
enum COREWEBVIEW2_MOVE_FOCUS_REASON { COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0 };
// Selects the encoding CapturePreview uses for the image it writes into the caller's stream.
enum COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT { COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG = 0 };

// Only passed through, never called.
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2HttpResponseHeaders;
struct ICoreWebView2Deferral;
struct ICoreWebView2ContentLoadingEventHandler;
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2HistoryChangedEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2DocumentTitleChangedEventHandler;
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler;
struct ICoreWebView2WindowCloseRequestedEventHandler;
struct ICoreWebView2ZoomFactorChangedEventHandler;
struct ICoreWebView2MoveFocusRequestedEventHandler;
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;

// Unlike the opaque names above, these four are defined in full further down. They are named early
// because the args and handler interfaces mention them in signatures before their definitions,
// where a pointer to an incomplete type is enough.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2WebResourceResponse;

// {e562e4f0-d7fa-43ac-8d71-c05150499f00}
struct ICoreWebView2Settings : IUnknown {
    // IUnknown takes slots 0 to 2, so this getter is slot 3 and put_IsBuiltInErrorPageEnabled, the
    // eighteenth method here, is slot 20. A getter has to stay even if only its setter is called:
    // removing one moves the later methods down a slot, and a call would then reach a different
    // method without any compile error.
    virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) = 0;
    // A change to script support takes effect with the next navigation, so it has to be set before
    // navigating to the page it is meant for.
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) = 0;
    // Governs the message channel between page and host: with it off, the web view's
    // PostWebMessage methods and its WebMessageReceived event do not work.
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) = 0;
};
// The printed GUID splits into a 32-bit, two 16-bit and eight single-byte values. Here e562e4f0,
// d7fa and 43ac fill the first three fields, 8d71 gives the bytes 0x8d and 0x71, and c05150499f00
// the other six. Being inline, the constant can sit in a header included by several source files
// without duplicate definitions.
inline constexpr IID IID_ICoreWebView2Settings
    = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};

// {ee9a0f68-f46c-4e32-ac23-ef8cac224d2a}
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
    // Inheritance appends to the base table, so these two methods take slots 21 and 22, after the
    // eighteen of the base. The returned string is allocated for the caller, who frees it with
    // CoTaskMemFree; the same COM rule covers the other LPWSTR* results in this header.
    virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) = 0;
};

// {fdb5ab74-af33-4854-84f0-0a631deb5eba}
struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
    // Slots 23 and 24. The accelerator keys meant here are the browser's own shortcuts, such as
    // those for find, print and reload, not the editing keys.
    virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) = 0;
};
// A settings pointer from get_Settings is typed as the base interface, so the later methods are
// reached through QueryInterface with this IID. One successful query also covers the user agent,
// since Settings3 derives from Settings2. On a runtime without the interface the query fails, and
// the result has to be checked before use.
inline constexpr IID IID_ICoreWebView2Settings3
    = {0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};

// {5b495469-e119-438a-9b18-7604f25f2e49}
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    // Target of the navigation that is about to start, before any of its content loads. The caller
    // frees the string.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
    // A server redirect raises the event again for the new target, with this value TRUE. A
    // decision made on the first URI therefore does not cover the place the navigation ends up;
    // each target needs its own check.
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
    // The answer to the event: TRUE stops the navigation. The args offer no way to postpone the
    // decision, so it has to be set before the handler's Invoke returns.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};

// {0f99a40c-e962-4207-9e92-e3d542eff849}
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    // URI of the document that posted the message. Since a view can navigate, this is what tells a
    // handler which page is speaking, and it has to be read per message rather than remembered.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    // The message arrives converted to JSON whatever the page posted. If the page posts the string
    // hi, the result is the four characters "hi" with its quotes, while an object comes as its
    // JSON text, so the receiver parses the result in both cases.
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
};

// {34acb11c-fc37-4418-9132-f9c21d1eafb9}
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    // URI the page wants to open, for example through window.open or a link that targets a new
    // window.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) = 0;
    // TRUE tells the runtime that the host has dealt with the request. If it is set without a
    // put_NewWindow, no window opens; if neither is set, the runtime opens a window of its own.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
};

// {97055cd4-512c-4264-8b5f-e3f446cea6a5}
struct ICoreWebView2WebResourceRequest : IUnknown {
    // Full URI of the request, scheme and host included, so a path has to be cut out of it before
    // it can serve as a lookup key. The caller frees the string.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
};

// {aafcc94f-fa27-48fd-97df-830ef75aaec9}
struct ICoreWebView2WebResourceResponse : IUnknown {
    // The body is an IStream, and it comes back with a reference that the caller has to release,
    // as COM requires of interface pointers returned through an out parameter.
    virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) = 0;
};

// {453e667f-12c7-49d4-be6d-ddbe7956f57a}
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    // Request and existing response are handed out with a reference of their own, to be released
    // by the handler.
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;
    // Supplies the answer in place of the network. Without it the request goes on as if there were
    // no handler. No deferral method is declared here, so code using this interface has to set the
    // response before Invoke returns. The object comes from the environment's
    // CreateWebResourceResponse.
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
};

// Handlers: the backend implements these; the runtime calls Invoke on its UI thread.
// {4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d}
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    // Look at `error` first: on failure there is no environment to use. The pointer is lent for
    // the length of the call, so a handler that stores it has to take its own reference with
    // AddRef; the same holds for the arguments of the other Invoke methods.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* environment) = 0;
};
// Handler IIDs are needed on the implementing side: the object's QueryInterface compares the
// requested IID with this one and with that of IUnknown, and refuses others with E_NOINTERFACE.
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler
    = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};

// {6c4819f3-c9b7-4260-8127-c9f5bde7f68c}
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    // Second asynchronous step of start-up. Until it has run there is no controller and therefore
    // no web view, so bounds, settings or navigations requested earlier have to be kept by the
    // caller and applied from here.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* controller) = 0;
};
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler
    = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};

// {9adbe429-f36d-432b-9ddc-f8881fbd76e3}
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    // `sender` is the web view that raised the event, which lets one handler object serve several
    // views.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
inline constexpr IID IID_ICoreWebView2NavigationStartingEventHandler
    = {0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};

// {57213f19-00e6-49fa-8e07-898ea01ecbd2}
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    // Runs once per message posted by the page, and only while IsWebMessageEnabled is on.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventHandler
    = {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};

// {ab00b74c-15f1-4646-80e8-e76341d25d71}
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
    // Called only for requests that match a filter added with AddWebResourceRequestedFilter;
    // registering the handler alone brings no calls.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args)
        = 0;
};
inline constexpr IID IID_ICoreWebView2WebResourceRequestedEventHandler
    = {0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};

// {d4c185fe-c81c-4989-97af-2d3fa7ab5651}
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    // The verdict goes back through the args, with put_Handled or put_NewWindow; the returned
    // HRESULT does not carry it.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};
inline constexpr IID IID_ICoreWebView2NewWindowRequestedEventHandler
    = {0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};

// {76eceacb-0462-4d94-ac83-423a6793775e}
struct ICoreWebView2 : IUnknown {
    // First own slot is 3 and AddWebResourceRequestedFilter ends the list at 57. The methods in
    // between that go unused hold their places. The settings object belongs to this view, so
    // changes made to it do not reach other views.
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
    // Only starts the navigation. Success here means that the request was accepted; a
    // NavigationStarting handler can still cancel it, and loading can still fail later. The URI
    // needs its scheme.
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
    // Registration pattern shared by the events below: add_ stores a reference to the handler and
    // writes a token, and the matching remove_ takes that token by value. A token is meaningful
    // only for the event and view that issued it.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                             EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                                         EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* handler,
                                                        EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* handler,
                                                         EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                              EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
    // Navigations inside iframes are reported here and not through add_NavigationStarting, so a
    // rule for all navigations needs both registrations. The handler type is the same, which
    // allows one object to be registered for both.
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                                  EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* handler,
                                                              EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                              EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                        EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
    // The script runs in documents created after registration, before the page's own scripts, and
    // not in the one already loaded. It therefore has to be added before the first Navigate if the
    // first page is to see it. Registration completes asynchronously.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler)
        = 0;
    // Takes the id that the completion handler of AddScriptToExecuteOnDocumentCreated receives,
    // not the script text.
    virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
    // Runs once in the current document and reports asynchronously. The handler is only a forward
    // declaration above, so a class cannot derive from it until the interface is declared in full.
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format, IStream* image,
                                                     ICoreWebView2CapturePreviewCompletedHandler* handler)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    // The text has to be valid JSON, and the page receives the parsed value.
    // PostWebMessageAsString delivers the text unparsed, so sending {"a":1} gives an object
    // through the first and a seven-character string through the second.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
    // Register before navigating, or messages the page posts early in its load can be lost.
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                             EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
        LPCWSTR method, LPCWSTR parameters, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetDevToolsProtocolEventReceiver(LPCWSTR event, ICoreWebView2DevToolsProtocolEventReceiver** receiver)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // Without a handler the runtime answers such requests itself by opening a window outside the
    // host's control.
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                             EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* handler,
                                                               EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
        ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler, EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) = 0;
    // Works together with AddWebResourceRequestedFilter: this names who answers, the filter which
    // requests are asked about. Both have to be in place before the navigation whose requests are
    // to be answered.
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                               EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                                    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        = 0;
};

// {4d00c0d1-9434-4eb6-8078-8697a560334f}
struct ICoreWebView2Controller : IUnknown {
    // Own slots run from 3 here to 25 for get_CoreWebView2. The controller covers the view as a
    // piece of a window, with visibility, size, focus and lifetime, while its content is driven
    // through ICoreWebView2.
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
    // The rectangle is relative to the parent window's client area and is not updated when that
    // window changes size, so the host has to set it again on each resize.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* handler,
                                                            EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
    // Changes both values in one step, which avoids an intermediate layout with the new size and
    // the old zoom.
    virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* handler,
                                                             EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;
    // Got and lost focus share one handler type, so a single object registered for both cannot
    // tell from the type which of the two occurred.
    virtual HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                                   EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                                    EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                                                EventRegistrationToken* token)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
    // To be called when the parent window moves: the view's bounds stay the same then, yet parts
    // placed in screen coordinates, such as popups and accessibility data, depend on the new
    // position.
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    // Shuts the view down explicitly. Calls on the controller or its web view fail afterwards, so
    // this comes last, once nothing needs them any more.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // The one way declared here from the controller to the web view. The pointer carries its own
    // reference, which the caller releases; holding it does not keep the view working after Close.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) = 0;
};

// {b96d755e-0319-4e92-a296-23436f46a1fc}
struct ICoreWebView2Environment : IUnknown {
    // `parent` has to be an existing window, which will contain the view. The returned HRESULT
    // only tells whether creation started; the controller, or a later failure, comes through the
    // handler's Invoke.
    virtual HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler)
        = 0;
    // `headers` are "Name: value" lines separated by CRLF.
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                                LPCWSTR headers,
                                                                ICoreWebView2WebResourceResponse** response)
        = 0;
};

// The options object is the application's own: the runtime calls into it.
// {2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5}
struct ICoreWebView2EnvironmentOptions : IUnknown {
    // Called by the runtime on the application's object, so the ownership rule is reversed here:
    // the implementation allocates the string with CoTaskMemAlloc and the runtime frees it.
    // Returning a pointer to a literal or to a member's buffer would make it free memory it does
    // not own.
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
    // The oldest runtime version the application accepts; creation fails when the installed one is
    // older.
    virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};
inline constexpr IID IID_ICoreWebView2EnvironmentOptions
    = {0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};

// {d60ac92c-37a6-4b26-a39e-95cfe59047bb}
struct ICoreWebView2CustomSchemeRegistration : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) = 0;
    // TRUE gives pages of the scheme a secure context, as https pages have; features limited to
    // such contexts are missing otherwise.
    virtual HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) = 0;
    // Returns an array of strings. The array and each string in it are separate CoTaskMemAlloc
    // blocks that the caller frees, and `count` is the number of entries.
    virtual HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) = 0;
};
inline constexpr IID IID_ICoreWebView2CustomSchemeRegistration
    = {0xd60ac92c, 0x37a6, 0x4b26, {0xa3, 0x9e, 0x95, 0xcf, 0xe5, 0x90, 0x47, 0xbb}};

// {ac52d13f-0d38-475a-9dca-876580d6793e}
struct ICoreWebView2EnvironmentOptions4 : IUnknown {
    // The result is an array allocated with CoTaskMemAlloc, and each pointer in it needs a
    // reference of its own: the caller releases the elements and frees the array. The schemes are
    // read when the environment is created, so they cannot be added to a running one.
    virtual HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                                   ICoreWebView2CustomSchemeRegistration*** schemes)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32 count,
                                                                   ICoreWebView2CustomSchemeRegistration** schemes)
        = 0;
};
// Options4 derives from IUnknown and not from ICoreWebView2EnvironmentOptions, so the runtime
// finds it by asking the options object for this IID. An object implementing both has two separate
// vtables, and its QueryInterface has to return the pointer cast to the interface asked for.
inline constexpr IID IID_ICoreWebView2EnvironmentOptions4
    = {0xac52d13f, 0x0d38, 0x475a, {0x9d, 0xca, 0x87, 0x65, 0x80, 0xd6, 0x79, 0x3e}};

// The loader's entry point (WebView2Loader.dll), CreateCoreWebView2EnvironmentWithOptions.
using CreateEnvironmentFunction
    = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}
