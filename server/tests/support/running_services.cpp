#include "support/running_services.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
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
    std::random_device random;
    m_path = std::filesystem::temp_directory_path() / ("velmora-server-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(m_path);
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

nlohmann::json Reply::json() const
{
    return nlohmann::json::parse(body, nullptr, false);
}

std::string Reply::header(const std::string& name) const
{
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

Reply send(const Endpoint& to, http::verb method, const std::string& target, const std::string& body,
           const std::string& bearer)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address(to.host), to.port});
    http::request<http::string_body> request {method, target, 11};
    request.set(http::field::host, to.host);
    if (!bearer.empty())
        request.set(http::field::authorization, "Bearer " + bearer);
    if (!body.empty()) {
        request.set(http::field::content_type, "application/json");
        request.body() = body;
    }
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
        reply.headers[name] = std::string(field.value());
    }
    return reply;
}

std::string client_encoded_segment(std::string_view name)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string segment;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-'
            || byte == '.' || byte == '_' || byte == '~') {
            segment += c;
        } else {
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
    timeval timeout {5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(to.port);
    ::inet_pton(AF_INET, to.host.c_str(), &address.sin_addr);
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
        while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
            answer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

int raw_status(const std::string& answer)
{
    if (answer.size() < 12 || answer.compare(0, 5, "HTTP/") != 0)
        return 0;
    return std::atoi(answer.substr(9, 3).c_str());
}

Settings RunningServices::test_settings()
{
    Settings settings;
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
    m_data_dir = settings.data_dir;
    auto services = Services::start(settings, [this] { return m_now.load(); });
    if (!services) {
        ADD_FAILURE() << "services did not start: " << services.error().message;
        return;
    }
    m_services = std::move(services.value());
}

RunningServices::~RunningServices()
{
    if (m_services)
        m_services->stop();
}

Endpoint RunningServices::knowledge_tracing() const
{
    return {"127.0.0.1", m_services->knowledge_tracing_endpoint().port()};
}

Endpoint RunningServices::question_generation() const
{
    return {"127.0.0.1", m_services->question_generation_endpoint().port()};
}

RunningServices::Session RunningServices::sign_up_and_in(const std::string& username, const std::string& password)
{
    auto kt = knowledge_tracing();
    nlohmann::json registration = {{"first_name", "First"}, {"last_name", "Last"}, {"username", username}, {"password", password}};
    EXPECT_EQ(send(kt, http::verb::post, "/accounts/register", registration.dump()).status, 201);
    auto login = send(kt, http::verb::post, "/accounts/login", nlohmann::json {{"username", username}, {"password", password}}.dump());
    EXPECT_EQ(login.status, 200);
    auto validation = send(kt, http::verb::post, "/accounts/validate", nlohmann::json {{"token", login.body}}.dump());
    EXPECT_EQ(validation.status, 200);
    return {login.body, validation.json().value("jwt_token", "")};
}

}
