// velmora-cli: runs one command through the program's own dispatcher, without a window.
//
//   velmora-cli [--knowledge-tracing-url URL] [--question-generation-url URL] COMMAND [ARGUMENTS_JSON]
//
// Prints the reply's JSON value and exits 0, or prints the error text and exits 1.

#include "commands.h"

#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <string_view>

namespace {

int usage()
{
    std::cerr
        << "usage: velmora-cli [--knowledge-tracing-url URL] [--question-generation-url URL] COMMAND [ARGUMENTS_JSON]\n"
           "  ARGUMENTS_JSON defaults to {}; for example\n"
           "  velmora-cli check_sign_in_status '{\"app_data_dir\": \"/tmp/velmora\"}'\n";
    // Kept apart from 1, which stands for an unknown or failed command; --help ends with this
    // status too.
    return 2;
}

}

int main(int argc, char** argv)
{
    auto settings = velmora::ServiceSettings::from_build();
    int i = 1;
    for (; i < argc; ++i) {
        std::string_view option = argv[i];
        if (option == "--help" || option == "-h")
            return usage();
        if (!option.starts_with("--"))
            break;
        // Checked before the name is compared, so the argv[++i] below has a value to take; an
        // option in last place shows the usage, known or not.
        if (i + 1 >= argc)
            return usage();
        if (option == "--knowledge-tracing-url")
            settings.knowledge_tracing_url = argv[++i];
        else if (option == "--question-generation-url")
            settings.question_generation_url = argv[++i];
        else
            return usage();
    }
    // One or two words may remain: with argc 5 and i 3, argc - i is 2, the command and its JSON.
    if (i >= argc || argc - i > 2)
        return usage();
    std::string name = argv[i];
    std::string arguments = i + 1 < argc ? argv[i + 1] : "{}";

    shell::TaskRuntime tasks(2);
    velmora::CommandDispatcher dispatcher(settings, tasks);

    // The callback holds this by reference and may fulfil it once; a second set_value would throw.
    // Main therefore stays in this scope until the reply has come.
    std::promise<std::pair<shell::Reply::Outcome, std::string>> replied;
    shell::Reply reply([&replied](shell::Reply::Outcome outcome, std::string payload) {
        replied.set_value({outcome, std::move(payload)});
    });
    // An unknown name has to return before the wait below, which only a reply can end.
    if (!dispatcher.dispatch(name, arguments, reply)) {
        std::cout << "command " << name << " not found\n";
        return 1;
    }
    auto [outcome, payload] = replied.get_future().get();
    std::cout << payload << "\n";
    return outcome == shell::Reply::Outcome::Value ? 0 : 1;
}
