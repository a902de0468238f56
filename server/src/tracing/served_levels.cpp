/*
 * Keeps each list in a map, with its key also in an age-ordered list that decides evictions. Both
 * change together under m_mutex, and each entry holds the iterator to its own place in the age
 * list. A list leaves both when its last level is taken.
 */
#include "tracing/served_levels.h"

namespace velmora::server {

void ServedLevels::remember(UserId user, const std::string& skill, std::span<const int> levels)
{
    std::vector<std::uint8_t> packed;
    packed.reserve(levels.size());
    for (int level : levels)
        packed.push_back(static_cast<std::uint8_t>(level));
    std::lock_guard lock(m_mutex);
    replace(Key{user, skill}, std::move(packed));
}

void ServedLevels::replace(Key key, std::vector<std::uint8_t> levels)
{
    auto found = m_entries.find(key);
    if (found != m_entries.end()) {
        m_oldest_first.erase(found->second.age);
        m_entries.erase(found);
    }
    // Empty lists are never stored, so take_next() can read a level without checking.
    if (levels.empty() || m_capacity == 0)
        return;
    // Age counts from when a list was stored; taking levels from it does not renew it.
    while (m_entries.size() >= m_capacity) {
        m_entries.erase(m_oldest_first.front());
        m_oldest_first.pop_front();
    }
    // Copied here before the key is moved into the map; list iterators stay valid as other entries
    // come and go.
    m_oldest_first.push_back(key);
    m_entries.emplace(std::move(key), Entry{std::move(levels), 0, std::prev(m_oldest_first.end())});
}

int ServedLevels::take_next(UserId user, const std::string& skill)
{
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(Key{user, skill});
    if (found == m_entries.end())
        return 0;
    Entry& entry = found->second;
    int level = entry.levels[entry.next++];
    if (entry.next == entry.levels.size()) {
        m_oldest_first.erase(entry.age);
        m_entries.erase(found);
    }
    return level;
}

void ServedLevels::give_back(UserId user, const std::string& skill, int level)
{
    // 0 is what take_next() returns when nothing matched, so no cursor moved.
    if (level == 0)
        return;
    std::lock_guard lock(m_mutex);
    Key key{user, skill};
    auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        // The level was its list's last, which went with it.
        replace(std::move(key), {static_cast<std::uint8_t>(level)});
        return;
    }
    // A list at its start is a newer request's, which this answer was not part of.
    if (found->second.next > 0)
        --found->second.next;
}

std::size_t ServedLevels::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

}
