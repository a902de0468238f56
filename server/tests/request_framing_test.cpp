// Requests framed to mislead or to exhaust: trailers and chunk extensions that never end, a
// trailer field too long for the parser, transfer codings other than chunked, lengths that
// disagree. Each is answered 400 or 431 and closed (or just closed, when the client is still
// sending), costs the service no more memory than one bounded request, and nothing sent after it
// runs as a request of its own.
#include "support/running_services.h"
#include "support/server_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace velmora::server::testing;
using boost::beast::http::verb;
using nlohmann::json;

namespace {

constexpr std::size_t kHeaderLimit = 8 * 1024;

// A chunked PATCH of {"correct":true} to the skill, with the chunk's extensions and the trailer
// given. With a token it is answered 200 when the framing is accepted.
std::string chunked_performance(const std::string& skill, const std::string& token, const std::string& extensions,
                                const std::string& trailer)
{
    std::string body = R"({"correct":true})";
    std::string header
        = "PATCH /students/skills/" + skill + "/performance HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    if (!token.empty())
        header += "Authorization: Bearer " + token + "\r\n";
    header += "Transfer-Encoding: chunked\r\n\r\n";
    return header + "10" + extensions + "\r\n" + body + "\r\n0\r\n" + trailer + "\r\n";
}

std::size_t header_size(const std::string& request) { return request.find("\r\n\r\n") + 4; }

class RequestFraming : public ::testing::Test {
protected:
    RunningServices services;
    Endpoint kt = services.knowledge_tracing();
    std::string token = services.sign_up_and_in("ada").access_token;

    json skills() { return send(kt, verb::get, "/students/skills/", {}, token).json(); }
};

TEST_F(RequestFraming, TrailersAndChunkExtensionsShareTheHeaderLimit)
{
    // What is left of the header's 8 KiB once this request's own header is in.
    const auto budget = kHeaderLimit - header_size(chunked_performance("Budget", token, "", ""));
    // A trailer field counts its name, ": ", its value and CRLF; extensions count from the ';'.
    auto trailer_of = [](std::size_t bytes) { return "X-Pad: " + std::string(bytes - 9, 't') + "\r\n"; };
    auto extension_of = [](std::size_t bytes) { return ";x=" + std::string(bytes - 3, 'e'); };
    struct Case {
        const char* name;
        std::string extensions;
        std::string trailer;
        int status;
    };
    const Case cases[] = {
        {"a short trailer", "", "X-Checksum: 1234\r\n", 200},
        {"a short extension", ";name=value", "", 200},
        {"a trailer to the last byte", "", trailer_of(budget), 200},
        {"a trailer one byte over", "", trailer_of(budget + 1), 431},
        {"an extension to the last byte", extension_of(budget), "", 200},
        {"an extension one byte over", extension_of(budget + 1), "", 431},
        {"extension and trailer, to the last byte together", extension_of(100), trailer_of(budget - 100), 200},
        {"extension and trailer, one byte over together", extension_of(100), trailer_of(budget - 99), 431},
        {"many trailer fields", "",
         [&] {
             std::string many;
             for (int i = 0; i < 2000; ++i)
                 many += "X-" + std::to_string(i) + ": v\r\n";
             return many;
         }(),
         431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(raw_status(send_raw(kt, chunked_performance("Budget", token, c.extensions, c.trailer))), c.status);
    }

    // A trailer is dropped, not merged into the header: it cannot supply a field, such as the
    // authorization, that the header did not have.
    auto trailer_token
        = send_raw(kt, chunked_performance("FromTrailer", "", "", "Authorization: Bearer " + token + "\r\n"));
    EXPECT_EQ(raw_status(trailer_token), 401);
    EXPECT_EQ(skills().size(), 1u) << skills().dump();
}

TEST_F(RequestFraming, OnlyAPlainChunkedCodingFramesABodyAndNothingAfterARefusalRuns)
{
    // Sent after each request under test, on the same connection: it must never run.
    const std::string smuggled
        = "PATCH /students/skills/Smuggled/performance HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token
        + "\r\nContent-Type: application/json\r\nContent-Length: 16\r\n\r\n{\"correct\":true}";
    struct Case {
        const char* framing;
        const char* version = "HTTP/1.1";
    };
    const Case refused[] = {
        {"Transfer-Encoding: gzip"},
        {"Transfer-Encoding: identity"},
        {"Transfer-Encoding: xchunked"},
        {"Transfer-Encoding: chunked, identity"},
        {"Transfer-Encoding: gzip, chunked"},
        {"Transfer-Encoding: chunked, chunked"},
        {"Transfer-Encoding:"},
        {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked"},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked"},
        {"Transfer-Encoding: gzip\r\nContent-Length: 0"},
        {"Transfer-Encoding: chunked\r\nContent-Length: 0"},
        {"Content-Length: 0\r\nTransfer-Encoding: chunked"},
        {"Content-Length: 0\r\nContent-Length: 5"},
        {"Content-Length: 0, 5"},
        {"Transfer-Encoding: chunked", "HTTP/1.0"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.version) + " " + c.framing);
        // Right after the header: a reader that takes the request for one without a body reads
        // the smuggled one next.
        auto answer = send_raw(kt,
                               std::string("POST /accounts/validate ") + c.version + "\r\nHost: x\r\n" + c.framing
                                   + "\r\n\r\n" + smuggled);
        EXPECT_EQ(raw_status(answer), 400);
        EXPECT_EQ(std::regex_search(answer.substr(1), std::regex("HTTP/1\\.[01] ")), false)
            << "a second answer: " << answer;
    }
    EXPECT_EQ(skills(), json::array()) << "no smuggled request ran";

    // What stays accepted: chunked in any letter case with white space around it, and one
    // length given twice alike.
    const std::string accepted[]
        = {"Transfer-Encoding: chunked", "Transfer-Encoding: Chunked", "Transfer-Encoding:  chunked \t"};
    for (const auto& framing : accepted) {
        SCOPED_TRACE(framing);
        auto request = "PATCH /students/skills/Fine/performance HTTP/1.1\r\nHost: x\r\nConnection: "
                       "close\r\nAuthorization: Bearer "
            + token + "\r\n" + framing + "\r\n\r\n10\r\n{\"correct\":true}\r\n0\r\n\r\n";
        EXPECT_EQ(raw_status(send_raw(kt, request)), 200);
    }
    EXPECT_EQ(raw_status(send_raw(kt,
                                  "PATCH /students/skills/Fine/performance HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                  "Authorization: Bearer "
                                      + token
                                      + "\r\nContent-Length: 16\r\nContent-Length: 16\r\n\r\n"
                                        "{\"correct\":true}")),
              200);
}

// velmora-server in a process of its own, so that a request that ends it ends no test but this.
class ServerChild {
public:
    ServerChild()
    {
        m_process
            = spawn_server({"--data-dir", (m_dir.path() / "data").string(), "--knowledge-tracing-listen", "127.0.0.1:0",
                            "--question-generation-listen", "127.0.0.1:0", "--password-hash-cost", "min"});
        for (auto* endpoint : {&m_knowledge_tracing, &m_question_generation}) {
            char line[256];
            std::cmatch port;
            if (m_process.output && std::fgets(line, sizeof line, m_process.output)
                && std::regex_search(line, port, std::regex(":([0-9]+)\n?$")))
                *endpoint = {"127.0.0.1", static_cast<unsigned short>(std::stoi(port[1]))};
        }
    }
    ~ServerChild()
    {
        if (m_process.pid > 0) {
            ::kill(m_process.pid, SIGKILL);
            ::waitpid(m_process.pid, nullptr, 0);
        }
        if (m_process.output)
            std::fclose(m_process.output);
    }

    bool started() const { return m_knowledge_tracing.port != 0 && m_question_generation.port != 0; }
    Endpoint knowledge_tracing() const { return m_knowledge_tracing; }
    Endpoint question_generation() const { return m_question_generation; }

    // Whether the process is still running; when it is not, how it ended goes to the test's log.
    bool running()
    {
        int status = 0;
        if (::waitpid(m_process.pid, &status, WNOHANG) == 0)
            return true;
        ADD_FAILURE() << "velmora-server ended: "
                      << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                              : "exit " + std::to_string(WEXITSTATUS(status)));
        m_process.pid = -1;
        return false;
    }

    // A line of /proc/<pid>/status in KiB: VmRSS now, VmHWM the highest it has been.
    std::size_t memory_kib(const std::string& field) const
    {
        std::ifstream status("/proc/" + std::to_string(m_process.pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(field + ":", 0) == 0)
                return std::stoul(line.substr(field.size() + 1));
        return 0;
    }

private:
    TempDir m_dir;
    ServerProcess m_process;
    Endpoint m_knowledge_tracing;
    Endpoint m_question_generation;
};

// The start of a chunked request whose body is over and whose trailer follows.
const std::string kTrailerFollows
    = "POST /accounts/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{\r\n0\r\n";

TEST(RequestFramingProcess, NoRequestEndsTheProcess)
{
    ServerChild server;
    ASSERT_TRUE(server.started());
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Beast's field list holds values up to 65,534 bytes and throws std::length_error beyond.
    const Case cases[] = {
        {"a trailer field of 65,534 bytes", kTrailerFollows + "X-Long: " + std::string(65'534, 'v') + "\r\n\r\n"},
        {"a trailer field of 70,000 bytes", kTrailerFollows + "X-Long: " + std::string(70'000, 'v') + "\r\n\r\n"},
        {"a chunk extension of 70,000 bytes",
         "POST /accounts/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;x=" + std::string(70'000, 'e')
             + "\r\n{\r\n0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& listener : {server.knowledge_tracing(), server.question_generation()}) {
            // The refusal comes while the client is still sending, so its answer may be lost to
            // the connection's reset; an answer that does come says why.
            auto status = raw_status(send_raw(listener, c.bytes));
            EXPECT_TRUE(status == 431 || status == 0) << status;
            ASSERT_TRUE(server.running());
        }
    }
    EXPECT_EQ(send(server.question_generation(), verb::get, "/modules").status, 401);
    EXPECT_EQ(send(server.knowledge_tracing(), verb::get, "/accounts/fetch").status, 401);
}

// Sends the start of a chunked request, then trailer fields without end, until the server closes
// the connection or `limit` bytes have gone.
void stream_trailers(const Endpoint& to, std::size_t limit)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(to.port);
    ::inet_pton(AF_INET, to.host.c_str(), &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::string field;
        for (int i = 0; i < 64; ++i)
            field += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n";
        std::size_t sent = 0;
        bool open = ::send(fd, kTrailerFollows.data(), kTrailerFollows.size(), MSG_NOSIGNAL) > 0;
        while (open && sent < limit) {
            auto n = ::send(fd, field.data(), field.size(), MSG_NOSIGNAL);
            open = n > 0;
            sent += open ? static_cast<std::size_t>(n) : 0;
        }
    }
    ::close(fd);
}

TEST(RequestFramingProcess, TrailersStreamedWithoutEndLeaveMemoryFlat)
{
    ServerChild server;
    ASSERT_TRUE(server.started());
    ASSERT_EQ(send(server.knowledge_tracing(), verb::get, "/accounts/fetch").status, 401);
    auto before = server.memory_kib("VmRSS");
    ASSERT_GT(before, 0u);

    // Eight connections each offering 24 MiB of trailer: a reader that holds the trailer until
    // it ends would take more than 192 MiB.
    std::vector<std::thread> attackers;
    for (int i = 0; i < 8; ++i)
        attackers.emplace_back([&server, i] {
            stream_trailers(i % 2 ? server.question_generation() : server.knowledge_tracing(), 24u << 20);
        });
    for (auto& attacker : attackers)
        attacker.join();

    ASSERT_TRUE(server.running());
    auto peak = server.memory_kib("VmHWM");
    EXPECT_LT(peak, before + 32 * 1024) << "resident " << before << " KiB before, at most " << peak << " KiB during";
    EXPECT_EQ(send(server.knowledge_tracing(), verb::get, "/accounts/fetch").status, 401);
}

}
