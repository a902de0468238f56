// The configuration each of the three programs hands the shell: the one a student runs offers no
// developer tools, and every one serves the packaged UI under a policy that runs only its scripts.

#include "app_config.h"

#include <shell/application.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing::HasSubstr;
using testing::Not;

namespace {

using velmora::ProgramKind;

// Builds the configuration once per program kind and compares its developer tools flag with the
// expected one. Only the Shipped kind expects it off, so a default of "on" that leaked into that
// program would show here.
TEST(ProgramConfig, DeveloperToolsOnlyInTheDevelopersPrograms)
{
    struct Case {
        ProgramKind kind;
        bool developer_tools;
    };
    for (const auto& c : {Case{ProgramKind::Shipped, false}, Case{ProgramKind::Development, true},
                          Case{ProgramKind::Automation, true}}) {
        auto config = velmora::build_app_config(c.kind);
        // Stops before value() is asked of a failed build, and prints the build's own error
        // instead.
        ASSERT_TRUE(config) << config.error().text;
        EXPECT_EQ(config.value().window.developer_tools, c.developer_tools) << static_cast<int>(c.kind);
    }
}

TEST(ProgramConfig, GrantsTheImplementedFacilitiesOnly)
{
    auto config = velmora::build_app_config(ProgramKind::Shipped);
    ASSERT_TRUE(config) << config.error().text;
    // Compares the whole vector, so an additional grant, a missing one or another order fails.
    EXPECT_EQ(config.value().permissions.granted,
              (std::vector<shell::Facility>{shell::Facility::Path, shell::Facility::Opener}));
}

TEST(ProgramConfig, PolicyAdmitsThePackagedScriptsAndNothingThatRuns)
{
    auto config = velmora::build_app_config(ProgramKind::Shipped);
    ASSERT_TRUE(config) << config.error().text;
    const auto& policy = config.value().content_security_policy;

    const auto ui = velmora::embedded_ui();
    // With no scripts the loop would leave just "script-src;" as the expected text, which says
    // nothing about the packaged files.
    ASSERT_FALSE(ui.script_hashes.empty());
    std::string script_src = "script-src";
    // Each script adds two sources, its full address under the application's origin and then its
    // csp_source, in the order of script_hashes. The closing ";" in the check proves that no
    // further source follows the last one.
    for (const auto& script : ui.script_hashes)
        script_src += " " + std::string(shell::Application::kOrigin) + script.path + " " + script.csp_source;
    EXPECT_THAT(policy, HasSubstr(script_src + ";"));

    for (const auto* directive :
         {"object-src 'none'", "frame-src 'none'", "child-src 'none'", "worker-src 'none'", "base-uri 'none'",
          "form-action 'none'", "frame-ancestors 'none'", "style-src 'self'", "default-src 'self'"})
        EXPECT_THAT(policy, HasSubstr(directive));
    // These are searched for in the whole policy, so a "*" in any directive fails. 'self' is
    // accepted for styles and as the default, but not directly after script-src.
    for (const auto* loophole :
         {"'unsafe-inline'", "'unsafe-eval'", "'unsafe-hashes'", "*", "data: blob:", "script-src 'self'"})
        EXPECT_THAT(policy, Not(HasSubstr(loophole)));
}

}
