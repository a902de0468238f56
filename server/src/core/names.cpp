#include "core/names.h"

#include "core/encoding.h"

#include <base/try.h>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uspoof.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <locale.h>
#include <optional>
#include <unordered_set>
#include <vector>
#include <wctype.h>

namespace velmora::server {

namespace {

struct Decoded {
    char32_t code;
    std::size_t length;
};

// One code point of text that is known to be valid UTF-8.
Decoded decode_at(std::string_view text, std::size_t at)
{
    auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80)
        return {c, 1};
    std::size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
    char32_t code = c & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra && at + k < text.size(); ++k)
        code = (code << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    return {code, extra + 1};
}

void append_utf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Unicode's White_Space characters.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Characters that draw nothing or reorder what is drawn around them. Variation selectors stay
// allowed: they pick how the character before them looks (an emoji's colour form) and hide
// nothing.
bool is_invisible_or_directional(char32_t c)
{
    struct Range {
        char32_t first, last;
    };
    static constexpr Range kRanges[] = {
        {0x00AD, 0x00AD},    // soft hyphen
        {0x034F, 0x034F},    // combining grapheme joiner
        {0x061C, 0x061C},    // Arabic letter mark
        {0x115F, 0x1160},    // Hangul fillers
        {0x17B4, 0x17B5},    // Khmer inherent vowels
        {0x180E, 0x180E},    // Mongolian vowel separator
        {0x200B, 0x200F},    // zero-width space, non-joiner and joiner; left-to-right and right-to-left marks
        {0x2028, 0x2029},    // line and paragraph separators
        {0x202A, 0x202E},    // bidirectional embeddings and overrides
        {0x2060, 0x206F},    // word joiner, invisible operators, bidirectional isolates, deprecated format controls
        {0x3164, 0x3164},    // Hangul filler
        {0xFEFF, 0xFEFF},    // zero-width no-break space (byte order mark)
        {0xFFA0, 0xFFA0},    // halfwidth Hangul filler
        {0xFFF9, 0xFFFB},    // interlinear annotation controls
        {0x1D173, 0x1D17A},  // musical format controls
        {0xE0000, 0xE007F},  // tags
    };
    for (const auto& range : kRanges) {
        if (c >= range.first && c <= range.last)
            return true;
    }
    return false;
}

std::string code_point_name(char32_t c)
{
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

std::optional<locale_t> c_utf8_locale()
{
    static const std::optional<locale_t> locale = []() -> std::optional<locale_t> {
        for (const char* name : {"C.UTF-8", "C.utf8"}) {
            if (locale_t found = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0)))
                return found;
        }
        return std::nullopt;
    }();
    return locale;
}

// Unicode's composed form of valid UTF-8; the text as it is should ICU fail, which it does only
// when out of memory.
std::string composed(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return std::string(text);
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    nfc->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
    return U_SUCCESS(status) ? out : std::string(text);
}

// ICU's spoof checker, opened once: its checks of identifiers may run on several threads at once.
const USpoofChecker* spoof_checker()
{
    static const USpoofChecker* checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* opened = uspoof_open(&status);
        if (U_FAILURE(status))
            return static_cast<USpoofChecker*>(nullptr);
        uspoof_setChecks(opened, USPOOF_CONFUSABLE, &status);
        return U_SUCCESS(status) ? opened : nullptr;
    }();
    return checker;
}

}

Result<std::string> checked_visible_name(std::string_view text, std::size_t max_bytes, std::string_view what)
{
    auto checked = TRY(checked_name(text, max_bytes, what));
    std::vector<char32_t> codes;
    for (std::size_t at = 0; at < text.size();) {
        auto decoded = decode_at(text, at);
        codes.push_back(decoded.code);
        at += decoded.length;
    }
    if (!codes.empty() && (is_white_space(codes.front()) || is_white_space(codes.back())))
        return Error::invalid(std::string(what) + " must not begin or end with white space");
    for (char32_t code : codes) {
        if (is_control(code))
            return Error::invalid(std::string(what) + " holds a control character (" + code_point_name(code) + ")");
        if (is_invisible_or_directional(code))
            return Error::invalid(std::string(what) + " holds an invisible or text-direction character ("
                                  + code_point_name(code) + ")");
    }
    return checked;
}

std::string username_key(std::string_view username)
{
    auto locale = c_utf8_locale();
    std::string key;
    key.reserve(username.size());
    if (!is_valid_utf8(username)) {
        for (char c : username)
            key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return key;
    }
    // Composed before folding, so that the fold sees "é" whichever way it was typed, and again
    // after, since a character's case partner need not compose with what follows it.
    std::string typed = composed(username);
    for (std::size_t at = 0; at < typed.size();) {
        auto decoded = decode_at(typed, at);
        at += decoded.length;
        char32_t code = decoded.code;
        if (locale) {
            // wchar_t holds UCS-4 on the systems we build for, so the locale's tables map code points.
            code = static_cast<char32_t>(::towlower_l(::towupper_l(static_cast<wint_t>(code), *locale), *locale));
        } else if (code >= 'A' && code <= 'Z') {
            code = code - 'A' + 'a';
        }
        append_utf8(key, code);
    }
    return composed(key);
}

std::vector<AssignedUsernameKey> assign_username_keys(const std::vector<std::pair<std::int64_t, std::string>>& accounts)
{
    std::vector<AssignedUsernameKey> assigned;
    std::unordered_set<std::string> taken;
    for (const auto& [account, username] : accounts) {
        std::string key = username_key(username);
        if (taken.insert(key).second) {
            assigned.push_back({account, username, std::move(key)});
            continue;
        }
        std::fprintf(stderr,
                     "velmora-server: account %lld shares its username, apart from letter case or the way its "
                     "accents are encoded, with an older account; it keeps signing in with its exact name only\n",
                     static_cast<long long>(account));
        assigned.push_back({account, username, std::nullopt});
    }
    return assigned;
}

std::string username_skeleton(std::string_view username)
{
    std::string key = username_key(username);
    const USpoofChecker* checker = spoof_checker();
    if (!checker || !is_valid_utf8(key))
        return key;
    UErrorCode status = U_ZERO_ERROR;
    std::string skeleton(key.size() * 2 + 16, '\0');
    int32_t length = uspoof_getSkeletonUTF8(checker, 0, key.data(), static_cast<int32_t>(key.size()), skeleton.data(),
                                            static_cast<int32_t>(skeleton.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        skeleton.resize(static_cast<std::size_t>(length) + 1);
        length = uspoof_getSkeletonUTF8(checker, 0, key.data(), static_cast<int32_t>(key.size()), skeleton.data(),
                                        static_cast<int32_t>(skeleton.size()), &status);
    }
    if (U_FAILURE(status))
        return key;
    skeleton.resize(static_cast<std::size_t>(length));
    return skeleton;
}

bool are_mixed_script_look_alikes(std::string_view first, std::string_view second)
{
    std::string first_key = username_key(first);
    std::string second_key = username_key(second);
    const USpoofChecker* checker = spoof_checker();
    if (!checker || !is_valid_utf8(first_key) || !is_valid_utf8(second_key))
        return false;
    UErrorCode status = U_ZERO_ERROR;
    int32_t result = uspoof_areConfusableUTF8(checker, first_key.data(), static_cast<int32_t>(first_key.size()),
                                              second_key.data(), static_cast<int32_t>(second_key.size()), &status);
    return U_SUCCESS(status) && (result & USPOOF_MIXED_SCRIPT_CONFUSABLE) != 0;
}

bool case_folding_available() { return c_utf8_locale().has_value(); }

}
