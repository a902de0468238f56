// The systemd unit's restart policy: systemd reads only what each setting's own section holds,
// and a limit the restarts can never reach within its interval is no limit.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

namespace {

// "[Section] Key" -> value, for the unit's Key=Value lines.
std::map<std::string, std::string> read_unit(const std::string& path)
{
    std::map<std::string, std::string> settings;
    std::ifstream in(path);
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line;
            continue;
        }
        if (auto equals = line.find('='); equals != std::string::npos)
            settings[section + " " + line.substr(0, equals)] = line.substr(equals + 1);
    }
    return settings;
}

long seconds(const std::map<std::string, std::string>& unit, const std::string& key)
{
    auto found = unit.find(key);
    if (found == unit.end())
        return -1;
    return std::stol(found->second);
}

TEST(UnitFile, ACrashLoopReachesTheStartLimitAndOccasionalCrashesAreRestarted)
{
    auto unit = read_unit(VELMORA_SERVER_UNIT_FILE);
    ASSERT_FALSE(unit.empty()) << VELMORA_SERVER_UNIT_FILE;
    EXPECT_EQ(unit["[Service] Restart"], "on-failure");
    EXPECT_EQ(unit["[Service] LimitNOFILE"], "8192");
    // In [Unit]: systemd ignores the start limits anywhere else.
    auto burst = seconds(unit, "[Unit] StartLimitBurst");
    auto interval = seconds(unit, "[Unit] StartLimitIntervalSec");
    auto delay = seconds(unit, "[Service] RestartSec");
    EXPECT_FALSE(unit.contains("[Service] StartLimitBurst") || unit.contains("[Service] StartLimitIntervalSec"));
    ASSERT_GT(burst, 0);
    ASSERT_GT(interval, 0);
    ASSERT_GT(delay, 0);
    // A few restarts before giving up, so that a late database or a one-off crash recovers.
    EXPECT_GE(burst, 3);
    // A loop of starts that fail at once, delay seconds apart, reaches the limit within its interval.
    EXPECT_LT(burst * delay, interval);
}

}
