#include "tracing/answer_sequences.h"

#include <algorithm>

namespace velmora::server {

void AnswerSequences::add(const std::vector<bool>& correct)
{
    if (correct.empty())
        return;
    m_starts.push_back(m_answers.size());
    for (bool answer : correct)
        m_answers.push_back(answer ? 1 : 0);
    m_longest = std::max(m_longest, correct.size());
}

std::span<const std::uint8_t> AnswerSequences::sequence(std::size_t student) const
{
    std::size_t start = m_starts[student];
    std::size_t end = student + 1 < m_starts.size() ? m_starts[student + 1] : m_answers.size();
    return {m_answers.data() + start, end - start};
}

}
