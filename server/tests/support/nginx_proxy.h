#pragma once

#include "support/running_services.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::server::testing {

// The nginx program the proxy suites run, from VELMORA_TEST_NGINX (with_nginx.sh sets it).
std::optional<std::string> test_nginx_program();

// nginx in front of service instances, configured as the README's example (least_conn, kept-alive
// upstream connections, X-Forwarded-For appended) without its TLS: a prefix, configuration, pid
// file, logs and temp directories of its own in a temp directory, listening on loopback only, so
// that neither root nor the system's nginx setup is needed. Stopped when it goes.
class NginxProxy {
public:
    NginxProxy(const std::vector<Endpoint>& knowledge_tracing, const std::vector<Endpoint>& question_generation);
    ~NginxProxy();
    NginxProxy(const NginxProxy&) = delete;
    NginxProxy& operator=(const NginxProxy&) = delete;

    // False when nginx did not start or answer; the reason is then a test failure already.
    bool running() const { return m_pid > 0; }
    Endpoint knowledge_tracing() const { return {"127.0.0.1", m_knowledge_tracing_port}; }
    Endpoint question_generation() const { return {"127.0.0.1", m_question_generation_port}; }
    // nginx's error log so far, for a failure's message.
    std::string error_log() const;

private:
    bool start(const std::string& program, const std::vector<Endpoint>& knowledge_tracing,
               const std::vector<Endpoint>& question_generation);
    void stop();

    TempDir m_prefix;
    pid_t m_pid = -1;
    unsigned short m_knowledge_tracing_port = 0;
    unsigned short m_question_generation_port = 0;
};

}
