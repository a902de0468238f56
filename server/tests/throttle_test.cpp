// Failed logins and registrations: growing delays for the username and address that earned them,
// looser ceilings per username and per address, and a Retry-After that tells the real wait.
#include "accounts/login_throttle.h"
#include "support/running_services.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

using namespace velmora::server;
using namespace velmora::server::testing;
using boost::beast::http::verb;
using nlohmann::json;

namespace {

TEST(LoginThrottle, FromTheFreeFailuresOnEachFailureDoublesTheWaitUpToTheCeiling)
{
    TestStorage storage;
    LoginThrottle throttle{ThrottlePolicy{}, *storage};
    const UnixSeconds now = 1'000'000;
    // The wait after this many failures of one username from one address, all in the same second.
    const std::pair<int, std::optional<UnixSeconds>> expected[] = {
        {1, std::nullopt}, {4, std::nullopt}, {5, 1},    {6, 2},    {7, 4}, {8, 8},
        {13, 256},         {14, 512},         {15, 900}, {40, 900},
    };
    int failures = 0;
    for (const auto& [count, wait] : expected) {
        while (failures < count) {
            ASSERT_TRUE(throttle.record_failure("ada", "10.0.0.1", now).has_value());
            ++failures;
        }
        SCOPED_TRACE(count);
        EXPECT_EQ(throttle.retry_after("ada", "10.0.0.1", now).value(), wait);
    }
    // The wait is counted from the last failure, to the second, and the window forgets them all.
    EXPECT_EQ(throttle.retry_after("ada", "10.0.0.1", now + 899).value(), 1);
    EXPECT_EQ(throttle.retry_after("ada", "10.0.0.1", now + 900).value(), std::nullopt);
    ASSERT_TRUE(throttle.record_failure("ada", "10.0.0.1", now + 900).has_value());
    EXPECT_EQ(throttle.retry_after("ada", "10.0.0.1", now + 900).value(), std::nullopt);
}

TEST(LoginThrottle, EachCeilingTripsAtItsOwnCountAndOnlyWhereItApplies)
{
    struct Case {
        const char* name;
        int failures;  // the i-th for username "user<i % usernames>" from address "10.0.0.<i % addresses>"
        int usernames;
        int addresses;
        const char* tried_username;
        const char* tried_address;
        std::optional<UnixSeconds> wait;
    };
    const Case cases[] = {
        {"one username from five addresses, below its ceiling", 19, 1, 5, "user0", "10.9.9.9", std::nullopt},
        {"one username from five addresses, at its ceiling", 20, 1, 5, "user0", "10.9.9.9", 1},
        {"... which leaves other usernames alone", 20, 1, 5, "user1", "10.0.0.1", std::nullopt},
        {"one address for 25 usernames, below its ceiling", 99, 25, 1, "someone", "10.0.0.0", std::nullopt},
        {"one address for 25 usernames, at its ceiling", 100, 25, 1, "someone", "10.0.0.0", 1},
        {"... which leaves other addresses alone", 100, 25, 1, "user0", "10.0.0.1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestStorage storage;
        LoginThrottle throttle{ThrottlePolicy{}, *storage};
        for (int i = 0; i < c.failures; ++i)
            ASSERT_TRUE(throttle
                            .record_failure("user" + std::to_string(i % c.usernames),
                                            "10.0.0." + std::to_string(i % c.addresses), 500)
                            .has_value());
        EXPECT_EQ(throttle.retry_after(c.tried_username, c.tried_address, 500).value(), c.wait);
    }
}

TEST(LoginThrottle, AnAttemptWaitsForTheLongestOfItsThreeCounts)
{
    // 5 failures of ada from 10.0.0.1 ask 1 s of that address; 18 more from elsewhere make 23 for
    // ada, which ask 8 s of every address.
    TestStorage storage;
    LoginThrottle throttle{ThrottlePolicy{}, *storage};
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(throttle.record_failure("ada", "10.0.0.1", 500).has_value());
    EXPECT_EQ(throttle.retry_after("ada", "10.0.0.1", 500).value(), 1);
    for (int i = 0; i < 18; ++i)
        ASSERT_TRUE(throttle.record_failure("ada", "10.0.1." + std::to_string(i % 6), 500).has_value());
    EXPECT_EQ(throttle.retry_after("ada", "10.0.0.1", 500).value(), 8);
    EXPECT_EQ(throttle.retry_after("ada", "10.0.2.1", 500).value(), 8);
}

TEST(LoginThrottle, TheWindowHoldsAFailureForExactlyItsLength)
{
    // Failures at t and t + 895 against the 15-minute window: those of t count up to t + 899
    // and are gone at t + 900, in the tally and when a failure is recorded.
    TestStorage storage;
    LoginThrottle throttle{ThrottlePolicy{}, *storage};
    const UnixSeconds t = 1'000'000;
    struct Step {
        UnixSeconds at;
        int failures;  // recorded at `at`, before the check
        std::optional<UnixSeconds> wait;
    };
    const Step steps[] = {
        {t, 5, 1},                   // five free failures: the next waits 1 s
        {t + 895, 4, 16},            // nine: 16 s from t + 895
        {t + 899, 0, 12},            // t's still count
        {t + 899, 1, 32},            // ten, t's kept by the recording too
        {t + 900, 0, std::nullopt},  // five left, the last at t + 899: 1 s, over
        {t + 900, 1, 2},             // six
    };
    for (const auto& step : steps) {
        SCOPED_TRACE("t + " + std::to_string(step.at - t) + ", " + std::to_string(step.failures) + " more");
        for (int i = 0; i < step.failures; ++i)
            ASSERT_TRUE(throttle.record_failure("ada", "10.0.0.1", step.at).has_value());
        EXPECT_EQ(throttle.retry_after("ada", "10.0.0.1", step.at).value(), step.wait);
    }
}

TEST(LoginThrottle, GuessesFromElsewhereDoNotCountAgainstAUsernameWhereItSignedIn)
{
    const UnixSeconds t = 1'000'000;
    const UnixSeconds known_for = ThrottlePolicy{}.known_address_seconds;
    TestStorage storage;
    LoginThrottle throttle{ThrottlePolicy{}, *storage};
    ASSERT_TRUE(throttle.record_success("ada", "10.0.0.1", t).has_value());
    ASSERT_TRUE(throttle.record_success("bea", "10.0.2.2", t).has_value());
    // 30 guesses at ada from four machines.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(throttle.record_failure("ada", "10.0.1." + std::to_string(i % 4), t + 10).has_value());
    const std::tuple<const char*, const char*, std::optional<UnixSeconds>> cases[] = {
        {"ada", "10.0.0.1", std::nullopt},  // the student where they signed in
        {"ada", "10.0.9.9", 900},           // anywhere new: the guesser, or the student elsewhere
        {"ada", "10.0.1.0", 900},           // the guesser's own
        {"ada", "10.0.2.2", 900},           // where someone else signed in
        {"bea", "10.0.1.0", std::nullopt},  // others' names alike
    };
    for (const auto& [username, address, wait] : cases) {
        SCOPED_TRACE(std::string(username) + " from " + address);
        EXPECT_EQ(throttle.retry_after(username, address, t + 10).value(), wait);
    }
    // The student's own mistakes there still count, as those of that name from that address.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(throttle.record_failure("ada", "10.0.0.1", t + 10).has_value());
    EXPECT_EQ(throttle.retry_after("ada", "10.0.0.1", t + 10).value(), 2);

    // An address stays known for known_for after the last success there, and not a second more.
    TestStorage later_storage;
    LoginThrottle later{ThrottlePolicy{}, *later_storage};
    ASSERT_TRUE(later.record_success("ada", "10.0.0.1", t).has_value());
    for (int i = 0; i < 21; ++i)
        ASSERT_TRUE(later.record_failure("ada", "10.0.1." + std::to_string(i % 4), t + known_for - 1).has_value());
    EXPECT_EQ(later.retry_after("ada", "10.0.0.1", t + known_for - 1).value(), std::nullopt);
    EXPECT_EQ(later.retry_after("ada", "10.0.0.1", t + known_for).value(), 1);
    // A success there makes it known again from then on.
    ASSERT_TRUE(later.record_success("ada", "10.0.0.1", t + known_for).has_value());
    EXPECT_EQ(later.retry_after("ada", "10.0.0.1", t + known_for).value(), std::nullopt);
}

class ThrottledLogins : public ::testing::Test {
protected:
    RunningServices services;
    Endpoint kt = services.knowledge_tracing();

    void SetUp() override
    {
        for (const char* name : {"ada", "bea"}) {
            auto registration
                = send(kt, verb::post, "/accounts/register",
                       json{{"first_name", "A"}, {"last_name", "B"}, {"username", name}, {"password", "pw"}}.dump());
            ASSERT_EQ(registration.status, 201);
        }
    }

    Reply login(const std::string& from, const std::string& username, const std::string& password)
    {
        return send_from(from, kt, verb::post, "/accounts/login",
                         json{{"username", username}, {"password", password}}.dump());
    }

    // Wrong passwords, each expected to be refused as such (401), not throttled.
    void fail(const std::string& from, const std::string& username, int times)
    {
        for (int i = 0; i < times; ++i)
            ASSERT_EQ(login(from, username, "wrong").status, 401)
                << username << " from " << from << ", failure " << i + 1;
    }
};

TEST_F(ThrottledLogins, GuessesFromOneAddressSlowThatAddressAndNotTheStudent)
{
    fail("127.0.0.2", "ada", 5);
    auto throttled = login("127.0.0.2", "ada", "pw");
    EXPECT_EQ(throttled.status, 429);
    EXPECT_TRUE(throttled.header("content-type").starts_with("text/plain"));
    // The client validates whatever a login answered: a refusal must not validate.
    EXPECT_EQ(send(kt, verb::post, "/accounts/validate", json{{"token", throttled.body}}.dump()).status, 401);

    EXPECT_EQ(login("127.0.0.1", "ada", "pw").status, 200);
}

TEST_F(ThrottledLogins, UnknownUsernamesAreCountedExactlyLikeExistingOnes)
{
    // The same guesses at an account that exists and at one that does not, from two addresses;
    // then a name that differs from an earlier one in letter case only, which is the same name.
    std::vector<std::string> answers[2];
    const std::pair<const char*, const char*> attempts[] = {{"127.0.0.3", "ada"}, {"127.0.0.4", "nobody"}};
    for (int i = 0; i < 2; ++i) {
        auto [from, username] = attempts[i];
        for (int attempt = 0; attempt < 7; ++attempt) {
            auto reply = login(from,
                               attempt % 2                          ? username
                                   : std::string(username) == "ada" ? "ADA"
                                                                    : "NoBody",
                               "wrong");
            answers[i].push_back(std::to_string(reply.status) + " retry-after=" + reply.header("retry-after"));
        }
    }
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(answers[1],
              (std::vector<std::string>{"401 retry-after=", "401 retry-after=", "401 retry-after=", "401 retry-after=",
                                        "401 retry-after=", "429 retry-after=1", "429 retry-after=1"}));
}

TEST_F(ThrottledLogins, EveryRefusalCarriesARetryAfterThatIsTheRealWait)
{
    struct Case {
        const char* name;
        std::function<void()> earn;  // the failures that lead to the refusal
        std::string from;
        std::string username;
        std::vector<std::string> waits;  // Retry-After of the refusal, then after each wrong attempt let through
    };
    const Case cases[] = {
        {"one username from one address", [&] { fail("127.0.0.5", "ada", 5); }, "127.0.0.5", "ada", {"1", "2", "4"}},
        {"one username from everywhere",
         [&] {
             for (int address = 6; address < 11; ++address)
                 fail("127.0.0.1" + std::to_string(address), "bea", 4);
         },
         "127.0.0.20",
         "bea",
         {"1", "2", "4"}},
        {"one address for every username",
         [&] {
             for (int name = 0; name < 25; ++name)
                 fail("127.0.0.21", "sprayed" + std::to_string(name), 4);
         },
         "127.0.0.21",
         "ada",
         {"1", "2", "4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.earn();
        for (std::size_t step = 0; step < c.waits.size(); ++step) {
            auto refused = login(c.from, c.username, "wrong");
            ASSERT_EQ(refused.status, 429);
            ASSERT_EQ(refused.header("retry-after"), c.waits[step]);
            // One second short of the wait is still too early; the wait itself is enough.
            auto wait = std::stoll(c.waits[step]);
            services.advance_clock(wait - 1);
            EXPECT_EQ(login(c.from, c.username, "wrong").status, 429);
            services.advance_clock(1);
            EXPECT_EQ(login(c.from, c.username, "wrong").status, 401);
        }
        services.advance_clock(15 * 60);  // the next case starts from a clean slate
    }
}

TEST_F(ThrottledLogins, ASuccessForgetsTheFailuresOfThatUsernameFromThatAddressOnly)
{
    // The student who mistyped four times and then got in starts afresh.
    fail("127.0.0.30", "ada", 4);
    EXPECT_EQ(login("127.0.0.30", "ada", "pw").status, 200);
    fail("127.0.0.30", "ada", 5);
    EXPECT_EQ(login("127.0.0.30", "ada", "pw").status, 429);

    // A sprayer who signs in to an account of their own keeps the count of their address.
    for (int name = 0; name < 24; ++name)
        fail("127.0.0.31", "sprayed" + std::to_string(name), 4);
    EXPECT_EQ(login("127.0.0.31", "bea", "pw").status, 200);
    fail("127.0.0.31", "sprayed-last", 4);
    EXPECT_EQ(login("127.0.0.31", "bea", "pw").status, 429);

    // And the student's success does not wipe the guesses at their name from elsewhere.
    services.advance_clock(15 * 60);
    for (int address = 0; address < 5; ++address)
        fail("127.0.0.4" + std::to_string(address), "ada", address < 4 ? 4 : 3);
    EXPECT_EQ(login("127.0.0.1", "ada", "pw").status, 200);
    fail("127.0.0.50", "ada", 1);
    EXPECT_EQ(login("127.0.0.51", "ada", "pw").status, 429);
}

TEST_F(ThrottledLogins, GuessesFromOtherMachinesSlowTheGuesserButNotTheStudentWhereTheySignIn)
{
    // The student signs in in the classroom; then 20 wrong guesses at their name from 4 machines.
    ASSERT_EQ(login("127.0.0.80", "ada", "pw").status, 200);
    for (int address = 81; address < 85; ++address)
        fail("127.0.0." + std::to_string(address), "ada", 5);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // Every new machine of the guesser's waits, and the wait doubles with each guess let through.
        auto fresh = "127.0.0." + std::to_string(90 + round);
        auto refused = login(fresh, "ada", "pw");
        ASSERT_EQ(refused.status, 429);
        ASSERT_EQ(refused.header("retry-after"), std::to_string(1 << round));
        // The student in the classroom signs in at once, however the guessing goes on.
        EXPECT_EQ(login("127.0.0.80", "ada", "pw").status, 200);
        services.advance_clock(1 << round);
        fail(fresh, "ada", 1);
    }
    // Somewhere they have never signed in, the student waits like any guesser.
    EXPECT_EQ(login("127.0.0.99", "ada", "pw").status, 429);
}

TEST_F(ThrottledLogins, RegistrationsFromOneAddressComeInABurstThenOneEveryTenSeconds)
{
    auto registration = [&](const std::string& from, const std::string& username) {
        return send_from(
            from, kt, verb::post, "/accounts/register",
            json{{"first_name", "A"}, {"last_name", "B"}, {"username", username}, {"password", "pw"}}.dump());
    };
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(registration("127.0.0.60", "pupil" + std::to_string(i)).status, 201) << i;
    auto refused = registration("127.0.0.60", "pupil30");
    EXPECT_EQ(refused.status, 429);
    EXPECT_TRUE(refused.json()["error"].is_string());
    EXPECT_EQ(refused.header("retry-after"), "10");
    // A taken name costs a registration too, or probing for names would be free.
    EXPECT_EQ(registration("127.0.0.60", "pupil0").status, 429);
    EXPECT_EQ(registration("127.0.0.61", "pupil30").status, 201);

    services.advance_clock(9);
    auto still = registration("127.0.0.60", "pupil31");
    EXPECT_EQ(still.status, 429);
    EXPECT_EQ(still.header("retry-after"), "1");
    services.advance_clock(1);
    EXPECT_EQ(registration("127.0.0.60", "pupil31").status, 201);
    EXPECT_EQ(registration("127.0.0.60", "pupil32").status, 429);
}

}
