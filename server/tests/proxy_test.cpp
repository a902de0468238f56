// The services as a school deploys them: two velmora-server processes on one PostgreSQL database
// behind nginx, which appends the client's address to X-Forwarded-For, the instances trusting it
// (--trusted-proxy 127.0.0.1/32). Run by with_postgres.sh and with_nginx.sh. The students and the
// guesser are told apart by the loopback address they connect to nginx from (127.0.0.2, ...),
// which is all nginx forwards.
#include "storage/postgres_connection.h"
#include "support/nginx_proxy.h"
#include "support/running_services.h"
#include "support/server_process.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace velmora::server;
using namespace velmora::server::testing;
using boost::beast::http::verb;
using nlohmann::json;

namespace {

// One velmora-server process, ended with SIGTERM when it goes unless killed before.
class Instance {
public:
    explicit Instance(const std::vector<std::string>& arguments)
    {
        auto started = spawn_server(arguments);
        m_pid = started.pid;
        m_output = started.output;
        if (m_pid < 0)
            return;
        const std::regex listening(
            "(knowledge-tracing|question-generation) listening on http://127\\.0\\.0\\.1:([0-9]+)");
        char line[512];
        for (int i = 0; i < 2 && std::fgets(line, sizeof line, m_output); ++i) {
            std::cmatch match;
            if (!std::regex_search(line, match, listening))
                continue;
            auto port = static_cast<unsigned short>(std::stoi(match[2]));
            (match[1] == "knowledge-tracing" ? m_knowledge_tracing : m_question_generation) = {"127.0.0.1", port};
        }
    }
    ~Instance()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output)
            std::fclose(m_output);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool started() const { return m_knowledge_tracing.port != 0 && m_question_generation.port != 0; }
    Endpoint knowledge_tracing() const { return m_knowledge_tracing; }
    Endpoint question_generation() const { return m_question_generation; }

    void kill_now()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    FILE* m_output = nullptr;
    Endpoint m_knowledge_tracing;
    Endpoint m_question_generation;
};

class ProxyDeployment : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test_postgres_server())
            GTEST_SKIP() << "VELMORA_TEST_POSTGRES is not set: run through with_postgres.sh";
        if (!test_nginx_program())
            GTEST_SKIP() << "VELMORA_TEST_NGINX is not set: run through with_nginx.sh";
        m_database = fresh_postgres_database();
        for (int i = 0; i < 2; ++i) {
            // The first instance makes the key file; the second, started after it, reads it.
            const auto data = m_dir.path() / ("data" + std::to_string(i));
            std::vector<std::string> arguments{"--database", m_database, "--database-connections", "4"};
            arguments.insert(arguments.end(), {"--jwt-key-file", (m_dir.path() / "jwt.key").string()});
            arguments.insert(arguments.end(), {"--data-dir", data.string()});
            arguments.insert(arguments.end(), {"--knowledge-tracing-listen", "127.0.0.1:0"});
            arguments.insert(arguments.end(), {"--question-generation-listen", "127.0.0.1:0"});
            arguments.insert(arguments.end(), {"--password-hash-cost", "min", "--worker-threads", "2"});
            arguments.insert(arguments.end(), {"--student-writes-per-second", "0"});
            arguments.insert(arguments.end(), {"--trusted-proxy", "127.0.0.1/32"});
            m_instances.push_back(std::make_unique<Instance>(arguments));
            ASSERT_TRUE(m_instances.back()->started()) << "instance " << i << " did not start";
        }
        m_proxy = std::make_unique<NginxProxy>(
            std::vector{m_instances[0]->knowledge_tracing(), m_instances[1]->knowledge_tracing()},
            std::vector{m_instances[0]->question_generation(), m_instances[1]->question_generation()});
        ASSERT_TRUE(m_proxy->running());
        kt = m_proxy->knowledge_tracing();
    }

    void TearDown() override
    {
        if (HasFailure() && m_proxy)
            std::fprintf(stderr, "nginx's error log:\n%s\n", m_proxy->error_log().c_str());
    }

    static Reply login(const std::string& from, const Endpoint& at, const std::string& username,
                       const std::string& password)
    {
        return send_from(from, at, verb::post, "/accounts/login",
                         json{{"username", username}, {"password", password}}.dump());
    }
    static Reply registration(const std::string& from, const Endpoint& at, const std::string& username)
    {
        return send_from(
            from, at, verb::post, "/accounts/register",
            json{{"first_name", "A"}, {"last_name", "B"}, {"username", username}, {"password", "pw"}}.dump());
    }

    TempDir m_dir;
    std::string m_database;
    std::vector<std::unique_ptr<Instance>> m_instances;
    std::unique_ptr<NginxProxy> m_proxy;
    Endpoint kt;
};

// A guesser in the school (127.0.0.2) fails a hundred logins, five at one student's name and the
// rest over many names, and registers its address's whole allowance: its own attempts wait, while
// a student at the next desk (127.0.0.3) signs in and a classmate registers at once.
TEST_F(ProxyDeployment, AGuesserBehindTheProxyDelaysItselfAndNoStudentAtAnotherAddress)
{
    const std::string guesser = "127.0.0.2";
    const std::string student = "127.0.0.3";
    ASSERT_EQ(registration(student, kt, "ada").status, 201);
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(registration(guesser, kt, "made" + std::to_string(i)).status, 201) << i;
    EXPECT_EQ(registration(guesser, kt, "made30").status, 429);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(login(guesser, kt, "ada", "guess" + std::to_string(i)).status, 401) << i;
    for (int i = 0; i < 95; ++i)
        ASSERT_EQ(login(guesser, kt, "nobody" + std::to_string(i), "guess").status, 401) << i;
    // Right after the hundredth failure, within the second the first wait lasts.
    EXPECT_EQ(login(guesser, kt, "ada", "pw").status, 429);
    EXPECT_EQ(login(guesser, kt, "made0", "pw").status, 429);

    EXPECT_EQ(login(student, kt, "ada", "pw").status, 200);
    EXPECT_EQ(registration(student, kt, "bea").status, 201);
    EXPECT_EQ(login(student, kt, "bea", "pw").status, 200);
}

// X-Forwarded-For and Forwarded from a peer that is not the proxy are ignored: a guesser who
// sends them straight to an instance, naming a new address each time, is counted at its own
// address, at that instance and at the other one alike; so it is when it sends them through nginx.
TEST_F(ProxyDeployment, AForwardedAddressSentStraightToAnInstanceChangesNothing)
{
    const std::string guesser = "127.0.0.2";
    ASSERT_EQ(registration("127.0.0.3", kt, "ada").status, 201);
    auto spoofed = [&](const Endpoint& at, int i) {
        std::string body = json{{"username", "ada"}, {"password", "guess"}}.dump();
        IdleConnection connection(guesser, at);
        return connection.request("POST /accounts/login HTTP/1.1\r\nHost: kt\r\nX-Forwarded-For: 203.0.113."
                                  + std::to_string(i) + "\r\nForwarded: for=198.51.100." + std::to_string(i)
                                  + "\r\nContent-Type: application/json\r\nContent-Length: "
                                  + std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(spoofed(m_instances[static_cast<std::size_t>(i % 2)]->knowledge_tracing(), i), 401) << i;
    EXPECT_EQ(spoofed(m_instances[0]->knowledge_tracing(), 5), 429);
    EXPECT_EQ(spoofed(m_instances[1]->knowledge_tracing(), 6), 429);
    EXPECT_EQ(login(guesser, kt, "ada", "pw").status, 429);
    EXPECT_EQ(spoofed(kt, 7), 429);
    // The addresses it named were charged nothing: a student forwarded from elsewhere gets in.
    EXPECT_EQ(login("127.0.0.3", kt, "ada", "pw").status, 200);
}

// Eight students answer through nginx as fast as they can; one instance is killed (SIGKILL)
// meanwhile. Every answer acknowledged with 200 is in the attempts log, and nginx keeps answering
// from the other instance.
TEST_F(ProxyDeployment, AnInstanceKilledUnderLoadLosesNoAcknowledgedAnswerAndTheProxyCarriesOn)
{
    constexpr std::size_t kStudents = 8;
    auto students = register_students(kt, kStudents);
    ASSERT_EQ(students.size(), kStudents);
    struct Tally {
        std::atomic<int> acknowledged{0};
        std::atomic<int> failed{0};
        std::atomic<int> acknowledged_after_kill{0};
        std::atomic<bool> last_acknowledged{false};
    };
    std::vector<Tally> tallies(kStudents);
    std::atomic<bool> killed{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (std::size_t s = 0; s < kStudents; ++s) {
        clients.emplace_back([&, s] {
            auto& tally = tallies[s];
            while (!stop) {
                bool after_kill = killed;
                auto reply = send_from("127.0.0.2", kt, verb::patch, "/students/skills/Ratios/performance",
                                       json{{"correct", true}}.dump(), students[s].access_token);
                bool ok = reply.status == 200;
                (ok ? tally.acknowledged : tally.failed)++;
                if (ok && after_kill)
                    ++tally.acknowledged_after_kill;
                tally.last_acknowledged = ok;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    m_instances[0]->kill_now();
    killed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    stop = true;
    for (auto& client : clients)
        client.join();

    auto database = PostgresConnection::open(m_database);
    ASSERT_TRUE(database.has_value()) << database.error().message;
    int acknowledged = 0, failed = 0;
    for (std::size_t s = 0; s < kStudents; ++s) {
        SCOPED_TRACE("student " + std::to_string(s));
        const auto& tally = tallies[s];
        acknowledged += tally.acknowledged;
        failed += tally.failed;
        auto logged = database.value()->query("SELECT count(*) FROM attempts WHERE user_id = $1", {students[s].id});
        ASSERT_TRUE(logged.has_value()) << logged.error().message;
        // Every acknowledged answer is there; an unacknowledged one may be too (it committed, and
        // its instance died before the answer went out), but nothing beyond them.
        EXPECT_GE(logged.value().integer(0, 0), tally.acknowledged.load());
        EXPECT_LE(logged.value().integer(0, 0), tally.acknowledged.load() + tally.failed.load());
        EXPECT_GT(tally.acknowledged_after_kill.load(), 0);
        EXPECT_TRUE(tally.last_acknowledged.load());
    }
    std::fprintf(stderr, "answers acknowledged: %d, not acknowledged: %d\n", acknowledged, failed);
    EXPECT_GT(acknowledged, 100);
    // Only what was in flight at the dead instance fails; nginx then sends everything to the other.
    EXPECT_LT(failed, 64);
}

}
