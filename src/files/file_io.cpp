// The parts of the file helpers that are the same on every system; the rest is in
// file_io_posix.cpp and file_io_windows.cpp, one of which the build picks.

#include "files/file_io.h"

#include <atomic>

namespace velmora::files {

namespace {

std::atomic<WritePointHook> g_write_point_hook{nullptr};

}

std::filesystem::path path_in(std::string_view directory, std::string_view file_name)
{
    if (directory.empty())
        return path_from_utf8(file_name);
    return path_from_utf8(directory) / path_from_utf8(file_name);
}

void set_write_point_hook(WritePointHook hook) { g_write_point_hook = hook; }

void reached(WritePoint point)
{
    if (auto hook = g_write_point_hook.load())
        hook(point);
}

}
