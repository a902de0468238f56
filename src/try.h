#pragma once

#include "result.h"

// Evaluates a Result; on failure returns its error from the enclosing function, otherwise yields
// the value. (A GNU statement expression, as GCC and Clang both support.)
#define TRY(expression)                                            \
    ({                                                             \
        auto _try_result = (expression);                           \
        if (!_try_result)                                          \
            return ::velmora::Failure { std::move(_try_result).error() }; \
        std::move(_try_result).value();                            \
    })
