#include "support/nginx_proxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::server::testing {

namespace {

// A loopback port nothing listens on right now. nginx needs its port named in advance; another
// process may take it before nginx binds, which start() notices and tries again.
unsigned short free_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    unsigned short port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool accepts_connections(unsigned short port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

std::string upstream(const std::string& name, const std::vector<Endpoint>& servers)
{
    std::string block = "    upstream " + name + " {\n        least_conn;\n";
    for (const auto& server : servers)
        block += "        server " + server.host + ":" + std::to_string(server.port)
            + " max_conns=60 max_fails=3 fail_timeout=10s;\n";
    return block + "        keepalive 32;\n    }\n";
}

std::string server(unsigned short port, const std::string& upstream_name)
{
    return "    server {\n"
           "        listen 127.0.0.1:"
        + std::to_string(port)
        + ";\n"
          "        client_max_body_size 64k;\n"
          "        location / {\n"
          "            proxy_pass http://"
        + upstream_name
        + ";\n"
          "            proxy_http_version 1.1;\n"
          "            proxy_set_header Connection \"\";\n"
          "            proxy_set_header Host $host;\n"
          "            proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
          // The services read Forwarded ahead of X-Forwarded-For: one the client sent must not
          // pass through as if nginx had written it.
          "            proxy_set_header Forwarded \"\";\n"
          "        }\n"
          "    }\n";
}

}

std::optional<std::string> test_nginx_program()
{
    const char* program = std::getenv("VELMORA_TEST_NGINX");
    if (!program || !*program)
        return std::nullopt;
    return std::string(program);
}

NginxProxy::NginxProxy(const std::vector<Endpoint>& knowledge_tracing, const std::vector<Endpoint>& question_generation)
{
    auto program = test_nginx_program();
    if (!program) {
        ADD_FAILURE() << "VELMORA_TEST_NGINX is not set: run through with_nginx.sh";
        return;
    }
    // A port taken between free_port() and nginx's bind makes nginx exit; a few tries get past it.
    for (int attempt = 0; attempt < 3 && !running(); ++attempt)
        start(*program, knowledge_tracing, question_generation);
    if (!running())
        ADD_FAILURE() << "nginx did not start:\n" << error_log();
}

NginxProxy::~NginxProxy() { stop(); }

bool NginxProxy::start(const std::string& program, const std::vector<Endpoint>& knowledge_tracing,
                       const std::vector<Endpoint>& question_generation)
{
    m_knowledge_tracing_port = free_port();
    m_question_generation_port = free_port();
    const auto& prefix = m_prefix.path();
    std::string temp;
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        temp += "    " + std::string(kind) + "_temp_path " + (prefix / kind).string() + ";\n";
    {
        std::ofstream config(prefix / "nginx.conf");
        config << "worker_processes 1;\n"
                  "daemon off;\n"
                  "pid "
               << (prefix / "nginx.pid").string()
               << ";\n"
                  "error_log "
               << (prefix / "error.log").string()
               << " warn;\n"
                  "events { worker_connections 1024; }\n"
                  "http {\n"
                  "    access_log off;\n"
               << temp << upstream("velmora_knowledge_tracing", knowledge_tracing)
               << upstream("velmora_question_generation", question_generation)
               << server(m_knowledge_tracing_port, "velmora_knowledge_tracing")
               << server(m_question_generation_port, "velmora_question_generation") << "}\n";
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        // Its own process group, so that stop() ends the master and its worker together.
        ::setpgid(0, 0);
        std::string prefix_argument = prefix.string() + "/";
        std::string config = (prefix / "nginx.conf").string();
        std::string log = (prefix / "error.log").string();
        ::execl(program.c_str(), program.c_str(), "-p", prefix_argument.c_str(), "-c", config.c_str(), "-e",
                log.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0)
        return false;
    m_pid = pid;
    for (int tries = 0; tries < 1000; ++tries) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            m_pid = -1;  // it exited: a taken port, or a configuration it refused
            return false;
        }
        if (accepts_connections(m_knowledge_tracing_port) && accepts_connections(m_question_generation_port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    return false;
}

void NginxProxy::stop()
{
    if (m_pid <= 0)
        return;
    // TERM is nginx's fast shutdown: the master ends its worker and waits for it.
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    ::kill(-m_pid, SIGKILL);  // a worker left behind, should the master have died first
    m_pid = -1;
}

std::string NginxProxy::error_log() const
{
    std::ifstream log(m_prefix.path() / "error.log");
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
}

}
