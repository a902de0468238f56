/*
 * Percent-encodes a name byte by byte, so multi-byte UTF-8 characters need no special handling.
 */
#include "services/path_segment.h"

namespace velmora {

namespace {

bool is_unreserved(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-'
        || byte == '.' || byte == '_' || byte == '~';
}

}

std::string encode_path_segment(std::string_view name)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(name.size());
    for (char c : name) {
        // Where char is signed, a byte above 0x7F would be negative and index outside kHexDigits.
        // "é" is the bytes C3 A9 and becomes "%C3%A9".
        auto byte = static_cast<unsigned char>(c);
        if (is_unreserved(byte)) {
            encoded += c;
            continue;
        }
        encoded += '%';
        encoded += kHexDigits[byte >> 4];
        encoded += kHexDigits[byte & 0x0F];
    }
    return encoded;
}

}
