// Figures for the two ways one client could starve the others, against any velmora-server
// binary (so that a change can be measured against the program before it):
//
//   velmora_server_bench PATH/TO/velmora-server
//   velmora_server_bench --patch CONNECTIONS SECONDS PATH/TO/velmora-server [--instances N] [-- ARGS...]
//
// The second form measures the write path alone: CONNECTIONS students, each on a keep-alive
// connection of its own, report answers with PATCH /students/skills/{skill}/performance as fast
// as the answers come back; it prints one JSON object (requests per second, latency median and
// p99 of individual requests). With --instances, N servers started with the same ARGS (a
// --database and --jwt-key-file, say) share the connections in turn, as behind a load balancer.
//
// 1. Latency of GET /students/skills/ alone, then while eight clients register accounts at once
//    with the interactive Argon2id cost.
// 2. How long a well-behaved client from 127.0.0.1 needs to get an answer while 127.0.0.2 holds
//    1,100 idle connections (it retries at once whenever its connection is dropped; 30 s at most).
//
// Loopback only; needs about 1,200 file descriptors.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <optional>
#include <regex>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Status 0 doubles as "no usable answer", which held_connections relies on to decide whether to
// try again.
struct Answer {
    int status = 0;
    std::string body;
};

// Returns a connected blocking socket that the caller must close, or -1 when bind or connect
// fails. The timeout applies to each single send or receive, not to the whole exchange, so a reply
// that trickles in can take longer in total.
int connect_from(const char* from, unsigned short port, int timeout_seconds)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{timeout_seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request on a connection of its own ("Connection: close"); status 0 when none came.
Answer request(unsigned short port, const std::string& method, const std::string& path, const std::string& body = {},
               const std::string& bearer = {}, const char* from = "127.0.0.1")
{
    int fd = connect_from(from, port, 30);
    if (fd < 0)
        return {};
    // Asking for the connection to be closed lets the receive loop below use end of stream as the
    // end of the answer, without reading Content-Length.
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!bearer.empty())
        text += "Authorization: Bearer " + bearer + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // A short send counts as failure and yields status 0. MSG_NOSIGNAL turns a connection closed
    // by the server into an error return instead of SIGPIPE.
    if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        ::close(fd);
        return {};
    }
    std::string reply;
    char chunk[4096];
    ssize_t n;
    // The loop ends on close, error or timeout alike, and whatever has arrived by then is still
    // parsed.
    while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
        reply.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    Answer answer;
    // In "HTTP/1.1 200 OK" the status code occupies offsets 9 to 11, so at least 12 bytes are
    // needed before it can be cut out.
    if (reply.size() >= 12 && reply.starts_with("HTTP/"))
        answer.status = std::atoi(reply.substr(9, 3).c_str());
    if (auto end = reply.find("\r\n\r\n"); end != std::string::npos)
        answer.body = reply.substr(end + 4);
    return answer;
}

// A port of 0 means that the server has not announced that listener yet.
struct Server {
    pid_t pid = -1;
    unsigned short knowledge_tracing = 0;
    unsigned short question_generation = 0;
};

// Forks and executes the server with its standard output on a pipe, then blocks until it has
// announced both ports there. It ends the whole bench if either port is missing, so callers
// receive only a server with both ports known.
Server start(const std::string& program, const std::filesystem::path& data_dir, const char* hash_cost = "interactive",
             const std::vector<std::string>& more_arguments = {})
{
    int fds[2];
    if (::pipe(fds) != 0)
        std::exit(1);
    // Port 0 lets the system choose free ports, so several instances can run side by side; the
    // real numbers are read back from the announcements.
    std::vector<std::string> arguments{program,           "--data-dir",
                                       data_dir.string(), "--knowledge-tracing-listen",
                                       "127.0.0.1:0",     "--question-generation-listen",
                                       "127.0.0.1:0",     "--password-hash-cost",
                                       hash_cost};
    arguments.insert(arguments.end(), more_arguments.begin(), more_arguments.end());
    // These pointers refer to the characters inside the arguments vector, which must not change
    // between here and execv. Building the list before the fork leaves the child nothing to
    // allocate.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    // If execv fails, the child exits and its end of the pipe closes, so the parent reads end of
    // file and reports that the server did not start.
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The stream stays open after this function returns: with no reader left on the pipe, a later
    // write by the server to its standard output would fail.
    FILE* out = ::fdopen(fds[0], "r");
    Server server{pid};
    char line[256];
    std::regex listening("(knowledge-tracing|question-generation) listening on http://127\\.0\\.0\\.1:([0-9]+)\n?");
    // At most two lines are read, so the two announcements must be the first two lines printed, in
    // either order. Any other line uses up one of the two turns.
    for (int i = 0; i < 2 && std::fgets(line, sizeof line, out); ++i) {
        std::cmatch match;
        if (!std::regex_match(line, match, listening))
            continue;
        auto port = static_cast<unsigned short>(std::stoi(match[2]));
        (match[1] == "knowledge-tracing" ? server.knowledge_tracing : server.question_generation) = port;
    }
    if (!server.knowledge_tracing || !server.question_generation) {
        std::fprintf(stderr, "the server did not start\n");
        std::exit(1);
    }
    return server;
}

// Waits until the process has really ended, so that the caller can delete the data directory
// without the server still writing to it.
void stop(const Server& server)
{
    ::kill(server.pid, SIGTERM);
    int status = 0;
    ::waitpid(server.pid, &status, 0);
}

std::string registration(const std::string& username)
{
    return json{{"first_name", "B"}, {"last_name", "M"}, {"username", username}, {"password", "bench password"}}.dump();
}

// Registers, logs in, then exchanges the login answer's body for the access token. The
// registration's answer is ignored, so an account that already exists still gets through by
// logging in. An answer object without jwt_token gives an empty string, which patch_throughput
// treats as a failed sign-in.
std::string access_token(const Server& server, const std::string& username = "bench", const char* from = "127.0.0.1")
{
    request(server.knowledge_tracing, "POST", "/accounts/register", registration(username), {}, from);
    auto login = request(server.knowledge_tracing, "POST", "/accounts/login",
                         json{{"username", username}, {"password", "bench password"}}.dump(), {}, from);
    auto validation
        = request(server.knowledge_tracing, "POST", "/accounts/validate", json{{"token", login.body}}.dump());
    return json::parse(validation.body, nullptr, false).value("jwt_token", "");
}

struct Latencies {
    double median_ms = 0;
    double max_ms = 0;
    std::size_t count = 0;
};

// Takes the samples by value because it sorts them. For an even count the median is the upper of
// the two middle values: of four samples it is the third. No samples give all zeros.
Latencies summarise(std::vector<double> samples)
{
    if (samples.empty())
        return {};
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.back(), samples.size()};
}

double elapsed_ms(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Each registration from an address of its own, so that the per-address registration limit
// never stands in for the hashing it would otherwise cost.
std::string registering_address(int client, int registration)
{
    return "127." + std::to_string(client + 1) + "." + std::to_string(registration / 250) + "."
        + std::to_string(1 + registration % 250);
}

void skills_latency(const Server& server, const std::string& token)
{
    // Each sample includes opening and closing a connection, as request makes a new one every
    // time. Answers other than 200 are left out of the figures, so a falling request count is the
    // sign of failures.
    auto sample = [&] {
        auto started = Clock::now();
        auto answer = request(server.knowledge_tracing, "GET", "/students/skills/", {}, token);
        return answer.status == 200 ? std::optional(elapsed_ms(started)) : std::nullopt;
    };
    std::vector<double> quiet;
    for (int i = 0; i < 200; ++i)
        if (auto ms = sample())
            quiet.push_back(*ms);
    auto alone = summarise(quiet);
    std::printf("GET /students/skills/ alone: median %.2f ms, max %.2f ms (%zu requests)\n", alone.median_ms,
                alone.max_ms, alone.count);

    std::atomic<bool> registering{true};
    // Anything but 201 counts as refused, including a request that got no answer at all.
    std::atomic<int> registered{0}, refused{0};
    std::vector<std::thread> clients;
    for (int client = 0; client < 8; ++client) {
        // The client number is copied because the loop variable changes while the thread runs.
        // Everything else is shared by reference, which holds because the threads are joined
        // before this function returns.
        clients.emplace_back([&, client] {
            // The flag is looked at between requests only, so each thread finishes the
            // registration it has begun before it ends.
            for (int i = 0; registering; ++i) {
                auto answer = request(server.knowledge_tracing, "POST", "/accounts/register",
                                      registration("load-" + std::to_string(client) + "-" + std::to_string(i)), {},
                                      registering_address(client, i).c_str());
                (answer.status == 201 ? registered : refused)++;
            }
        });
    }
    // Gives the registrations time to get under way, so the first loaded samples are not taken on
    // an idle server.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<double> loaded;
    auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until)
        if (auto ms = sample())
            loaded.push_back(*ms);
    // The counters are printed only after the joins, when no thread can change them any more.
    registering = false;
    for (auto& client : clients)
        client.join();
    auto busy = summarise(loaded);
    std::printf("GET /students/skills/ during 8 concurrent registrations: median %.2f ms, max %.2f ms (%zu requests; "
                "%d registrations done, %d refused)\n",
                busy.median_ms, busy.max_ms, busy.count, registered.load(), refused.load());
}

void held_connections(const Server& server)
{
    std::vector<int> held;
    // Only successful connects are kept. A connection the server drops afterwards stays in the
    // list and in the printed number, because nothing is read from these sockets.
    for (int i = 0; i < 1100; ++i) {
        int fd = connect_from("127.0.0.2", server.question_generation, 5);
        if (fd >= 0)
            held.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto started = Clock::now();
    int attempts = 0;
    Answer answer;
    // Any status ends the wait, an error status included. The 30 seconds are checked between
    // attempts, so an attempt begun just before the limit still runs to its own end.
    while (answer.status == 0 && elapsed_ms(started) < 30'000) {
        ++attempts;
        answer = request(server.question_generation, "GET", "/modules");
    }
    if (answer.status)
        std::printf(
            "a new client while 127.0.0.2 holds %zu idle connections: answered %d after %.1f ms (%d attempts)\n",
            held.size(), answer.status, elapsed_ms(started), attempts);
    else
        std::printf("a new client while 127.0.0.2 holds %zu idle connections: no answer within 30 s (%d attempts)\n",
                    held.size(), attempts);
    for (int fd : held)
        ::close(fd);
}

// One keep-alive connection of the write-path run: one request in flight at a time.
struct PatchConnection {
    // The socket is non-blocking once set up, so an answer may arrive in pieces; received keeps
    // them between wake-ups until complete_answer finds a whole one.
    int fd = -1;
    std::string request_text[2];  // a right answer, then a wrong one, taken in turn
    std::string received;
    Clock::time_point sent_at;
    unsigned sent = 0;
};

bool send_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;  // the request fits the socket buffer; anything else is a failure
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The length of the first complete answer in the buffer and its status, or 0 while incomplete.
std::size_t complete_answer(const std::string& buffer, int& status)
{
    auto end = buffer.find("\r\n\r\n");
    if (end == std::string::npos)
        return 0;
    std::size_t body = 0;
    // Two spellings of the header are tried, and a match counts only before the blank line, so the
    // same text inside a body is ignored. Without the header the body is taken as empty.
    for (const char* name : {"Content-Length: ", "content-length: "}) {
        if (auto at = buffer.find(name); at != std::string::npos && at < end)
            body = std::strtoul(buffer.c_str() + at + std::strlen(name), nullptr, 10);
    }
    // With the blank line at offset 100 and a Content-Length of 20, the answer is complete at 124
    // bytes: 100, the four bytes of the separator, and the body.
    if (buffer.size() < end + 4 + body)
        return 0;
    status = std::atoi(buffer.substr(9, 3).c_str());
    return end + 4 + body;
}

// Returns the exit code of the program: 0 only if every request was sent and every answer read was
// a 200, otherwise 1. Set-up runs one student at a time; the measurement then drives all
// connections from this one thread through epoll.
int patch_throughput(const std::string& program, int connections, double seconds, int instances,
                     const std::vector<std::string>& server_arguments)
{
    auto data_dir
        = std::filesystem::temp_directory_path() / ("velmora-server-patch-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(data_dir);
    std::filesystem::permissions(data_dir, std::filesystem::perms::owner_all);
    // The cheapest password hashing: signing in the students is set-up, not what is measured.
    // Several instances (on one database, given in server_arguments) share the connections in
    // turn, as a load balancer would.
    // Each connection is one student answering as fast as the service allows, far beyond what
    // one student is let write: the limit is lifted, since the write path is what is measured.
    auto arguments = server_arguments;
    // Put in front of the caller's own arguments, which therefore come last on the server's
    // command line.
    arguments.insert(arguments.begin(), {"--student-writes-per-second", "0"});
    std::vector<Server> servers;
    for (int i = 0; i < instances; ++i) {
        auto own_dir = data_dir / ("instance" + std::to_string(i));
        std::filesystem::create_directories(own_dir);
        std::filesystem::permissions(own_dir, std::filesystem::perms::owner_all);
        servers.push_back(start(program, own_dir, "min", arguments));
    }
    auto stop_all = [&] {
        for (const auto& server : servers)
            stop(server);
    };
    // Sized once and never grown, because epoll events carry an index into it.
    std::vector<PatchConnection> all(static_cast<std::size_t>(connections));
    int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    for (int i = 0; i < connections; ++i) {
        // Addresses of their own: the per-address limits on registrations and connections
        // must not stand in for the write path.
        std::string from = "127.0.2." + std::to_string(i + 1);
        // With three instances, connections 0, 1, 2 and 3 go to servers 0, 1, 2 and 0. The student
        // signs in on the same server that the connection then uses.
        const auto& server = servers[static_cast<std::size_t>(i % instances)];
        auto token = access_token(server, "student" + std::to_string(i), from.c_str());
        auto& connection = all[static_cast<std::size_t>(i)];
        for (int correct = 0; correct < 2; ++correct) {
            std::string body = correct == 0 ? R"({"correct":true})" : R"({"correct":false})";
            connection.request_text[correct]
                = "PATCH /students/skills/Fractions/performance HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  "Authorization: Bearer "
                + token
                + "\r\nContent-Type: application/json\r\n"
                  "Content-Length: "
                + std::to_string(body.size()) + "\r\n\r\n" + body;
        }
        // Connects while the socket still blocks, so that the result is known at once; it becomes
        // non-blocking only afterwards, which the read loop below needs.
        connection.fd = connect_from(from.c_str(), server.knowledge_tracing, 30);
        if (token.empty() || connection.fd < 0) {
            std::fprintf(stderr, "cannot sign in or connect student %d\n", i);
            stop_all();
            return 1;
        }
        ::fcntl(connection.fd, F_SETFL, ::fcntl(connection.fd, F_GETFL) | O_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = static_cast<std::uint32_t>(i);
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, connection.fd, &event);
    }

    std::vector<double> latencies_ms;
    latencies_ms.reserve(1'000'000);
    long errors = 0;
    // The first second warms the servers up. Its answers add no latencies, but its errors do
    // count.
    auto warm_until = Clock::now() + std::chrono::seconds(1);
    auto measure_until
        = warm_until + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // The clock starts before the send, so the latency includes handing the request to the kernel.
    // The counter's parity picks the text: sends 0, 2, 4 report a right answer, sends 1, 3, 5 a
    // wrong one.
    auto send_next = [&](PatchConnection& connection) {
        connection.sent_at = Clock::now();
        return send_all(connection.fd, connection.request_text[connection.sent++ % 2]);
    };
    // One request per connection starts the cycle; from then on each complete answer triggers the
    // next request, so the load follows the speed of the server.
    for (auto& connection : all)
        if (!send_next(connection))
            ++errors;
    std::vector<epoll_event> events(static_cast<std::size_t>(connections));
    char chunk[16384];
    while (Clock::now() < measure_until && errors < 1000) {
        int ready = ::epoll_wait(epoll, events.data(), connections, 1000);
        for (int e = 0; e < ready; ++e) {
            auto& connection = all[events[static_cast<std::size_t>(e)].data.u32];
            ssize_t n;
            // Reads until the socket has nothing more to give; on a blocking socket this loop
            // would stall all the other connections.
            while ((n = ::recv(connection.fd, chunk, sizeof chunk, 0)) > 0)
                connection.received.append(chunk, static_cast<std::size_t>(n));
            int status = 0;
            std::size_t length = complete_answer(connection.received, status);
            if (length == 0)
                continue;
            auto now = Clock::now();
            // Removes exactly the answer just measured, so that the next one starts at offset 0,
            // where complete_answer expects its status line.
            connection.received.erase(0, length);
            if (status != 200)
                ++errors;
            else if (now >= warm_until && now < measure_until)
                latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - connection.sent_at).count());
            if (!send_next(connection))
                ++errors;
        }
    }
    for (auto& connection : all)
        ::close(connection.fd);
    ::close(epoll);
    stop_all();
    std::filesystem::remove_all(data_dir);

    std::sort(latencies_ms.begin(), latencies_ms.end());
    // Picks the sample at position q times the count: of 1,000 sorted samples, 0.5 gives index 500
    // and 0.99 gives index 990. The clamp keeps the index inside the vector for q up to 1.
    auto at = [&](double q) {
        return latencies_ms.empty()
            ? 0.0
            : latencies_ms[std::min(latencies_ms.size() - 1, static_cast<std::size_t>(q * latencies_ms.size()))];
    };
    std::printf("{\"connections\": %d, \"requests\": %zu, \"seconds\": %.3f, \"requests_per_second\": %.1f, "
                "\"median_ms\": %.3f, \"p99_ms\": %.3f, \"errors\": %ld}\n",
                connections, latencies_ms.size(), seconds, latencies_ms.size() / seconds, at(0.5), at(0.99), errors);
    return errors == 0 ? 0 : 1;
}

}

int main(int argc, char** argv)
{
    if (argc >= 5 && std::string(argv[1]) == "--patch") {
        std::signal(SIGPIPE, SIG_IGN);
        int connections = std::atoi(argv[2]);
        double seconds = std::atof(argv[3]);
        int instances = 1;
        // Index of the first argument after the server path. For "--patch 50 10 server --instances
        // 2 -- --database x" it moves from 5 to 7, where "--" stands, and the server's arguments
        // begin at 8.
        int next = 5;
        if (next + 1 < argc && std::string(argv[next]) == "--instances") {
            instances = std::atoi(argv[next + 1]);
            next += 2;
        }
        // The end test must come first: argv[argc] is a null pointer, from which no string may be
        // built.
        bool usage_ok = next == argc || std::string(argv[next]) == "--";
        // Text that is not a number is read as 0 and so fails these range checks. The limit of 250
        // connections keeps the last number of 127.0.2.x a valid address.
        if (!usage_ok || connections < 1 || connections > 250 || seconds <= 0 || instances < 1 || instances > 8) {
            std::fprintf(stderr,
                         "usage: %s --patch CONNECTIONS(1-250) SECONDS PATH/TO/velmora-server "
                         "[--instances N(1-8)] [-- SERVER ARGUMENTS...]\n",
                         argv[0]);
            return 2;
        }
        // Without "--", next equals argc and next + 1 would point past the end; the minimum makes
        // the range empty instead.
        std::vector<std::string> server_arguments(argv + std::min(next + 1, argc), argv + argc);
        return patch_throughput(argv[4], connections, seconds, instances, server_arguments);
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH/TO/velmora-server\n", argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    auto data_dir = std::filesystem::temp_directory_path() / ("velmora-server-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(data_dir);
    std::filesystem::permissions(data_dir, std::filesystem::perms::owner_all);
    // Uses the default "interactive" hashing cost, so that the registrations in skills_latency are
    // as expensive as the first figure needs.
    auto server = start(argv[1], data_dir);
    skills_latency(server, access_token(server));
    // Runs after the registering threads have been joined, so their load does not mix into this
    // figure.
    held_connections(server);
    stop(server);
    std::filesystem::remove_all(data_dir);
    return 0;
}
