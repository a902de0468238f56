/*
 * Prepares what a command test needs: token files as a sign-in leaves them and JSON argument texts
 * that name the test's directory.
 */
#include "support/command_test.h"

#include "support/tokens.h"

namespace test_support {

// caller is given the server's port, so server must be declared, and thus built, before it.
CommandTest::CommandTest() : token(jwt_expiring_at(now_seconds() + 3600)), caller(settings_at(server.base_url())) { }

velmora::ServiceSettings CommandTest::settings() const { return settings_at(server.base_url()); }

void CommandTest::sign_in()
{
    write_file(dir / "refresh.txt", "refresh-1");
    write_file(dir / "jwt.txt", token);
}

std::string CommandTest::arguments(nlohmann::ordered_json extra) const
{
    extra["app_data_dir"] = dir.str();
    return extra.dump();
}

// amount_json goes in unescaped, while directory and topic are escaped by dump().
std::string CommandTest::generate_arguments(const std::string& topic, const std::string& amount_json) const
{
    return R"({"app_data_dir":)" + nlohmann::json(dir.str()).dump() + R"(,"topic":)" + nlohmann::json(topic).dump()
        + R"(,"amount":)" + amount_json + "}";
}

std::string CommandTest::grade_arguments(const std::string& results_json) const
{
    return R"({"app_data_dir":)" + nlohmann::json(dir.str()).dump() + R"(,"results":)" + results_json + "}";
}

}
