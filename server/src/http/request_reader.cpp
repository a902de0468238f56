#include "http/request_reader.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace velmora::server {

namespace beast = boost::beast;

namespace {

http::status status_for_parse_error(const beast::error_code& error)
{
    if (error == http::error::body_limit)
        return http::status::payload_too_large;
    if (error == http::error::header_limit || error == http::error::buffer_overflow)
        return http::status::request_header_fields_too_large;
    return http::status::bad_request;
}

std::string_view without_white_space(beast::string_view value)
{
    std::string_view text(value.data(), value.size());
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}

RequestReader::RequestReader(const ServerLimits& limits)
    : m_limits(limits),
      m_buffer(std::max<std::size_t>(limits.max_header_bytes, 1)),
      m_chunk_header([this](std::uint64_t size, beast::string_view extensions, beast::error_code& error) {
          on_chunk_header(size, std::string_view(extensions.data(), extensions.size()), error);
      })
{
    start_request();
}

void RequestReader::start_request()
{
    m_parser.emplace();
    m_parser->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(m_limits.max_header_bytes, UINT32_MAX)));
    m_parser->body_limit(m_limits.max_body_bytes);
    // The header first, on its own: the listener answers 100 Continue between header and body.
    m_parser->eager(false);
    m_parser->on_chunk_header(m_chunk_header);
    m_step = Step::NeedMore;
    m_refusal = http::status::bad_request;
    m_header_checked = false;
    m_header_bytes = 0;
    m_header_budget = 0;
    m_header_fields = 0;
}

boost::asio::mutable_buffer RequestReader::receive_buffer()
{
    auto room = m_buffer.max_size() - m_buffer.size();
    if (room == 0)
        return {};
    return m_buffer.prepare(room);
}

void RequestReader::received(std::size_t bytes) { m_buffer.commit(bytes); }

void RequestReader::read_body()
{
    if (m_step != Step::HeaderRead)
        return;
    m_parser->eager(true);
    m_step = Step::NeedMore;
}

RequestReader::Step RequestReader::parse()
{
    if (m_step != Step::NeedMore)
        return m_step;
    for (;;) {
        if (m_parser->is_header_done() && !m_header_checked) {
            if (check_header() == Step::Refused)
                return m_step;
            if (!m_parser->is_done())
                return m_step = Step::HeaderRead;
        }
        if (m_parser->is_done())
            return finish();
        if (m_buffer.size() == 0) {
            if (m_ended)
                m_step = Step::Ended;
            return m_step;
        }

        beast::error_code error;
        std::size_t used = 0;
        try {
            used = m_parser->put(m_buffer.data(), error);
        } catch (const std::length_error&) {
            return refuse(http::status::request_header_fields_too_large);
        } catch (...) {
            return refuse(http::status::bad_request);
        }
        m_buffer.consume(used);
        if (!m_header_checked) {
            // Beast applies its header limit to the request line and to the fields each; the
            // limit here is for the whole header, from the request line to the blank line.
            m_header_bytes += used;
            if (m_header_bytes > m_limits.max_header_bytes)
                return refuse(http::status::request_header_fields_too_large);
        }
        if (error == http::error::need_more || (!error && used == 0)) {
            if (m_ended)
                return m_step = Step::Ended;
            // All the room taken by one line, or by one trailer section, that has not ended.
            if (m_buffer.size() >= m_buffer.max_size())
                return refuse(http::status::request_header_fields_too_large);
            return Step::NeedMore;
        }
        if (error)
            return refuse(status_for_parse_error(error));
    }
}

RequestReader::Step RequestReader::refuse(http::status status)
{
    m_refusal = status;
    return m_step = Step::Refused;
}

RequestReader::Step RequestReader::check_header()
{
    m_header_checked = true;
    m_header_budget = m_limits.max_header_bytes - std::min(m_header_bytes, m_limits.max_header_bytes);
    const auto& header = m_parser->get();
    m_header_fields = static_cast<std::size_t>(std::distance(header.begin(), header.end()));

    auto [coding, end] = header.equal_range(http::field::transfer_encoding);
    if (coding == end)
        return m_step;
    // Beast reads any coding list that does not end in chunked as no body at all, and takes a
    // Content-Length that follows a Transfer-Encoding: anything but one plain "chunked" is
    // refused, so that a front end and this service can never see different bodies.
    bool plain_chunked = std::next(coding) == end && beast::iequals(without_white_space(coding->value()), "chunked");
    if (!plain_chunked || header.version() < 11 || header.count(http::field::content_length) > 0)
        return refuse(http::status::bad_request);
    return m_step;
}

RequestReader::Step RequestReader::finish()
{
    auto& message = m_parser->get();
    std::size_t index = 0;
    std::size_t trailer_bytes = 0;
    for (auto field = message.begin(); field != message.end();) {
        if (index++ < m_header_fields) {
            ++field;
            continue;
        }
        trailer_bytes += field->name_string().size() + field->value().size() + 4;  // ": " and CRLF
        field = message.erase(field);
    }
    if (trailer_bytes > m_header_budget)
        return refuse(http::status::request_header_fields_too_large);
    return m_step = Step::Done;
}

void RequestReader::on_chunk_header(std::uint64_t, std::string_view extensions, beast::error_code& error)
{
    // Nothing here reads chunk extensions; they only cost memory and time, as header bytes do.
    if (extensions.size() > m_header_budget) {
        error = http::error::header_limit;
        return;
    }
    m_header_budget -= extensions.size();
}

}
