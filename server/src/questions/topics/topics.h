#pragma once

// Each area of the curriculum lists its topics in teaching order; the curriculum puts the areas
// one after another in this order.

#include "questions/curriculum.h"

#include <vector>

namespace velmora::server {

std::vector<Topic> number_topics();      // place value, the four operations, factors, powers
std::vector<Topic> fraction_topics();    // fractions, decimals, percentages, ratio and proportion
std::vector<Topic> algebra_topics();     // expressions, equations, inequalities, sequences
std::vector<Topic> geometry_topics();    // angles, area, volume, Pythagoras, measures, time
std::vector<Topic> statistics_topics();  // averages and probability

}
