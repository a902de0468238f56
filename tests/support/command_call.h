#pragma once

#include "commands.h"
#include "json/json_reader.h"

#include <shell/reply.h>
#include <shell/task_runtime.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace test_support {

struct CommandReply {
    shell::Reply::Outcome outcome;
    // JSON text of the value, or the error text.
    std::string payload;
    std::thread::id replied_on;
    // How many times the reply's sink ran; a Reply is one-shot, so anything but 1 is a fault.
    int deliveries = 0;

    bool is_value() const { return outcome == shell::Reply::Outcome::Value; }
};

// Runs commands through the real dispatcher and its task runtime, as the window would, and waits
// for the one reply.
class CommandCaller {
public:
    explicit CommandCaller(velmora::ServiceSettings settings);

    // nullopt when the dispatcher does not know the name (it then must not have replied). Waits for
    // the reply of a task command; a reply that never comes fails the test instead of hanging it.
    std::optional<CommandReply> call(std::string_view name, std::string_view arguments_json);

private:
    shell::TaskRuntime m_tasks{2};
    velmora::CommandDispatcher m_dispatcher;
};

// Settings whose services both live at `base_url`.
velmora::ServiceSettings settings_at(const std::string& base_url);

// The document a test's JSON text makes; text that does not parse is a fault of the test, thrown.
velmora::json::Document parsed(const std::string& text);

// {"app_data_dir": "<directory>"} with proper JSON escaping.
std::string app_data_dir_arguments(const std::string& directory);

}
