// The registration allowance kept in the storage: one token bucket per address, whichever
// instance takes from it. Runs against PostgreSQL too (Storage.* in the PostgreSQL suites).
#include "support/test_database.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace velmora::server;
using namespace velmora::server::testing;

namespace {

TEST(Storage, RegistrationAllowancesAreABurstThenOnePerIntervalForEachAddress)
{
    TestStorage storage;
    constexpr UnixSeconds kNow = 1'800'000'000;
    // burst 3, one every 10 s: each step is (address, seconds since the start, the wait answered).
    struct Step {
        const char* address;
        UnixSeconds at;
        std::optional<UnixSeconds> wait;
    };
    const std::vector<Step> steps = {
        {"198.51.100.1", 0, std::nullopt},
        {"198.51.100.1", 0, std::nullopt},
        {"198.51.100.1", 0, std::nullopt},
        {"198.51.100.1", 0, 10},            // the burst is spent
        {"198.51.100.2", 0, std::nullopt},  // another address has its own
        {"198.51.100.1", 4, 6},
        {"198.51.100.1", 10, std::nullopt},  // one interval later, one more
        {"198.51.100.1", 10, 10},
        {"198.51.100.1", 45, std::nullopt},  // the bucket filled up again meanwhile
        {"198.51.100.1", 45, std::nullopt},
        {"198.51.100.1", 45, std::nullopt},
        {"198.51.100.1", 45, 10},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        SCOPED_TRACE(i);
        auto taken = storage->take_registration(step.address, kNow + step.at, 3, 10);
        ASSERT_TRUE(taken.has_value()) << taken.error().message;
        EXPECT_EQ(taken.value(), step.wait);
    }
}

}
