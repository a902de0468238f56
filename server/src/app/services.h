#pragma once

#include "config/settings.h"
#include "core/clock.h"
#include "core/result.h"

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>

namespace velmora::server {

class BoundedWorkers;

// Both services, running: storage opened, key loaded, listeners bound and threads started.
// Used by main and, in process, by the contract tests.
class Services {
public:
    static Result<std::unique_ptr<Services>> start(const Settings& settings, const Clock& clock = system_clock());
    ~Services();

    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    boost::asio::ip::tcp::endpoint knowledge_tracing_endpoint() const;
    boost::asio::ip::tcp::endpoint question_generation_endpoint() const;
    // "http://127.0.0.1:47810" (https with TLS), as printed at start.
    std::string knowledge_tracing_url() const;
    std::string question_generation_url() const;

    // The threads registrations and logins run on, since each hashes a password. Tests hold them
    // busy to show that other requests do not wait for them.
    BoundedWorkers& password_hashing_workers();

    // Writes and answers every queued answer (later ones are refused with 503), then stops
    // accepting, abandons other requests in flight and joins every thread. Idempotent; call from
    // any thread but the service's own.
    void stop();

    struct State;

private:
    explicit Services(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}
