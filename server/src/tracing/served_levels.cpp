#include "tracing/served_levels.h"

namespace velmora::server {

void ServedLevels::remember(UserId user, const std::string& skill, std::span<const int> levels)
{
    std::lock_guard lock(m_mutex);
    Key key{user, skill};
    auto found = m_entries.find(key);
    if (found != m_entries.end()) {
        m_oldest_first.erase(found->second.age);
        m_entries.erase(found);
    }
    if (levels.empty() || m_capacity == 0)
        return;
    while (m_entries.size() >= m_capacity) {
        m_entries.erase(m_oldest_first.front());
        m_oldest_first.pop_front();
    }
    m_oldest_first.push_back(key);
    m_entries.emplace(std::move(key),
                      Entry{std::deque<int>(levels.begin(), levels.end()), std::prev(m_oldest_first.end())});
}

int ServedLevels::take_next(UserId user, const std::string& skill)
{
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(Key{user, skill});
    if (found == m_entries.end())
        return 0;
    int level = found->second.levels.front();
    found->second.levels.pop_front();
    if (found->second.levels.empty()) {
        m_oldest_first.erase(found->second.age);
        m_entries.erase(found);
    }
    return level;
}

std::size_t ServedLevels::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

}
