#pragma once

#include "tracing/skill_model.h"

#include <cstddef>
#include <random>
#include <vector>

namespace velmora::server {

// The share of right answers practice aims for: high enough to keep a student going, low enough
// that each question still teaches something.
constexpr double kTargetRightLow = 0.70;
constexpr double kTargetRightHigh = 0.85;

// The levels (1..levels) of the next `amount` questions for a student whose estimate for the
// skill is `mastery`. Each level's chance of a right answer is predicted from the skill's
// parameters; the questions go to the level predicted nearest the middle of the target band (the
// easier one on a tie), alternating, nearest first, with every other level predicted inside the
// band, so that a request spans what suits the student rather than one level only. Where no
// level falls in the band, every question takes the nearest: the easiest for a student who
// struggles, the hardest for one who has outgrown them all.
//
// Every kSpreadEvery-th question of a request takes a level drawn evenly from all but the nearest
// instead. Without it, students who do not know the skill would seldom meet its hard levels, nor
// those who do its easy ones, and the fit could hardly tell how often a hard question is guessed
// or an easy one slipped on (see tools/tracing_simulation.cpp).
constexpr std::size_t kSpreadEvery = 4;
std::vector<int> choose_levels(const SkillModel& model, double mastery, int levels, std::size_t amount,
                               std::mt19937_64& random);

}
