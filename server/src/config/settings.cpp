/*
 * Turns the program's arguments into a CommandLine: an action, a username for `revoke`, and the
 * Settings to run with. parse_command_line() maps each option name to a small function that checks
 * the value and stores it, walks the arguments through that map, then makes the checks that need
 * several options together. Numbers whose fields have another type wait in 64-bit locals until the
 * walk is over. The first bad argument ends the parse with an error, and no file or connection is
 * opened here.
 */
#include "config/settings.h"

#include <base/try.h>

#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>

namespace velmora::server {

std::filesystem::path Settings::default_data_dir()
{
    // A relative or empty XDG_DATA_HOME is passed over, so that the accounts' place does not shift
    // with the directory the server is started from.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / "velmora-server";
    if (const char* home = std::getenv("HOME"); home && home[0])
        return std::filesystem::path(home) / ".local/share/velmora-server";
    // With neither variable usable, the data lands under the working directory: starting from
    // elsewhere then finds another, empty store.
    return std::filesystem::path(".velmora-server");
}

std::string usage_text()
{
    // Apart from the two ports, the defaults in this text are typed by hand: change them together
    // with the fields they describe, and add a line here for each option added to the map below.
    return "Usage: velmora-server [options]\n"
           "       velmora-server fit [--data-dir DIR | --database URL]\n"
           "       velmora-server revoke USERNAME [--data-dir DIR | --database URL]\n"
           "Runs the knowledge-tracing and question-generation services; `fit` instead fits every skill's\n"
           "tracing parameters to the answers recorded so far, recomputes the students' estimates with\n"
           "them and exits; `revoke` signs the account out everywhere (revokes all its refresh tokens;\n"
           "access tokens already issued lapse within their lifetime) and exits.\n"
           "\n"
           "  --data-dir DIR                     where accounts, progress and the signing key live\n"
           "                                     (default $XDG_DATA_HOME/velmora-server or "
           "~/.local/share/velmora-server)\n"
           "  --database URL                     keep everything in this PostgreSQL database (postgresql://...)\n"
           "                                     instead of SQLite in DATA_DIR; needs --jwt-key-file\n"
           "  --database-connections N           connections to it per instance (default 8)\n"
           "  --knowledge-tracing-listen HOST:PORT    (default 127.0.0.1:"
        + std::to_string(VELMORA_KNOWLEDGE_TRACING_PORT)
        + ")\n"
          "  --question-generation-listen HOST:PORT  (default 127.0.0.1:"
        + std::to_string(VELMORA_QUESTION_GENERATION_PORT)
        + ")\n"
          "                                     PORT 0 picks a free port; the chosen one is printed\n"
          "  --access-token-ttl SECONDS         access token lifetime (default 900)\n"
          "  --refresh-token-ttl SECONDS        refresh token lifetime (default 2592000, 30 days)\n"
          "  --tls-cert FILE --tls-key FILE     PEM certificate chain and key: both listeners speak HTTPS\n"
          "  --jwt-key-file FILE                token signing key, hex, at least 64 digits, mode 0600\n"
          "                                     (default DATA_DIR/jwt.key, generated when absent)\n"
          "  --password-hash-cost COST          interactive (default), moderate, or min (tests only)\n"
          "  --max-concurrent-hashes N          password hashes running at once (default 2)\n"
          "  --worker-threads N                 request handler threads (default 4)\n"
          "  --refit-interval SECONDS           refit every skill this often while running (default 0: never)\n"
          "  --trusted-proxy RANGE              a reverse proxy (address or CIDR range, IPv4 or IPv6; repeatable)\n"
          "                                     whose Forwarded or X-Forwarded-For field names the client that\n"
          "                                     the per-address limits count (default: none, every peer is a client)\n"
          "  --registration-burst N             registrations one address may make at once (default 30)\n"
          "  --registration-interval SECONDS    then one per this many seconds (default 10)\n"
          "  --login-failures-per-username-and-address N\n"
          "                                     failed logins of one username from one address before the\n"
          "                                     waits begin (default 5)\n"
          "  --login-failures-per-username N    ... of one username from every address (default 20)\n"
          "  --login-failures-per-address N     ... from one address for every username (default 100)\n"
          "  --student-writes-per-second N      answers and history entries per student and second, after\n"
          "                                     a burst of 100 (default 5; 0: no limit, for benchmarks)\n"
          "  --version                          show the version\n"
          "  --help                             show this text\n";
}

std::string version_text() { return std::string("velmora-server ") + VELMORA_VERSION + "\n"; }

// Reads a whole decimal number between low and high, both included; flag serves only to name the
// option in the error.
static Result<std::int64_t> parse_integer(const std::string& text, std::int64_t low, std::int64_t high,
                                          const std::string& flag)
{
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use and reports overflow through error, so
    // "12x" fails on end and a number beyond 64 bits on error. A leading space or plus sign fails
    // too; a minus is read, and then meets the range.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return Error::invalid(flag + " wants a whole number from " + std::to_string(low) + " to "
                              + std::to_string(high));
    return value;
}

static Result<ListenAddress> parse_listen(const std::string& text, const std::string& flag)
{
    // The last colon splits host from port, since an IPv6 host has colons of its own: "[::1]:8080"
    // gives "[::1]" and "8080". A colon at position 0 means the host is absent.
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return Error::invalid(flag + " wants HOST:PORT");
    std::string host = text.substr(0, colon);
    // The brackets only fence off the port; "[::1]" is stored as "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // Port 0 is let through, as it asks for a free port. The upper bound is what makes the 16-bit
    // cast below lossless.
    auto port = TRY(parse_integer(text.substr(colon + 1), 0, 65535, flag + " port"));
    return ListenAddress{host, static_cast<std::uint16_t>(port)};
}

Result<CommandLine> parse_command_line(const std::vector<std::string>& arguments)
{
    CommandLine line;
    Settings& s = line.settings;
    bool data_dir_given = false;
    using Apply = std::function<Result<void>(const std::string&)>;
    // Builds the handler of a numeric option. The target is held by reference, so it must outlive
    // the map: each is a local or a field of line. The flag name is copied, because the string
    // passed in is a temporary that is gone before the handler runs.
    auto integer = [](std::int64_t& target, std::int64_t low, std::int64_t high, const std::string& flag) -> Apply {
        return [&target, low, high, flag](const std::string& value) -> Result<void> {
            target = TRY(parse_integer(value, low, high, flag));
            return {};
        };
    };
    // These fields are not std::int64_t, so integer() cannot refer to them directly. Each local
    // starts from the field's default, which therefore survives the copy back when the option is
    // not given.
    std::int64_t hashes = s.max_concurrent_hashes;
    std::int64_t workers = s.worker_threads;
    std::int64_t connections = s.database_connections;
    auto registration_burst = static_cast<std::int64_t>(s.registration_throttle.burst);
    auto pair_failures = static_cast<std::int64_t>(s.login_throttle.free_failures_per_username_and_address);
    auto username_failures = static_cast<std::int64_t>(s.login_throttle.free_failures_per_username);
    auto address_failures = static_cast<std::int64_t>(s.login_throttle.free_failures_per_address);
    // Options are looked up by their full name, without abbreviations. A repeated option
    // overwrites its earlier value, except --trusted-proxy, which adds to a list.
    const std::map<std::string, Apply> flags{
        {"--data-dir",
         [&](const std::string& v) -> Result<void> {
             s.data_dir = v;
             data_dir_given = true;
             return {};
         }},
        {"--database",
         [&](const std::string& v) -> Result<void> {
             // Only the scheme is checked here; a wrong host or database name comes out when the
             // storage is opened. The message leaves out the value, which may hold a password.
             if (!v.starts_with("postgresql://") && !v.starts_with("postgres://"))
                 return Error::invalid("--database wants a postgresql:// URL");
             s.database_url = v;
             return {};
         }},
        {"--database-connections", integer(connections, 1, 1000, "--database-connections")},
        {"--knowledge-tracing-listen",
         [&](const std::string& v) -> Result<void> {
             s.knowledge_tracing = TRY(parse_listen(v, "--knowledge-tracing-listen"));
             return {};
         }},
        {"--question-generation-listen",
         [&](const std::string& v) -> Result<void> {
             s.question_generation = TRY(parse_listen(v, "--question-generation-listen"));
             return {};
         }},
        {"--access-token-ttl", integer(s.access_token_ttl_seconds, 1, 24 * 60 * 60, "--access-token-ttl")},
        {"--refresh-token-ttl", integer(s.refresh_token_ttl_seconds, 60, 366LL * 24 * 60 * 60, "--refresh-token-ttl")},
        {"--tls-cert",
         [&](const std::string& v) -> Result<void> {
             s.tls_cert = v;
             return {};
         }},
        {"--tls-key",
         [&](const std::string& v) -> Result<void> {
             s.tls_key = v;
             return {};
         }},
        {"--jwt-key-file",
         [&](const std::string& v) -> Result<void> {
             s.jwt_key_file = v;
             return {};
         }},
        {"--password-hash-cost",
         [&](const std::string& v) -> Result<void> {
             if (v == "interactive")
                 s.password_hash_cost = PasswordHashCost::Interactive;
             else if (v == "moderate")
                 s.password_hash_cost = PasswordHashCost::Moderate;
             else if (v == "min")
                 s.password_hash_cost = PasswordHashCost::Minimum;
             else
                 return Error::invalid("--password-hash-cost wants interactive, moderate or min");
             return {};
         }},
        {"--max-concurrent-hashes", integer(hashes, 1, 64, "--max-concurrent-hashes")},
        {"--worker-threads", integer(workers, 1, 256, "--worker-threads")},
        {"--refit-interval", integer(s.refit_interval_seconds, 0, 366LL * 24 * 60 * 60, "--refit-interval")},
        {"--student-writes-per-second", integer(s.student_writes.per_second, 0, 1000, "--student-writes-per-second")},
        {"--trusted-proxy",
         [&](const std::string& v) -> Result<void> {
             // A range that does not parse returns from this handler before push_back, so the list
             // holds parsed ranges only.
             s.trusted_proxies.push_back(TRY(AddressRange::parse(v)));
             return {};
         }},
        {"--registration-burst", integer(registration_burst, 1, 100000, "--registration-burst")},
        {"--registration-interval",
         integer(s.registration_throttle.interval_seconds, 1, 24 * 60 * 60, "--registration-interval")},
        {"--login-failures-per-username-and-address",
         integer(pair_failures, 1, 100000, "--login-failures-per-username-and-address")},
        {"--login-failures-per-username", integer(username_failures, 1, 100000, "--login-failures-per-username")},
        {"--login-failures-per-address", integer(address_failures, 1, 100000, "--login-failures-per-address")},
    };

    std::size_t first = 0;
    // The action word counts only as the very first argument; first then marks where the options
    // begin.
    if (!arguments.empty() && arguments[0] == "fit") {
        line.action = CommandLineAction::Fit;
        first = 1;
    } else if (!arguments.empty() && arguments[0] == "revoke") {
        line.action = CommandLineAction::Revoke;
        first = 1;
        // The username must come straight after `revoke`. In `revoke --data-dir /srv amy` the name
        // is not picked up, and the loop refuses "amy" as an unknown option.
        if (arguments.size() > 1 && !arguments[1].starts_with("-")) {
            line.username = arguments[1];
            first = 2;
        }
    }
    for (std::size_t i = first; i < arguments.size(); ++i) {
        std::string argument = arguments[i];
        // Returns at once, ahead of the checks after the loop, so `revoke --help` shows the help
        // though no username was given. A bad option before it is still reported first.
        if (argument == "--help" || argument == "-h") {
            line.action = CommandLineAction::ShowHelp;
            return line;
        }
        if (argument == "--version") {
            line.action = CommandLineAction::ShowVersion;
            return line;
        }
        std::string value;
        bool has_value = false;
        if (auto equals = argument.find('='); argument.starts_with("--") && equals != std::string::npos) {
            value = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
            has_value = true;
        }
        auto flag = flags.find(argument);
        if (flag == flags.end())
            return Error::invalid("unknown option " + argument + " (see --help)");
        // Tests has_value rather than an empty value: "--worker-threads=" must fail as an empty
        // number, not swallow the next argument.
        if (!has_value) {
            if (i + 1 >= arguments.size())
                return Error::invalid(argument + " needs a value");
            // Steps past the value so that the loop does not read it as an option. It is taken
            // whatever it looks like: in `--refit-interval -5` the -5 reaches the range check and
            // is refused there.
            value = arguments[++i];
        }
        // The handler's own error, which names the option or its bad value, is passed on
        // unchanged.
        TRY(flag->second(value));
    }
    // Catches a missing name as well as an empty one, as in `revoke ""`.
    if (line.action == CommandLineAction::Revoke && line.username.empty())
        return Error::invalid("revoke needs the username whose sessions to revoke");
    // The narrowing casts lose nothing, because the ranges in the map hold these values between 1
    // and 100000. Without this step the numbers given would stay in the locals and the defaults
    // would apply.
    s.max_concurrent_hashes = static_cast<unsigned>(hashes);
    s.worker_threads = static_cast<unsigned>(workers);
    s.database_connections = static_cast<unsigned>(connections);
    s.registration_throttle.burst = static_cast<std::size_t>(registration_burst);
    s.login_throttle.free_failures_per_username_and_address = static_cast<std::size_t>(pair_failures);
    s.login_throttle.free_failures_per_username = static_cast<std::size_t>(username_failures);
    s.login_throttle.free_failures_per_address = static_cast<std::size_t>(address_failures);
    // Instances that share a database must sign tokens with one key, or a token from one would
    // be refused by the next; a key made up in each instance's own data directory would not be.
    if (line.action == CommandLineAction::Run && s.database_url && !s.jwt_key_file)
        return Error::invalid("--database needs --jwt-key-file, the signing key every instance shares");
    // Services turns TLS on by the certificate alone and then reads the key's path without a test,
    // so a lone certificate would use an empty optional, and a lone key would leave the listeners
    // on plain HTTP.
    if (s.tls_cert.has_value() != s.tls_key.has_value())
        return Error::invalid("--tls-cert and --tls-key go together");
    // The environment is consulted only when no --data-dir was given, for `fit` and `revoke` as
    // well, so that they find the same database as the server.
    if (!data_dir_given)
        s.data_dir = Settings::default_data_dir();
    return line;
}

}
