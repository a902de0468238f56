#pragma once

// Small COM objects of our own: event handlers around a function, the environment options and the
// custom scheme registration the runtime reads, plus the text conversions at the COM boundary.

#include "webview2_api.h"

#include <base/utf16_windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell::webview2 {

using base::utf8_from_wide;
using base::wide_from_utf8;
// Takes a string the runtime allocated (CoTaskMemAlloc) and frees it; empty for nullptr.
std::string take_co_string(LPWSTR text);
// A copy the runtime may free with CoTaskMemFree; nullptr when out of memory.
LPWSTR co_string(std::wstring_view text);

// One reference to a COM object, released when it goes.
template <typename Interface> class Com {
public:
    Com() = default;
    // Adopts a reference the caller already holds.
    static Com adopt(Interface* object)
    {
        Com held;
        held.m_object = object;
        return held;
    }
    // Takes a reference of its own.
    static Com share(Interface* object)
    {
        if (object)
            object->AddRef();
        return adopt(object);
    }
    Com(const Com& other) : m_object(other.m_object)
    {
        if (m_object)
            m_object->AddRef();
    }
    Com(Com&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    Com& operator=(Com other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~Com() { reset(); }

    void reset()
    {
        if (m_object)
            m_object->Release();
        m_object = nullptr;
    }
    Interface* get() const { return m_object; }
    Interface* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // For an out parameter: releases what is held first.
    Interface** put()
    {
        reset();
        return &m_object;
    }
    template <typename Other> Com<Other> query(const IID& iid) const
    {
        Com<Other> other;
        if (m_object)
            m_object->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
        return other;
    }

private:
    Interface* m_object = nullptr;
};

// Reference counting for the objects below: they start with one reference, the creator's.
template <typename Interface> class RefCounted : public Interface {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~RefCounted() = default;

private:
    std::atomic<ULONG> m_references{1};
};

// Every event and completion handler of WebView2 is one Invoke of two arguments; this one calls a
// function with them.
template <typename Interface, typename First, typename Second> class Handler final : public RefCounted<Interface> {
public:
    using Function = std::function<HRESULT(First, Second)>;
    Handler(const IID& iid, Function function) : m_iid(iid), m_function(std::move(function)) { }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, m_iid)) {
            *object = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE Invoke(First first, Second second) override { return m_function(first, second); }

private:
    const IID& m_iid;
    Function m_function;
};

using EnvironmentCompletedHandler
    = Handler<api::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, api::ICoreWebView2Environment*>;
using ControllerCompletedHandler
    = Handler<api::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, api::ICoreWebView2Controller*>;
using NavigationStartingHandler = Handler<api::ICoreWebView2NavigationStartingEventHandler, api::ICoreWebView2*,
                                          api::ICoreWebView2NavigationStartingEventArgs*>;
using WebMessageReceivedHandler = Handler<api::ICoreWebView2WebMessageReceivedEventHandler, api::ICoreWebView2*,
                                          api::ICoreWebView2WebMessageReceivedEventArgs*>;
using WebResourceRequestedHandler = Handler<api::ICoreWebView2WebResourceRequestedEventHandler, api::ICoreWebView2*,
                                            api::ICoreWebView2WebResourceRequestedEventArgs*>;
using NewWindowRequestedHandler = Handler<api::ICoreWebView2NewWindowRequestedEventHandler, api::ICoreWebView2*,
                                          api::ICoreWebView2NewWindowRequestedEventArgs*>;

// One scheme the web view is to treat as its own kind of origin.
class CustomSchemeRegistration final : public RefCounted<api::ICoreWebView2CustomSchemeRegistration> {
public:
    explicit CustomSchemeRegistration(std::wstring scheme) : m_scheme(std::move(scheme)) { }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override;
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override;
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override;
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override;
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override;

private:
    std::wstring m_scheme;
    BOOL m_secure = FALSE;
    BOOL m_authority = FALSE;
    std::vector<std::wstring> m_allowed_origins;
};

// What the environment is created with; the runtime reads it during creation.
class EnvironmentOptions final : public RefCounted<api::ICoreWebView2EnvironmentOptions>,
                                 public api::ICoreWebView2EnvironmentOptions4 {
public:
    EnvironmentOptions() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return RefCounted::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return RefCounted::Release(); }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override;
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override;

    HRESULT STDMETHODCALLTYPE
    GetCustomSchemeRegistrations(UINT32* count, api::ICoreWebView2CustomSchemeRegistration*** schemes) override;
    HRESULT STDMETHODCALLTYPE
    SetCustomSchemeRegistrations(UINT32 count, api::ICoreWebView2CustomSchemeRegistration** schemes) override;

private:
    ~EnvironmentOptions() override;

    std::wstring m_arguments;
    std::wstring m_language;
    // The runtime the declarations' API version (SDK 1.0.2210.55) shipped with: the loader refuses
    // an empty value, and an older runtime lacks what the backend calls (custom schemes among them).
    std::wstring m_target_version = L"120.0.2210.55";
    BOOL m_single_sign_on = FALSE;
    std::vector<api::ICoreWebView2CustomSchemeRegistration*> m_schemes;  // one reference each
};

}
