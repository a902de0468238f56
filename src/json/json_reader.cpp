/*
 * Parses JSON text into a Document and reads typed values out of it, with errors that say what was
 * found, what was expected and where. Parsing runs nlohmann's parser over a tracking iterator,
 * while a callback adds two checks: no key twice in one object, and a limit on nesting. The
 * readers work on a Cursor, which pairs a value with its JSON pointer. No positions are stored:
 * when a read fails, the text kept in the Document is walked again up to the value at that
 * pointer, so only failures pay for finding a place.
 */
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
    using pointer = const char*;
    using reference = const char&;

    // A forward iterator must be default-constructible; one made this way has no counter and must
    // not be dereferenced.
    TrackingIterator() = default;
    TrackingIterator(const char* begin, const char* at, std::size_t* furthest)
        : m_begin(begin),
          m_at(at),
          m_furthest(furthest)
    {
    }

    reference operator*() const
    {
        // One past the character being read, so the counter holds how many characters have been
        // consumed: 1 after the first.
        auto offset = static_cast<std::size_t>(m_at - m_begin) + 1;
        // Copies of the iterator share the counter, so it only grows; a copy reading an earlier
        // character again must not pull it back.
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
    bool operator==(const TrackingIterator& other) const { return m_at == other.m_at; }

private:
    const char* m_begin = nullptr;
    const char* m_at = nullptr;
    std::size_t* m_furthest = nullptr;
};

std::string escape_pointer_token(std::string_view token)
{
    // A single pass, so the "~" of an escape just written is not escaped again: "a/b~c" becomes
    // "a~1b~0c".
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

// One open array or object of the text being parsed. Only objects remember their keys, to refuse
// a key given twice.
struct Frame {
    bool is_object = false;
    std::unordered_set<std::string> keys;
};

// Thrown from the parser's callback to stop at once at the first array or object too deep; the
// parser itself would go on reading to the end.
struct TooDeep {
    // Characters read up to and including the bracket that went too deep.
    std::size_t offset;
};

// Undoes what Cursor builds: "/a~1b/0" gives "a/b" and "0". The empty pointer gives no tokens and
// means the root, while "/" gives one empty token, the member whose key is "".
std::vector<std::string> pointer_tokens(std::string_view pointer)
{
    std::vector<std::string> tokens;
    std::size_t at = 0;
    while (at < pointer.size()) {
        // Every token follows a "/".
        const auto next = pointer.find('/', at + 1);
        const auto raw = pointer.substr(at + 1, (next == std::string_view::npos ? pointer.size() : next) - at - 1);
        std::string token;
        // Decoded left to right in one pass, so "~01" becomes "~1" and not "/".
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
                token += raw[i + 1] == '0' ? '~' : '/';
                ++i;
            } else {
                token += raw[i];
            }
        }
        tokens.push_back(std::move(token));
        if (next == std::string_view::npos)
            break;
        at = next;
    }
    return tokens;
}

// Reads a text again, without building anything, until the value at one pointer ends. It keeps
// only the path it is on and how much of it agrees with the target, so a walk costs time linear in
// the text whatever the shape of the document.
class ValueEndFinder {
public:
    using string_t = Value::string_t;
    using binary_t = Value::binary_t;

    // The counter must be the one the parser's iterators write to, and must outlive the finder.
    ValueEndFinder(std::vector<std::string> target, const std::size_t* furthest)
        : m_target(std::move(target)),
          m_furthest(furthest)
    {
    }

    std::optional<std::size_t> found() const { return m_found; }

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(Value::number_integer_t) { return scalar(); }
    bool number_unsigned(Value::number_unsigned_t) { return scalar(); }
    bool number_float(Value::number_float_t, const string_t&) { return scalar(); }
    bool string(string_t&) { return scalar(); }
    bool binary(binary_t&) { return scalar(); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool key(string_t& key)
    {
        set_token(key);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Level {
        bool is_object;
        std::string token;
        std::size_t next_index = 0;
    };

    void set_token(std::string token)
    {
        // Needs an open level: keys come only inside an object, and begin_value checks before
        // calling. A mismatch further out (m_matched below this level) cannot be mended here, so
        // m_matched then stays as it is.
        const auto level = m_levels.size() - 1;
        m_levels.back().token = std::move(token);
        if (m_matched >= level)
            m_matched = level < m_target.size() && m_levels.back().token == m_target[level] ? level + 1 : level;
    }
    // An array element gets its index as token before it is read; an object member already has its
    // token from key().
    void begin_value()
    {
        if (!m_levels.empty() && !m_levels.back().is_object)
            set_token(std::to_string(m_levels.back().next_index));
    }
    // False (stop reading) once the target has ended.
    bool end_value()
    {
        // The value that just ended lies at the path made of the open levels' tokens. For the
        // target "/a/1" in {"a":[10,20]}, the 10 ends with two levels open but only one matched;
        // the 20 sets the token "1", both match, and the walk stops. An empty target matches when
        // no level is open, at the end of the root.
        if (m_levels.size() == m_target.size() && m_matched == m_levels.size()) {
            // The parser reports a number only after reading the character that ends it, so for a
            // number followed by more text the offset includes that character.
            m_found = *m_furthest;
            return false;
        }
        // Counted when an element ends, not when it starts, so a nested container keeps its own
        // index while it is open.
        if (!m_levels.empty() && !m_levels.back().is_object)
            ++m_levels.back().next_index;
        return true;
    }
    bool scalar()
    {
        begin_value();
        return end_value();
    }
    bool open(bool is_object)
    {
        begin_value();
        m_levels.push_back(Level{is_object, {}});
        return true;
    }
    bool close()
    {
        m_levels.pop_back();
        // Agreement inside the closed container must not count for its parent. With the target
        // "/a/b/c" in {"a":{"b":1}}, two tokens match at "b"; closing the inner object leaves one
        // level, so one match.
        m_matched = std::min(m_matched, m_levels.size());
        return end_value();
    }

    std::vector<std::string> m_target;
    const std::size_t* m_furthest;
    std::vector<Level> m_levels;
    // How many tokens, from the outermost level inwards, agree with the target without a gap.
    std::size_t m_matched = 0;
    std::optional<std::size_t> m_found;
};

std::string invalid_type(const Value& value, std::string_view expected)
{
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

}

Result<Document> Document::parse(std::string_view text)
{
    auto document = parse_naming_member(text);
    if (!document)
        return Failure{std::move(document).error().reason};
    return std::move(document).value();
}

Result<Document, ParseFailure> Document::parse_naming_member(std::string_view text)
{
    Document document;
    // The document keeps its own copy, because position_of reads the text again long after the
    // caller's view may be gone.
    document.m_text = std::string(text);

    std::size_t furthest = 0;
    std::vector<Frame> frames;
    struct Duplicate {
        std::size_t offset;
        std::string message;
        std::optional<std::string> member;
    };
    // The first duplicate is noted rather than thrown, and parsing goes on; every way out below
    // reports it ahead of any later fault.
    std::optional<Duplicate> duplicate;
    // The key of the top-level member whose value is being read, while one is; a fault met
    // meanwhile lies in that member's value.
    std::optional<std::string> open_member;
    // False inside a top-level array, so faults there name no member. The size test also keeps
    // front() off an empty vector.
    auto at_top_level_of_an_object = [&] { return frames.size() == 1 && frames.front().is_object; };

    using Event = Value::parse_event_t;
    // Depth starts at 0 for the root, so exactly kMaxNestingDepth nested containers pass and the
    // next one throws.
    Value::parser_callback_t callback = [&](int depth, Event event, Value& parsed) -> bool {
        switch (event) {
        case Event::object_start:
        case Event::array_start:
            // `depth` counts the arrays and objects around this one.
            if (static_cast<std::size_t>(depth) >= kMaxNestingDepth)
                throw TooDeep{furthest};
            frames.push_back(Frame{event == Event::object_start, {}});
            break;
        case Event::key: {
            auto& frame = frames.back();
            if (at_top_level_of_an_object())
                open_member = parsed.get<std::string>();
            if (!frame.keys.insert(parsed.get<std::string>()).second && !duplicate)
                duplicate = Duplicate{furthest, "duplicate field `" + parsed.get<std::string>() + "`", open_member};
            break;
        }
        case Event::object_end:
        case Event::array_end:
            // Popped before the test below, which must see the frame around the container that
            // ended.
            frames.pop_back();
            // A member's array or object value has ended.
            if (at_top_level_of_an_object())
                open_member.reset();
            break;
        case Event::value:
            // A member's plain value has ended (containers end above).
            if (at_top_level_of_an_object())
                open_member.reset();
            break;
        }
        // Returning false would make nlohmann drop the value from the result.
        return true;
    };

    const auto* begin = document.m_text.data();
    const auto* end = begin + document.m_text.size();
    try {
        // Both iterators write to the same counter, which the callback reads while the parser
        // runs.
        document.m_root = Value::parse(TrackingIterator(begin, begin, &furthest),
                                       TrackingIterator(begin, end, &furthest), callback);
    } catch (const TooDeep& too_deep) {
        // TooDeep is no nlohmann exception, hence its own handler. A duplicate noted earlier comes
        // first in the text and wins.
        if (duplicate)
            return Failure{ParseFailure{duplicate->message + " at " + line_and_column(text, duplicate->offset),
                                        duplicate->member}};
        return Failure{ParseFailure{"nested more than " + std::to_string(kMaxNestingDepth) + " levels deep at "
                                        + line_and_column(text, too_deep.offset),
                                    open_member}};
    } catch (const nlohmann::json::exception& error) {
        // The duplicate, when there is one, comes before whatever stopped the parser.
        if (duplicate)
            return Failure{ParseFailure{duplicate->message + " at " + line_and_column(text, duplicate->offset),
                                        duplicate->member}};
        // nlohmann's texts read "[json.exception.parse_error.101] parse error at line 1, column 2:
        // ..."; the bracketed tag is noise to anyone reading the message.
        std::string message = error.what();
        if (auto tag_end = message.find("] "); message.starts_with("[json.exception") && tag_end != std::string::npos)
            message.erase(0, tag_end + 2);
        // A number too large for a double ("1e400") is thrown as out_of_range, not parse_error, and
        // its text has no position; it is still just a text that does not parse.
        if (!dynamic_cast<const nlohmann::json::parse_error*>(&error))
            message += " at " + line_and_column(text, furthest);
        // Empty when the parser stopped outside any top-level member, such as after a finished
        // value.
        return Failure{ParseFailure{std::move(message), open_member}};
    }
    // The parser itself accepts a repeated key and keeps the last value, so the refusal has to be
    // made here.
    if (duplicate)
        return Failure{
            ParseFailure{duplicate->message + " at " + line_and_column(text, duplicate->offset), duplicate->member}};
    return document;
}

std::optional<std::string> Document::position_of(const std::string& pointer) const
{
    std::size_t furthest = 0;
    ValueEndFinder finder(pointer_tokens(pointer), &furthest);
    const auto* begin = m_text.data();
    const auto* end = begin + m_text.size();
    try {
        Value::sax_parse(TrackingIterator(begin, begin, &furthest), TrackingIterator(begin, end, &furthest), &finder);
    } catch (const nlohmann::json::exception&) {
        // The text parsed once already; nothing is lost by giving no position.
    }
    if (const auto offset = finder.found())
        return line_and_column(m_text, *offset);
    return std::nullopt;
}

// Keeps addresses only: the value, and the document if there is one, must outlive the cursor and
// stay where they are.
Cursor::Cursor(const Value& value, const Document* document, std::string pointer)
    : m_value(&value),
      m_document(document),
      m_pointer(std::move(pointer))
{
}

Cursor::Cursor(const Document& document) : Cursor(document.root(), &document) { }

Cursor Cursor::member(std::string_view key, const Value& value) const
{
    return Cursor(value, m_document, m_pointer + "/" + escape_pointer_token(key));
}

Cursor Cursor::element(std::size_t index, const Value& value) const
{
    return Cursor(value, m_document, m_pointer + "/" + std::to_string(index));
}

std::string Cursor::located(std::string message) const
{
    // Without a document there is no text to search, and the message goes out without a place.
    if (m_document) {
        if (auto position = m_document->position_of(m_pointer))
            message += " at " + *position;
    }
    return message;
}

// The cursors come back in the order of `fields`, whatever the order in the text, so callers can
// pick them by index. Members not asked for are ignored, and a member that is null counts as
// present.
Result<std::vector<Cursor>> read_record(const Cursor& cursor, std::string_view record_name,
                                        std::initializer_list<std::string_view> fields, PositionalForm positional)
{
    const auto& value = cursor.value();
    std::vector<Cursor> members;
    members.reserve(fields.size());

    if (value.is_object()) {
        for (auto field : fields) {
            auto found = value.find(field);
            // Located at the record's own cursor, so the place given is the object's closing
            // brace.
            if (found == value.end())
                return Failure{cursor.located("missing field `" + std::string(field) + "`")};
            members.push_back(cursor.member(field, *found));
        }
        return members;
    }
    if (value.is_array() && positional == PositionalForm::Accepted) {
        // The positional form matches element i to field i, so the length must be exact, with
        // neither missing nor extra elements.
        if (value.size() != fields.size()) {
            return Failure{cursor.located("invalid length " + std::to_string(value.size()) + ", expected struct "
                                          + std::string(record_name) + " with " + std::to_string(fields.size())
                                          + (fields.size() == 1 ? " element" : " elements"))};
        }
        for (std::size_t i = 0; i < value.size(); ++i)
            members.push_back(cursor.element(i, value[i]));
        return members;
    }
    return Failure{cursor.located(invalid_type(value, "struct " + std::string(record_name)))};
}

Result<std::string> read_string(const Cursor& cursor)
{
    if (!cursor.value().is_string())
        return Failure{cursor.located(invalid_type(cursor.value(), "a string"))};
    return cursor.value().get<std::string>();
}

Result<bool> read_bool(const Cursor& cursor)
{
    if (!cursor.value().is_boolean())
        return Failure{cursor.located(invalid_type(cursor.value(), "a boolean"))};
    return cursor.value().get<bool>();
}

namespace {

// Integers arrive as nlohmann's signed or unsigned integer kinds; numbers written with a fraction
// or an exponent (5.0, 5e0) arrive as floating point and are never integers here.
template <typename Int> Result<Int> read_integer(const Cursor& cursor, std::string_view expected)
{
    const auto& value = cursor.value();
    auto out_of_range = [&] {
        return Failure{cursor.located("invalid value: " + describe(value) + ", expected " + std::string(expected))};
    };
    // Tested first, because is_number_integer() is also true for unsigned values, and a large one
    // read as int64_t would come out wrong. 2147483648 as i32 exceeds 2147483647 and is refused
    // here. A whole number beyond 64 bits was parsed as floating point and fails at the end as an
    // invalid type.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
            return out_of_range();
        return static_cast<Int>(number);
    }
    // Parsed text gets here only with a leading minus; "-0" does too, and is accepted as 0 even
    // for u64.
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        // Every non-negative int64_t fits u64, the only unsigned type used here, so the sign is
        // all there is to check.
        if constexpr (std::is_unsigned_v<Int>) {
            if (number < 0)
                return out_of_range();
        } else {
            if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max())
                return out_of_range();
        }
        return static_cast<Int>(number);
    }
    return Failure{cursor.located(invalid_type(value, expected))};
}

}

Result<std::uint64_t> read_u64(const Cursor& cursor) { return read_integer<std::uint64_t>(cursor, "u64"); }

Result<std::int32_t> read_i32(const Cursor& cursor) { return read_integer<std::int32_t>(cursor, "i32"); }

Result<std::int64_t> read_i64(const Cursor& cursor) { return read_integer<std::int64_t>(cursor, "i64"); }

Result<double> read_f64(const Cursor& cursor)
{
    // Integers are accepted too; beyond 2^53 they may be rounded, as 9007199254740993 becomes
    // 9007199254740992.
    if (!cursor.value().is_number())
        return Failure{cursor.located("invalid type: " + describe(cursor.value()) + ", expected f64")};
    return cursor.value().get<double>();
}

std::string describe(const Value& value)
{
    switch (value.type()) {
    case Value::value_t::null:
        return "null";
    case Value::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Value::value_t::string:
        // Quoted and escaped on one line. With `replace`, bytes that are not UTF-8 become
        // replacement characters; the default handler would throw while the error message is being
        // built.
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
    // Kinds that JSON text does not produce, such as binary.
    default:
        return "a value";
    }
}

}
