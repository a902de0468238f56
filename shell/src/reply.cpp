/*
 * Gives a call one answer: send moves the sink out, so later sends do nothing, and a Reply
 * destroyed or assigned over while it still holds a sink rejects with kNoReplyText.
 */
#include <shell/reply.h>

namespace shell {

Reply::Reply(Sink sink) : m_sink(std::make_unique<Sink>(std::move(sink))) { }

Reply& Reply::operator=(Reply&& other) noexcept
{
    // Assigning a Reply to itself must not reject its own pending call.
    if (this != &other) {
        if (m_sink)
            send(Outcome::Error, kNoReplyText);
        m_sink = std::move(other.m_sink);
    }
    return *this;
}

Reply::~Reply()
{
    if (m_sink)
        send(Outcome::Error, kNoReplyText);
}

void Reply::resolve(std::string json_value) { send(Outcome::Value, std::move(json_value)); }

void Reply::reject(std::string error_text) { send(Outcome::Error, std::move(error_text)); }

void Reply::send(Outcome outcome, std::string payload)
{
    if (!m_sink)
        return;
    // Take the sink first, so a sink that throws still counts as the one reply.
    auto sink = std::move(m_sink);
    (*sink)(outcome, std::move(payload));
}

}
