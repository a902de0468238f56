#include "accounts/verified_token_cache.h"

#include <mutex>

namespace velmora::server {

std::optional<AccessClaims> VerifiedTokenCache::find(std::string_view token, UnixSeconds now) const
{
    std::shared_lock lock(m_mutex);
    auto found = m_tokens.find(token);
    if (found == m_tokens.end() || now >= found->second.expires_at)
        return std::nullopt;
    return found->second;
}

void VerifiedTokenCache::remember(std::string_view token, const AccessClaims& claims)
{
    std::unique_lock lock(m_mutex);
    // Starting over costs each client one more full check; expired tokens go with the rest.
    if (m_tokens.size() >= kMaxTokens)
        m_tokens.clear();
    m_tokens.insert_or_assign(std::string(token), claims);
}

}
