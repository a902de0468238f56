#pragma once

#include <base/result.h>

#include <string>

namespace shell {

// A failure, told as one line of text for whoever ends up showing or logging it.
struct Error {
    std::string text;
};

// Either a value or an Error. The shell reports every failure this way; no exception leaves it.
template <typename T> using Result = base::Result<T, Error>;

}
