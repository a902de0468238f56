#pragma once

#include "storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::server {

// The levels of the questions last served to each student on each skill, in order, so that the
// tracing service can tell which level each right or wrong it hears about was. The client
// reports answers one after another in the order of the questions, so the n-th report after a
// request is the n-th question of that request. In memory: the one process serves both services,
// and a lost list (a restart, an evicted student) costs only the level of a few answers, which
// are then traced as of unknown level. Safe to call from any thread.
class ServedLevels {
public:
    // Students whose lists are kept at once; past it, the list remembered longest ago goes.
    static constexpr std::size_t kDefaultCapacity = 100'000;
    explicit ServedLevels(std::size_t capacity = kDefaultCapacity) : m_capacity(capacity) { }

    // A new request for the skill replaces whatever was left of the last one.
    void remember(UserId user, const std::string& skill, std::span<const int> levels);
    // The level of the next unanswered question served, which is then used up; 0 when there is
    // none left to match.
    int take_next(UserId user, const std::string& skill);
    // Hands back the level take_next gave for an answer that was then not recorded, so that the
    // same answer sent again takes it: the client keeps an answer it could not deliver and sends
    // it later, and it is still the answer to the same question.
    void give_back(UserId user, const std::string& skill, int level);

    std::size_t size() const;

private:
    using Key = std::pair<UserId, std::string>;
    struct KeyHash {
        std::size_t operator()(const Key& key) const
        {
            return std::hash<std::string>()(key.second) ^ (std::hash<UserId>()(key.first) * 0x9E3779B97F4A7C15ULL);
        }
    };
    // A byte a level and a cursor: a request's levels take a few dozen bytes, where a deque
    // would allocate a block of half a kilobyte for each student and skill remembered.
    struct Entry {
        std::vector<std::uint8_t> levels;
        std::size_t next = 0;
        std::list<Key>::iterator age;
    };

    // Puts the list in place of the key's, making room first; the caller holds m_mutex.
    void replace(Key key, std::vector<std::uint8_t> levels);

    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::unordered_map<Key, Entry, KeyHash> m_entries;
    std::list<Key> m_oldest_first;
};

}
