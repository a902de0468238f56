/*
 * Builds one list of topics in teaching order and answers lookups, question batches and
 * per-student orderings from it. The shown code fills m_topics only in the constructor, and the
 * rest hands out pointers into it, so those pointers hold only while that Curriculum lives and its
 * list stays untouched. order_for_student uses a topic's position in the list as its index into
 * the mastery flags.
 */
#include "questions/curriculum.h"

#include "questions/topics/topics.h"

#include <algorithm>
#include <cctype>

namespace velmora::server {

Curriculum::Curriculum()
{
    // The order of these five groups is the teaching order that position() and order_for_student
    // depend on.
    for (auto area : {number_topics, fraction_topics, algebra_topics, geometry_topics, statistics_topics}) {
        auto topics = area();
        m_topics.insert(m_topics.end(), std::make_move_iterator(topics.begin()), std::make_move_iterator(topics.end()));
    }
}

static bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    // tolower is undefined for negative char values, hence the casts. Texts of different length
    // compare unequal.
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

const Topic* Curriculum::find_topic(std::string_view name) const
{
    // A full exact pass runs first, so an earlier topic differing only in case cannot hide an
    // exact match.
    for (const auto& topic : m_topics) {
        if (topic.name == name)
            return &topic;
    }
    for (const auto& topic : m_topics) {
        if (equal_ignoring_case(topic.name, name))
            return &topic;
    }
    return nullptr;
}

std::vector<GeneratedQuestion> Curriculum::generate(const Topic& topic, QuestionStyle style,
                                                    std::span<const int> levels, Rng& rng)
{
    std::vector<GeneratedQuestion> questions;
    questions.reserve(levels.size());
    for (int level : levels) {
        auto question = topic.make(level, style, rng);
        question.level = level;
        questions.push_back(std::move(question));
    }
    return questions;
}

std::vector<int> Curriculum::mixed_levels(const Topic& topic, std::size_t amount, Rng& rng)
{
    std::vector<int> levels;
    levels.reserve(amount);
    // topic.levels must be at least 1, as it is the divisor. With 3 levels, start 2 and amount 4
    // the result is 3, 1, 2, 3.
    auto start = static_cast<int>(rng() % static_cast<std::uint64_t>(topic.levels));
    for (std::size_t i = 0; i < amount; ++i)
        levels.push_back(1 + (start + static_cast<int>(i)) % topic.levels);
    return levels;
}

std::vector<const Topic*> order_for_student(const Curriculum& curriculum, std::span<const SkillEstimate> estimates)
{
    auto topics = curriculum.topics();
    std::vector<bool> mastered(topics.size(), false);
    for (const auto& estimate : estimates) {
        // Skills are named as /modules listed them; the lookup forgives letter case as
        // /generate does.
        if (const Topic* topic = curriculum.find_topic(estimate.skill_name);
            topic && estimate.mastery >= kMasteredEstimate)
            mastered[curriculum.position(*topic)] = true;
    }
    // A topic without prerequisites is ready; an unknown prerequisite name keeps its topic from
    // being ready.
    auto ready = [&](const Topic& topic) {
        return std::ranges::all_of(topic.prerequisites, [&](std::string_view name) {
            const Topic* prerequisite = curriculum.find_topic(name);
            return prerequisite && mastered[curriculum.position(*prerequisite)];
        });
    };
    // The enumerators' order is the sort order below.
    enum Group { Ready, NotYetReady, Mastered };
    std::vector<std::pair<Group, const Topic*>> ordered;
    ordered.reserve(topics.size());
    for (const auto& topic : topics) {
        Group group = mastered[curriculum.position(topic)] ? Mastered : ready(topic) ? Ready : NotYetReady;
        ordered.emplace_back(group, &topic);
    }
    // Sorts by group alone, so stability is what keeps teaching order inside a group.
    std::ranges::stable_sort(ordered, {}, &std::pair<Group, const Topic*>::first);
    std::vector<const Topic*> names;
    names.reserve(ordered.size());
    for (const auto& [group, topic] : ordered)
        names.push_back(topic);
    return names;
}

}
