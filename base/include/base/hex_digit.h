#pragma once

namespace base {

// The value of one hexadecimal digit in either case, or -1. Written out rather than taken from
// <cctype>, whose answers depend on the process's locale.
constexpr int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}
