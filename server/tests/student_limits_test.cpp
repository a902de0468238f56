// One student cannot fill the disk: writes per second and skills per student are bounded, and
// the bounds leave an honest student's assessments alone.
#include "storage/storage.h"
#include "support/running_services.h"
#include "tracing/student_write_limiter.h"

#include <gtest/gtest.h>

using namespace velmora::server;
using namespace velmora::server::testing;
using boost::beast::http::verb;
using nlohmann::json;

namespace {

class StudentWriteLimits : public ::testing::Test {
protected:
    RunningServices services;
    Endpoint kt = services.knowledge_tracing();

    int answer(const std::string& token, const std::string& skill, std::string* retry_after = nullptr)
    {
        auto reply = send(kt, verb::patch, "/students/skills/" + skill + "/performance", R"({"correct":true})", token);
        if (retry_after)
            *retry_after = reply.header("retry-after");
        return reply.status;
    }
};

TEST_F(StudentWriteLimits, WritesBeyondTheBurstWaitForTheRateAndOtherStudentsDoNot)
{
    StudentWritePolicy policy;
    auto ada = services.sign_up_and_in("ada").access_token;
    auto bea = services.sign_up_and_in("bea").access_token;
    // An assessment's answers and its log, back to back, many times over: the burst.
    for (std::int64_t i = 0; i < policy.burst; ++i)
        ASSERT_EQ(answer(ada, "Fractions"), 200) << i;
    std::string retry_after;
    EXPECT_EQ(answer(ada, "Fractions", &retry_after), 429);
    EXPECT_EQ(retry_after, "1");
    auto log = send(kt, verb::post, "/students/skills/Fractions/log", {}, ada);
    EXPECT_EQ(log.status, 429);
    EXPECT_EQ(log.header("retry-after"), "1");
    EXPECT_EQ(answer(bea, "Fractions"), 200);

    // A second later, that second's share and no more.
    services.advance_clock(1);
    for (std::int64_t i = 0; i < policy.per_second; ++i)
        EXPECT_EQ(answer(ada, "Fractions"), 200) << i;
    EXPECT_EQ(answer(ada, "Fractions"), 429);
    // Refused answers were not stored: the estimate is that of the acknowledged ones.
    auto skills = send(kt, verb::get, "/students/skills/", {}, ada).json();
    ASSERT_EQ(skills.size(), 1u);
}

TEST_F(StudentWriteLimits, AStudentHasAtMostSoManySkillsAndKeepsAnsweringOnThem)
{
    StudentWritePolicy policy;
    auto ada = services.sign_up_and_in("ada").access_token;
    for (std::int64_t skill = 0; skill < kMaxSkillsPerStudent; ++skill) {
        if (skill % policy.burst == 0)
            services.advance_clock(policy.burst / policy.per_second);  // a full bucket
        ASSERT_EQ(answer(ada, "Skill" + std::to_string(skill)), 200) << skill;
    }
    services.advance_clock(policy.burst / policy.per_second);
    auto refused = send(kt, verb::patch, "/students/skills/One%20too%20many/performance", R"({"correct":true})", ada);
    EXPECT_EQ(refused.status, 403);
    EXPECT_NE(refused.json().value("error", "").find(std::to_string(kMaxSkillsPerStudent)), std::string::npos)
        << refused.body;
    EXPECT_EQ(answer(ada, "Skill0"), 200);
    EXPECT_EQ(send(kt, verb::get, "/students/skills/", {}, ada).json().size(),
              static_cast<std::size_t>(kMaxSkillsPerStudent));
    EXPECT_EQ(answer(services.sign_up_and_in("bea").access_token, "One%20too%20many"), 200);
}

// The limiter forgets students whose buckets have refilled, to keep its memory to the students
// writing lately; a student still held back must not be forgotten, or a crowd of others would
// set them free.
TEST(StudentWriteLimiter, ForgetsOnlyStudentsWhoseBucketsHaveRefilled)
{
    UnixSeconds now = 1000;
    StudentWritePolicy policy;
    StudentWriteLimiter limiter(policy, [&] { return now; });
    for (UserId other = 1000; other < 2500; ++other)
        ASSERT_EQ(limiter.take(other), 0);
    now += policy.burst / policy.per_second;  // those are full again
    for (std::int64_t i = 0; i < policy.burst; ++i)
        ASSERT_EQ(limiter.take(1), 0);
    EXPECT_EQ(limiter.take(1), 1);
    for (UserId other = 3000; other < 6000; ++other)
        ASSERT_EQ(limiter.take(other), 0);
    EXPECT_EQ(limiter.take(1), 1);
    now += 1;
    for (std::int64_t i = 0; i < policy.per_second; ++i)
        EXPECT_EQ(limiter.take(1), 0);
    EXPECT_EQ(limiter.take(1), 1);
    // Idle long enough, a student starts again with a full bucket.
    now += 3600;
    for (std::int64_t i = 0; i < policy.burst; ++i)
        ASSERT_EQ(limiter.take(1), 0);
    EXPECT_EQ(limiter.take(1), 1);
}

}
