#pragma once

#include "questions/problem.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::server {

struct Topic {
    std::string_view name;
    std::vector<ProblemKind> standard_kinds;
    std::vector<ProblemKind> word_kinds;
};

// The topics of the question service and how each one makes questions. The topic names double
// as the skill names of the knowledge-tracing service.
class QuestionBank {
public:
    QuestionBank();

    std::span<const Topic> topics() const { return m_topics; }
    // Exact match first, then ignoring ASCII case; the client sends the names /modules listed.
    const Topic* find_topic(std::string_view name) const;
    std::vector<GeneratedQuestion> generate(const Topic& topic, QuestionStyle style, std::size_t amount,
                                            Rng& rng) const;

private:
    std::vector<Topic> m_topics;
};

}
