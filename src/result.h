#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velmora {

// The error side of a Result, spelled at the failure site: `return Failure { "text" };`.
template<typename E>
struct Failure {
    E error;
};
template<typename E>
Failure(E) -> Failure<E>;
Failure(char const*) -> Failure<std::string>;

// A value or the error that prevented it. Errors are values here: no exception crosses a module
// boundary, and every caller decides what a failure means for it.
template<typename T, typename E = std::string>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    template<typename F>
    Result(Failure<F> failure)
        : m_state(std::in_place_index<1>, E(std::move(failure.error)))
    {
    }

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(m_state); }
    T const& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    E& error() & { return std::get<1>(m_state); }
    E const& error() const& { return std::get<1>(m_state); }
    E&& error() && { return std::get<1>(std::move(m_state)); }

private:
    std::variant<T, E> m_state;
};

template<typename E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template<typename F>
    Result(Failure<F> failure)
        : m_error(E(std::move(failure.error)))
        , m_failed(true)
    {
    }

    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }

    E& error() & { return m_error; }
    E const& error() const& { return m_error; }
    E&& error() && { return std::move(m_error); }

private:
    E m_error {};
    bool m_failed = false;
};

}
