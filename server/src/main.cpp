#include "app/open_storage.h"
#include "app/services.h"
#include "tracing/skill_refitter.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace velmora::server;

// The database of an operator's command (fit, revoke), which must already exist: opening a
// missing SQLite file would make an empty database. Says why on stderr when there is none.
static std::unique_ptr<Storage> open_existing_storage(const Settings& settings)
{
    auto file = settings.data_dir / "velmora.sqlite3";
    std::error_code error;
    if (!settings.database_url && !std::filesystem::exists(file, error)) {
        std::fprintf(stderr, "velmora-server: no database at %s\n", file.c_str());
        return nullptr;
    }
    auto storage = open_storage(settings);
    if (!storage) {
        std::fprintf(stderr, "velmora-server: %s\n", storage.error().message.c_str());
        return nullptr;
    }
    return std::move(storage).value();
}

// `velmora-server fit`: safe beside a running service on the same database, which keeps its
// parameters in memory and takes the new ones at its next refit or start.
static int fit_every_skill(const Settings& settings)
{
    auto storage = open_existing_storage(settings);
    if (!storage)
        return 1;
    SkillRefitter refitter(*storage, nullptr, system_clock());
    auto report = refitter.refit_all();
    if (!report) {
        std::fprintf(stderr, "velmora-server: fit failed: %s\n", report.error().message.c_str());
        return 1;
    }
    std::printf("%zu skills fitted, %zu with too little data, %zu estimates recomputed in %.2f s\n",
                report.value().skills_fitted, report.value().skills_with_too_little_data,
                report.value().estimates_recomputed, report.value().seconds);
    return 0;
}

// `velmora-server revoke USERNAME`: for a stolen or lost device. Revoked in the database, so every
// instance on it refuses those refresh tokens at once, running or not.
static int revoke_sessions(const Settings& settings, const std::string& username)
{
    auto storage = open_existing_storage(settings);
    if (!storage)
        return 1;
    // As a sign-in finds it: the exact name, else the one that matches it regardless of case.
    auto user = storage->find_user_by_username(username);
    if (!user) {
        std::fprintf(stderr, "velmora-server: %s\n", user.error().message.c_str());
        return 1;
    }
    if (!user.value()) {
        std::fprintf(stderr, "velmora-server: no account named %s\n", username.c_str());
        return 1;
    }
    auto revoked = storage->revoke_refresh_tokens_of(user.value()->id);
    if (!revoked) {
        std::fprintf(stderr, "velmora-server: cannot revoke: %s\n", revoked.error().message.c_str());
        return 1;
    }
    std::printf("revoked %zu sessions of %s (account %lld)\n", revoked.value(), user.value()->username.c_str(),
                static_cast<long long>(user.value()->id));
    return 0;
}

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto command_line = parse_command_line(arguments);
    if (!command_line) {
        std::fprintf(stderr, "velmora-server: %s\n", command_line.error().message.c_str());
        return 2;
    }
    if (command_line.value().action == CommandLineAction::ShowHelp) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (command_line.value().action == CommandLineAction::ShowVersion) {
        std::fputs(version_text().c_str(), stdout);
        return 0;
    }

    // The database, its journal files and the signing key hold accounts and secrets: whatever
    // this process creates is its owner's alone, whatever the caller's umask.
    ::umask(077);

    if (command_line.value().action == CommandLineAction::Fit)
        return fit_every_skill(command_line.value().settings);
    if (command_line.value().action == CommandLineAction::Revoke)
        return revoke_sessions(command_line.value().settings, command_line.value().username);

    // Two listeners of 1024 connections each need more descriptors than the usual soft limit of
    // 1024; the hard limit is ours to take.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    // Block the stop signals before any thread starts, so that every thread inherits the mask
    // and only sigwait below ever sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    auto services = Services::start(command_line.value().settings);
    if (!services) {
        std::fprintf(stderr, "velmora-server: %s\n", services.error().message.c_str());
        return 1;
    }
    // The test harness and the run script read these two lines to learn the ports.
    std::printf("knowledge-tracing listening on %s\n", services.value()->knowledge_tracing_url().c_str());
    std::printf("question-generation listening on %s\n", services.value()->question_generation_url().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    services.value()->stop();
    return 0;
}
