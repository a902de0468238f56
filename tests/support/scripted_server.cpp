/*
 * Plays an HTTP service on loopback whose answers a test queues beforehand. One thread accepts a
 * connection, reads one request, records it, takes the next queued answer, sends it or misbehaves
 * as told, and closes; connections are served one after another. The mutex guards the queue and
 * the recorded requests, which the test's thread uses as well. Two pipes steer the thread: a byte
 * in the wake pipe ends its waits for shutdown, and a byte in the release pipe lets one held
 * answer go.
 */
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace test_support {

namespace {

constexpr auto kStallGuard = std::chrono::seconds(60);

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string trim(std::string_view text)
{
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Port 0 lets the system choose a free port, which is known only after bind and so is read back
// with getsockname. The caller owns the returned descriptor.
int bound_loopback_socket(std::uint16_t& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Writes everything it can; a client that already hung up (a time-limit test) is no error here.
void send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL
        // turns a hang-up into an error return; without it SIGPIPE would end the test program.
        auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

}

// Compares exactly, and names are stored in lower case, so ask for "content-type", not
// "Content-Type". Of repeated headers the first is returned.
std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    for (const auto& [header_name, value] : headers) {
        if (header_name == name)
            return value;
    }
    return std::nullopt;
}

ScriptedAnswer ScriptedAnswer::json(int status, std::string body)
{
    return with_type(status, "application/json; charset=utf-8", std::move(body));
}

ScriptedAnswer ScriptedAnswer::with_type(int status, std::string content_type, std::string body)
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.reason = "Scripted";
    answer.headers.emplace_back("content-type", std::move(content_type));
    answer.body = std::move(body);
    return answer;
}

ScriptedAnswer ScriptedAnswer::close_without_answer()
{
    ScriptedAnswer answer;
    answer.ending = Ending::CloseWithoutAnswer;
    return answer;
}

// The ending is what cuts the answer short: it makes serve_connection announce more bytes than
// this body has.
ScriptedAnswer ScriptedAnswer::cut_short(int status, std::string partial_body)
{
    auto answer = with_type(status, "text/plain; charset=utf-8", std::move(partial_body));
    answer.ending = Ending::BodyCutShort;
    return answer;
}

ScriptedAnswer ScriptedAnswer::stalls_in_body(int status, std::string partial_body)
{
    auto answer = cut_short(status, std::move(partial_body));
    answer.ending = Ending::BodyStalls;
    return answer;
}

ScriptedAnswer ScriptedAnswer::after(std::chrono::milliseconds milliseconds) &&
{
    delay = milliseconds;
    return std::move(*this);
}

ScriptedAnswer ScriptedAnswer::until_released() &&
{
    held = true;
    return std::move(*this);
}

ScriptedServer::ScriptedServer()
{
    m_listener = bound_loopback_socket(m_port);
    if (::listen(m_listener, 16) != 0 || ::pipe2(m_wake_pipe, O_CLOEXEC) != 0
        || ::pipe2(m_release_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("listen failed");
    // Started last, because serve() uses the listener and the wake pipe at once.
    m_thread = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer()
{
    // One byte that is never read: every later poll sees the pipe readable and gives up.
    char stop = 0;
    (void)!::write(m_wake_pipe[1], &stop, 1);
    // Joined before the descriptors are closed, since the thread polls them and a freed number
    // could be given to another file.
    m_thread.join();
    ::close(m_listener);
    ::close(m_wake_pipe[0]);
    ::close(m_wake_pipe[1]);
    ::close(m_release_pipe[0]);
    ::close(m_release_pipe[1]);
}

// The byte stays in the pipe until it is read, so a release before the server reaches the held
// answer still counts. Each call frees one answer.
void ScriptedServer::release()
{
    char one = 1;
    (void)!::write(m_release_pipe[1], &one, 1);
}

bool ScriptedServer::wait_released()
{
    pollfd fds[2] = {{m_release_pipe[0], POLLIN, 0}, {m_wake_pipe[0], POLLIN, 0}};
    for (;;) {
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // Shutdown wins when both pipes are readable, so a held answer cannot keep the destructor
        // waiting.
        if (ready < 0 || (fds[1].revents & POLLIN))
            return false;
        char one = 0;
        return ::read(m_release_pipe[0], &one, 1) == 1;
    }
}

void ScriptedServer::script(ScriptedAnswer answer)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(std::move(answer));
}

std::string ScriptedServer::base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::vector<RecordedRequest> ScriptedServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool ScriptedServer::wait_for_requests(std::size_t count, std::chrono::milliseconds guard) const
{
    std::unique_lock lock(m_mutex);
    return m_request_arrived.wait_for(lock, guard, [&] { return m_requests.size() >= count; });
}

std::optional<ScriptedAnswer> ScriptedServer::next_answer()
{
    std::lock_guard lock(m_mutex);
    if (m_answers.empty())
        return std::nullopt;
    auto answer = std::move(m_answers.front());
    m_answers.pop_front();
    return answer;
}

// False means shutdown or a failed poll. An end of stream counts as readable, and the recv that
// follows then reports it.
bool ScriptedServer::wait_readable(int fd)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake_pipe[0], POLLIN, 0}};
    for (;;) {
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (fds[1].revents & POLLIN))
            return false;
        return true;
    }
}

// Waits in poll rather than in a plain sleep so that the destructor's byte cuts the delay short.
void ScriptedServer::pause(std::chrono::milliseconds duration)
{
    pollfd wake{m_wake_pipe[0], POLLIN, 0};
    ::poll(&wake, 1, static_cast<int>(duration.count()));
}

void ScriptedServer::serve()
{
    while (wait_readable(m_listener)) {
        int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        serve_connection(connection);
        ::close(connection);
    }
}

void ScriptedServer::serve_connection(int connection)
{
    // The head, up to its blank line; then exactly content-length bytes of body.
    std::string received;
    std::size_t head_end = std::string::npos;
    // Appends one chunk; false on hang-up, error or shutdown, and the request is then dropped
    // unrecorded.
    auto receive_more = [&]() {
        if (!wait_readable(connection))
            return false;
        char buffer[4096];
        auto count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0)
            return false;
        received.append(buffer, static_cast<std::size_t>(count));
        return true;
    };
    while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
        if (!receive_more())
            return;
    }

    RecordedRequest request;
    // A view into received, good only until more bytes are appended; method, target and headers
    // are therefore copied out before the rest of the body is read.
    std::string_view head(received.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto first_space = request_line.find(' ');
    auto second_space = request_line.find(' ', first_space + 1);
    request.method = std::string(request_line.substr(0, first_space));
    // In "POST /accounts/login HTTP/1.1" the spaces are at 4 and 20, so this takes 15 characters
    // from 5 on: "/accounts/login".
    request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
    std::size_t content_length = 0;
    while (line_end != std::string_view::npos) {
        auto start = line_end + 2;
        line_end = head.find("\r\n", start);
        auto line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        auto name = lower(trim(line.substr(0, colon)));
        auto value = trim(line.substr(colon + 1));
        if (name == "content-length")
            content_length = std::strtoull(value.c_str(), nullptr, 10);
        request.headers.emplace_back(std::move(name), std::move(value));
    }
    // The 4 skips the blank line's \r\n\r\n. Part of the body may have come with the head, so only
    // the rest is awaited.
    auto body_start = head_end + 4;
    while (received.size() - body_start < content_length) {
        if (!receive_more())
            return;
    }
    request.body = received.substr(body_start, content_length);
    {
        std::lock_guard lock(m_mutex);
        // Recorded before an answer goes out, so a client that has its answer can rely on
        // requests() to include the request.
        m_requests.push_back(std::move(request));
    }
    m_request_arrived.notify_all();

    auto answer = next_answer();
    // A request too many gets a recognisable 599 instead of a hang.
    if (!answer) {
        answer = ScriptedAnswer::with_type(599, "text/plain", "no answer was scripted for this request");
        answer->reason = "Unscripted";
    }
    if (answer->delay.count() > 0)
        pause(answer->delay);
    if (answer->held && !wait_released())
        return;
    if (answer->ending == ScriptedAnswer::Ending::CloseWithoutAnswer)
        return;

    // For cut_short(200, "refr") the head promises 4 bytes plus kMissingBodyBytes, but only 4 are
    // sent; the close that follows makes the client see a broken body.
    auto announced = answer->body.size();
    if (answer->ending == ScriptedAnswer::Ending::BodyCutShort || answer->ending == ScriptedAnswer::Ending::BodyStalls)
        announced += ScriptedAnswer::kMissingBodyBytes;
    std::string out = "HTTP/1.1 " + std::to_string(answer->status) + " " + answer->reason + "\r\n";
    for (const auto& [name, value] : answer->headers)
        out += name + ": " + value + "\r\n";
    out += "content-length: " + std::to_string(announced) + "\r\nconnection: close\r\n\r\n";
    out += answer->body;
    send_all(connection, out);
    // The client's hang-up makes the connection readable (end of stream). A client whose time
    // limit does not work is still waiting when the guard runs out; it then gets the rest of the
    // body (blanks), so it sees a whole answer instead of hanging the test.
    if (answer->ending == ScriptedAnswer::Ending::BodyStalls) {
        // poll returns 0 only when the guard ran out; a hang-up or shutdown gives a positive
        // result and the blanks are not sent.
        pollfd fds[2] = {{connection, POLLIN, 0}, {m_wake_pipe[0], POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(std::chrono::milliseconds(kStallGuard).count())) == 0)
            send_all(connection, std::string(ScriptedAnswer::kMissingBodyBytes, ' '));
    }
}

// Nothing listens on the port once the socket is closed, so a connection to it is refused. The
// number is not reserved for the caller.
std::uint16_t unused_port()
{
    std::uint16_t port = 0;
    ::close(bound_loopback_socket(port));
    return port;
}

}
