#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::server {

// Many students' answers on one skill, packed one byte an answer with one offset a student:
// the memory a fit needs grows with the answers, and nothing pairs student with student.
class AnswerSequences {
public:
    void add(const std::vector<bool>& correct);

    std::size_t students() const { return m_starts.size(); }
    std::size_t answers() const { return m_answers.size(); }
    std::size_t longest() const { return m_longest; }
    // 1 for a right answer, 0 for a wrong one, oldest first.
    std::span<const std::uint8_t> sequence(std::size_t student) const;

private:
    std::vector<std::uint8_t> m_answers;
    std::vector<std::size_t> m_starts;
    std::size_t m_longest = 0;
};

}
