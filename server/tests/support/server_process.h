#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace velmora::server::testing {

// velmora-server started as a process of its own, its standard output on a pipe. The caller ends
// and waits for the process and closes the stream.
struct ServerProcess {
    pid_t pid = -1;
    FILE* output = nullptr;
};

// The program under test with `arguments`; a pid of -1 when it could not be started.
ServerProcess spawn_server(const std::vector<std::string>& arguments);

}
