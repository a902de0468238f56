#include "json/json_reader.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <unordered_set>

namespace velmora::json {

namespace {

// A character iterator that records the furthest offset the parser has read. The parser's own
// position is not visible from its callback; this is how the callback learns where it is.
class TrackingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = char const*;
    using reference = char const&;

    TrackingIterator() = default;
    TrackingIterator(char const* begin, char const* at, std::size_t* furthest)
        : m_begin(begin)
        , m_at(at)
        , m_furthest(furthest)
    {
    }

    reference operator*() const
    {
        auto offset = static_cast<std::size_t>(m_at - m_begin) + 1;
        if (offset > *m_furthest)
            *m_furthest = offset;
        return *m_at;
    }
    TrackingIterator& operator++()
    {
        ++m_at;
        return *this;
    }
    TrackingIterator operator++(int)
    {
        auto copy = *this;
        ++m_at;
        return copy;
    }
    bool operator==(TrackingIterator const& other) const { return m_at == other.m_at; }

private:
    char const* m_begin = nullptr;
    char const* m_at = nullptr;
    std::size_t* m_furthest = nullptr;
};

std::string escape_pointer_token(std::string_view token)
{
    std::string escaped;
    for (char c : token) {
        if (c == '~')
            escaped += "~0";
        else if (c == '/')
            escaped += "~1";
        else
            escaped += c;
    }
    return escaped;
}

std::string line_and_column(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start);
}

struct Frame {
    bool is_object = false;
    std::string pointer;
    std::unordered_set<std::string> keys;
    std::string current_key;
    std::size_t next_index = 0;
};

std::string invalid_type(Value const& value, std::string_view expected)
{
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

}

Result<Document> Document::parse(std::string_view text)
{
    Document document;
    document.m_text = std::string(text);

    std::size_t furthest = 0;
    std::vector<Frame> frames;
    std::optional<std::pair<std::size_t, std::string>> duplicate;

    auto child_pointer = [&]() -> std::string {
        if (frames.empty())
            return {};
        auto const& parent = frames.back();
        if (parent.is_object)
            return parent.pointer + "/" + escape_pointer_token(parent.current_key);
        return parent.pointer + "/" + std::to_string(parent.next_index);
    };
    auto finish_value = [&](std::string const& pointer) {
        document.m_end_offsets[pointer] = furthest;
        if (!frames.empty() && !frames.back().is_object)
            ++frames.back().next_index;
    };

    using Event = Value::parse_event_t;
    Value::parser_callback_t callback = [&](int, Event event, Value& parsed) -> bool {
        switch (event) {
        case Event::object_start:
        case Event::array_start: {
            Frame frame;
            frame.is_object = event == Event::object_start;
            frame.pointer = child_pointer();
            frames.push_back(std::move(frame));
            break;
        }
        case Event::key: {
            auto& frame = frames.back();
            frame.current_key = parsed.get<std::string>();
            if (!frame.keys.insert(frame.current_key).second && !duplicate)
                duplicate = std::pair { furthest, "duplicate field `" + frame.current_key + "`" };
            break;
        }
        case Event::object_end:
        case Event::array_end: {
            auto pointer = frames.back().pointer;
            frames.pop_back();
            finish_value(pointer);
            break;
        }
        case Event::value:
            finish_value(child_pointer());
            break;
        }
        return true;
    };

    auto const* begin = document.m_text.data();
    auto const* end = begin + document.m_text.size();
    try {
        document.m_root = Value::parse(TrackingIterator(begin, begin, &furthest),
            TrackingIterator(begin, end, &furthest), callback);
    } catch (nlohmann::json::exception const& error) {
        // The duplicate, when there is one, comes before whatever stopped the parser.
        if (duplicate)
            return Failure { duplicate->second + " at " + line_and_column(text, duplicate->first) };
        // nlohmann's texts read "[json.exception.parse_error.101] parse error at line 1, column 2:
        // ..."; the bracketed tag is noise to anyone reading the message.
        std::string message = error.what();
        if (auto tag_end = message.find("] "); message.starts_with("[json.exception") && tag_end != std::string::npos)
            message.erase(0, tag_end + 2);
        // A number too large for a double ("1e400") is thrown as out_of_range, not parse_error, and
        // its text has no position; it is still just a text that does not parse.
        if (!dynamic_cast<nlohmann::json::parse_error const*>(&error))
            message += " at " + line_and_column(text, furthest);
        return Failure { std::move(message) };
    }
    if (duplicate)
        return Failure { duplicate->second + " at " + line_and_column(text, duplicate->first) };
    return document;
}

std::optional<std::string> Document::position_of(std::string const& pointer) const
{
    auto found = m_end_offsets.find(pointer);
    if (found == m_end_offsets.end())
        return std::nullopt;
    return line_and_column(m_text, found->second);
}

Cursor::Cursor(Value const& value, Document const* document, std::string pointer)
    : m_value(&value)
    , m_document(document)
    , m_pointer(std::move(pointer))
{
}

Cursor::Cursor(Document const& document)
    : Cursor(document.root(), &document)
{
}

Cursor Cursor::member(std::string_view key, Value const& value) const
{
    return Cursor(value, m_document, m_pointer + "/" + escape_pointer_token(key));
}

Cursor Cursor::element(std::size_t index, Value const& value) const
{
    return Cursor(value, m_document, m_pointer + "/" + std::to_string(index));
}

std::string Cursor::located(std::string message) const
{
    if (m_document) {
        if (auto position = m_document->position_of(m_pointer))
            message += " at " + *position;
    }
    return message;
}

Result<std::vector<Cursor>> read_record(Cursor const& cursor, std::string_view record_name,
    std::initializer_list<std::string_view> fields, PositionalForm positional)
{
    auto const& value = cursor.value();
    std::vector<Cursor> members;
    members.reserve(fields.size());

    if (value.is_object()) {
        for (auto field : fields) {
            auto found = value.find(field);
            if (found == value.end())
                return Failure { cursor.located("missing field `" + std::string(field) + "`") };
            members.push_back(cursor.member(field, *found));
        }
        return members;
    }
    if (value.is_array() && positional == PositionalForm::Accepted) {
        if (value.size() != fields.size()) {
            return Failure { cursor.located("invalid length " + std::to_string(value.size()) + ", expected struct "
                + std::string(record_name) + " with " + std::to_string(fields.size())
                + (fields.size() == 1 ? " element" : " elements")) };
        }
        for (std::size_t i = 0; i < value.size(); ++i)
            members.push_back(cursor.element(i, value[i]));
        return members;
    }
    return Failure { cursor.located(invalid_type(value, "struct " + std::string(record_name))) };
}

Result<std::string> read_string(Cursor const& cursor)
{
    if (!cursor.value().is_string())
        return Failure { cursor.located(invalid_type(cursor.value(), "a string")) };
    return cursor.value().get<std::string>();
}

Result<bool> read_bool(Cursor const& cursor)
{
    if (!cursor.value().is_boolean())
        return Failure { cursor.located(invalid_type(cursor.value(), "a boolean")) };
    return cursor.value().get<bool>();
}

namespace {

// Integers arrive as nlohmann's signed or unsigned integer kinds; numbers written with a fraction
// or an exponent (5.0, 5e0) arrive as floating point and are never integers here.
template<typename Int>
Result<Int> read_integer(Cursor const& cursor, std::string_view expected)
{
    auto const& value = cursor.value();
    auto out_of_range = [&] {
        return Failure { cursor.located("invalid value: " + describe(value) + ", expected " + std::string(expected)) };
    };
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
            return out_of_range();
        return static_cast<Int>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<Int>) {
            if (number < 0)
                return out_of_range();
        } else {
            if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max())
                return out_of_range();
        }
        return static_cast<Int>(number);
    }
    return Failure { cursor.located(invalid_type(value, expected)) };
}

}

Result<std::uint64_t> read_u64(Cursor const& cursor)
{
    return read_integer<std::uint64_t>(cursor, "u64");
}

Result<std::int32_t> read_i32(Cursor const& cursor)
{
    return read_integer<std::int32_t>(cursor, "i32");
}

Result<std::int64_t> read_i64(Cursor const& cursor)
{
    return read_integer<std::int64_t>(cursor, "i64");
}

Result<double> read_f64(Cursor const& cursor)
{
    if (!cursor.value().is_number())
        return Failure { cursor.located("invalid type: " + describe(cursor.value()) + ", expected f64") };
    return cursor.value().get<double>();
}

std::string describe(Value const& value)
{
    switch (value.type()) {
    case Value::value_t::null:
        return "null";
    case Value::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Value::value_t::string:
        return "string " + value.dump(-1, ' ', false, Value::error_handler_t::replace);
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case Value::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case Value::value_t::object:
        return "map";
    case Value::value_t::array:
        return "sequence";
    default:
        return "a value";
    }
}

}
