/*
 * Copies well-formed UTF-8 through and puts U+FFFD in place of the rest, reading from left to
 * right. The lead byte decides how many bytes must follow and which second bytes are allowed. The
 * validity check runs the same pass and compares, so both functions share one definition of valid.
 */
#include "text/utf8.h"

namespace velmora {

std::string sanitize_utf8(std::string_view bytes)
{
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const auto n = bytes.size();
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    // Also answers for positions past the end, so a sequence cut off by the end of the input
    // counts as incomplete.
    auto continuation = [&](std::size_t at) { return at < n && (byte(at) & 0xC0) == 0x80; };
    while (i < n) {
        unsigned char lead = byte(i);
        std::size_t length = 0;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = continuation(i + 1) ? 2 : 0;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            // Excludes overlong forms (E0 80..9F) and UTF-16 surrogates (ED A0..BF).
            bool second_ok = i + 1 < n
                && (lead == 0xE0       ? byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xBF
                        : lead == 0xED ? byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F
                                       : continuation(i + 1));
            length = second_ok && continuation(i + 2) ? 3 : 0;
            if (!length && second_ok) {
                // A truncated but well-started sequence is replaced as one unit.
                out += kReplacement;
                i += 2;
                continue;
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            bool second_ok = i + 1 < n
                && (lead == 0xF0       ? byte(i + 1) >= 0x90 && byte(i + 1) <= 0xBF
                        : lead == 0xF4 ? byte(i + 1) >= 0x80 && byte(i + 1) <= 0x8F
                                       : continuation(i + 1));
            if (second_ok && continuation(i + 2) && continuation(i + 3)) {
                length = 4;
            } else if (second_ok) {
                out += kReplacement;
                // F0 90 80 41 skips three bytes and F0 90 41 skips two, so the 41 ("A") is read
                // afresh as a lead.
                i += continuation(i + 2) ? 3 : 2;
                continue;
            }
        }
        // Stray continuation bytes, C0, C1 and F5 to FF match no branch above. Moving on by a
        // single byte lets the next one be judged by itself: E0 80 yields two replacements.
        if (length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        out.append(bytes.substr(i, length));
        i += length;
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes)
{
    // Sanitising rewrites exactly the invalid sequences.
    return sanitize_utf8(bytes) == bytes;
}

}
