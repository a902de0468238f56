/*
 * Runs the services inside the test process and talks to them over real TCP connections.
 * RunningServices completes a Settings, starts one instance, or two with nginx in front under the
 * proxy suite, and hands out the endpoints that the request helpers take. send goes through Beast;
 * send_from, IdleConnection and send_raw use plain sockets, which lets them choose the source
 * address or write arbitrary bytes. The instances read the time through a callback into the
 * fixture's own clock, so the fixture has to outlive them.
 */
#include "support/running_services.h"

#include "support/nginx_proxy.h"
#include "support/test_database.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace velmora::server::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

TempDir::TempDir()
{
    // Two random draws keep the names of test processes running at the same time apart;
    // create_directories itself would accept a directory that already exists.
    std::random_device random;
    m_path = std::filesystem::temp_directory_path()
        / ("velmora-server-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(m_path);
}

TempDir::~TempDir()
{
    // The error_code overload does not throw on a file it cannot remove, which matters in a
    // destructor; such files are left behind.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

nlohmann::json Reply::json() const { return nlohmann::json::parse(body, nullptr, false); }

// The lookup is exact, so the name must be given in lower case, as send and read_reply store it. A
// missing header and an empty one both come back as an empty string.
std::string Reply::header(const std::string& name) const
{
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

Reply send(const Endpoint& to, http::verb method, const std::string& target, const std::string& body,
           const std::string& bearer)
{
    // The io_context is never run: all calls below are the blocking ones, and a failed connect,
    // write or read throws.
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address(to.host), to.port});
    // Beast writes the HTTP version as major times ten plus minor, so 11 is HTTP/1.1.
    http::request<http::string_body> request{method, target, 11};
    request.set(http::field::host, to.host);
    if (!bearer.empty())
        request.set(http::field::authorization, "Bearer " + bearer);
    if (!body.empty()) {
        request.set(http::field::content_type, "application/json");
        request.body() = body;
    }
    // Sets Content-Length from the body, so it has to come after the body is in place and before
    // the write.
    request.prepare_payload();
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    Reply reply;
    reply.status = static_cast<int>(response.result_int());
    reply.body = response.body();
    for (const auto& field : response) {
        std::string name(field.name_string());
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Assignment means that the last of several headers with the same name wins.
        reply.headers[name] = std::string(field.value());
    }
    return reply;
}

namespace {

// A blocking TCP connection from `from` to `to`, with receive and send timeouts; -1 on failure.
int connect_from(const std::string& from, const Endpoint& to, int timeout_seconds)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The limit holds for each blocking call, not for the exchange as a whole. Set before connect,
    // the send timeout bounds connecting on Linux as well.
    timeval timeout{timeout_seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // The port stays 0, so the kernel picks a free one; only the address is fixed.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(to.port);
    ::inet_pton(AF_INET, to.host.c_str(), &target.sin_addr);
    // bind has to come before connect: connecting an unbound socket would let the kernel choose
    // the source address, and the server would not see the client the test asked for.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error return; without it SIGPIPE would end the whole test
        // process.
        auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// One whole response from the socket: headers, then Content-Length bytes of body.
std::optional<Reply> read_reply(int fd)
{
    std::string data;
    char chunk[4096];
    std::size_t header_end;
    // The blank line may arrive split over two reads, so the search runs over everything received
    // so far. End of stream, a timeout and an error before it all give nullopt.
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
        auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return std::nullopt;
        data.append(chunk, static_cast<std::size_t>(n));
    }
    Reply reply;
    reply.status = raw_status(data);
    std::size_t length = 0;
    // Skips the status line. For "HTTP/1.1 200 OK" the line break is found at 15 and the first
    // header starts at 17; with no headers at all header_end is 15 too, and the loop does not run.
    std::size_t line = data.find("\r\n") + 2;
    while (line < header_end) {
        // The last header's line break is the start of the blank line, at header_end, so a break
        // is found for each line, and line then moves past header_end and ends the loop.
        auto end = data.find("\r\n", line);
        auto colon = data.find(':', line);
        // A colon beyond the end belongs to a later header or the body, not to this line.
        if (colon != std::string::npos && colon < end) {
            std::string name = data.substr(line, colon - line);
            for (auto& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto value = data.substr(colon + 1, end - colon - 1);
            // Drops the blanks after the colon. For a value of blanks alone the search gives npos,
            // and erase then clears it all.
            value.erase(0, value.find_first_not_of(' '));
            reply.headers[name] = value;
            if (name == "content-length")
                length = std::stoul(value);
        }
        line = end + 2;
    }
    // The read that completed the headers may have brought part of the body, or all of it; the
    // loop below fetches only what Content-Length says is still to come.
    reply.body = data.substr(header_end + 4);
    while (reply.body.size() < length) {
        auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return std::nullopt;
        reply.body.append(chunk, static_cast<std::size_t>(n));
    }
    return reply;
}

}

Reply send_from(const std::string& from, const Endpoint& to, http::verb method, const std::string& target,
                const std::string& body, const std::string& bearer)
{
    // Both addresses must be IPv4 literals, as connect_from hands them to inet_pton and resolves
    // no names.
    int fd = connect_from(from, to, 10);
    if (fd < 0)
        return {};
    std::string request = std::string(http::to_string(method)) + " " + target + " HTTP/1.1\r\nHost: " + to.host
        + "\r\nConnection: close\r\n";
    if (!bearer.empty())
        request += "Authorization: Bearer " + bearer + "\r\n";
    if (!body.empty())
        request += "Content-Type: application/json\r\n";
    // The length is sent for an empty body too, as 0, and the blank line after it ends the
    // headers.
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::optional<Reply> reply;
    if (send_all(fd, request))
        reply = read_reply(fd);
    ::close(fd);
    // A failed send and an incomplete answer look the same to the caller as a failed connect: an
    // empty Reply with status 0.
    return reply.value_or(Reply{});
}

IdleConnection::IdleConnection(const std::string& from, const Endpoint& to) : m_fd(connect_from(from, to, 10)) { }

IdleConnection::~IdleConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool IdleConnection::closed_by_server_within(std::chrono::milliseconds time) const
{
    // A connection that was never made counts as closed; a test that needs the difference asks
    // connected() first.
    if (m_fd < 0)
        return true;
    // poll wakes for data as well as for a close, so waking alone proves nothing; a timeout or a
    // poll error counts as still open.
    pollfd entry{m_fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(time.count())) <= 0)
        return false;
    char byte;
    // Tells the two apart: 0 is the end of the stream, -1 a reset, and 1 means that the server
    // sent data and the connection is open. MSG_PEEK leaves that byte in place for a later read.
    auto n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n <= 0;
}

int IdleConnection::request(const std::string& bytes) const
{
    // The socket stays open afterwards, so further requests can follow on it for as long as the
    // server keeps it.
    if (m_fd < 0 || !send_all(m_fd, bytes))
        return 0;
    auto reply = read_reply(m_fd);
    return reply ? reply->status : 0;
}

std::string client_encoded_segment(std::string_view name)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string segment;
    for (char c : name) {
        // char may be signed; without the cast a byte from 0x80 up would be negative and index
        // outside kHex below.
        auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-'
            || byte == '.' || byte == '_' || byte == '~') {
            segment += c;
        } else {
            // The high four bits come first: a slash, 0x2F, becomes %2F and so cannot split the
            // segment, and the byte 0xC3 becomes %C3 from kHex[12] and kHex[3].
            segment += '%';
            segment += kHex[byte >> 4];
            segment += kHex[byte & 0xF];
        }
    }
    return segment;
}

std::string send_raw(const Endpoint& to, const std::string& bytes)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(to.port);
    ::inet_pton(AF_INET, to.host.c_str(), &address.sin_addr);
    // Stays empty when the connection cannot be made, which raw_status turns into 0.
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;  // the server may close early on an oversized request
            sent += static_cast<std::size_t>(n);
        }
        char chunk[4096];
        ssize_t n;
        // Reads even after a send that broke off, since the server may have answered before it
        // closed. The 5 s apply to each recv, so the loop ends on a close, an error or that long a
        // silence.
        while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
            answer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

int raw_status(const std::string& answer)
{
    // "HTTP/1.1 200" is 12 characters long, with the code at positions 9 to 11; anything shorter
    // cannot hold a whole code.
    if (answer.size() < 12 || answer.compare(0, 5, "HTTP/") != 0)
        return 0;
    return std::atoi(answer.substr(9, 3).c_str());
}

Settings RunningServices::test_settings()
{
    Settings settings;
    // Port 0 lets the system pick a free port, so that tests can run side by side; the endpoint
    // methods read the real port back from the started service.
    settings.knowledge_tracing = {"127.0.0.1", 0};
    settings.question_generation = {"127.0.0.1", 0};
    settings.password_hash_cost = PasswordHashCost::Minimum;
    settings.worker_threads = 2;
    return settings;
}

RunningServices::RunningServices(Settings settings) : m_now(1'800'000'000)
{
    if (settings.data_dir.empty())
        settings.data_dir = m_data.path() / "data";
    const char* through_proxy = std::getenv("VELMORA_TEST_THROUGH_PROXY");
    // Settings with a TLS certificate run without the proxy, because the nginx configuration
    // speaks plain HTTP to its upstreams.
    const bool proxied = through_proxy && *through_proxy && !settings.tls_cert;
    if (proxied) {
        if (!test_postgres_server() || !test_nginx_program()) {
            ADD_FAILURE() << "VELMORA_TEST_THROUGH_PROXY needs with_postgres.sh and with_nginx.sh around the run";
            return;
        }
        // Everything two instances must share: the database and the signing key; and they trust
        // the proxy, which connects from 127.0.0.1, to name the client.
        if (!settings.jwt_key_file)
            settings.jwt_key_file = m_data.path() / "jwt.key";
        settings.trusted_proxies.push_back(AddressRange::parse("127.0.0.1/32").value());
    }
    // Under the PostgreSQL run every service gets a database of its own, as it gets a data
    // directory of its own under SQLite.
    if (!settings.database_url && test_postgres_server())
        settings.database_url = fresh_postgres_database();
    // Taken before settings.data_dir is changed for the second instance, so data_dir() stays that
    // of the first.
    m_data_dir = settings.data_dir;
    // The callback captures this and reads m_now on each call, so advance_clock moves the time for
    // both instances at once. m_now is declared ahead of the service pointers and is therefore
    // destroyed after them.
    auto services = Services::start(settings, [this] { return m_now.load(); });
    if (!services) {
        ADD_FAILURE() << "services did not start: " << services.error().message;
        return;
    }
    m_services = std::move(services.value());
    if (!proxied)
        return;
    // Only the data directory differs. The key file and database URL were settled above, before
    // the first start, so this instance gets the same ones.
    settings.data_dir = m_data.path() / "second";
    auto second = Services::start(settings, [this] { return m_now.load(); });
    if (!second) {
        ADD_FAILURE() << "the second instance did not start: " << second.error().message;
        return;
    }
    m_second = std::move(second.value());
    // The ports are known only once both instances have started, which is why nginx, whose
    // configuration names them, comes last.
    auto direct = [](const Services& services) {
        return std::pair(Endpoint{"127.0.0.1", services.knowledge_tracing_endpoint().port()},
                         Endpoint{"127.0.0.1", services.question_generation_endpoint().port()});
    };
    auto [kt1, qg1] = direct(*m_services);
    auto [kt2, qg2] = direct(*m_second);
    // Each upstream lists the same service of both instances, so requests of one test can land on
    // either.
    m_proxy = std::make_unique<NginxProxy>(std::vector{kt1, kt2}, std::vector{qg1, qg2});
}

RunningServices::~RunningServices()
{
    // The proxy first, so that nothing reaches an instance on its way out.
    m_proxy.reset();
    // Either pointer may be null: there is no second instance outside the proxy suite, and the
    // constructor returns early when a start fails.
    if (m_second)
        m_second->stop();
    if (m_services)
        m_services->stop();
}

Endpoint RunningServices::knowledge_tracing() const
{
    if (m_proxy)
        return m_proxy->knowledge_tracing();
    return {"127.0.0.1", m_services->knowledge_tracing_endpoint().port()};
}

Endpoint RunningServices::question_generation() const
{
    if (m_proxy)
        return m_proxy->question_generation();
    return {"127.0.0.1", m_services->question_generation_endpoint().port()};
}

// The login's body is the refresh token itself, not JSON; validate takes it and answers with the
// access token. The EXPECT checks record a failure but do not stop the steps after them.
RunningServices::Session RunningServices::sign_up_and_in(const std::string& username, const std::string& password)
{
    auto kt = knowledge_tracing();
    nlohmann::json registration
        = {{"first_name", "First"}, {"last_name", "Last"}, {"username", username}, {"password", password}};
    EXPECT_EQ(send(kt, http::verb::post, "/accounts/register", registration.dump()).status, 201);
    auto login = send(kt, http::verb::post, "/accounts/login",
                      nlohmann::json{{"username", username}, {"password", password}}.dump());
    EXPECT_EQ(login.status, 200);
    auto validation = send(kt, http::verb::post, "/accounts/validate", nlohmann::json{{"token", login.body}}.dump());
    EXPECT_EQ(validation.status, 200);
    // value() gives an empty token when the key is missing, but throws when the body is not a JSON
    // object.
    return {login.body, validation.json().value("jwt_token", "")};
}

SignedInStudent register_and_sign_in(const Endpoint& kt, const std::string& username)
{
    using boost::beast::http::verb;
    nlohmann::json registration = {{"first_name", "A"}, {"last_name", "B"}, {"username", username}, {"password", "pw"}};
    EXPECT_EQ(send(kt, verb::post, "/accounts/register", registration.dump()).status, 201) << username;
    auto login
        = send(kt, verb::post, "/accounts/login", nlohmann::json{{"username", username}, {"password", "pw"}}.dump());
    auto validation = send(kt, verb::post, "/accounts/validate", nlohmann::json{{"token", login.body}}.dump()).json();
    // The account number arrives as a JSON string, hence stoll; without the key the id is 0.
    return {std::stoll(validation.value("user_id", "0")), validation.value("jwt_token", "")};
}

std::vector<SignedInStudent> register_students(const Endpoint& kt, std::size_t count)
{
    std::vector<SignedInStudent> students;
    // HasFailure also sees failures from earlier in the same test, so the result can be shorter
    // than count, or empty.
    for (std::size_t i = 0; i < count && !::testing::Test::HasFailure(); ++i)
        students.push_back(register_and_sign_in(kt, "student" + std::to_string(i)));
    return students;
}

}
