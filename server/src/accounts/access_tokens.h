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
// Both services verify them with the same key, so the question service needs no storage. Each
// names the database it was issued for (its deployment id) as its audience: two deployments
// that share a key, by copying one data directory's key to another or by reusing a key file,
// still refuse each other's tokens, which would otherwise name whichever of their accounts has
// that number.
class AccessTokens {
public:
    static constexpr std::size_t kMinimumKeyBytes = 32;

    static Result<AccessTokens> create(std::vector<unsigned char> key, std::string deployment);

    std::string issue(UserId user, UnixSeconds now, UnixSeconds lifetime) const;
    // Refuses anything but an unexpired HS256 token signed with our key for our deployment.
    Result<AccessClaims> verify(std::string_view token, UnixSeconds now) const;

private:
    AccessTokens(std::vector<unsigned char> key, std::string deployment);
    std::vector<unsigned char> sign(std::string_view signing_input) const;

    std::vector<unsigned char> m_key;
    std::string m_deployment;
};

// Reads the signing key (hex text, at least 256 bits) from the file, or generates one into it,
// readable by the owner only, when the file does not exist yet.
Result<std::vector<unsigned char>> load_or_create_signing_key(const std::filesystem::path& file);

}
