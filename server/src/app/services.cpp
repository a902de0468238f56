#include "app/services.h"

#include "app/open_storage.h"

#include "accounts/account_handlers.h"
#include "accounts/account_service.h"
#include "core/names.h"
#include "http/bounded_workers.h"
#include "http/http_listener.h"
#include "questions/question_handlers.h"
#include "storage/postgres_listener.h"
#include "storage/postgres_storage.h"
#include "tracing/answer_recorder.h"
#include "tracing/periodic_refit.h"
#include "tracing/skill_parameter_table.h"
#include "tracing/skill_refitter.h"
#include "tracing/student_write_limiter.h"
#include "tracing/tracing_handlers.h"

#include <base/try.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace velmora::server {

namespace asio = boost::asio;

// Declaration order is teardown order reversed: the worker pool goes before the I/O context,
// because a handler frame in the pool may own a session whose socket belongs to the context;
// everything handlers use is declared before both.
struct Services::State {
    Settings settings;
    Clock clock;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<PasswordHasher> hasher;
    std::optional<AccessTokens> tokens;
    std::unique_ptr<LoginThrottle> login_throttle;
    std::unique_ptr<RegistrationThrottle> registration_throttle;
    std::unique_ptr<AccountService> accounts;
    std::unique_ptr<SkillParameterTable> skill_parameters;
    // The levels each student was last served, which the tracing routes attribute answers to.
    ServedLevels served_levels;
    std::optional<AdaptiveLevels> adaptive_levels;
    std::optional<SkillRefitter> refitter;
    std::optional<StudentWriteLimiter> write_limiter;
    std::optional<PeriodicRefit> periodic_refit;
    // On PostgreSQL: takes the parameters another instance stores (see PostgresListener).
    std::optional<PostgresListener> parameter_listener;
    Curriculum curriculum;
    Router knowledge_tracing_router;
    Router question_generation_router;
    std::optional<asio::ssl::context> tls;
    // One per I/O thread, each run by that thread alone (see HttpListener::bind). Sessions only
    // shuttle bytes; two threads keep one slow TLS handshake from stalling every connection.
    std::array<asio::io_context, 2> io_contexts{asio::io_context(1), asio::io_context(1)};
    std::unique_ptr<HttpListener> knowledge_tracing;
    std::unique_ptr<HttpListener> question_generation;
    std::optional<asio::thread_pool> workers;
    std::optional<BoundedWorkers> password_hashing;
    // Its callbacks hold sessions too, so it goes before the I/O context as well.
    std::optional<AnswerRecorder> recorder;
    std::vector<std::thread> io_threads;
    bool stopped = false;
};

static Result<void> prepare_data_dir(const std::filesystem::path& dir)
{
    std::error_code error;
    if (!std::filesystem::exists(dir, error)) {
        std::filesystem::create_directories(dir, error);
        if (error)
            return Error::failure("cannot create data directory " + dir.string() + ": " + error.message());
        // Accounts and the signing key live here: owner only.
        ::chmod(dir.c_str(), 0700);
    } else if (!std::filesystem::is_directory(dir, error)) {
        return Error::failure("data directory " + dir.string() + " is not a directory");
    } else {
        struct stat info { };
        if (::stat(dir.c_str(), &info) == 0 && (info.st_mode & 077) != 0)
            std::fprintf(stderr, "velmora-server: warning: data directory %s is open to other users (chmod 700 it)\n",
                         dir.c_str());
    }
    return {};
}

static Result<void> configure_tls(asio::ssl::context& context, const Settings& settings)
{
    boost::system::error_code error;
    context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2
                            | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1
                            | asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use,
                        error);
    if (!error)
        context.use_certificate_chain_file(settings.tls_cert->string(), error);
    if (error)
        return Error::failure("cannot load TLS certificate " + settings.tls_cert->string() + ": " + error.message());
    context.use_private_key_file(settings.tls_key->string(), asio::ssl::context::pem, error);
    if (error)
        return Error::failure("cannot load TLS key " + settings.tls_key->string() + ": " + error.message());
    return {};
}

Result<std::unique_ptr<Services>> Services::start(const Settings& settings, const Clock& clock)
{
    if (sodium_init() < 0)
        return Error::failure("libsodium failed to initialise");
    if (!case_folding_available())
        return Error::failure("the C.UTF-8 locale is not installed; usernames are compared regardless of letter case "
                              "with its tables");
    auto state = std::make_unique<State>();
    state->settings = settings;
    state->clock = clock;

    TRY(prepare_data_dir(settings.data_dir));
    state->storage = TRY(open_storage(settings));

    auto key = TRY(load_or_create_signing_key(settings.jwt_key_file.value_or(settings.data_dir / "jwt.key")));
    auto deployment = TRY(state->storage->deployment_id());
    state->tokens.emplace(TRY(AccessTokens::create(std::move(key), std::move(deployment))));

    state->hasher = std::make_unique<PasswordHasher>(settings.password_hash_cost, settings.max_concurrent_hashes);
    state->login_throttle = std::make_unique<LoginThrottle>(settings.login_throttle, *state->storage);
    state->registration_throttle
        = std::make_unique<RegistrationThrottle>(settings.registration_throttle, *state->storage);
    state->accounts = std::make_unique<AccountService>(
        *state->storage, *state->hasher, *state->tokens, *state->login_throttle, *state->registration_throttle, clock,
        TokenLifetimes{settings.access_token_ttl_seconds, settings.refresh_token_ttl_seconds});

    state->skill_parameters = TRY(SkillParameterTable::load(*state->storage));
    state->recorder.emplace(*state->storage);
    state->refitter.emplace(*state->storage, state->skill_parameters.get(), clock);
    if (settings.database_url) {
        state->parameter_listener.emplace(
            *settings.database_url, PostgresStorage::kSkillParametersChannel,
            [storage = state->storage.get(), table = state->skill_parameters.get()] {
                if (auto reloaded = table->reload(*storage); !reloaded)
                    std::fprintf(stderr, "velmora-server: cannot re-read the tracing parameters: %s\n",
                                 reloaded.error().message.c_str());
            });
    }
    if (settings.refit_interval_seconds > 0)
        state->periodic_refit.emplace(*state->refitter, std::chrono::seconds(settings.refit_interval_seconds));

    add_account_routes(state->knowledge_tracing_router, *state->accounts);
    state->write_limiter.emplace(settings.student_writes, clock);
    add_tracing_routes(state->knowledge_tracing_router, *state->accounts, *state->storage, *state->skill_parameters,
                       *state->recorder, &*state->write_limiter, &state->served_levels);
    state->adaptive_levels.emplace(AdaptiveLevels{*state->skill_parameters, state->served_levels});
    add_question_routes(state->question_generation_router, state->curriculum, *state->tokens, *state->storage, clock,
                        &*state->adaptive_levels);

    asio::ssl::context* tls = nullptr;
    if (settings.tls_cert) {
        state->tls.emplace(asio::ssl::context::tls_server);
        TRY(configure_tls(*state->tls, settings));
        tls = &*state->tls;
    }

    state->workers.emplace(std::max(1u, settings.worker_threads));
    // As many threads as hashes may run at once: a hash never waits for another's memory.
    state->password_hashing.emplace(std::max(1u, settings.max_concurrent_hashes),
                                    settings.limits.max_waiting_hashing_requests,
                                    settings.limits.max_hashing_requests_per_client);
    WorkerPools pools{*state->workers, *state->password_hashing};
    const auto& limits = settings.limits;
    const TrustedProxies trusted_proxies(settings.trusted_proxies);
    state->knowledge_tracing
        = TRY(HttpListener::bind(state->io_contexts, settings.knowledge_tracing.host, settings.knowledge_tracing.port,
                                 state->knowledge_tracing_router, pools, tls, limits, trusted_proxies));
    state->question_generation = TRY(
        HttpListener::bind(state->io_contexts, settings.question_generation.host, settings.question_generation.port,
                           state->question_generation_router, pools, tls, limits, trusted_proxies));

    state->knowledge_tracing->start();
    state->question_generation->start();
    for (auto& io : state->io_contexts) {
        state->io_threads.emplace_back([&io] {
            // Kept running while it has no connection yet; stop() ends it.
            auto work = asio::make_work_guard(io);
            io.run();
        });
    }
    return std::unique_ptr<Services>(new Services(std::move(state)));
}

Services::Services(std::unique_ptr<State> state) : m_state(std::move(state)) { }

Services::~Services() { stop(); }

void Services::stop()
{
    if (!m_state || m_state->stopped)
        return;
    m_state->stopped = true;
    if (m_state->periodic_refit)
        m_state->periodic_refit->stop();
    if (m_state->parameter_listener)
        m_state->parameter_listener->stop();
    // Answers already queued are written and answered while the I/O threads still run, so that
    // each reaches its client; answers arriving meanwhile are refused with 503.
    m_state->recorder->stop();
    // Each answer's reply is now posted to its session's I/O context, and may post once more to
    // the session's strand. Whatever is posted after it runs after it: once two markers in a row
    // have run, every reply has been handed to its socket (a write starts at once when the
    // socket has room), and the kernel delivers it after the process has gone.
    for (int round = 0; round < 2; ++round) {
        for (auto& io : m_state->io_contexts) {
            std::promise<void> reached;
            asio::post(io, [&reached] { reached.set_value(); });
            reached.get_future().wait();
        }
    }
    for (auto& io : m_state->io_contexts)
        io.stop();
    for (auto& thread : m_state->io_threads)
        thread.join();
    m_state->workers->stop();
    m_state->workers->join();
    m_state->password_hashing->stop();
}

BoundedWorkers& Services::password_hashing_workers() { return *m_state->password_hashing; }

asio::ip::tcp::endpoint Services::knowledge_tracing_endpoint() const
{
    return m_state->knowledge_tracing->local_endpoint();
}

asio::ip::tcp::endpoint Services::question_generation_endpoint() const
{
    return m_state->question_generation->local_endpoint();
}

static std::string url_of(const asio::ip::tcp::endpoint& endpoint, bool tls)
{
    auto address = endpoint.address();
    std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return std::string(tls ? "https" : "http") + "://" + host + ":" + std::to_string(endpoint.port());
}

std::string Services::knowledge_tracing_url() const
{
    return url_of(knowledge_tracing_endpoint(), m_state->knowledge_tracing->uses_tls());
}

std::string Services::question_generation_url() const
{
    return url_of(question_generation_endpoint(), m_state->question_generation->uses_tls());
}

}
