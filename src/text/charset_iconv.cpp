#include "text/charset.h"

#include <iconv.h>

#include <array>
#include <cerrno>

namespace velmora {

std::optional<std::string> convert_to_utf8(std::string_view bytes, const std::string& charset)
{
    iconv_t converter = iconv_open("UTF-8", charset.c_str());
    // iconv_open's documented failure value.
    if (converter == reinterpret_cast<iconv_t>(-1))  // NOLINT(performance-no-int-to-ptr)
        return std::nullopt;

    std::string out;
    std::string input(bytes);
    char* in = input.data();
    std::size_t in_left = input.size();
    std::array<char, 4096> chunk{};
    while (in_left > 0) {
        char* out_at = chunk.data();
        std::size_t out_left = chunk.size();
        auto converted = iconv(converter, &in, &in_left, &out_at, &out_left);
        out.append(chunk.data(), chunk.size() - out_left);
        if (converted != static_cast<std::size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // An undecodable byte (EILSEQ), or a sequence cut off by the end of the body (EINVAL).
        out += "\xEF\xBF\xBD";
        if (errno == EINVAL)
            break;
        ++in;
        --in_left;
    }
    // Flush any shift state of stateful encodings.
    char* out_at = chunk.data();
    std::size_t out_left = chunk.size();
    iconv(converter, nullptr, nullptr, &out_at, &out_left);
    out.append(chunk.data(), chunk.size() - out_left);
    iconv_close(converter);
    return out;
}

}
