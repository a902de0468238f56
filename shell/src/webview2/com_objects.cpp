/*
 * Implements the environment options and the custom scheme registration as COM objects, with the
 * string copies that carry text across the boundary. Strings and arrays handed out come from
 * CoTaskMemAlloc and belong to the caller, while incoming text is copied into members, so neither
 * side keeps pointers into the other's text. Scheme registrations are shared, not copied: the
 * options hold one reference to each and add another for every pointer they give out.
 */
#include "com_objects.h"

#include <cstring>

namespace shell::webview2 {

std::string take_co_string(LPWSTR text)
{
    if (!text)
        return {};
    // Convert before freeing, as the result is built from the memory released next.
    std::string copy = utf8_from_wide(text);
    ::CoTaskMemFree(text);
    return copy;
}

LPWSTR co_string(std::wstring_view text)
{
    // One extra element holds the terminator: "abc" takes 4 wchar_t, 8 bytes on Windows. Empty
    // text still gets an allocation, so nullptr can only mean out of memory.
    auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy) {
        // A view need not end in a null character, so the length decides what is copied and the
        // terminator is written separately.
        std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
        copy[text.size()] = L'\0';
    }
    return copy;
}

namespace {

HRESULT give_string(const std::wstring& text, LPWSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = co_string(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

template <typename Value> HRESULT give(Value value, Value* out)
{
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

}

HRESULT CustomSchemeRegistration::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, api::IID_ICoreWebView2CustomSchemeRegistration)) {
        *object = static_cast<api::ICoreWebView2CustomSchemeRegistration*>(this);
        // The pointer handed out carries its own reference, which the caller must release.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT CustomSchemeRegistration::get_SchemeName(LPWSTR* name) { return give_string(m_scheme, name); }
HRESULT CustomSchemeRegistration::get_TreatAsSecure(BOOL* value) { return give(m_secure, value); }
HRESULT CustomSchemeRegistration::put_TreatAsSecure(BOOL value)
{
    m_secure = value;
    return S_OK;
}
HRESULT CustomSchemeRegistration::get_HasAuthorityComponent(BOOL* value) { return give(m_authority, value); }
HRESULT CustomSchemeRegistration::put_HasAuthorityComponent(BOOL value)
{
    m_authority = value;
    return S_OK;
}

HRESULT CustomSchemeRegistration::GetAllowedOrigins(UINT32* count, LPWSTR** origins)
{
    if (!count || !origins)
        return E_POINTER;
    *count = 0;
    *origins = nullptr;
    // No origins is a success with count 0 and a null array, so there is nothing to free.
    if (m_allowed_origins.empty())
        return S_OK;
    auto* list = static_cast<LPWSTR*>(::CoTaskMemAlloc(m_allowed_origins.size() * sizeof(LPWSTR)));
    if (!list)
        return E_OUTOFMEMORY;
    // Each string is its own allocation: the caller frees every entry and then the array.
    for (std::size_t i = 0; i < m_allowed_origins.size(); ++i)
        list[i] = co_string(m_allowed_origins[i]);
    *origins = list;
    *count = static_cast<UINT32>(m_allowed_origins.size());
    return S_OK;
}

HRESULT CustomSchemeRegistration::SetAllowedOrigins(UINT32 count, LPCWSTR* origins)
{
    if (count > 0 && !origins)
        return E_POINTER;
    // Builds a wstring from each pointer, replacing the old list; a count of 0 clears it, even
    // with null origins.
    m_allowed_origins.assign(origins, origins + count);
    return S_OK;
}

EnvironmentOptions::~EnvironmentOptions()
{
    for (auto* scheme : m_schemes)
        scheme->Release();
}

HRESULT EnvironmentOptions::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    // Both bases bring their own IUnknown, but COM identity needs one fixed pointer for it, so
    // that request goes through the first base. The casts matter, as the second base sits at a
    // different address.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, api::IID_ICoreWebView2EnvironmentOptions)) {
        *object = static_cast<api::ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(iid, api::IID_ICoreWebView2EnvironmentOptions4)) {
        *object = static_cast<api::ICoreWebView2EnvironmentOptions4*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* value) { return give_string(m_arguments, value); }
HRESULT EnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR value)
{
    m_arguments = value ? value : L"";
    return S_OK;
}
HRESULT EnvironmentOptions::get_Language(LPWSTR* value) { return give_string(m_language, value); }
HRESULT EnvironmentOptions::put_Language(LPCWSTR value)
{
    m_language = value ? value : L"";
    return S_OK;
}
HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* value)
{
    return give_string(m_target_version, value);
}
HRESULT EnvironmentOptions::put_TargetCompatibleBrowserVersion(LPCWSTR value)
{
    // Null stores an empty string, which also replaces the default version.
    m_target_version = value ? value : L"";
    return S_OK;
}
HRESULT EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow)
{
    return give(m_single_sign_on, allow);
}
HRESULT EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow)
{
    m_single_sign_on = allow;
    return S_OK;
}

HRESULT EnvironmentOptions::GetCustomSchemeRegistrations(UINT32* count,
                                                         api::ICoreWebView2CustomSchemeRegistration*** schemes)
{
    if (!count || !schemes)
        return E_POINTER;
    *count = 0;
    *schemes = nullptr;
    if (m_schemes.empty())
        return S_OK;
    auto* list = static_cast<api::ICoreWebView2CustomSchemeRegistration**>(
        ::CoTaskMemAlloc(m_schemes.size() * sizeof(api::ICoreWebView2CustomSchemeRegistration*)));
    if (!list)
        return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < m_schemes.size(); ++i) {
        list[i] = m_schemes[i];
        // The caller gets a reference per entry besides the one kept here, so it releases each
        // entry before freeing the array.
        list[i]->AddRef();
    }
    *schemes = list;
    *count = static_cast<UINT32>(m_schemes.size());
    return S_OK;
}

HRESULT EnvironmentOptions::SetCustomSchemeRegistrations(UINT32 count,
                                                         api::ICoreWebView2CustomSchemeRegistration** schemes)
{
    if (count > 0 && !schemes)
        return E_POINTER;
    for (auto* scheme : m_schemes)
        scheme->Release();
    // This copies bare pointers without counting them; the loop below takes the references that
    // the destructor or the next call gives back.
    m_schemes.assign(schemes, schemes + count);
    for (auto* scheme : m_schemes)
        scheme->AddRef();
    return S_OK;
}

}
