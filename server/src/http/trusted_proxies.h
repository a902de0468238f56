#pragma once

// Who the client is when a reverse proxy stands in front: the proxies the operator names
// (--trusted-proxy) may say, in Forwarded (RFC 7239) or X-Forwarded-For, which address they are
// forwarding for; anyone else's word for it is ignored. Without this, every student behind a
// proxy is the proxy's one address to the throttles.

#include "core/result.h"

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::server {

// One hop of a forwarded chain: the address it names, or none where it names none ("unknown",
// an obfuscated name).
using ForwardedNode = std::optional<boost::asio::ip::address>;

// An address range in CIDR notation: "10.0.0.0/8", "2001:db8::/32"; a bare address is itself alone.
struct AddressRange {
    boost::asio::ip::address network;
    unsigned prefix_length = 0;

    static Result<AddressRange> parse(std::string_view text);
    bool contains(const boost::asio::ip::address& address) const;
};

class TrustedProxies {
public:
    TrustedProxies() = default;
    explicit TrustedProxies(std::vector<AddressRange> ranges) : m_ranges(std::move(ranges)) { }

    bool empty() const { return m_ranges.empty(); }
    // IPv4-mapped IPv6 addresses count as the IPv4 address they carry.
    bool contains(const boost::asio::ip::address& address) const;

    // The client a request from `peer` is for. A peer that is not a trusted proxy is the client
    // itself, whatever it sends. From a trusted one, the addresses of Forwarded's for= or, when
    // there is no Forwarded field, of X-Forwarded-For are read from the right, each hop having
    // appended the one it heard from: the first that is not itself a trusted proxy is the
    // client (the left-most when all are). A value that cannot be read, or names no address at
    // that place ("unknown", an obfuscated name), leaves the peer as the client: a wrong guess
    // there would let anyone behind the proxy pick the address they are counted as.
    // `forwarded` and `x_forwarded_for` are each the field's lines joined by commas; nullopt
    // when the request has none.
    boost::asio::ip::address client_of(const boost::asio::ip::address& peer,
                                       const std::optional<std::string>& forwarded,
                                       const std::optional<std::string>& x_forwarded_for) const;

private:
    std::vector<AddressRange> m_ranges;
};

// The nodes a Forwarded field's elements name with for=, in order; nullopt when the field is
// malformed or an element has no for= or more than one. Ports are dropped.
std::optional<std::vector<ForwardedNode>> forwarded_for_addresses(std::string_view field);
// The nodes of an X-Forwarded-For field, in order; nullopt when an entry is neither an address
// nor "unknown" (an address may carry a port, an IPv6 one then in brackets).
std::optional<std::vector<ForwardedNode>> x_forwarded_for_addresses(std::string_view field);

}
