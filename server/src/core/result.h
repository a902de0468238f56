#pragma once

#include <base/result.h>

#include <string>
#include <utility>

namespace velmora::server {

// What kind of failure an Error reports, so that a handler can pick the HTTP status without
// parsing message texts.
enum class ErrorKind {
    Failure,       // something on our side broke (storage, I/O)
    Invalid,       // the input was refused
    Conflict,      // the thing already exists
    NotFound,      // the thing it refers to does not exist
    Unavailable,   // cannot be done for now (stopping, disk full, damaged database): try again later
    LimitReached,  // the caller has used up an allowance (writes per second, skills per student)
};

struct Error {
    ErrorKind kind = ErrorKind::Failure;
    std::string message;

    static Error failure(std::string message) { return {ErrorKind::Failure, std::move(message)}; }
    static Error invalid(std::string message) { return {ErrorKind::Invalid, std::move(message)}; }
    static Error conflict(std::string message) { return {ErrorKind::Conflict, std::move(message)}; }
    static Error not_found(std::string message) { return {ErrorKind::NotFound, std::move(message)}; }
    static Error unavailable(std::string message) { return {ErrorKind::Unavailable, std::move(message)}; }
    static Error limit_reached(std::string message) { return {ErrorKind::LimitReached, std::move(message)}; }
};

// Either a value or an Error. Failures travel as values so that no exception crosses a module
// boundary; the HTTP session is the one place that turns a stray exception into a 500.
template <typename T> using Result = base::Result<T, Error>;

}
