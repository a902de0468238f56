/*
 * Exercises Result, Failure and TRY together through small helper functions that succeed or fail
 * on chosen inputs. The helpers call each other through TRY, so an error raised in an inner one
 * leaves the outer one early, while a value carries on into the next step. The tests run tables of
 * inputs through the outer helpers and check which side came back and what it holds. The
 * static_assert lines at the end check at compile time which types convert to a Result.
 */
#include <base/result.h>
#include <base/try.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// An error type of its own, as the shell's and the services' are, so that a bare one may be
// returned as a failure.
struct Fault {
    int code = 0;
    std::string text;
};

base::Result<int, Fault> parse_digit(char c)
{
    if (c < '0' || c > '9')
        return Fault{1, std::string("not a digit: ") + c};
    return c - '0';
}

base::Result<void, Fault> check_even(int n)
{
    // Compared with 0 rather than 1 because the remainder of a negative odd number is -1 in C++.
    if (n % 2 != 0)
        return Fault{2, "odd: " + std::to_string(n)};
    // The empty braces default-construct the Result, which leaves its variant on the monostate
    // side, meaning success.
    return {};
}

// A different value type from both calls it makes: the error travels on unchanged.
base::Result<std::string, Fault> describe(char c)
{
    // For 'x' this returns from describe at once, so check_even runs only on a real digit.
    const int n = TRY(parse_digit(c));
    TRY(check_even(n));
    return "even " + std::to_string(n);
}

// Only void on both sides.
base::Result<void, Fault> check_even_digit(char c)
{
    // The inner TRY runs first and returns from check_even_digit itself, so a parse error skips
    // check_even altogether.
    TRY(check_even(TRY(parse_digit(c))));
    return {};
}

TEST(Result, TryYieldsValuesAndPassesErrorsAcrossValueTypes)
{
    struct Case {
        char input;
        bool succeeds;
        std::string value;
        int code;
        std::string text;
    };
    // '7' parses and then fails as odd, while 'x' fails in parsing, so the two codes show which
    // call the error came from.
    const Case cases[] = {
        {'4', true, "even 4", 0, ""},
        {'0', true, "even 0", 0, ""},
        {'7', false, "", 2, "odd: 7"},
        {'x', false, "", 1, "not a digit: x"},
    };
    for (const auto& c : cases) {
        const auto described = describe(c.input);
        // ASSERT ends the test on a mismatch, before value() or error() could be asked for the
        // wrong side and throw.
        ASSERT_EQ(described.has_value(), c.succeeds) << c.input;
        ASSERT_EQ(static_cast<bool>(described), c.succeeds) << c.input;
        if (c.succeeds) {
            EXPECT_EQ(described.value(), c.value) << c.input;
        } else {
            EXPECT_EQ(described.error().code, c.code) << c.input;
            EXPECT_EQ(described.error().text, c.text) << c.input;
        }

        const auto checked = check_even_digit(c.input);
        ASSERT_EQ(checked.has_value(), c.succeeds) << c.input;
        if (!c.succeeds) {
            EXPECT_EQ(checked.error().code, c.code) << c.input;
            EXPECT_EQ(checked.error().text, c.text) << c.input;
        }
    }
}

// The same type on both sides: only Failure says which side a string is.
base::Result<std::string, std::string> greet(const std::string& name)
{
    // The deduction guide makes this a Failure holding a std::string, not a const char*.
    if (name.empty())
        return base::Failure{"no name"};
    return "hello " + name;
}

base::Result<std::size_t, std::string> greeting_length(const std::string& name) { return TRY(greet(name)).size(); }

base::Result<void, std::string> greet_all(const std::vector<std::string>& names)
{
    // The first failure ends the loop: with "ada", "", "bob" the error comes from the second name
    // and "bob" is not greeted. An empty list succeeds.
    for (const auto& name : names)
        TRY(greet(name));
    return {};
}

TEST(Result, SameTypeForValueAndErrorIsToldApartByFailure)
{
    struct Case {
        std::string name;
        bool succeeds;
        std::string value_or_error;
        std::size_t length;
    };
    const Case cases[] = {
        {"ada", true, "hello ada", 9},
        {"", false, "no name", 0},
    };
    for (const auto& c : cases) {
        const auto greeting = greet(c.name);
        ASSERT_EQ(greeting.has_value(), c.succeeds) << c.name;
        // Only the chosen branch of the conditional is evaluated, so the missing side is not
        // touched.
        EXPECT_EQ(c.succeeds ? greeting.value() : greeting.error(), c.value_or_error) << c.name;

        const auto length = greeting_length(c.name);
        ASSERT_EQ(length.has_value(), c.succeeds) << c.name;
        if (c.succeeds)
            EXPECT_EQ(length.value(), c.length) << c.name;
        else
            EXPECT_EQ(length.error(), c.value_or_error) << c.name;
    }
    const auto all = greet_all({"ada", "", "bob"});
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), "no name");
    EXPECT_TRUE(greet_all({"ada", "bob"}));
}

// Move-only values pass through TRY and out of a Result taken apart with std::move.
base::Result<std::unique_ptr<int>, Fault> boxed(int n)
{
    if (n < 0)
        return Fault{3, "negative"};
    return std::make_unique<int>(n);
}

base::Result<std::unique_ptr<int>, Fault> doubled(int n)
{
    // TRY moves the pointer out of the Result it holds; a copy would not compile for a unique_ptr.
    auto box = TRY(boxed(n));
    *box *= 2;
    return box;
}

TEST(Result, MoveOnlyValuesPassThroughTry)
{
    struct Case {
        int input;
        bool succeeds;
        int value;
    };
    const Case cases[] = {
        {21, true, 42},
        {0, true, 0},
        {-1, false, 0},
    };
    for (const auto& c : cases) {
        // Not const, since std::move on a const Result would pick the const overload of value(),
        // and the unique_ptr could not be moved out.
        auto result = doubled(c.input);
        ASSERT_EQ(result.has_value(), c.succeeds) << c.input;
        if (c.succeeds) {
            std::unique_ptr<int> box = std::move(result).value();
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(*box, c.value);
        } else {
            EXPECT_EQ(result.error().code, 3);
            EXPECT_EQ(std::move(result).error().text, "negative");
        }
    }
}

// The error converts on the way out: a caller whose error type is built from the callee's.
struct Report {
    // Lets a Failure<Fault> build a Result whose error is a Report, as Failure's converting
    // constructor requires E to be constructible from the error.
    Report(const Fault& fault) : line(std::to_string(fault.code) + ": " + fault.text) { }
    std::string line;
};

// The addition happens only on success: '8' gives 9, while '?' returns from inside TRY.
base::Result<int, Report> digit_for_report(char c) { return TRY(parse_digit(c)) + 1; }

TEST(Result, ErrorsConvertToTheCallersErrorType)
{
    const auto good = digit_for_report('8');
    ASSERT_TRUE(good);
    EXPECT_EQ(good.value(), 9);
    const auto bad = digit_for_report('?');
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().line, "1: not a digit: ?");
}

TEST(Result, AskingForTheMissingSideThrows)
{
    const auto failed = parse_digit('z');
    EXPECT_THROW((void)failed.value(), std::bad_variant_access);
    const auto parsed = parse_digit('5');
    EXPECT_THROW((void)parsed.error(), std::bad_variant_access);
    const auto odd = check_even(3);
    // A void Result has nothing to return, yet value() still reads the variant's first side and so
    // throws on an error.
    EXPECT_THROW(odd.value(), std::bad_variant_access);
    const auto even = check_even(2);
    EXPECT_THROW((void)even.error(), std::bad_variant_access);
}

// A bare error converts only where it cannot be read as a value.
static_assert(std::is_convertible_v<Fault, base::Result<int, Fault>>);
// With no value type to confuse it with, the void form takes a bare error without a constraint.
static_assert(std::is_convertible_v<Fault, base::Result<void, Fault>>);
// This conversion yields a success: the error constructor is ruled out when both types match, so
// the string becomes the value.
static_assert(std::is_convertible_v<std::string, base::Result<std::string, std::string>>);
static_assert(std::is_convertible_v<base::Failure<std::string>, base::Result<std::string, std::string>>);

}
