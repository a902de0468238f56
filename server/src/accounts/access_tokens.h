#pragma once

#include "core/clock.h"
#include "core/result.h"
#include "storage/storage.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::server {

struct AccessClaims {
    UserId user = 0;
    UnixSeconds expires_at = 0;
};

// Access tokens: compact JWTs signed with HMAC-SHA-256 under a key only this program holds.
// Both services verify them with the same key, so the question service needs no storage.
class AccessTokens {
public:
    static constexpr std::size_t kMinimumKeyBytes = 32;

    static Result<AccessTokens> create(std::vector<unsigned char> key);

    std::string issue(UserId user, UnixSeconds now, UnixSeconds lifetime) const;
    // Refuses anything but an unexpired HS256 token signed with our key.
    Result<AccessClaims> verify(std::string_view token, UnixSeconds now) const;

private:
    explicit AccessTokens(std::vector<unsigned char> key);
    std::vector<unsigned char> sign(std::string_view signing_input) const;

    std::vector<unsigned char> m_key;
};

// Reads the signing key (hex text, at least 256 bits) from the file, or generates one into it,
// readable by the owner only, when the file does not exist yet.
Result<std::vector<unsigned char>> load_or_create_signing_key(const std::filesystem::path& file);

}
