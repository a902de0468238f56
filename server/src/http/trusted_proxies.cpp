/*
 * Works out which address a request should be counted under when it may have come through a proxy.
 * AddressRange::parse turns operator text into ranges, and client_of consults a forwarding field
 * only when the peer lies in one of them. The two field parsers turn the header text into a list
 * of hops, left to right, which client_of then walks from the right. Parsing is all or nothing:
 * one unreadable entry discards the whole field and the peer stays the client. Two levels of
 * "nothing" run through the code and must not be merged: an empty ForwardedNode is a valid hop
 * without an address, while an outer nullopt means malformed input.
 */
#include "http/trusted_proxies.h"

#include <base/try.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace velmora::server {

namespace ip = boost::asio::ip;

namespace {

// An IPv4-mapped IPv6 address as the IPv4 address it is: a dual-stack socket reports IPv4 peers
// that way, and a range of IPv4 addresses must still contain them.
ip::address unmapped(const ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

// Uses the error_code overload, as the one without it throws on bad text.
std::optional<ip::address> parse_address(std::string_view text)
{
    boost::system::error_code error;
    auto address = ip::make_address(std::string(text), error);
    if (error)
        return std::nullopt;
    return address;
}

std::optional<ip::address_v4> parse_v4(std::string_view text)
{
    boost::system::error_code error;
    auto address = ip::make_address_v4(std::string(text), error);
    if (error)
        return std::nullopt;
    return address;
}

std::optional<ip::address_v6> parse_v6(std::string_view text)
{
    // A zone ("%eth0") names an interface of the sender's, meaningless here.
    if (text.find('%') != std::string_view::npos)
        return std::nullopt;
    boost::system::error_code error;
    auto address = ip::make_address_v6(std::string(text), error);
    if (error)
        return std::nullopt;
    return address;
}

// Limits the number of digits, not the value: with a limit of 5, "99999" passes as a port. Ports
// are dropped after this check, so only their shape matters.
bool is_digits(std::string_view text, std::size_t most)
{
    return !text.empty() && text.size() <= most
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// RFC 9110's tchar.
bool is_token_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

std::string_view trim(std::string_view text)
{
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Splits at `separator` outside quoted strings; nullopt when a quoted string is left open.
std::optional<std::vector<std::string_view>> split_outside_quotes(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // A backslash at the very end moves i past the text and ends the loop with the quote
            // still open, which is then refused.
            if (c == '\\')
                ++i;  // the escaped character, whatever it is
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (quoted)
        return std::nullopt;
    // The rest after the last separator is always a part, so empty text gives one empty part;
    // callers skip empty parts themselves.
    parts.push_back(text.substr(start));
    return parts;
}

// A Forwarded value: a token, or a quoted string unescaped; nullopt when it is neither.
std::optional<std::string> forwarded_value(std::string_view text)
{
    if (is_token(text))
        return std::string(text);
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return std::nullopt;
    std::string value;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        char c = text[i];
        if (c == '\\') {
            // The loop stops before the closing quote, so a backslash needs one more character
            // before that quote. In the four characters "a\" the backslash is at 2, and 2 + 2 >= 4
            // refuses it.
            if (i + 2 >= text.size())
                return std::nullopt;  // the backslash escaped the closing quote
            c = text[++i];
        } else if (c == '"') {
            return std::nullopt;
        }
        // Runs after unescaping, so a backslash cannot carry a control character into the value.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            return std::nullopt;
        value += c;
    }
    return value;
}

// RFC 7239's node-port: a number, or an obfuscated port ("_" and letters, digits, ".", "_", "-").
bool is_node_port(std::string_view port)
{
    if (is_digits(port, 5))
        return true;
    return port.size() >= 2 && port.front() == '_' && std::all_of(port.begin() + 1, port.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
                   || c == '-';
           });
}

// What the node names; a ForwardedNode without an address for "unknown" and obfuscated names.
// The outer nullopt: not a node at all.
std::optional<ForwardedNode> parse_node(std::string_view node)
{
    // IPv6 must be in brackets here. A bare one is cut at its first colon below, and what follows
    // is then no port, so it is refused.
    if (node.starts_with('[')) {
        auto close = node.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        auto rest = node.substr(close + 1);
        if (!rest.empty() && !(rest.front() == ':' && is_node_port(rest.substr(1))))
            return std::nullopt;
        auto v6 = parse_v6(node.substr(1, close - 1));
        if (!v6)
            return std::nullopt;
        // The explicit ForwardedNode fills the outer optional; the same holds for the empty ones
        // returned below, which would otherwise read as malformed.
        return ForwardedNode(ip::address(*v6));
    }
    auto colon = node.find(':');
    auto name = node.substr(0, colon);
    if (colon != std::string_view::npos && !is_node_port(node.substr(colon + 1)))
        return std::nullopt;
    // Or-ing with 0x20 folds upper case to lower, so "Unknown" and "UNKNOWN" match too.
    if (name.size() == 7
        && std::equal(name.begin(), name.end(), "unknown", [](char a, char b) { return (a | 0x20) == b; }))
        return ForwardedNode();
    if (name.size() >= 2 && name.front() == '_' && is_node_port(name))
        return ForwardedNode();  // obfuscated: the same characters as an obfuscated port
    auto v4 = parse_v4(name);
    if (!v4)
        return std::nullopt;
    return ForwardedNode(ip::address(*v4));
}

template <typename Bytes> bool bits_clear_from(const Bytes& bytes, unsigned first)
{
    for (std::size_t bit = first; bit < bytes.size() * 8; ++bit)
        if (bytes[bit / 8] & (0x80 >> (bit % 8)))
            return false;
    return true;
}

bool host_bits_clear(const AddressRange& range)
{
    return range.network.is_v4() ? bits_clear_from(range.network.to_v4().to_bytes(), range.prefix_length)
                                 : bits_clear_from(range.network.to_v6().to_bytes(), range.prefix_length);
}

}

Result<AddressRange> AddressRange::parse(std::string_view text)
{
    auto complain = [&](const std::string& why) {
        return Error::invalid("--trusted-proxy wants an address or a range such as 10.0.0.0/8 or fd00::/8, not \""
                              + std::string(text) + "\": " + why);
    };
    auto slash = text.find('/');
    auto address = parse_address(text.substr(0, slash));
    if (!address || (address->is_v6() && address->to_v6().scope_id() != 0))
        return complain("not an IP address");
    unsigned bits = address->is_v4() ? 32 : 128;
    // Without a slash the full width stays, so a bare address is a range of one.
    unsigned prefix = bits;
    if (slash != std::string_view::npos) {
        auto digits = text.substr(slash + 1);
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        // is_digits also refuses an empty length and one padded beyond three digits, such as
        // "/0008".
        if (!is_digits(digits, 3) || error != std::errc() || end != digits.data() + digits.size() || prefix > bits)
            return complain("the prefix length must be 0 to " + std::to_string(bits));
    }
    AddressRange range{unmapped(*address), prefix};
    if (address->is_v6() && range.network.is_v4()) {
        if (prefix < 96)
            return complain("a range of IPv4-mapped addresses must be at least /96");
        range.prefix_length = prefix - 96;
    }
    // Bits beyond the prefix are most likely a typing mistake in the address or the length.
    if (!host_bits_clear(range))
        return complain("it has bits set beyond its prefix length");
    return range;
}

// Compares the leading prefix_length bits, so a length of 0 matches every address of the same
// family. The length must not exceed the width of the address, or the byte index would run past
// the array; parse guarantees that.
bool AddressRange::contains(const ip::address& given) const
{
    auto address = unmapped(given);
    // The families never mix: even ::/0 holds no IPv4 address, whether plain or mapped.
    if (address.is_v4() != network.is_v4())
        return false;
    auto compare = [&](const auto& a, const auto& b) {
        for (unsigned bit = 0; bit < prefix_length; ++bit) {
            unsigned char mask = static_cast<unsigned char>(0x80 >> (bit % 8));
            if ((a[bit / 8] & mask) != (b[bit / 8] & mask))
                return false;
        }
        return true;
    };
    if (address.is_v4())
        return compare(address.to_v4().to_bytes(), network.to_v4().to_bytes());
    return compare(address.to_v6().to_bytes(), network.to_v6().to_bytes());
}

bool TrustedProxies::contains(const ip::address& address) const
{
    return std::any_of(m_ranges.begin(), m_ranges.end(), [&](const auto& range) { return range.contains(address); });
}

// With p in the ranges and the field "a, b, p", the walk skips p and returns b; a is not looked
// at, since b may have written it itself.
ip::address TrustedProxies::client_of(const ip::address& peer, const std::optional<std::string>& forwarded,
                                      const std::optional<std::string>& x_forwarded_for) const
{
    if (!contains(peer))
        return peer;
    std::optional<std::vector<ForwardedNode>> chain;
    // A Forwarded field that cannot be read does not fall back to X-Forwarded-For; the chain stays
    // empty and the peer is returned.
    if (forwarded)
        chain = forwarded_for_addresses(*forwarded);
    else if (x_forwarded_for)
        chain = x_forwarded_for_addresses(*x_forwarded_for);
    if (!chain || chain->empty())
        return peer;
    for (auto node = chain->rbegin(); node != chain->rend(); ++node) {
        // Nothing left of a hop without an address is considered, because there is no telling who
        // appended it.
        if (!*node)
            return peer;
        if (!contains(**node))
            return **node;
    }
    // Reached only when each hop had an address within the ranges, so the chain is not empty and
    // its front holds a value.
    return *chain->front();
}

// Commas separate hops and semicolons the pairs within a hop, both ignored inside quotes. For
// example, for=unknown;proto=https, for="[2001:db8::1]:4711" gives an empty node and then the IPv6
// address. A blank field gives an empty list, not nullopt.
std::optional<std::vector<ForwardedNode>> forwarded_for_addresses(std::string_view field)
{
    auto elements = split_outside_quotes(field, ',');
    if (!elements)
        return std::nullopt;
    std::vector<ForwardedNode> nodes;
    for (auto element : *elements) {
        element = trim(element);
        if (element.empty())
            continue;  // empty list elements are allowed, and say nothing
        std::optional<ForwardedNode> node;
        auto pairs = split_outside_quotes(element, ';');
        if (!pairs)
            return std::nullopt;
        for (auto pair : *pairs) {
            pair = trim(pair);
            if (pair.empty())
                continue;
            auto equals = pair.find('=');
            if (equals == std::string_view::npos || !is_token(pair.substr(0, equals)))
                return std::nullopt;
            // The value is checked before the name is looked at, so a malformed by= or host= also
            // discards the whole field.
            auto value = forwarded_value(pair.substr(equals + 1));
            if (!value)
                return std::nullopt;
            auto name = pair.substr(0, equals);
            if (name.size() != 3 || (name[0] | 0x20) != 'f' || (name[1] | 0x20) != 'o' || (name[2] | 0x20) != 'r')
                continue;  // by=, host=, proto= and extensions say nothing about the client
            if (node)
                return std::nullopt;  // two for= in one element: which one is meant?
            node = parse_node(*value);
            if (!node)
                return std::nullopt;
        }
        // Tests the outer optional: for=unknown has set it to an empty node and passes.
        if (!node)
            return std::nullopt;  // a hop that says nothing of whom it forwards for
        nodes.push_back(*node);
    }
    return nodes;
}

std::optional<std::vector<ForwardedNode>> x_forwarded_for_addresses(std::string_view field)
{
    std::vector<ForwardedNode> nodes;
    // The end of the text counts as a last comma, so start finishes at size + 1 and the loop ends.
    // After a trailing comma start equals size, which still gives one blank entry, skipped like
    // any other.
    for (std::size_t start = 0; start <= field.size();) {
        auto comma = std::min(field.find(',', start), field.size());
        auto entry = trim(field.substr(start, comma - start));
        start = comma + 1;
        if (entry.empty())
            continue;
        if (entry.size() == 7
            && std::equal(entry.begin(), entry.end(), "unknown", [](char a, char b) { return (a | 0x20) == b; })) {
            // The empty node keeps the hop's place, so client_of stops there instead of reading on
            // to the entries before it.
            nodes.emplace_back();
            continue;
        }
        // A bare IPv6 address, which holds colons of its own; else an IPv4 address or a
        // bracketed IPv6 one, either with a port.
        if (auto v6 = parse_v6(entry); v6 && !entry.starts_with('[')) {
            nodes.emplace_back(ip::address(*v6));
            continue;
        }
        if (entry.starts_with('[')) {
            auto close = entry.find(']');
            auto rest = close == std::string_view::npos ? std::string_view() : entry.substr(close + 1);
            // A missing closing bracket leaves v6 empty, so the check below refuses it together
            // with a bad address.
            auto v6 = close == std::string_view::npos ? std::nullopt : parse_v6(entry.substr(1, close - 1));
            if (!v6 || (!rest.empty() && !(rest.front() == ':' && is_digits(rest.substr(1), 5))))
                return std::nullopt;
            nodes.emplace_back(ip::address(*v6));
            continue;
        }
        // Without a colon both the port check and the cut fall away, as substr up to npos takes
        // the whole entry. Names starting with "_" are not recognised in this field and fail as
        // IPv4 addresses.
        auto colon = entry.find(':');
        if (colon != std::string_view::npos && !is_digits(entry.substr(colon + 1), 5))
            return std::nullopt;
        auto v4 = parse_v4(entry.substr(0, colon));
        if (!v4)
            return std::nullopt;
        nodes.emplace_back(ip::address(*v4));
    }
    return nodes;
}

}
