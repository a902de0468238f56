/*
 * Decodes URL-safe base64 in one pass: length and padding are checked first, then each symbol adds
 * six bits to a buffer that gives up a byte whenever eight are waiting. The symbol table is built
 * at compile time, and empty text decodes to an empty string.
 */
#include "text/base64.h"

#include <array>

namespace velmora {

namespace {

constexpr std::array<signed char, 256> make_alphabet()
{
    std::array<signed char, 256> table{};
    // Entries start at -1 so that a byte outside the alphabet, an inner "=" included, is told
    // apart from "A", whose value is 0.
    for (auto& entry : table)
        entry = -1;
    const char* symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(symbols[i])] = static_cast<signed char>(i);
    return table;
}

constexpr auto kAlphabet = make_alphabet();

}

Result<std::string> decode_base64url(std::string_view text)
{
    if (text.size() % 4 != 0)
        return Failure{"invalid length"};
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    if (padding > 2)
        return Failure{"invalid padding"};
    auto symbols = text.substr(0, text.size() - padding);

    std::string bytes;
    bytes.reserve(symbols.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : symbols) {
        auto value = kAlphabet[static_cast<unsigned char>(c)];
        if (value < 0)
            return Failure{"invalid symbol"};
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        // "QQ==" brings 16 twice: 12 bits, of which the top 8 give 65 ("A") and the low 4 stay.
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // With canonical padding the last quantum holds 2 or 3 symbols; the unused low bits must be 0.
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0)
        return Failure{"invalid trailing bits"};
    if (symbols.size() % 4 == 1)
        return Failure{"invalid length"};
    return bytes;
}

}
