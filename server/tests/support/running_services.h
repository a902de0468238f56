#pragma once

#include "app/services.h"

#include <boost/beast/http/verb.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::server::testing {

class NginxProxy;

// A fresh data directory under the system's temp directory, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

struct Reply {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // names lower-cased

    nlohmann::json json() const;  // discarded value when the body is not JSON
    std::string header(const std::string& lower_case_name) const;
};

struct Endpoint {
    std::string host;
    unsigned short port = 0;
};

Reply send(const Endpoint& to, boost::beast::http::verb method, const std::string& target, const std::string& body = {},
           const std::string& bearer = {});
// A name as the desktop client puts it into a path: one segment keeping A-Z, a-z, 0-9 and
// "-._~", every other byte as %XX in uppercase hex.
std::string client_encoded_segment(std::string_view name);
// As send, from the given loopback address (127.0.0.2, 127.0.0.3, ...: each is a client of its
// own to the services), and giving up after 10 s without an answer (status 0 then).
Reply send_from(const std::string& from, const Endpoint& to, boost::beast::http::verb method, const std::string& target,
                const std::string& body = {}, const std::string& bearer = {});

// A student registered and signed in over HTTP, as the desktop client does, at the knowledge
// tracing listener of a service in this process or another: their account number and an access
// token. A step that fails fails the test.
struct SignedInStudent {
    std::int64_t id = 0;
    std::string access_token;
};
SignedInStudent register_and_sign_in(const Endpoint& kt, const std::string& username);
// `count` students, "student0" onwards, registered and signed in one after another, as the tests
// that keep a service busy start; stops at the first step that fails (and fails the test).
std::vector<SignedInStudent> register_students(const Endpoint& kt, std::size_t count);

// A connection from the given loopback address that sends nothing; closed when it goes. -1 when
// the connection could not be made.
class IdleConnection {
public:
    IdleConnection(const std::string& from, const Endpoint& to);
    ~IdleConnection();
    IdleConnection(IdleConnection&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }
    IdleConnection(const IdleConnection&) = delete;
    IdleConnection& operator=(const IdleConnection&) = delete;

    bool connected() const { return m_fd >= 0; }
    // Whether the server closes it within the time given (EOF or reset), waiting no longer.
    bool closed_by_server_within(std::chrono::milliseconds time) const;
    // Sends a request on it and returns the answer's status, 0 when none came within 10 s.
    int request(const std::string& bytes) const;

private:
    int m_fd = -1;
};

// Writes the bytes as they are and returns everything the server answers until it closes the
// connection (or 5 s pass): for requests no well-behaved client would send.
std::string send_raw(const Endpoint& to, const std::string& bytes);
// The status code of a raw answer, 0 when there was none.
int raw_status(const std::string& answer);

// The services running in this process on ephemeral loopback ports, with a clock the test
// moves by hand and the cheapest password hashing. Under the proxy suite (VELMORA_TEST_THROUGH_PROXY
// set, inside with_postgres.sh and with_nginx.sh) they are two instances on one PostgreSQL
// database and signing key behind nginx, as a school deploys them, and the endpoints are nginx's:
// every test written against one service then runs through the proxy unchanged.
class RunningServices {
public:
    explicit RunningServices(Settings settings = test_settings());
    ~RunningServices();

    static Settings test_settings();

    Endpoint knowledge_tracing() const;
    Endpoint question_generation() const;
    void advance_clock(std::int64_t seconds) { m_now += seconds; }
    std::int64_t now() const { return m_now.load(); }
    // The settings' data directory, or a fresh one when the settings name none.
    const std::filesystem::path& data_dir() const { return m_data_dir; }
    // The first instance, behind the proxy.
    Services& services() { return *m_services; }

    // A registered account's refresh and access tokens, through the public endpoints.
    struct Session {
        std::string refresh_token;
        std::string access_token;
    };
    Session sign_up_and_in(const std::string& username, const std::string& password = "correct horse");

private:
    TempDir m_data;
    std::filesystem::path m_data_dir;
    std::atomic<std::int64_t> m_now;
    std::unique_ptr<Services> m_services;
    std::unique_ptr<Services> m_second;
    std::unique_ptr<NginxProxy> m_proxy;
};

}
