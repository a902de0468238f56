#include "commands.h"

#include "auth/sign_in.h"
#include "command_arguments.h"
#include "details/account_commands.h"
#include "progress/progress_commands.h"
#include "question_mode.h"
#include "questions/assessments.h"
#include "questions/question_commands.h"
#include "json/json_writer.h"
#include <base/try.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora {

namespace {

using CommandResult = Result<json::Value>;
using Handler = CommandResult (*)(const CommandArguments&, const ServiceSettings&);

enum class Runs {
    // On the window's thread, before dispatch returns: only for quick local file work.
    Inline,
    // On the task runtime; dispatch returns at once and the task replies later.
    Task,
};

struct Command {
    std::string_view name;
    Runs runs;
    Handler handler;
};

json::Value null_value() { return nullptr; }

// A list reply as a JSON array in the list's order: records by their own field order, names as
// strings.
template <typename T> json::Value array_of(const std::vector<T>& elements)
{
    json::Value array = json::Value::array();
    for (const auto& element : elements) {
        if constexpr (std::is_same_v<T, std::string>)
            array.push_back(element);
        else
            array.push_back(element.to_json());
    }
    return array;
}

// The command table. Each handler decodes its arguments in the listed order, stopping at the
// first bad one, then runs the command.
constexpr std::array kCommands{
    Command{"check_sign_in_status", Runs::Task,
            [](const CommandArguments& args, const ServiceSettings& settings) -> CommandResult {
                auto app_data_dir = TRY(args.string("app_data_dir"));
                return json::Value(TRY(auth::check_sign_in_status(settings, app_data_dir)));
            }},
    Command{"signin", Runs::Task,
            [](const CommandArguments& args, const ServiceSettings& settings) -> CommandResult {
                auto app_data_dir = TRY(args.string("app_data_dir"));
                auto username = TRY(args.string("username"));
                auto password = TRY(args.string("password"));
                TRY(auth::signin(settings, app_data_dir, username, password));
                return null_value();
            }},
    Command{"handle_sign_up", Runs::Task,
            [](const CommandArguments& args, const ServiceSettings& settings) -> CommandResult {
                auto first_name = TRY(args.string("first_name"));
                auto last_name = TRY(args.string("last_name"));
                auto username = TRY(args.string("username"));
                auto password = TRY(args.string("password"));
                TRY(details::handle_sign_up(settings, first_name, last_name, username, password));
                return null_value();
            }},
    Command{"get_account_details", Runs::Task,
            [](const CommandArguments& args, const ServiceSettings& settings) -> CommandResult {
                auto app_data_dir = TRY(args.string("app_data_dir"));
                auto info = TRY(details::get_account_details(settings, app_data_dir));
                return json::Value{
                    {"first_name", info.first_name}, {"last_name", info.last_name}, {"username", info.username}};
            }},
    Command{"handle_sign_out", Runs::Task,
            [](const CommandArguments& args, const ServiceSettings& settings) -> CommandResult {
                auto app_data_dir = TRY(args.string("app_data_dir"));
                TRY(details::handle_sign_out(settings, app_data_dir));
                return null_value();
            }},
    Command{"handle_update_progression", Runs::Task,
            [](const CommandArguments& args, const ServiceSettings& settings) -> CommandResult {
                auto app_data_dir = TRY(args.string("app_data_dir"));
                auto skill = TRY(args.string("skill"));
                auto correct = TRY(args.boolean("correct"));
                TRY(progress::handle_update_progression(settings, app_data_dir, skill, correct));
                return null_value();
            }},
    Command{"handle_fetch_progression", Runs::Task,
            [](const CommandArguments& args, const ServiceSettings& settings) -> CommandResult {
                auto app_data_dir = TRY(args.string("app_data_dir"));
                return array_of(TRY(progress::handle_fetch_progression(settings, app_data_dir)));
            }},
    Command{"handle_fetch_historical_skills", Runs::Task,
            [](const CommandArguments& args, const ServiceSettings& settings) -> CommandResult {
                auto app_data_dir = TRY(args.string("app_data_dir"));
                return array_of(TRY(progress::handle_fetch_historical_skills(settings, app_data_dir)));
            }},
    Command{"handle_fetch_skill_history", Runs::Task,
            [](const CommandArguments& args, const ServiceSettings& settings) -> CommandResult {
                auto app_data_dir = TRY(args.string("app_data_dir"));
                auto skill_name = TRY(args.string("skill_name"));
                return array_of(TRY(progress::handle_fetch_skill_history(settings, app_data_dir, skill_name)));
            }},
    Command{"read_question_type", Runs::Inline,
            [](const CommandArguments& args, const ServiceSettings&) -> CommandResult {
                auto app_data_dir = TRY(args.string("app_data_dir"));
                return json::Value(TRY(read_question_mode(app_data_dir)));
            }},
    Command{"toggle_question_type", Runs::Inline,
            [](const CommandArguments& args, const ServiceSettings&) -> CommandResult {
                auto app_data_dir = TRY(args.string("app_data_dir"));
                TRY(toggle_question_mode(app_data_dir));
                return null_value();
            }},
    Command{"handle_fetch_topics", Runs::Task,
            [](const CommandArguments& args, const ServiceSettings& settings) -> CommandResult {
                auto app_data_dir = TRY(args.string("app_data_dir"));
                return array_of(TRY(questions::handle_fetch_topics(settings, app_data_dir)));
            }},
    Command{"handle_generate_questions", Runs::Task,
            [](const CommandArguments& args, const ServiceSettings& settings) -> CommandResult {
                auto app_data_dir = TRY(args.string("app_data_dir"));
                auto topic = TRY(args.string("topic"));
                auto amount = TRY(args.unsigned_integer("amount"));
                return array_of(TRY(questions::handle_generate_questions(settings, app_data_dir, topic, amount)));
            }},
    Command{"generate_assessment", Runs::Task,
            [](const CommandArguments& args, const ServiceSettings& settings) -> CommandResult {
                auto app_data_dir = TRY(args.string("app_data_dir"));
                auto topic = TRY(args.string("topic"));
                auto amount = TRY(args.signed_integer("amount"));
                return array_of(TRY(questions::generate_assessment(settings, app_data_dir, topic, amount)));
            }},
    Command{"grade_assessment", Runs::Task,
            [](const CommandArguments& args, const ServiceSettings& settings) -> CommandResult {
                auto app_data_dir = TRY(args.string("app_data_dir"));
                auto results = TRY(args.results("results"));
                TRY(questions::grade_assessment(settings, app_data_dir, results));
                return null_value();
            }},
};

// The shortest and longest command names, taken from the table so that a command added with a
// name outside today's lengths is still found.
constexpr auto kNameLengths = [] {
    std::pair<std::size_t, std::size_t> lengths{kCommands.front().name.size(), kCommands.front().name.size()};
    for (auto const& command : kCommands) {
        lengths.first = std::min(lengths.first, command.name.size());
        lengths.second = std::max(lengths.second, command.name.size());
    }
    return lengths;
}();

const Command* find_command(std::string_view name)
{
    // A name of no command's length cannot match: most unknown names are refused without a walk.
    if (name.size() < kNameLengths.first || name.size() > kNameLengths.second)
        return nullptr;
    for (const auto& command : kCommands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

// Decodes, runs and replies. The one place where a stray exception is turned into a reply, so
// that every call gets exactly one answer whatever happens below.
void run_command(const Command& command, std::string_view arguments_json, const ServiceSettings& settings,
                 shell::Reply& reply) noexcept
{
    try {
        // A text that does not parse is reported by the argument whose value is at fault: reading
        // it as no arguments at all would blame the first key for being missing. A text that
        // parses to anything but an object has no keys, so its first argument is missing.
        // The handler reads the parsed document where it lies: a copy would cost another walk
        // over the whole value for nothing.
        const auto parsed = json::Document::parse_naming_member(arguments_json);
        if (!parsed) {
            reply.reject(CommandArguments::unreadable(command.name, parsed.error()));
            return;
        }
        const json::Value& arguments = parsed.value().root();
        auto result = command.handler(CommandArguments(command.name, arguments), settings);
        if (result)
            reply.resolve(json::write_compact(result.value()));
        else
            reply.reject(std::move(result).error());
    } catch (const std::exception& exception) {
        reply.reject(std::string("command ") + std::string(command.name) + " failed: " + exception.what());
    } catch (...) {
        reply.reject(std::string("command ") + std::string(command.name) + " failed");
    }
}

}

CommandDispatcher::CommandDispatcher(ServiceSettings settings, shell::TaskRuntime& tasks)
    : m_settings(std::move(settings)),
      m_tasks(tasks)
{
}

bool CommandDispatcher::dispatch(std::string_view name, std::string_view arguments_json, shell::Reply& reply) const
{
    const auto* command = find_command(name);
    if (!command)
        return false;

    if (command->runs == Runs::Inline) {
        run_command(*command, arguments_json, m_settings, reply);
        return true;
    }

    // std::function needs a copyable callable; the reply itself is move-only.
    auto shared_reply = std::make_shared<shell::Reply>(std::move(reply));
    m_tasks.spawn([command, arguments = std::string(arguments_json), settings = m_settings, shared_reply] {
        run_command(*command, arguments, settings, *shared_reply);
    });
    return true;
}

}
