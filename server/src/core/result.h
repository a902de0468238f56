#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velmora::server {

// What kind of failure an Error reports, so that a handler can pick the HTTP status without
// parsing message texts.
enum class ErrorKind {
    Failure,   // something on our side broke (storage, I/O)
    Invalid,   // the input was refused
    Conflict,  // the thing already exists
    NotFound,  // the thing it refers to does not exist
    Unavailable,  // cannot be done for now (stopping, disk full, damaged database): try again later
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
template<typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    const Error& error() const { return std::get<1>(m_state); }

private:
    std::variant<T, Error> m_state;
};

template<>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }
    const Error& error() const { return m_error; }

private:
    Error m_error;
    bool m_failed = false;
};

}
