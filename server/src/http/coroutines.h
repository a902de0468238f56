#pragma once

// The names the listener and the session loop write their coroutines in.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

namespace velmora::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

// Completes with (error_code, result...) instead of throwing: a failed read or write on one
// connection is an ordinary outcome there, not an exception.
inline constexpr auto kNoThrow = asio::as_tuple(use_awaitable);

}
