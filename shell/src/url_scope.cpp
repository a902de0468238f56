/*
 * Tests a URL against glob patterns in which * stands for any run of characters, slashes included,
 * or for none; an empty pattern list admits nothing.
 */
#include <shell/url_scope.h>

#include <cctype>

namespace shell {

bool glob_matches(std::string_view pattern, std::string_view text)
{
    // Iterative matcher with one backtrack point: linear enough for short patterns, no recursion.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Let the last star take one more character and retry: for "*ab" on "aab", b fails at
            // index 1, so matching resumes there and succeeds.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool url_in_scope(std::string_view url, std::span<std::string const> patterns)
{
    std::string normalized(url);
    const auto colon = normalized.find(':');
    if (colon == std::string::npos)
        return false;
    for (std::size_t i = 0; i < colon; ++i)
        normalized[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(normalized[i])));
    for (const auto& pattern : patterns) {
        if (glob_matches(pattern, normalized))
            return true;
    }
    return false;
}

}
