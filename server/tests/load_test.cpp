// One client cannot starve the others: password hashing runs on its own bounded lane, and one
// address holds at most its share of the connections.
#include "http/bounded_workers.h"
#include "support/running_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace velmora::server;
using namespace velmora::server::testing;
using boost::beast::http::verb;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Polls until the condition holds, for at most ten seconds.
bool eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 200; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

std::string registration(const std::string& username)
{
    return json {{"first_name", "A"}, {"last_name", "B"}, {"username", username}, {"password", "pw"}}.dump();
}

// Keeps every thread of the password-hashing lane busy until released.
class HeldLane {
public:
    HeldLane(BoundedWorkers& lane, unsigned threads) : m_release(m_released.get_future().share())
    {
        for (unsigned i = 0; i < threads; ++i)
            // The job keeps its own handle on the release: it may wake after this object is gone.
            EXPECT_TRUE(lane.try_post("held by the test", [running = m_running, release = m_release] {
                ++*running;
                release.wait();
            }));
        EXPECT_TRUE(eventually([&] { return *m_running == threads; })) << "the lane's threads never took the jobs";
    }
    ~HeldLane() { release(); }

    void release()
    {
        if (!m_done) {
            m_done = true;
            m_released.set_value();
        }
    }

private:
    std::promise<void> m_released;
    std::shared_future<void> m_release;
    std::shared_ptr<std::atomic<unsigned>> m_running = std::make_shared<std::atomic<unsigned>>(0);
    bool m_done = false;
};

Settings lane_settings(std::size_t waiting, std::size_t per_client)
{
    auto settings = RunningServices::test_settings();
    settings.max_concurrent_hashes = 2;
    settings.limits.max_waiting_hashing_requests = waiting;
    settings.limits.max_hashing_requests_per_client = per_client;
    return settings;
}

TEST(PasswordHashingLane, CheapRequestsAreAnsweredWhileItIsFullAndItsOwnRequestsAreTurnedAway)
{
    RunningServices services(lane_settings(3, 16));
    auto kt = services.knowledge_tracing();
    auto session = services.sign_up_and_in("ada");
    auto& lane = services.services().password_hashing_workers();
    {
        HeldLane held(lane, 2);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(lane.try_post("queued " + std::to_string(i), [] {}));
        ASSERT_FALSE(lane.try_post("one more", [] {}));

        // Answered at all means answered without the lane: it will not move until released.
        EXPECT_EQ(send_from("127.0.0.1", kt, verb::get, "/students/skills/", {}, session.access_token).status, 200);
        EXPECT_EQ(send_from("127.0.0.1", services.question_generation(), verb::get, "/modules", {}, session.access_token).status, 200);
        EXPECT_EQ(send_from("127.0.0.1", kt, verb::post, "/accounts/validate", json {{"token", session.refresh_token}}.dump()).status, 200);

        auto registering = send_from("127.0.0.1", kt, verb::post, "/accounts/register", registration("bea"));
        EXPECT_EQ(registering.status, 503);
        EXPECT_EQ(registering.header("retry-after"), "1");
        EXPECT_TRUE(registering.json()["error"].is_string());
        auto login = send_from("127.0.0.1", kt, verb::post, "/accounts/login", json {{"username", "ada"}, {"password", "correct horse"}}.dump());
        EXPECT_EQ(login.status, 503);
        EXPECT_EQ(login.header("retry-after"), "1");
        EXPECT_TRUE(login.header("content-type").starts_with("text/plain"));
    }
    ASSERT_TRUE(eventually([&] { return lane.waiting() == 0; }));
    EXPECT_EQ(send_from("127.0.0.1", kt, verb::post, "/accounts/register", registration("bea")).status, 201);
    EXPECT_EQ(send_from("127.0.0.1", kt, verb::post, "/accounts/login", json {{"username", "bea"}, {"password", "pw"}}.dump()).status, 200);
}

TEST(PasswordHashingLane, OneAddressWaitsForAtMostItsShareOfTheQueue)
{
    RunningServices services(lane_settings(8, 2));
    auto kt = services.knowledge_tracing();
    auto& lane = services.services().password_hashing_workers();
    std::vector<std::future<int>> waiting;
    {
        HeldLane held(lane, 2);
        auto register_from = [&](std::string from, std::string username) {
            return std::async(std::launch::async, [&kt, from, username] {
                return send_from(from, kt, verb::post, "/accounts/register", registration(username)).status;
            });
        };
        waiting.push_back(register_from("127.0.0.2", "first"));
        waiting.push_back(register_from("127.0.0.2", "second"));
        ASSERT_TRUE(eventually([&] { return lane.of_client("127.0.0.2") == 2; }));
        EXPECT_EQ(send_from("127.0.0.2", kt, verb::post, "/accounts/register", registration("third")).status, 503);
        waiting.push_back(register_from("127.0.0.3", "fourth"));
        EXPECT_TRUE(eventually([&] { return lane.of_client("127.0.0.3") == 1; })) << "another address still finds room";
    }
    for (auto& status : waiting)
        EXPECT_EQ(status.get(), 201);
}

const std::string kFetch = "GET /accounts/fetch HTTP/1.1\r\nHost: x\r\n\r\n";

TEST(Connections, OneAddressHoldingItsMaximumLeavesRoomForEveryoneElse)
{
    RunningServices services;
    auto kt = services.knowledge_tracing();
    const auto maximum = ServerLimits {}.max_connections_per_client;
    std::vector<IdleConnection> held;
    for (std::size_t i = 0; i < maximum; ++i) {
        held.emplace_back("127.0.0.2", kt);
        ASSERT_TRUE(held.back().connected());
    }
    IdleConnection one_too_many("127.0.0.2", kt);
    EXPECT_TRUE(one_too_many.closed_by_server_within(10s));
    // Every connection up to the maximum is served.
    for (std::size_t i = 0; i < maximum; ++i)
        ASSERT_EQ(held[i].request(kFetch), 401) << "connection " << i;

    EXPECT_EQ(send_from("127.0.0.1", kt, verb::get, "/accounts/fetch").status, 401);
    EXPECT_EQ(send_from("127.0.0.3", kt, verb::get, "/accounts/fetch").status, 401);

    // A connection given up makes room for the next one from the same address.
    held.pop_back();
    EXPECT_TRUE(eventually([&] { return send_from("127.0.0.2", kt, verb::get, "/accounts/fetch").status == 401; }));
}

TEST(Connections, AFullListenerClosesConnectionsThatWaitForNothingToMakeRoom)
{
    // Closing starts at the maximum here, rather than a little before it as by default, so that
    // the newcomer surely finds the listener full and must wait for the room it makes.
    auto settings = RunningServices::test_settings();
    settings.limits.max_connections = 12;
    settings.limits.busy_connections = 12;
    settings.limits.max_connections_per_client = 12;
    settings.limits.busy_idle_timeout = 0ms;
    RunningServices services(settings);
    auto qg = services.question_generation();

    // Below the mark, idle connections stay while others come and go.
    std::vector<IdleConnection> idle;
    for (int i = 0; i < 6; ++i)
        idle.emplace_back("127.0.0.2", qg);
    IdleConnection kept_alive("127.0.0.4", qg);
    ASSERT_EQ(kept_alive.request("GET /modules HTTP/1.1\r\nHost: x\r\n\r\n"), 401);
    EXPECT_EQ(send_from("127.0.0.3", qg, verb::get, "/modules").status, 401);
    EXPECT_FALSE(idle.front().closed_by_server_within(300ms));

    // Full: the next client is served, in the room of connections that waited for nothing, the
    // one idle between two requests among them.
    for (int i = 0; i < 5; ++i)
        idle.emplace_back("127.0.0.2", qg);
    EXPECT_EQ(send_from("127.0.0.3", qg, verb::get, "/modules").status, 401);
    for (std::size_t i = 0; i < idle.size(); ++i)
        EXPECT_TRUE(idle[i].closed_by_server_within(10s)) << "idle connection " << i;
    EXPECT_TRUE(kept_alive.closed_by_server_within(10s));
}

}
