#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

// The error side of a Result, spelled at the failure site: `return Failure { "text" };`. It is the
// one spelling that works for every Result, including one whose value and error are the same type
// (a Result<std::string, std::string> could not tell a bare string's meaning).
template <typename E> struct Failure {
    E error;
};
template <typename E> Failure(E) -> Failure<E>;
Failure(const char*)->Failure<std::string>;

// A value or the error that prevented it. Errors are values: no exception crosses a module
// boundary, and every caller decides what a failure means for it.
//
// A bare E converts to a failed Result too, but only where no reader or compiler could take it for
// a value: when E does not convert to T. So `return Error::invalid(...)` reads as a failure, while
// a Result<std::string, std::string> or Result<json, std::string> insists on Failure.
template <typename T, typename E> class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) { }
    Result(E error) requires(!std::is_convertible_v<E, T>) : m_state(std::in_place_index<1>, std::move(error)) { }
    // Any failure whose error makes an E: TRY hands an error on to a caller whose value differs.
    template <typename F>
    requires std::is_constructible_v<E, F&&> Result(Failure<F> failure)
        : m_state(std::in_place_index<1>, std::move(failure.error))
    {
    }

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Asking for the side that is not there throws std::bad_variant_access: a programming error,
    // caught by the one handler that turns stray exceptions into a report.
    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    E& error() & { return std::get<1>(m_state); }
    const E& error() const& { return std::get<1>(m_state); }
    E&& error() && { return std::get<1>(std::move(m_state)); }

private:
    std::variant<T, E> m_state;
};

// Success carries nothing. The variant (rather than an E beside a flag) keeps E free of needing a
// default constructor.
template <typename E> class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : m_state(std::in_place_index<1>, std::move(error)) { }
    template <typename F>
    requires std::is_constructible_v<E, F&&> Result(Failure<F> failure)
        : m_state(std::in_place_index<1>, std::move(failure.error))
    {
    }

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Nothing to yield; present so that TRY reads a void Result the same way as any other. Throws
    // like the others when there is an error instead.
    void value() const { std::get<0>(m_state); }
    E& error() & { return std::get<1>(m_state); }
    const E& error() const& { return std::get<1>(m_state); }
    E&& error() && { return std::get<1>(std::move(m_state)); }

private:
    std::variant<std::monostate, E> m_state;
};

}
