// The expiry test of a stored access token: the raw file content as a token, and the same bytes as
// the claims part of an otherwise well-formed token, so the fuzzer reaches the claims' JSON without
// having to find base64 by itself.

#include "auth/token_store.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

std::string base64url(std::string_view bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16)
            | (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63]};
    } else if (i + 2 == bytes.size()) {
        const unsigned n
            = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63]};
    }
    return out;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string const bytes(reinterpret_cast<const char*>(data), size);
    (void)velmora::auth::is_token_expired(bytes);
    (void)velmora::auth::is_token_expired("eyJhbGciOiJIUzI1NiJ9." + base64url(bytes) + ".c2ln");
    return 0;
}
