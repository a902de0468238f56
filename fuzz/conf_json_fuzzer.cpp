// conf.json as the program reads it: the bytes are written to the file of a private app data
// directory and read through read_question_mode, UTF-8 check and record rules included.

#include "question_mode.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

// A private directory, made once and removed at exit. Plain character arrays, so the exit handler
// never meets an object already destroyed.
char g_directory[] = "/tmp/velmora-conf-fuzz-XXXXXX";
char g_file[sizeof g_directory + sizeof "/conf.json"];

void remove_directory()
{
    std::remove(g_file);
    ::rmdir(g_directory);
}

std::string app_data_dir()
{
    static const bool made = [] {
        if (!::mkdtemp(g_directory))
            std::abort();
        std::snprintf(g_file, sizeof g_file, "%s/conf.json", g_directory);
        std::atexit(remove_directory);
        return true;
    }();
    (void)made;
    return g_directory;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto directory = app_data_dir();
    {
        std::ofstream file(g_file, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto mode = velmora::read_question_mode(directory);
    // A present file is never rewritten by a read, so the answer is the parse of these bytes.
    if (mode && size == 0)
        std::abort();
    return 0;
}
