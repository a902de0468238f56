// Geometry and measures, recomputed from each question's given numbers by other routes than the
// generators take: compound shapes split the other way, whole square roots found by search,
// π from acos(-1) in long double, decimals placed by moving digits, times on a 24-hour dial.
#include "questions/curriculum.h"
#include "topics/verifiers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numeric>
#include <regex>

namespace velmora::server::testing {

namespace {

using Int = std::int64_t;

Int sum_of(const std::vector<Int>& values) { return std::accumulate(values.begin(), values.end(), Int{0}); }

// A value in hundredths, written with its two places.
std::string hundredths(Int value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld.%02lld", static_cast<long long>(value / 100),
                  static_cast<long long>(value % 100));
    return buffer;
}

std::string one_place(long double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1Lf", value);
    return buffer;
}

const long double kPi = std::acos(-1.0L);

// The whole number whose square is `square`, or -1.
Int whole_root(Int square)
{
    for (Int root = 0; root * root <= square; ++root) {
        if (root * root == square)
            return root;
    }
    return -1;
}

std::string angles(const GeneratedQuestion& q)
{
    const auto known = static_cast<Int>(q.given.size());
    Int total = 0;
    switch (q.level) {
    case 1:
        EXPECT_EQ(known, 2);
        total = 180;
        break;
    case 2:
        EXPECT_EQ(known, 3);
        total = 360;
        break;
    default:
        // A polygon with one more side than known angles splits into (sides - 2) triangles from
        // one corner.
        EXPECT_TRUE(q.level == 3 ? known == 2 || known == 3 : known == 4 || known == 5);
        total = (known + 1 - 2) * 180;
        break;
    }
    Int missing = total - sum_of(q.given);
    EXPECT_GT(missing, 0);
    if (q.level >= 3) {
        // Every shape drawn is convex.
        EXPECT_LT(missing, 180);
        for (Int angle : q.given)
            EXPECT_LT(angle, 180);
    }
    return std::to_string(missing);
}

std::string perimeter_and_area(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    switch (q.level) {
    case 1:
        return std::to_string(g[0] + g[1] + g[0] + g[1]);
    case 2: {
        Int area = 0;
        for (Int row = 0; row < g[1]; ++row)
            area += g[0];
        return std::to_string(area);
    }
    case 3: {
        EXPECT_EQ(g[0] % g[1], 0) << "the length is a whole number";
        Int length = g[0] / g[1];
        return std::to_string(length + g[1] + length + g[1]);
    }
    default:
        // The shape left is the strip beside the cut-out plus the part below it.
        EXPECT_LT(g[2], g[0]);
        EXPECT_LT(g[3], g[1]);
        return std::to_string((g[0] - g[2]) * g[1] + g[2] * (g[1] - g[3]));
    }
}

std::string triangles_and_parallelograms(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    switch (q.level) {
    case 1:
        return std::to_string(g[0] * g[1]);
    case 2:
        // Two copies of the triangle make a parallelogram of the same base and height.
        EXPECT_EQ(g[0] * g[1] % 2, 0);
        return std::to_string(g[0] * g[1] / 2);
    case 3:
        EXPECT_EQ(2 * g[0] % g[1], 0);
        return std::to_string(2 * g[0] / g[1]);
    default:
        EXPECT_EQ(g[0] * (2 * g[1] + g[2]) % 2, 0);
        return std::to_string(g[0] * (2 * g[1] + g[2]) / 2);
    }
}

std::string circles(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    switch (q.level) {
    case 1:
        return hundredths(g[0] * 314);
    case 2:
        return hundredths(g[0] * g[0] * 314);
    case 3: {
        long double radius = static_cast<long double>(g[0]) / 2;
        return one_place(kPi * radius * radius);
    }
    default:
        return one_place(static_cast<long double>(g[0]) / kPi / 2);
    }
}

std::string volume(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    switch (q.level) {
    case 1:
        return std::to_string(g[0] * g[1] * g[2]);
    case 2: {
        EXPECT_EQ(g[0] % (g[1] * g[2]), 0);
        return std::to_string(g[0] / g[1] / g[2]);
    }
    case 3:
        // Half of the cuboid that holds the prism.
        EXPECT_EQ(g[0] * g[1] * g[2] % 2, 0);
        return std::to_string(g[0] * g[1] * g[2] / 2);
    default:
        return hundredths(314 * g[0] * g[0] * g[1]);
    }
}

std::string pythagoras(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    switch (q.level) {
    case 1: {
        Int c = whole_root(g[0] * g[0] + g[1] * g[1]);
        EXPECT_GT(c, 0) << "a whole hypotenuse";
        return std::to_string(c);
    }
    case 2: {
        EXPECT_GT(g[0], g[1]);
        Int b = whole_root(g[0] * g[0] - g[1] * g[1]);
        EXPECT_GT(b, 0) << "a whole side";
        return std::to_string(b);
    }
    case 3:
        EXPECT_EQ(whole_root(g[0] * g[0] + g[1] * g[1]), -1) << "rounding is needed";
        return one_place(std::sqrt(static_cast<long double>(g[0] * g[0] + g[1] * g[1])));
    default: {
        long double across = static_cast<long double>(g[2] - g[0]);
        long double up = static_cast<long double>(g[3] - g[1]);
        return one_place(std::hypot(across, up));
    }
    }
}

// The number of decimal places a power of ten moves a value by.
int zeros(Int power_of_ten)
{
    std::string digits = std::to_string(power_of_ten);
    EXPECT_EQ(digits.find_first_not_of('0', 1), std::string::npos) << power_of_ten;
    return static_cast<int>(digits.size()) - 1;
}

std::string unit_conversion(const GeneratedQuestion& q)
{
    Int amount = q.given[0];
    Int factor = q.given[1];
    switch (q.level) {
    case 1:
        return std::to_string(amount * factor);
    case 2: {
        // Move the point left by the factor's zeros, padding with zeros in front.
        auto places = static_cast<std::size_t>(zeros(factor));
        std::string digits = std::to_string(amount);
        while (digits.size() <= places)
            digits.insert(0, "0");
        digits.insert(digits.size() - places, ".");
        EXPECT_EQ(q.decimals, static_cast<int>(places));
        return digits;
    }
    case 3:
        EXPECT_GE(factor, 100) << "more than a shift onto the same digits";
        return std::to_string(amount * (factor / 10));
    default:
        // A square of side 1 large unit holds factor rows of factor small squares.
        return std::to_string(amount * factor * factor);
    }
}

std::string on_the_dial(Int minutes)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", static_cast<long long>(minutes / 60 % 24),
                  static_cast<long long>(minutes % 60));
    return buffer;
}

std::string time_questions(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    switch (q.level) {
    case 1:
        return std::to_string(g[0] * 60 + g[1]);
    case 3: {
        Int from = g[0] * 60 + g[1], to = g[2] * 60 + g[3];
        EXPECT_GT(to, from);
        return std::to_string(to - from);
    }
    default: {
        // Count on: to the next whole hour, the whole hours, then the minutes left.
        Int hours = g[0] + g[2];
        Int minutes = g[1] + g[3];
        hours += minutes / 60;
        minutes %= 60;
        EXPECT_EQ(hours >= 24, q.level == 4) << "past midnight at level 4 only";
        return on_the_dial(hours % 24 * 60 + minutes);
    }
    }
}

std::string speed_distance_time(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    switch (q.level) {
    case 1:
        return std::to_string(g[0] * g[1]);
    case 2:
        EXPECT_EQ(g[0] % g[1], 0);
        return std::to_string(g[0] / g[1]);
    case 3:
        // Minutes per kilometre times kilometres.
        EXPECT_EQ(60 * g[0] % g[1], 0);
        return std::to_string(60 * g[0] / g[1]);
    default: {
        Int distance = g[0] + g[2], hours = g[1] + g[3];
        EXPECT_EQ(distance % hours, 0);
        return std::to_string(distance / hours);
    }
    }
}

TEST(GeometryQuestions, TimesOfDayNameTheirFormWithAnExampleThatGivesNothingAway)
{
    static const Curriculum curriculum;
    const Topic* topic = curriculum.find_topic("Time");
    ASSERT_NE(topic, nullptr);
    static const std::regex kForm("Write your answer as a 24-hour time with four digits, like ([0-9]{2}:[0-9]{2})\\.$");
    Rng rng(11);
    for (int level : {2, 4}) {
        for (auto style : {QuestionStyle::Standard, QuestionStyle::Word}) {
            std::vector<int> levels(200, level);
            for (const auto& q : Curriculum::generate(*topic, style, levels, rng)) {
                SCOPED_TRACE(q.question);
                std::smatch m;
                ASSERT_TRUE(std::regex_search(q.question, m, kForm));
                EXPECT_NE(m[1], q.answer);
                EXPECT_EQ(q.question.find(m[1]), static_cast<std::size_t>(m.position(1)));
                EXPECT_TRUE(std::regex_match(q.answer, std::regex("([01][0-9]|2[0-3]):[0-5][0-9]")));
            }
        }
    }
}

}

std::vector<TopicVerifier> geometry_verifiers()
{
    return {
        {"Angles", angles},
        {"Perimeter and area", perimeter_and_area},
        {"Area of triangles and parallelograms", triangles_and_parallelograms},
        {"Circles", circles},
        {"Volume", volume},
        {"Pythagoras' theorem", pythagoras},
        {"Unit conversion", unit_conversion},
        {"Time", time_questions},
        {"Speed, distance and time", speed_distance_time},
    };
}

}
