/*
 * Converts between raw bytes and their text forms, and checks text before it is accepted as a
 * name. Base64url and hexadecimal go through libsodium: each function sizes a buffer up front,
 * lets the library fill it and shrinks it to the real length. The decoders return Error::invalid
 * on bad input, never a partial result. No state is shared, and checked_name combines the UTF-8
 * and control-character checks with a length limit.
 */
#include "core/encoding.h"

#include <base/hex_digit.h>

#include <sodium.h>

namespace velmora::server {

std::string base64url_encode(std::span<const unsigned char> bytes)
{
    constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string out(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kVariant);
    out.resize(out.size() - 1);  // the encoder writes a terminating NUL
    return out;
}

Result<std::vector<unsigned char>> base64url_decode(std::string_view text)
{
    std::vector<unsigned char> out(text.size() * 3 / 4 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium can succeed after stopping early, at a '=' for instance, so
    // the comparison below is what refuses trailing characters.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING)
            != 0
        || end != text.data() + text.size())
        return Error::invalid("not base64url");
    out.resize(length);
    return out;
}

std::string hex_encode(std::span<const unsigned char> bytes)
{
    std::string out(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
    out.resize(bytes.size() * 2);
    return out;
}

Result<std::vector<unsigned char>> hex_decode(std::string_view text)
{
    std::vector<unsigned char> out(text.size() / 2 + 1);
    std::size_t length = 0;
    const char* end = nullptr;
    // An odd number of digits fails in the call itself; a foreign character after whole pairs
    // shows only in end.
    if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end) != 0
        || end != text.data() + text.size())
        return Error::invalid("not hexadecimal");
    out.resize(length);
    return out;
}

Result<std::string> percent_decode_segment(std::string_view segment)
{
    std::string out;
    out.reserve(segment.size());
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            out.push_back(segment[i]);
            continue;
        }
        // "%4" has size 2, so at i = 0 the test 2 >= 2 refuses it; "%41" passes and yields 4 * 16
        // + 1 = 65, 'A'.
        if (i + 2 >= segment.size())
            return Error::invalid("truncated percent-encoding");
        int high = base::hex_digit(segment[i + 1]);
        int low = base::hex_digit(segment[i + 2]);
        if (high < 0 || low < 0)
            return Error::invalid("malformed percent-encoding");
        out.push_back(static_cast<char>(high * 16 + low));
        // With the loop's own ++i this passes both digits. Decoded output is not scanned again, so
        // "%2541" gives "%41".
        i += 2;
    }
    return out;
}

bool is_valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            // A continuation byte in lead position, or 0xF8 and above.
            return false;
        }
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        // Indexed by the count of continuation bytes: C0 80 decodes to 0, below the 0x80 that two
        // bytes must reach, and is refused.
        if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool has_control_characters(std::string_view text)
{
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20,
        // refusing all non-ASCII text.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

Result<std::string> checked_name(std::string_view text, std::size_t max_bytes, std::string_view what)
{
    // Counts bytes, not characters, and runs first so that overlong text is never scanned. Empty
    // text passes all three checks.
    if (text.size() > max_bytes)
        return Error::invalid(std::string(what) + " is longer than " + std::to_string(max_bytes) + " bytes");
    if (!is_valid_utf8(text))
        return Error::invalid(std::string(what) + " is not valid UTF-8");
    if (has_control_characters(text))
        return Error::invalid(std::string(what) + " holds control characters");
    return std::string(text);
}

}
