#pragma once

#include <base/result.h>

#include <utility>

// TRY(expression): evaluates a Result; on failure returns its error from the enclosing function
// (as a base::Failure, so that function's Result may hold another value type and any error type
// the error converts to), otherwise yields the value, or nothing for a Result<void, E>.
//
// A GNU statement expression, which GCC (MinGW-w64 included) and Clang both support: it is the one
// way to both return from the caller and yield a value inside an expression. The result is held by
// value, so an lvalue argument is copied rather than moved from behind its owner's back.
#define TRY(expression)                                                                                                \
    ({                                                                                                                 \
        auto base_try_result_ = (expression);                                                                          \
        if (!base_try_result_)                                                                                         \
            return ::base::Failure{std::move(base_try_result_).error()};                                               \
        std::move(base_try_result_).value();                                                                           \
    })
