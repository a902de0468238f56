#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

// One request as it arrived on the wire.
struct RecordedRequest {
    std::string method;
    std::string target;
    // Names lower-cased, values as sent (surrounding blanks removed), in arrival order.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first header with this (lower-case) name, if it was sent.
    std::optional<std::string> header(std::string_view name) const;
};

// What the server does with the next request, in the order the test scripts them.
struct ScriptedAnswer {
    enum class Ending {
        // Head and the whole body, then the connection closes.
        Complete,
        // The request is read, then the connection closes with nothing sent back.
        CloseWithoutAnswer,
        // The head announces `body.size() + kMissingBodyBytes` bytes; only `body` follows.
        BodyCutShort,
        // As BodyCutShort, but the connection is then held open, sending nothing more, until the
        // client hangs up or the server stops: an answer that stalls part-way. After a minute the
        // missing bytes follow as blanks, so a client without a working limit cannot hang a test.
        BodyStalls,
    };
    static constexpr std::size_t kMissingBodyBytes = 10;

    int status = 200;
    std::string reason = "OK";
    // Sent as given, before the content-length and connection headers the server adds itself.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Ending ending = Ending::Complete;
    std::chrono::milliseconds delay{0};
    // Sent only once the test calls ScriptedServer::release(), after the request has been recorded:
    // for a test that acts while a client waits for its answer.
    bool held = false;

    // A JSON body, content-type "application/json; charset=utf-8".
    static ScriptedAnswer json(int status, std::string body);
    // A body with the given content-type.
    static ScriptedAnswer with_type(int status, std::string content_type, std::string body);
    static ScriptedAnswer close_without_answer();
    static ScriptedAnswer cut_short(int status, std::string partial_body);
    static ScriptedAnswer stalls_in_body(int status, std::string partial_body);

    // The same answer, sent only after waiting `milliseconds`.
    ScriptedAnswer after(std::chrono::milliseconds milliseconds) &&;
    // The same answer, held until released.
    ScriptedAnswer until_released() &&;
};

// A real HTTP/1.1 server on 127.0.0.1 with an ephemeral port, answering on its own thread. Each
// request takes the next scripted answer; one that finds none is answered 599 "Unscripted", so a
// request nobody expected shows up both in requests() and as a failure of the code under test.
// One connection is served at a time and every connection is closed after its answer.
class ScriptedServer {
public:
    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // Any thread.
    void script(ScriptedAnswer answer);
    // Lets one held answer (the current or the next one) go. Any thread.
    void release();

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:PORT", the form the service settings take.
    std::string base_url() const;

    // Every request so far, in arrival order. A request is recorded before it is answered, so the
    // client has always been recorded once it holds its answer.
    std::vector<RecordedRequest> requests() const;

    // Waits until `count` requests have arrived, so a test can act while one is being answered.
    // False if they have not come within `guard`, which only a broken client should ever reach.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds guard = std::chrono::seconds(60)) const;

private:
    void serve();
    void serve_connection(int connection);
    std::optional<ScriptedAnswer> next_answer();
    // Waits for `fd` to become readable; false when the server is stopping.
    bool wait_readable(int fd);
    // Sleeps, cut short when the server is stopping.
    void pause(std::chrono::milliseconds);
    // Waits for one release(); false when the server is stopping.
    bool wait_released();

    int m_listener = -1;
    int m_wake_pipe[2] = {-1, -1};
    int m_release_pipe[2] = {-1, -1};
    std::uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_request_arrived;
    std::deque<ScriptedAnswer> m_answers;
    std::vector<RecordedRequest> m_requests;
    std::thread m_thread;
};

// A loopback port on which nothing listens: bound once to get a free number, then released.
std::uint16_t unused_port();

}
