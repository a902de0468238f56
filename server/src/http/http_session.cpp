#include "http/http_session.h"

#include "http/coroutines.h"
#include "http/request_reader.h"
#include "http/response_wire.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace velmora::server {

namespace {

// Runs the request's handler on the pool of its route's lane (an Inline one at once) and completes
// on the caller's executor. A password-hashing request that finds the lane's queue full waits up
// to max_hashing_wait for room, then is answered the route's busy response.
// Only pointers to the caller's frame cross into the initiation: GCC 12 relocates class-type
// arguments of an awaited initiation bitwise, which corrupts strings held in them.
template <typename CompletionToken>
auto dispatch_on_lane(ListenerState* context, const Request* request, Response* response, CompletionToken&& token)
{
    return asio::async_initiate<CompletionToken, void()>(
        [](auto handler, ListenerState* context, const Request* request, Response* response) {
            auto executor = asio::get_associated_executor(handler);
            const Router* router = &context->router;
            auto lane = router->lane_for(*request);
            if (lane == Lane::Inline) {
                // Right here on the session's strand; the reply may come from any thread.
                auto shared = std::make_shared<std::decay_t<decltype(handler)>>(std::move(handler));
                router->dispatch_deferred(*request, [shared, response, executor](Response answer) {
                    *response = std::move(answer);
                    asio::post(executor, std::move(*shared));
                });
                return;
            }
            if (lane == Lane::Quick) {
                asio::post(context->pools.quick,
                           [handler = std::move(handler), router, request, response, executor]() mutable {
                               *response = router->dispatch(*request);
                               asio::post(executor, std::move(handler));
                           });
                return;
            }
            // BoundedWorkers keeps copyable jobs; the handler is move-only. One of the job and the
            // refusal runs, never both.
            auto shared = std::make_shared<std::decay_t<decltype(handler)>>(std::move(handler));
            auto refuse = [shared, router, request, response, executor] {
                *response = router->busy_response(*request);
                asio::post(executor, std::move(*shared));
            };
            bool queued = context->pools.password_hashing.try_post(
                request->client_network,
                [shared, router, request, response, executor] {
                    *response = router->dispatch(*request);
                    asio::post(executor, std::move(*shared));
                },
                context->limits.max_hashing_wait, refuse);
            if (!queued)
                refuse();
        },
        token, context, request, response);
}

// Every line of the field joined by commas, as one list; nullopt when the request has none.
std::optional<std::string> joined_field(const http::request<http::string_body>& message, std::string_view name)
{
    std::optional<std::string> joined;
    auto [first, last] = message.equal_range(beast::string_view(name.data(), name.size()));
    for (auto line = first; line != last; ++line) {
        if (joined)
            *joined += ',';
        else
            joined.emplace();
        *joined += std::string_view(line->value().data(), line->value().size());
    }
    return joined;
}

// The client the request counts as: the connection's own (`own`, the peer's network), unless the
// peer is a trusted proxy that says whom it forwards for.
std::string client_of_request(const ListenerState& context, const http::request<http::string_body>& message,
                              const std::optional<asio::ip::address>& peer, const std::string& own)
{
    if (!peer || !context.trusted_proxies.contains(*peer))
        return own;
    auto client = context.trusted_proxies.client_of(*peer, joined_field(message, "Forwarded"),
                                                    joined_field(message, "X-Forwarded-For"));
    return client == *peer ? own : client_network(client);
}

// Reads from the stream into the reader until it has a step other than NeedMore. A connection
// that ends, fails or times out meanwhile is Ended.
template <typename Stream> awaitable<RequestReader::Step> read_step(Stream& stream, RequestReader& reader)
{
    for (;;) {
        auto step = reader.parse();
        if (step != RequestReader::Step::NeedMore)
            co_return step;
        auto [error, bytes] = co_await stream.async_read_some(reader.receive_buffer(), kNoThrow);
        reader.received(bytes);
        if (error == asio::error::eof)
            reader.received_end();
        else if (error)
            co_return RequestReader::Step::Ended;
    }
}

// accepted_wait, when given, counts the connection as waiting until its first request's header
// is in. The request is read by a RequestReader in this frame, never by a Beast read operation:
// what the parser throws must reach the reader, not unwind through the I/O thread's run loop.
template <typename Stream>
awaitable<void> serve_requests(Stream& stream, std::shared_ptr<ListenerState> context, const ConnectionSlot& slot,
                               std::shared_ptr<IdleConnection> idle, std::unique_ptr<WaitingForClient> accepted_wait)
{
    using Step = RequestReader::Step;
    auto strand = co_await asio::this_coro::executor;
    RequestReader reader(context->limits);
    std::optional<asio::ip::address> peer;
    if (!context->trusted_proxies.empty()) {
        beast::error_code peer_error;
        auto endpoint = beast::get_lowest_layer(stream).socket().remote_endpoint(peer_error);
        if (!peer_error)
            peer = endpoint.address();
    }
    for (auto awaiting = Awaiting::FirstRequest;; awaiting = Awaiting::NextRequest) {
        reader.start_request();
        beast::get_lowest_layer(stream).expires_after(context->limits.request_timeout);
        Step step;
        {
            // Nothing of the next request has arrived while the reader holds no bytes.
            std::unique_ptr<WaitingForClient> waiting = std::move(accepted_wait);
            if (!waiting && !reader.holds_bytes())
                waiting = std::make_unique<WaitingForClient>(context->accounts, strand, idle, slot, awaiting);
            step = co_await read_step(stream, reader);
        }
        if (step == Step::HeaderRead) {
            // curl and others wait a second for this before sending a larger body.
            if (beast::iequals(reader.message()[http::field::expect], "100-continue")) {
                http::response<http::empty_body> go_on{http::status::continue_, reader.message().version()};
                auto [continue_error, continue_bytes] = co_await http::async_write(stream, go_on, kNoThrow);
                if (continue_error)
                    co_return;
            }
            reader.read_body();
            step = co_await read_step(stream, reader);
        }
        if (step == Step::Ended)
            co_return;
        if (step == Step::Refused) {
            auto reply = to_wire(Response::error(reader.refusal(), "malformed or oversized request"), 11, false);
            beast::get_lowest_layer(stream).expires_after(context->limits.write_timeout);
            co_await asio::async_write(stream, asio::buffer(reply), kNoThrow);
            co_return;
        }
        const auto& message = reader.message();
        bool keep_alive = message.keep_alive();
        unsigned version = message.version();
        Request request = request_from_message(message, client_of_request(*context, message, peer, slot.client()));
        Response response;
        co_await dispatch_on_lane(context.get(), &request, &response, use_awaitable);
        auto reply = to_wire(response, version, keep_alive);
        beast::get_lowest_layer(stream).expires_after(context->limits.write_timeout);
        auto [write_error, written] = co_await asio::async_write(stream, asio::buffer(reply), kNoThrow);
        if (write_error || !keep_alive)
            co_return;
    }
}

}

awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<ListenerState> context,
                                 std::unique_ptr<ConnectionSlot> slot, std::shared_ptr<IdleConnection> idle,
                                 std::unique_ptr<WaitingForClient> accepted_wait)
{
    beast::error_code ignored;
    if (context->tls) {
        beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *context->tls);
        idle->close = [&stream] { beast::get_lowest_layer(stream).close(); };
        beast::get_lowest_layer(stream).expires_after(context->limits.tls_handshake_timeout);
        beast::error_code handshake_error;
        {
            auto waiting = std::move(accepted_wait);
            std::tie(handshake_error) = co_await stream.async_handshake(asio::ssl::stream_base::server, kNoThrow);
        }
        if (handshake_error)
            co_return;
        co_await serve_requests(stream, context, *slot, idle, nullptr);
        beast::get_lowest_layer(stream).expires_after(context->limits.tls_handshake_timeout);
        co_await stream.async_shutdown(kNoThrow);
    } else {
        beast::tcp_stream stream(std::move(socket));
        idle->close = [&stream] { stream.close(); };
        co_await serve_requests(stream, context, *slot, idle, std::move(accepted_wait));
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
}

}
