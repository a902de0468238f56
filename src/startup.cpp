#include "startup.h"

#include "app_config.h"
#include "commands.h"
#include "services/service_settings.h"

#include <shell/application.h>
#include <shell/task_runtime.h>

#include <base/try.h>

#include <pthread.h>

#ifdef _WIN32
#include <base/utf16_windows.h>
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

namespace {

// The context is built on a thread of its own because the main thread's stack is not ours to
// choose: the platform fixes it before main() runs (on Windows the linker writes it into the
// executable, 1 MiB with MSVC's default and 2 MiB with MinGW's; on Linux it is `ulimit -s`, which
// a user or a service manager may have lowered), and running out of it is a crash with no message
// rather than a start-up error. A thread we create has the size we ask for on every platform, and
// the one failure left, not getting the thread, is reported and exits 101 like any failed start.
// 8 MiB is what a Linux main thread has by default, so it is the stack every start-up the tests
// and developers have run had. Building the context (the configuration and the packaged UI's
// table, which stays in the executable and is not decompressed here) uses a small part of it; the
// rest is only reserved address space, committed page by page as it is touched.
constexpr std::size_t kStartupThreadStack = 8 * 1024 * 1024;

[[noreturn]] void fail(const std::string& message)
{
#ifdef _WIN32
    // A GUI-subsystem program starts with no standard error: the message goes to the console of
    // whatever started it from one, and where there is none (started from the Start menu or
    // Explorer) the student sees it in a message box rather than nothing at all.
    if (!::GetStdHandle(STD_ERROR_HANDLE)) {
        if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
            std::freopen("CONOUT$", "w", stderr);
        } else {
            ::MessageBoxW(nullptr, base::wide_from_utf8(message).c_str(), L"Velmora", MB_OK | MB_ICONERROR);
            std::_Exit(101);
        }
    }
#endif
    std::fprintf(stderr, "velmora: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

#if defined(VELMORA_AUTOMATION)
constexpr ProgramKind kProgramKind = ProgramKind::Automation;
#elif defined(VELMORA_DEVELOPMENT_URL)
constexpr ProgramKind kProgramKind = ProgramKind::Development;
#else
constexpr ProgramKind kProgramKind = ProgramKind::Shipped;
#endif

shell::Result<shell::AppContext> build_context()
{
    return shell::AppContext{TRY(build_app_config(kProgramKind)), shell::AssetResolver(embedded_ui())};
}

struct StartupJob {
    std::optional<shell::Result<shell::AppContext>> context;
};

void* run_startup_job(void* data)
{
    auto* job = static_cast<StartupJob*>(data);
    try {
        job->context = build_context();
    } catch (const std::exception& error) {
        job->context = shell::Error{std::string("building the application context failed: ") + error.what()};
    } catch (...) {
        job->context = shell::Error{"building the application context failed"};
    }
    return nullptr;
}

shell::Result<shell::AppContext> build_context_on_startup_thread()
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return shell::Error{"cannot prepare the start-up thread"};
    pthread_attr_setstacksize(&attributes, kStartupThreadStack);
    StartupJob job;
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, run_startup_job, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0)
        return shell::Error{"cannot start the start-up thread"};
    pthread_join(thread, nullptr);
    if (!job.context)
        return shell::Error{"the start-up thread ended without a context"};
    return std::move(*job.context);
}

#ifdef VELMORA_AUTOMATION
struct TestOptions {
    std::string data_home;
    std::optional<std::string> knowledge_tracing_url;
    std::optional<std::string> question_generation_url;
};

// Test runs point the program at services on ephemeral loopback ports; nothing else is allowed,
// so even this build cannot be aimed at a remote host over plain http.
bool is_loopback_http(const std::string& url)
{
    static std::regex const pattern(R"(^http://(127\.[0-9]+\.[0-9]+\.[0-9]+|localhost|\[::1\])(:[0-9]{1,5})?$)");
    return std::regex_match(url, pattern);
}

TestOptions parse_test_options(int argc, char** argv)
{
    TestOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        std::string value;
        std::string_view name = argument;
        if (const auto equals = argument.find('='); equals != std::string_view::npos) {
            name = argument.substr(0, equals);
            value = std::string(argument.substr(equals + 1));
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            fail("missing value for " + std::string(argument));
        }
        if (name == "--data-home") {
            if (value.empty() || value.front() != '/')
                fail("--data-home needs an absolute path: " + value);
            options.data_home = value;
        } else if (name == "--knowledge-tracing-url" || name == "--question-generation-url") {
            if (!is_loopback_http(value))
                fail(std::string(name) + " must be http://<loopback host>[:port] without a path: " + value);
            (name == "--knowledge-tracing-url" ? options.knowledge_tracing_url : options.question_generation_url)
                = value;
        } else {
            fail("unknown argument: " + std::string(argument));
        }
    }
    return options;
}
#endif

}

void start_up(int argc, char** argv)
{
    ServiceSettings settings = ServiceSettings::from_build();
#ifdef VELMORA_AUTOMATION
    const TestOptions options = parse_test_options(argc, argv);
    if (options.knowledge_tracing_url)
        settings.knowledge_tracing_url = *options.knowledge_tracing_url;
    if (options.question_generation_url)
        settings.question_generation_url = *options.question_generation_url;
#else
    // The shipped program takes no arguments.
    (void)argc;
    (void)argv;
#endif

    shell::Application application;
    application.register_link_opener();

    shell::TaskRuntime tasks;
    const CommandDispatcher dispatcher(std::move(settings), tasks);
    application.set_command_handler([&dispatcher](std::string_view name, std::string_view args, shell::Reply& reply) {
        return dispatcher.dispatch(name, args, reply);
    });

    auto context = build_context_on_startup_thread();
    if (!context)
        fail(context.error().text);
#ifdef VELMORA_AUTOMATION
    context.value().config.automation = shell::Automation::Enabled;
    context.value().config.data_home = options.data_home;
#endif
#ifdef VELMORA_DEVELOPMENT_URL
    context.value().config.development_url = VELMORA_DEVELOPMENT_URL;
#endif

    auto ran = application.run(std::move(context).value());
    if (!ran)
        fail(ran.error().text);

    // The window is closed: end now. Tasks still waiting on the network are abandoned rather than
    // joined, and no destructor runs under a worker that may still be using what it destroys.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

}
