#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace velmora::server {

using UnixSeconds = std::int64_t;

// The time source of the whole program; tests hand in a fixed or stepping clock instead.
using Clock = std::function<UnixSeconds()>;
Clock system_clock();

// "2026-12-15T13:24:20Z": RFC 3339 in UTC, whole seconds, which every browser's Date parses.
std::string format_rfc3339_utc(UnixSeconds seconds);

}
