#pragma once

#include "accounts/login_throttle.h"
#include "accounts/password_hasher.h"
#include "accounts/registration_throttle.h"
#include "core/result.h"
#include "http/server_limits.h"
#include "http/trusted_proxies.h"
#include "tracing/student_write_limiter.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::server {

struct ListenAddress {
    std::string host;
    std::uint16_t port = 0;  // 0: an ephemeral port chosen by the system
};

struct Settings {
    std::filesystem::path data_dir;
    // A postgresql:// URL: the storage is that database instead of SQLite in data_dir, and
    // several instances may share it.
    std::optional<std::string> database_url;
    unsigned database_connections = 8;  // per instance
    ListenAddress knowledge_tracing{"127.0.0.1", VELMORA_KNOWLEDGE_TRACING_PORT};
    ListenAddress question_generation{"127.0.0.1", VELMORA_QUESTION_GENERATION_PORT};
    std::int64_t access_token_ttl_seconds = 15 * 60;
    std::int64_t refresh_token_ttl_seconds = 30 * 24 * 60 * 60;
    std::optional<std::filesystem::path> tls_cert;
    std::optional<std::filesystem::path> tls_key;
    std::optional<std::filesystem::path> jwt_key_file;  // default: <data dir>/jwt.key
    PasswordHashCost password_hash_cost = PasswordHashCost::Interactive;
    unsigned max_concurrent_hashes = 2;
    unsigned worker_threads = 4;
    // How often the running service refits every skill's tracing parameters; 0: never (run
    // `velmora-server fit` instead).
    std::int64_t refit_interval_seconds = 0;
    ThrottlePolicy login_throttle;
    RegistrationPolicy registration_throttle;
    StudentWritePolicy student_writes;
    ServerLimits limits;
    // Reverse proxies whose Forwarded or X-Forwarded-For fields name the client; none by default.
    std::vector<AddressRange> trusted_proxies;

    // $XDG_DATA_HOME/velmora-server, else ~/.local/share/velmora-server.
    static std::filesystem::path default_data_dir();
};

// Fit: `velmora-server fit [options]`, refit every skill on the data directory's database and exit.
// Revoke: `velmora-server revoke USERNAME [options]`, revoke every refresh token of that account.
enum class CommandLineAction { Run, Fit, Revoke, ShowHelp, ShowVersion };

struct CommandLine {
    CommandLineAction action = CommandLineAction::Run;
    Settings settings;
    std::string username;  // Revoke's
};

Result<CommandLine> parse_command_line(const std::vector<std::string>& arguments);
std::string usage_text();
// "velmora-server <version>", the project version this program was built as.
std::string version_text();

}
