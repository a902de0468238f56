#pragma once

#include "services/service_settings.h"

#include <shell/reply.h>
#include <shell/task_runtime.h>

#include <string_view>

namespace velmora {

// Routes one call from the page to its command by the fixed command table. The shell hosts it as
// its command handler; the developer harness and the tests call it directly.
class CommandDispatcher {
public:
    CommandDispatcher(ServiceSettings settings, shell::TaskRuntime& tasks);

    // Returns false, without replying, when `name` is not a command; the caller then replies with
    // its not-found error. Returns true when the call has been taken over: an inline command has
    // already replied, a task command replies later from a worker thread.
    // Called on the window's thread (any thread in the harness).
    bool dispatch(std::string_view name, std::string_view arguments_json, shell::Reply& reply) const;

private:
    ServiceSettings m_settings;
    shell::TaskRuntime& m_tasks;
};

}
