// One client cannot starve the others: password hashing runs on its own bounded lane, and one
// address holds at most its share of the connections.
#include "http/bounded_workers.h"
#include "http/message.h"
#include "support/running_services.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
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
    return json{{"first_name", "A"}, {"last_name", "B"}, {"username", username}, {"password", "pw"}}.dump();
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
    // Refused at once beyond the bounds, rather than after waiting for room.
    settings.limits.max_hashing_wait = std::chrono::milliseconds(0);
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
        EXPECT_EQ(
            send_from("127.0.0.1", services.question_generation(), verb::get, "/modules", {}, session.access_token)
                .status,
            200);
        EXPECT_EQ(
            send_from("127.0.0.1", kt, verb::post, "/accounts/validate", json{{"token", session.refresh_token}}.dump())
                .status,
            200);

        auto registering = send_from("127.0.0.1", kt, verb::post, "/accounts/register", registration("bea"));
        EXPECT_EQ(registering.status, 503);
        EXPECT_EQ(registering.header("retry-after"), "1");
        EXPECT_TRUE(registering.json()["error"].is_string());
        auto login = send_from("127.0.0.1", kt, verb::post, "/accounts/login",
                               json{{"username", "ada"}, {"password", "correct horse"}}.dump());
        EXPECT_EQ(login.status, 503);
        EXPECT_EQ(login.header("retry-after"), "1");
        EXPECT_TRUE(login.header("content-type").starts_with("text/plain"));
    }
    ASSERT_TRUE(eventually([&] { return lane.waiting() == 0; }));
    EXPECT_EQ(send_from("127.0.0.1", kt, verb::post, "/accounts/register", registration("bea")).status, 201);
    EXPECT_EQ(
        send_from("127.0.0.1", kt, verb::post, "/accounts/login", json{{"username", "bea"}, {"password", "pw"}}.dump())
            .status,
        200);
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

TEST(PasswordHashingLane, AClassRegisteringTogetherBehindOneAddressWaitsForRoomAndGetsIn)
{
    auto settings = RunningServices::test_settings();
    // The registration throttle's own burst is not what this is about.
    settings.registration_throttle.burst = 100;
    RunningServices services(settings);
    auto kt = services.knowledge_tracing();
    auto& lane = services.services().password_hashing_workers();
    constexpr int kClass = 35;  // more than one address's share of the queue
    std::vector<std::future<int>> registering;
    {
        HeldLane held(lane, settings.max_concurrent_hashes);
        for (int i = 0; i < kClass; ++i)
            registering.push_back(std::async(std::launch::async, [&kt, i] {
                return send_from("127.0.0.5", kt, verb::post, "/accounts/register",
                                 registration("pupil" + std::to_string(i)))
                    .status;
            }));
        EXPECT_TRUE(eventually([&] { return lane.of_client("127.0.0.5") == kClass; }))
            << lane.of_client("127.0.0.5") << " of " << kClass << " waiting";
    }
    int registered = 0;
    for (auto& status : registering)
        registered += status.get() == 201;
    EXPECT_EQ(registered, kClass);
}

TEST(PasswordHashingLane, ARequestThatFindsNoRoomInTimeIsAnswered503)
{
    auto settings = lane_settings(2, 16);
    settings.limits.max_hashing_wait = std::chrono::milliseconds(200);
    RunningServices services(settings);
    auto kt = services.knowledge_tracing();
    auto& lane = services.services().password_hashing_workers();
    {
        HeldLane held(lane, 2);
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(lane.try_post("queued " + std::to_string(i), [] {}));
        // Answered while the lane is still held: refused once its wait was over, not run.
        auto registering = send_from("127.0.0.6", kt, verb::post, "/accounts/register", registration("late"));
        EXPECT_EQ(registering.status, 503);
        EXPECT_EQ(registering.header("retry-after"), "1");
        EXPECT_EQ(lane.of_client("127.0.0.6"), 0u);
    }
    ASSERT_TRUE(eventually([&] { return lane.waiting() == 0; }));
    EXPECT_EQ(send_from("127.0.0.6", kt, verb::post, "/accounts/register", registration("late")).status, 201);
}

TEST(BoundedWorkers, ClientsTakeTurnsWhateverTheyQueued)
{
    BoundedWorkers lane(1, 100, 100);
    std::mutex mutex;
    std::vector<std::string> order;
    auto job = [&](std::string name) {
        return [&, name] {
            std::lock_guard lock(mutex);
            order.push_back(name);
        };
    };
    {
        HeldLane held(lane, 1);
        for (const char* name : {"a1", "a2", "a3", "a4"})
            ASSERT_TRUE(lane.try_post("a", job(name)));
        ASSERT_TRUE(lane.try_post("b", job("b1")));
        ASSERT_TRUE(lane.try_post("c", job("c1")));
        ASSERT_TRUE(lane.try_post("b", job("b2")));
    }
    ASSERT_TRUE(eventually([&] { return lane.waiting() == 0 && lane.of_client("a") == 0; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "a3", "a4"}));
}

const std::string kFetch = "GET /accounts/fetch HTTP/1.1\r\nHost: x\r\n\r\n";

TEST(Connections, OneAddressHoldingItsMaximumLeavesRoomForEveryoneElse)
{
    RunningServices services;
    auto kt = services.knowledge_tracing();
    const auto maximum = ServerLimits{}.max_connections_per_client;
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

TEST(Connections, ClientsAreCountedByIpv4AddressOrIpv6Slash64)
{
    struct Case {
        const char* address;
        const char* client;
    };
    const Case cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client_network(boost::asio::ip::make_address(c.address)), c.client) << c.address;
}

// Connections from each of `addresses`, `per_address` of them open at a time: whenever the server
// closes one, another is opened from that address at once, as fast as one thread can, until the
// flood goes.
class ConnectionFlood {
public:
    ConnectionFlood(const Endpoint& to, const std::vector<std::string>& addresses, std::size_t per_address)
    {
        for (const auto& address : addresses)
            for (std::size_t i = 0; i < per_address; ++i)
                m_sources.push_back(address);
        m_thread = std::thread([this, to] { run(to); });
    }
    ~ConnectionFlood()
    {
        m_stop = true;
        m_thread.join();
    }

    std::size_t opened() const { return m_opened; }

private:
    void run(const Endpoint& to)
    {
        std::vector<pollfd> sockets(m_sources.size(), pollfd{-1, POLLIN, 0});
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(to.port);
        ::inet_pton(AF_INET, to.host.c_str(), &target.sin_addr);
        while (!m_stop) {
            for (std::size_t i = 0; i < sockets.size(); ++i) {
                if (sockets[i].fd >= 0)
                    continue;
                int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                sockaddr_in source{};
                source.sin_family = AF_INET;
                ::inet_pton(AF_INET, m_sources[i].c_str(), &source.sin_addr);
                ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
                ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
                sockets[i].fd = fd;
                ++m_opened;
            }
            ::poll(sockets.data(), sockets.size(), 10);
            for (auto& socket : sockets) {
                if (socket.revents == 0)
                    continue;
                char byte;
                if (::recv(socket.fd, &byte, 1, MSG_DONTWAIT) <= 0 && errno != EAGAIN) {
                    ::close(socket.fd);
                    socket.fd = -1;
                }
                socket.revents = 0;
            }
        }
        for (auto& socket : sockets)
            if (socket.fd >= 0)
                ::close(socket.fd);
    }

    std::vector<std::string> m_sources;
    std::atomic<bool> m_stop = false;
    std::atomic<std::size_t> m_opened = 0;
    std::thread m_thread;
};

TEST(Connections, AClientFromAFreshAddressIsServedWhileSixteenAddressesFloodTheListener)
{
    // Sixteen addresses wanting twice the listener's room between them, every connection closed
    // reopened at once.
    auto settings = RunningServices::test_settings();
    settings.limits.max_connections = 64;
    settings.limits.busy_connections = 48;
    settings.limits.max_connections_per_client = 8;
    RunningServices services(settings);
    auto qg = services.question_generation();
    std::vector<std::string> flooding;
    for (int i = 1; i <= 16; ++i)
        flooding.push_back("127.0.1." + std::to_string(i));
    ConnectionFlood flood(qg, flooding, 8);
    ASSERT_TRUE(eventually([&] { return flood.opened() >= 2000; })) << "the flood never got going";

    constexpr int kClients = 20;
    int served = 0;
    for (int i = 1; i <= kClients; ++i)
        served += send_from("127.0.2." + std::to_string(i), qg, verb::get, "/modules").status == 401;
    EXPECT_EQ(served, kClients) << "clients from fresh addresses served: " << served << " of " << kClients;
}

TEST(Connections, WhileBusyAnAddressOpensNoMoreConnectionsThanItsRate)
{
    // Busy from the start, so that every connection is counted against the address's rate.
    auto settings = RunningServices::test_settings();
    settings.limits.busy_connections = 0;
    settings.limits.max_connections_per_client = 8;
    settings.limits.busy_accepts_per_client_per_second = 1;
    RunningServices services(settings);
    auto qg = services.question_generation();
    // One connection at a time, each closed after its answer: the address never holds more than
    // one, yet after its burst of eight (and the one a second it earns meanwhile) it is refused.
    int answered = 0;
    for (int i = 0; i < 16; ++i)
        answered += send_from("127.0.0.7", qg, verb::get, "/modules").status == 401;
    EXPECT_GE(answered, 8);
    EXPECT_LE(answered, 12);
    // Another address keeps its own.
    EXPECT_EQ(send_from("127.0.0.8", qg, verb::get, "/modules").status, 401);
}

}
