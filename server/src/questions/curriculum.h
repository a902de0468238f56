#pragma once

#include "questions/question.h"
#include "storage/storage.h"

#include <span>
#include <string_view>
#include <vector>

namespace velmora::server {

// Makes one question of the topic at a level from 1 to the topic's count of levels.
using MakeQuestion = GeneratedQuestion (*)(int level, QuestionStyle style, Rng& rng);

struct Topic {
    std::string_view name;  // doubles as the skill's name in the knowledge-tracing service
    std::string_view description;
    std::vector<std::string_view> prerequisites;  // names of topics earlier in the curriculum
    int levels = 0;
    MakeQuestion make = nullptr;
};

// The topics of the question service in teaching order, and how each makes questions.
class Curriculum {
public:
    Curriculum();

    std::span<const Topic> topics() const { return m_topics; }
    // Exact match first, then ignoring ASCII case; the client sends the names /modules listed.
    const Topic* find_topic(std::string_view name) const;
    // Where the topic stands in teaching order.
    std::size_t position(const Topic& topic) const { return static_cast<std::size_t>(&topic - m_topics.data()); }

    // One question at each of the given levels, in their order.
    static std::vector<GeneratedQuestion> generate(const Topic& topic, QuestionStyle style, std::span<const int> levels,
                                                   Rng& rng);
    // An even mix of the topic's levels, walked from a random start so that a short assessment
    // still spans them.
    static std::vector<int> mixed_levels(const Topic& topic, std::size_t amount, Rng& rng);

private:
    std::vector<Topic> m_topics;
};

// A topic counts as mastered once the student's estimate for its skill reaches this: the usual
// bar of knowledge tracing, where a wrong answer is then far more likely a slip than a gap.
constexpr double kMasteredEstimate = 0.95;

// Every topic, ordered for a student with these estimates: first the ones they are ready for
// (every prerequisite mastered, the topic itself not), then the ones not yet ready, then the
// mastered ones; teaching order within each group.
std::vector<const Topic*> order_for_student(const Curriculum& curriculum, std::span<const SkillEstimate> estimates);

}
