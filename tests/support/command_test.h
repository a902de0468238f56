#pragma once

#include "support/command_call.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

#include "services/service_settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// The text every file command reports when a file it needs is not there (the token files of a
// signed-out student, an app data directory that does not exist): the system's ENOENT text as the
// file layer words it (velmora::files::os_error_text). Spelled out rather than computed with that
// function, so that a change of its wording fails the tests instead of following them.
inline constexpr const char kMissingFile[] = "No such file or directory (os error 2)";

// The set-up of a test that runs the program's commands: a scripted service on loopback, a fresh
// app data directory, a valid access token to sign in with, and the dispatcher to call commands
// through, its services at the scripted server.
class CommandTest : public testing::Test {
protected:
    // Both services at the scripted server.
    velmora::ServiceSettings settings() const;

    // Both token files as a sign-in leaves them: refresh token "refresh-1" and `token`.
    void sign_in();

    // A command's argument object: the members of `extra`, then "app_data_dir" naming `dir`.
    std::string arguments(nlohmann::ordered_json extra = nlohmann::ordered_json::object()) const;
    // {"app_data_dir":..., "topic":..., "amount": <amount_json as written>}, as the two question
    // generating commands take them; the amount is raw text so that tests can send any number.
    std::string generate_arguments(const std::string& topic, const std::string& amount_json) const;
    // {"app_data_dir":..., "results": <results_json as written>}, as grade_assessment takes them.
    std::string grade_arguments(const std::string& results_json) const;

    // Runs a command through the dispatcher; nullopt when it is no command.
    std::optional<CommandReply> call(std::string_view name, std::string_view arguments_json)
    {
        return caller.call(name, arguments_json);
    }

    ScriptedServer server;
    TempDir dir;
    // An access token valid for an hour.
    std::string const token;
    CommandCaller caller;

    CommandTest();
};

}
