// The performance route trusts a token it has verified before without checking it again; it must
// still refuse the token once it expires, and any other bytes.
#include "support/running_services.h"

#include <gtest/gtest.h>

using namespace velmora::server::testing;
using boost::beast::http::verb;

namespace {

TEST(VerifiedTokens, AnAcceptedTokenIsRefusedOnceExpiredAndItsNeighboursNeverPass)
{
    auto settings = RunningServices::test_settings();
    RunningServices services(settings);
    auto kt = services.knowledge_tracing();
    auto token = services.sign_up_and_in("ada").access_token;
    const std::string path = "/students/skills/Fractions/performance";
    const std::string body = R"({"correct":true})";
    ASSERT_EQ(send(kt, verb::patch, path, body, token).status, 200);
    ASSERT_EQ(send(kt, verb::patch, path, body, token).status, 200);

    std::string tampered = token;
    auto& first_of_signature = tampered[tampered.rfind('.') + 1];
    first_of_signature = first_of_signature == 'A' ? 'B' : 'A';
    EXPECT_EQ(send(kt, verb::patch, path, body, tampered).status, 401);
    EXPECT_EQ(send(kt, verb::patch, path, body, token + "A").status, 401);

    services.advance_clock(settings.access_token_ttl_seconds - 1);
    EXPECT_EQ(send(kt, verb::patch, path, body, token).status, 200);
    services.advance_clock(1);
    EXPECT_EQ(send(kt, verb::patch, path, body, token).status, 401);
}

}
