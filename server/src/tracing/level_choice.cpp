/*
 * Ranks the levels by how far their predicted chance of a right answer lies from the band's
 * middle, then deals questions from the best of them in turn, with a random other level at fixed
 * places.
 */
#include "tracing/level_choice.h"

#include <algorithm>
#include <cmath>

namespace velmora::server {

std::vector<int> choose_levels(const SkillModel& model, double mastery, int levels, std::size_t amount,
                               std::mt19937_64& random)
{
    std::vector<int> chosen;
    if (levels < 1 || amount == 0)
        return chosen;
    constexpr double kMiddle = (kTargetRightLow + kTargetRightHigh) / 2;
    struct Candidate {
        int level;
        double distance;
        bool in_band;
    };
    std::vector<Candidate> candidates;
    for (int level = 1; level <= levels; ++level) {
        double p = model.predict_right(mastery, level);
        candidates.push_back({level, std::abs(p - kMiddle), p >= kTargetRightLow && p <= kTargetRightHigh});
    }
    // Stable: of two levels equally near, the easier stays first.
    std::ranges::stable_sort(candidates, {}, &Candidate::distance);
    // The nearest level goes in even when it is outside the band, so in_turn is never empty.
    std::vector<int> in_turn{candidates.front().level};
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        if (candidates[i].in_band && candidates.front().in_band)
            in_turn.push_back(candidates[i].level);
    }
    chosen.reserve(amount);
    // Any level but the nearest, which the other questions cover already.
    std::uniform_int_distribution<int> other_level(1, std::max(1, levels - 1));
    for (std::size_t i = 0, next = 0; i < amount; ++i) {
        // Questions 4, 8 and so on are the spread ones; they leave next alone, so the turn resumes
        // where it stopped.
        if ((i + 1) % kSpreadEvery == 0 && levels > 1) {
            int level = other_level(random);
            // Steps over the nearest level: with 5 levels and 3 nearest, draws 1 to 4 become 1, 2,
            // 4, 5.
            chosen.push_back(level >= candidates.front().level ? level + 1 : level);
        } else {
            chosen.push_back(in_turn[next++ % in_turn.size()]);
        }
    }
    return chosen;
}

}
