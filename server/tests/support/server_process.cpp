/*
 * Forks and executes the server program whose path is compiled in, and hands the caller the read
 * end of its output pipe.
 */
#include "support/server_process.h"

#include <unistd.h>

namespace velmora::server::testing {

ServerProcess spawn_server(const std::vector<std::string>& arguments)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        std::string program = VELMORA_SERVER_EXECUTABLE;
        // execv wants writable strings, so argv points into these copies, which must live until
        // the call.
        std::vector<std::string> copies = arguments;
        std::vector<char*> argv{program.data()};
        for (auto& argument : copies)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return {};
    }
    return {pid, ::fdopen(fds[0], "r")};
}

}
