/*
 * Reads the system clock as whole Unix seconds and renders such a count as UTC text.
 */
#include "core/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace velmora::server {

Clock system_clock()
{
    return [] {
        using namespace std::chrono;
        // Name lookup before :: ignores functions, so this is the std::chrono class, not the
        // enclosing function.
        return static_cast<UnixSeconds>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
    };
}

std::string format_rfc3339_utc(UnixSeconds seconds)
{
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

}
