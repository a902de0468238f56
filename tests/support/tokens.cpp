/*
 * Builds the unsigned tokens and validation answers that tests feed to the code under test. Claims
 * are encoded as given, so malformed JSON passes through unchanged.
 */
#include "support/tokens.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace test_support {

std::string encode_base64url(std::string_view bytes)
{
    static constexpr char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        // For "f" (01100110) this emits 011001, which is Z, and leaves the two bits 10.
        while (bits >= 6) {
            bits -= 6;
            out += kSymbols[(buffer >> bits) & 0x3F];
        }
    }
    // Zero bits fill up the last symbol: the leftover 10 becomes 100000, which is g, giving "Zg".
    if (bits > 0)
        out += kSymbols[(buffer << (6 - bits)) & 0x3F];
    return out;
}

std::string jwt_with_claims(std::string_view claims_json)
{
    return encode_base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + encode_base64url(claims_json) + ".c2lnbmF0dXJl";
}

std::string jwt_expiring_at(std::int64_t exp)
{
    return jwt_with_claims(R"({"sub":"u-1","exp":)" + std::to_string(exp) + "}");
}

std::int64_t now_seconds()
{
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string jwt_token_answer(std::string_view jwt_token)
{
    nlohmann::ordered_json answer{{"jwt_token", jwt_token}, {"user_id", "u-1"}, {"valid", true}};
    return answer.dump();
}

}
