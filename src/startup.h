#pragma once

namespace velmora {

// Takes the process from its entry to a running window and never returns: the process ends when
// the window closes (status 0) or on a fatal start-up error (message on stderr, status 101).
//
// The shipped program reads no command-line arguments. The automation test build reads
//   --data-home DIR                   base of the app data directory instead of $XDG_DATA_HOME
//   --knowledge-tracing-url URL       loopback http:// base URLs of the two services
//   --question-generation-url URL
// Main thread.
[[noreturn]] void start_up(int argc, char** argv);

}
