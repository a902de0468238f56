#pragma once

#include "accounts/access_tokens.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::server {

// Access tokens this process has already verified, so that a client's every request does not pay
// for the signature and the JSON of its claims again (a sixth of a busy service's CPU). Keyed by
// the token's exact bytes, which the signature covered; expiry is checked at every use. Holds at
// most kMaxTokens and starts over when full. Safe to call from any thread.
class VerifiedTokenCache {
public:
    static constexpr std::size_t kMaxTokens = 4096;

    // The claims of a token verified before, unless it has expired since.
    std::optional<AccessClaims> find(std::string_view token, UnixSeconds now) const;
    void remember(std::string_view token, const AccessClaims& claims);

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    mutable std::shared_mutex m_mutex;
    std::unordered_map<std::string, AccessClaims, Hash, std::equal_to<>> m_tokens;
};

}
