#pragma once

#include "result.h"

#include <base/try.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::json {

// Insertion-ordered, so records are written with their members in field order.
using Value = nlohmann::ordered_json;

// How deep arrays and objects may nest in any text the program reads. Real documents stay within
// a handful of levels; the bound keeps every recursive walk over a parsed value (copying, writing,
// comparing) far from the end of a thread's stack, whoever wrote the text.
inline constexpr std::size_t kMaxNestingDepth = 256;

// Why a text did not parse: the reader's reason (with line and column), and, when the text is an
// object and the fault lies inside the value of one of its members, that member's key.
struct ParseFailure {
    std::string reason;
    std::optional<std::string> member;
};

// One JSON text, parsed strictly: exactly one value with only whitespace around it, no comment, no
// object member given twice, and no nesting deeper than kMaxNestingDepth. It keeps the text, so
// that a decoding error can say where the offending value is.
class Document {
public:
    // Errors name the problem with its line and column. Time and memory grow linearly with the
    // text's length, however it is shaped.
    static Result<Document> parse(std::string_view text);
    // As parse, and a failure also names the top-level member whose value holds the fault (a key
    // given twice counts as a fault of the member it is in, or of itself at the top level).
    static Result<Document, ParseFailure> parse_naming_member(std::string_view text);

    const Value& root() const { return m_root; }

    // "line L, column C" of the end of the value at `pointer` (a JSON pointer), if there is one.
    // Reads the text again: meant for error messages, not for every value.
    std::optional<std::string> position_of(const std::string& pointer) const;

private:
    Document() = default;

    Value m_root;
    std::string m_text;
};

// A value being decoded, with enough context to say where it is when it is wrong.
class Cursor {
public:
    explicit Cursor(const Value& value, const Document* document = nullptr, std::string pointer = {});
    explicit Cursor(const Document& document);

    const Value& value() const { return *m_value; }
    Cursor member(std::string_view key, const Value& value) const;
    Cursor element(std::size_t index, const Value& value) const;

    // `message`, followed by " at line L, column C" when the value came from a parsed text.
    std::string located(std::string message) const;

private:
    const Value* m_value;
    const Document* m_document;
    std::string m_pointer;
};

// Whether a record may also be written as an array of its members in field order.
enum class PositionalForm {
    Accepted,
    Refused,
};

// Reads a record: an object that must hold every field (other members are ignored), or, where
// accepted, an array of exactly the fields in order. Gives one cursor per field, in field order.
Result<std::vector<Cursor>> read_record(const Cursor&, std::string_view record_name,
                                        std::initializer_list<std::string_view> fields, PositionalForm);

Result<std::string> read_string(const Cursor&);
Result<bool> read_bool(const Cursor&);
Result<std::uint64_t> read_u64(const Cursor&);
Result<std::int32_t> read_i32(const Cursor&);
Result<std::int64_t> read_i64(const Cursor&);
// Any JSON number, integer or with a fraction, as a double; null and every other type refused.
Result<double> read_f64(const Cursor&);

// How a value is named in "invalid type" errors: `string "x"`, `integer `5``, `map`, ...
std::string describe(const Value&);

// Reads an array, each element with `read_element` (a Cursor to Result<T>); the first bad element
// fails the whole list.
template <typename T, typename Read> Result<std::vector<T>> read_list(const Cursor& cursor, Read read_element)
{
    const auto& value = cursor.value();
    if (!value.is_array())
        return Failure{cursor.located("invalid type: " + describe(value) + ", expected a sequence")};
    std::vector<T> elements;
    elements.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        elements.push_back(TRY(read_element(cursor.element(i, value[i]))));
    }
    return elements;
}

}
