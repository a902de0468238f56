/*
 * Appends every student's answers to one shared byte array and finds them again by start offset.
 */
#include "tracing/answer_sequences.h"

#include <algorithm>

namespace velmora::server {

void AnswerSequences::add(const std::vector<bool>& correct) { add(correct, {}); }

void AnswerSequences::add(const std::vector<bool>& correct, const std::vector<std::uint8_t>& levels)
{
    // A student without answers gets no index, so no sequence is empty; the fit reads each one's
    // first and last answer unchecked.
    if (correct.empty())
        return;
    m_starts.push_back(m_answers.size());
    for (std::size_t i = 0; i < correct.size(); ++i) {
        int level = i < levels.size() && levels[i] <= kMaxLevel ? levels[i] : 0;
        m_highest_level = std::max(m_highest_level, level);
        // A right answer at level 3 packs to 7, a wrong one to 6.
        m_answers.push_back(pack(correct[i], level));
    }
    m_longest = std::max(m_longest, correct.size());
}

std::span<const std::uint8_t> AnswerSequences::sequence(std::size_t student) const
{
    std::size_t start = m_starts[student];
    std::size_t end = student + 1 < m_starts.size() ? m_starts[student + 1] : m_answers.size();
    return {m_answers.data() + start, end - start};
}

}
