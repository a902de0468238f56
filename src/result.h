#pragma once

#include <base/result.h>

#include <string>

namespace velmora {

// The program's errors are one line of text for the page or the log. Its Results are often
// Result<std::string>, where a bare string could be either side, so failures are always spelled
// `return Failure { "text" };`.
template <typename T, typename E = std::string> using Result = base::Result<T, E>;
using base::Failure;

}
