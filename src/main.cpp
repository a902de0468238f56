/*
 * Passes the arguments to start_up; if it returns, the exit status is 0.
 */
#include "startup.h"

int main(int argc, char** argv) { velmora::start_up(argc, argv); }
