#include "text/charset.h"

#include <windows.h>

namespace velmora {

namespace {

// Windows converts by code page number and has no lookup by name outside COM (MLang), so the
// labels a service is likely to send are listed here. The rest fall back as an unknown set does.
struct CodePage {
    std::string_view label;
    UINT number;
};
constexpr CodePage kCodePages[] = {
    {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252}, {"windows-1253", 1253},
    {"windows-1254", 1254}, {"windows-1255", 1255}, {"windows-1256", 1256}, {"windows-1257", 1257},
    {"windows-1258", 1258}, {"cp1250", 1250},       {"cp1251", 1251},       {"cp1252", 1252},
    {"iso-8859-2", 28592},  {"iso-8859-3", 28593},  {"iso-8859-4", 28594},  {"iso-8859-5", 28595},
    {"iso-8859-6", 28596},  {"iso-8859-7", 28597},  {"iso-8859-8", 28598},  {"iso-8859-9", 28599},
    {"iso-8859-13", 28603}, {"iso-8859-15", 28605}, {"koi8-r", 20866},      {"koi8-u", 21866},
    {"ibm866", 866},        {"macintosh", 10000},   {"shift_jis", 932},     {"sjis", 932},
    {"euc-jp", 20932},      {"iso-2022-jp", 50220}, {"gbk", 936},           {"gb2312", 936},
    {"gb18030", 54936},     {"big5", 950},          {"euc-kr", 949},
};

}

std::optional<std::string> convert_to_utf8(std::string_view bytes, const std::string& charset)
{
    UINT code_page = 0;
    for (const auto& known : kCodePages) {
        if (known.label == charset)
            code_page = known.number;
    }
    if (code_page == 0 || !::IsValidCodePage(code_page))
        return std::nullopt;
    if (bytes.empty())
        return std::string();

    // Without MB_ERR_INVALID_CHARS an undecodable byte becomes U+FFFD (or the code page's default
    // character) instead of failing the whole text.
    const int input_size = static_cast<int>(bytes.size());
    const int wide_size = ::MultiByteToWideChar(code_page, 0, bytes.data(), input_size, nullptr, 0);
    if (wide_size <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    ::MultiByteToWideChar(code_page, 0, bytes.data(), input_size, wide.data(), wide_size);

    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, out.data(), size, nullptr, nullptr);
    return out;
}

}
