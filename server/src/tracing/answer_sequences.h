#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::server {

// Many students' answers on one skill, packed one byte an answer (the level of its question and
// whether it was right) with one offset a student: the memory a fit needs grows with the answers,
// and nothing pairs student with student.
class AnswerSequences {
public:
    static constexpr int kMaxLevel = 127;  // what 7 bits hold

    // Every answer of unknown level (0).
    void add(const std::vector<bool>& correct);
    // levels[i] is the level of answer i; levels past kMaxLevel count as unknown.
    void add(const std::vector<bool>& correct, const std::vector<std::uint8_t>& levels);

    std::size_t students() const { return m_starts.size(); }
    std::size_t answers() const { return m_answers.size(); }
    std::size_t longest() const { return m_longest; }
    // The highest level seen, plus one: the level classes a fit needs.
    int level_classes() const { return m_highest_level + 1; }
    // One byte an answer, oldest first: read it with right() and level().
    std::span<const std::uint8_t> sequence(std::size_t student) const;

    static bool right(std::uint8_t answer) { return (answer & 1) != 0; }
    static int level(std::uint8_t answer) { return answer >> 1; }
    static std::uint8_t pack(bool right, int level)
    {
        return static_cast<std::uint8_t>((level << 1) | (right ? 1 : 0));
    }

private:
    std::vector<std::uint8_t> m_answers;
    std::vector<std::size_t> m_starts;
    std::size_t m_longest = 0;
    int m_highest_level = 0;
};

}
