#pragma once

// UTF-8, which the program keeps its text in, to and from the UTF-16 that Windows' wide calls take.
// Invalid sequences become U+FFFD rather than failing: a name is then wrong, and the call that
// uses it reports that.

#include <windows.h>

#include <string>
#include <string_view>

namespace base {

inline std::wstring wide_from_utf8(std::string_view text)
{
    if (text.empty())
        return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

inline std::string utf8_from_wide(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size
        = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                              nullptr);
    return out;
}

}
