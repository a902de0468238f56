#pragma once

#include <functional>
#include <memory>
#include <string>

namespace shell {

// The one reply to one call from the page. Move-only and one-shot: the first resolve() or reject()
// is delivered, later ones are ignored. Any thread may reply; the sink is responsible for carrying
// the reply to the thread that owns the page.
//
// A Reply destroyed without replying rejects with kNoReplyText, so every page promise settles.
class Reply {
public:
    enum class Outcome { Value, Error };
    // `payload` is JSON text for Outcome::Value and the plain error text for Outcome::Error.
    using Sink = std::function<void(Outcome, std::string payload)>;

    static constexpr const char* kNoReplyText = "the command ended without a reply";

    explicit Reply(Sink sink);
    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&&) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    // Any thread.
    void resolve(std::string json_value);
    // Any thread.
    void reject(std::string error_text);

    bool has_replied() const { return m_sink == nullptr; }

private:
    void send(Outcome, std::string);

    std::unique_ptr<Sink> m_sink;
};

}
