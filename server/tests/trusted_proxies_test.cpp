// Who the client is behind a reverse proxy: the ranges an operator names, the Forwarded and
// X-Forwarded-For fields read from a trusted proxy, and nothing taken from anyone else.
#include "config/settings.h"
#include "http/trusted_proxies.h"
#include "support/running_services.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace velmora::server;
using namespace velmora::server::testing;
using boost::asio::ip::make_address;
using boost::beast::http::verb;
using nlohmann::json;

namespace {

// A range that does not parse fails the test but is left out, so the proxies are still built from
// the rest. The check is an EXPECT because a fatal assertion cannot be used in a function that
// returns a value.
TrustedProxies trusting(const std::vector<std::string>& ranges)
{
    std::vector<AddressRange> parsed;
    for (const auto& range : ranges) {
        auto one = AddressRange::parse(range);
        EXPECT_TRUE(one.has_value()) << range;
        if (one)
            parsed.push_back(one.value());
    }
    return TrustedProxies(std::move(parsed));
}

TEST(TrustedProxies, RangesAreReadInCidrNotationAndContainTheirAddressesOnly)
{
    struct Case {
        const char* range;
        std::vector<const char*> inside;
        std::vector<const char*> outside;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1/32", {"127.0.0.1", "::ffff:127.0.0.1"}, {"127.0.0.2", "::1"}},
        {"127.0.0.1", {"127.0.0.1"}, {"127.0.0.0"}},
        {"10.0.0.0/8", {"10.0.0.0", "10.255.255.255", "::ffff:10.1.2.3"}, {"11.0.0.0", "9.255.255.255"}},
        {"192.168.4.0/22", {"192.168.4.1", "192.168.7.254"}, {"192.168.8.0", "192.168.3.255"}},
        {"0.0.0.0/0", {"1.2.3.4", "255.255.255.255"}, {"2001:db8::1"}},
        {"::1/128", {"::1"}, {"::2", "127.0.0.1"}},
        {"fd00::/8", {"fd12:3456::1", "fdff::"}, {"fe80::1", "fc00::1"}},
        {"2001:db8:1:2::/64", {"2001:db8:1:2::1", "2001:db8:1:2:ffff::"}, {"2001:db8:1:3::1"}},
        {"::ffff:10.0.0.0/104", {"10.9.8.7", "::ffff:10.9.8.7"}, {"11.0.0.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto range = AddressRange::parse(c.range);
        // Fatal, since the range's value is read in the loops below.
        ASSERT_TRUE(range.has_value()) << range.error().message;
        // make_address throws on text that is no address, so a typing slip in the table shows up
        // as an exception and not as a wrong answer.
        for (const char* address : c.inside)
            EXPECT_TRUE(range.value().contains(make_address(address))) << address;
        for (const char* address : c.outside)
            EXPECT_FALSE(range.value().contains(make_address(address))) << address;
    }
    for (const char* bad :
         {"", "/8", "10.0.0.0/", "10.0.0.0/33", "::/129", "10.0.0.0/-1", "10.0.0.0/8/8", "10.0.0.1/8", "10.0.0.0/ 8",
          "school.example", "10.0.0", "fe80::1%eth0/128", "::ffff:10.0.0.0/95", "10.0.0.0/0008"}) {
        auto range = AddressRange::parse(bad);
        EXPECT_FALSE(range.has_value()) << '"' << bad << '"';
        // The expectation above does not stop the test, so this keeps error() from being read when
        // a bad range did parse. The message has to name the option, so that an operator can tell
        // which argument was refused.
        if (!range) {
            EXPECT_NE(range.error().message.find("--trusted-proxy"), std::string::npos) << range.error().message;
        }
    }
}

// The client a request counts as, from a peer, with the proxy at 127.0.0.1 and the school's own
// proxies in 10.0.0.0/8 and fd00::/8 trusted.
TEST(TrustedProxies, TheClientIsTheRightMostForwardedAddressThatIsNotATrustedProxy)
{
    const auto trusted = trusting({"127.0.0.1/32", "10.0.0.0/8", "fd00::/8"});
    constexpr auto none = std::nullopt;
    // Marks a field the request does not have, which is different from one that is present but
    // malformed: a missing Forwarded lets X-Forwarded-For speak, a malformed one does not.
    struct Case {
        const char* name;
        const char* peer;
        std::optional<std::string> forwarded;
        std::optional<std::string> x_forwarded_for;
        const char* client;
    };
    const std::vector<Case> cases = {
        // Who may say.
        {"a peer that is not trusted is the client, whatever it says", "192.0.2.9", "for=198.51.100.1", "198.51.100.1",
         "192.0.2.9"},
        {"a trusted peer that says nothing is the client", "127.0.0.1", none, none, "127.0.0.1"},
        {"a trusted peer as an IPv4-mapped address", "::ffff:127.0.0.1", none, "198.51.100.1", "198.51.100.1"},

        // X-Forwarded-For.
        {"one address", "127.0.0.1", none, "198.51.100.1", "198.51.100.1"},
        {"spoofed chain: the client's own entries come first", "127.0.0.1", none,
         "203.0.113.66, 10.9.9.9, 198.51.100.1", "198.51.100.1"},
        {"the school's proxies behind ours are skipped", "127.0.0.1", none, "198.51.100.1, 10.0.0.5, 10.0.0.6",
         "198.51.100.1"},
        {"every hop trusted: the left-most", "127.0.0.1", none, "10.0.0.5, 10.0.0.6", "10.0.0.5"},
        {"several lines, joined in order", "127.0.0.1", none, "198.51.100.1,203.0.113.7", "203.0.113.7"},
        {"white space and empty entries", "127.0.0.1", none, " ,198.51.100.1 ,\t, ", "198.51.100.1"},
        {"an address with a port", "127.0.0.1", none, "198.51.100.1:4711", "198.51.100.1"},
        {"IPv6", "127.0.0.1", none, "2001:db8:cafe::17", "2001:db8:cafe::17"},
        {"bracketed IPv6 with a port", "127.0.0.1", none, "[2001:db8:cafe::17]:4711", "2001:db8:cafe::17"},
        {"an IPv6 proxy of the school's", "127.0.0.1", none, "2001:db8::1, fd00::7", "2001:db8::1"},
        {"an IPv4-mapped client", "127.0.0.1", none, "::ffff:198.51.100.1", "::ffff:198.51.100.1"},
        {"unknown beyond the client does not matter", "127.0.0.1", none, "unknown, 198.51.100.1", "198.51.100.1"},
        {"unknown at the client's place: the peer", "127.0.0.1", none, "198.51.100.1, unknown", "127.0.0.1"},
        {"malformed: a name", "127.0.0.1", none, "school.example", "127.0.0.1"},
        {"malformed: one bad entry spoils the field", "127.0.0.1", none, "junk, 198.51.100.1", "127.0.0.1"},
        {"malformed: a short address", "127.0.0.1", none, "198.51.100", "127.0.0.1"},
        {"malformed: a port beyond five digits", "127.0.0.1", none, "198.51.100.1:123456", "127.0.0.1"},
        {"malformed: brackets without IPv6", "127.0.0.1", none, "[198.51.100.1]", "127.0.0.1"},
        {"malformed: an IPv6 zone", "127.0.0.1", none, "fe80::1%eth0", "127.0.0.1"},
        {"malformed: only commas", "127.0.0.1", none, " , ", "127.0.0.1"},

        // Forwarded, ahead of X-Forwarded-For when both are there.
        {"for=", "127.0.0.1", "for=198.51.100.1", none, "198.51.100.1"},
        {"Forwarded wins over X-Forwarded-For", "127.0.0.1", "for=198.51.100.1", "203.0.113.7", "198.51.100.1"},
        {"the name in any letter case, other pairs beside it", "127.0.0.1",
         "proto=https;FOR=198.51.100.1;by=10.0.0.1;host=kt.school.example", none, "198.51.100.1"},
        {"quoted IPv4 with a port", "127.0.0.1", R"(for="198.51.100.1:4711")", none, "198.51.100.1"},
        {"quoted bracketed IPv6", "127.0.0.1", R"(for="[2001:db8:cafe::17]")", none, "2001:db8:cafe::17"},
        {"quoted bracketed IPv6 with a port", "127.0.0.1", R"(For="[2001:db8:cafe::17]:4711")", none,
         "2001:db8:cafe::17"},
        {"an obfuscated port", "127.0.0.1", R"(for="198.51.100.1:_p1")", none, "198.51.100.1"},
        {"a quoted pair inside quotes", "127.0.0.1", R"(for="198.51.100.\1")", none, "198.51.100.1"},
        {"a chain of elements", "127.0.0.1", "for=203.0.113.66, for=198.51.100.1;by=10.0.0.1, for=10.0.0.5", none,
         "198.51.100.1"},
        {"a comma inside quotes does not split", "127.0.0.1", R"(for=198.51.100.1;ext="a,b")", none, "198.51.100.1"},
        {"unknown at the client's place", "127.0.0.1", "for=unknown", none, "127.0.0.1"},
        {"obfuscated at the client's place", "127.0.0.1", "for=_hidden", none, "127.0.0.1"},
        {"unknown beyond the client", "127.0.0.1", "for=unknown, for=198.51.100.1", none, "198.51.100.1"},
        {"malformed: unquoted IPv6", "127.0.0.1", "for=2001:db8::1", none, "127.0.0.1"},
        {"malformed: quoted IPv6 without brackets", "127.0.0.1", R"(for="2001:db8::1")", none, "127.0.0.1"},
        {"malformed: an element without for=", "127.0.0.1", "for=198.51.100.1, proto=https", none, "127.0.0.1"},
        {"malformed: two for= in one element", "127.0.0.1", "for=198.51.100.1;for=203.0.113.7", none, "127.0.0.1"},
        {"malformed: an open quote", "127.0.0.1", R"(for="198.51.100.1)", none, "127.0.0.1"},
        {"malformed: white space around =", "127.0.0.1", "for = 198.51.100.1", none, "127.0.0.1"},
        {"malformed: no value", "127.0.0.1", "for=", none, "127.0.0.1"},
        {"malformed: a host name", "127.0.0.1", "for=school.example", none, "127.0.0.1"},
        {"malformed: Forwarded is not read as X-Forwarded-For", "127.0.0.1", "198.51.100.1", "203.0.113.7",
         "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Addresses are compared, not their text, and an IPv4 address does not equal its mapped
        // IPv6 form. The row with the mapped client therefore shows that such a client is handed
        // back as it was written.
        EXPECT_EQ(trusted.client_of(make_address(c.peer), c.forwarded, c.x_forwarded_for), make_address(c.client));
    }
    // Nobody trusted, the default: every peer is its own client.
    EXPECT_EQ(TrustedProxies().client_of(make_address("127.0.0.1"), "for=198.51.100.1", "198.51.100.1"),
              make_address("127.0.0.1"));
}

TEST(TrustedProxies, TheCommandLineTakesEveryRangeAndTheOperatorsLimits)
{
    // Covers both spellings, a value as the next argument and one after an equals sign. Every
    // limit differs from its default checked further down, so an option that was ignored would
    // show.
    auto line
        = parse_command_line({"--trusted-proxy", "127.0.0.1/32", "--trusted-proxy=fd00::/8", "--registration-burst",
                              "200", "--registration-interval", "2", "--login-failures-per-username-and-address", "7",
                              "--login-failures-per-username", "30", "--login-failures-per-address", "2000"});
    ASSERT_TRUE(line.has_value()) << line.error().message;
    const auto& settings = line.value().settings;
    // Repeating the option adds a range and does not replace the earlier one. The check is fatal
    // because the second entry is read next.
    ASSERT_EQ(settings.trusted_proxies.size(), 2u);
    // The ranges keep the order of the command line, so index 1 is fd00::/8.
    EXPECT_TRUE(settings.trusted_proxies[1].contains(make_address("fd00::5")));
    EXPECT_EQ(settings.registration_throttle.burst, 200u);
    EXPECT_EQ(settings.registration_throttle.interval_seconds, 2);
    EXPECT_EQ(settings.login_throttle.free_failures_per_username_and_address, 7u);
    EXPECT_EQ(settings.login_throttle.free_failures_per_username, 30u);
    EXPECT_EQ(settings.login_throttle.free_failures_per_address, 2000u);

    // Held by value, because the parsed result is a temporary that is gone after this statement.
    // No proxy is trusted unless the operator names one.
    auto defaults = parse_command_line({}).value().settings;
    EXPECT_TRUE(defaults.trusted_proxies.empty());
    EXPECT_EQ(defaults.registration_throttle.burst, 30u);
    EXPECT_EQ(defaults.registration_throttle.interval_seconds, 10);
    EXPECT_EQ(defaults.login_throttle.free_failures_per_username_and_address, 5u);
    EXPECT_EQ(defaults.login_throttle.free_failures_per_username, 20u);
    EXPECT_EQ(defaults.login_throttle.free_failures_per_address, 100u);

    // A proxy has to be given by address, not by host name, and these limits refuse 0. The first
    // entry spells out its type so that the bare braces after it can be read as the same one.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--trusted-proxy", "proxy.school.example"},
                                                {"--registration-burst", "0"},
                                                {"--registration-interval", "0"},
                                                {"--login-failures-per-address", "0"}}) {
        EXPECT_FALSE(parse_command_line(bad).has_value()) << bad[0] << " " << bad[1];
    }
}

// Over HTTP: the services trust 127.0.0.1 as their proxy. What a request from there forwards
// is the client the login throttle counts; what any other peer sends is not.
TEST(TrustedProxies, TheThrottlesCountTheForwardedClientOfATrustedProxyOnly)
{
    auto settings = RunningServices::test_settings();
    // Goes in before the services are built from these settings.
    settings.trusted_proxies.push_back(AddressRange::parse("127.0.0.1/32").value());
    RunningServices services(settings);
    auto kt = services.knowledge_tracing();
    services.sign_up_and_in("ada");
    // Sends one login for ada over a connection of its own and returns the status. The argument
    // from is the address the service sees as its peer, while forwarded_for is only what the
    // request claims. The request is written out by hand, so the length has to be taken from the
    // finished body.
    auto login = [&](const std::string& from, const std::string& forwarded_for, const std::string& password) {
        std::string body = json{{"username", "ada"}, {"password", password}}.dump();
        IdleConnection connection(from, kt);
        return connection.request("POST /accounts/login HTTP/1.1\r\nHost: kt\r\nX-Forwarded-For: " + forwarded_for
                                  + "\r\nContent-Type: application/json\r\nContent-Length: "
                                  + std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    // Five free failures of one name from one forwarded client; the sixth attempt there waits.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(login("127.0.0.1", "198.51.100.1", "wrong"), 401) << i;
    EXPECT_EQ(login("127.0.0.1", "198.51.100.1", "correct horse"), 429);
    // Another student forwarded by the same proxy signs in at once.
    EXPECT_EQ(login("127.0.0.1", "198.51.100.2", "correct horse"), 200);
    // A peer that is not the proxy is counted as itself, whatever it claims: five failures from
    // 127.0.0.2 claiming to be a new client each time, and the sixth attempt waits.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(login("127.0.0.2", "203.0.113." + std::to_string(i), "wrong"), 401) << i;
    EXPECT_EQ(login("127.0.0.2", "203.0.113.99", "correct horse"), 429);
    // Nor did its claims land on the addresses it named.
    EXPECT_EQ(login("127.0.0.1", "203.0.113.0", "correct horse"), 200);
}

}
