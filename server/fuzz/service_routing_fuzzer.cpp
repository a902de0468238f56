// libFuzzer target for the services' request routing: the input is the bytes of one HTTP request,
// read as the listener reads it (its RequestReader, with the listener's limits), then handed to
// both services' routers with their real handlers over an in-memory database. In the input,
// "@token@" stands for a valid access token, so that seeds reach the routes behind sign-in.
//
// The database and the throttles keep what earlier inputs did (accounts, estimates, failures),
// as a running service would; a finding may need the inputs before it to show again.
#include "accounts/access_tokens.h"
#include "accounts/account_handlers.h"
#include "accounts/account_service.h"
#include "http/message.h"
#include "http/request_reader.h"
#include "http/router.h"
#include "http/server_limits.h"
#include "questions/question_handlers.h"
#include "storage/sqlite_storage.h"
#include "tracing/tracing_handlers.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

using namespace velmora::server;

namespace {

constexpr UnixSeconds kNow = 1'800'000'000;

struct Services {
    Services()
    {
        if (sodium_init() < 0)
            std::abort();
        auto opened = SqliteStorage::open(":memory:");
        if (!opened)
            std::abort();
        storage = std::move(opened.value());
        login_throttle.emplace(ThrottlePolicy{}, *storage);
        registration_throttle.emplace(RegistrationPolicy{}, *storage);
        std::vector<unsigned char> key(32, 0x5A);
        tokens.emplace(std::move(AccessTokens::create(key, storage->deployment_id().value()).value()));
        accounts = std::make_unique<AccountService>(
            *storage, hasher, *tokens, *login_throttle, *registration_throttle, [] { return kNow; }, TokenLifetimes{});
        add_account_routes(knowledge_tracing, *accounts);
        skill_parameters = std::move(SkillParameterTable::load(*storage).value());
        recorder = std::make_unique<AnswerRecorder>(*storage);
        add_tracing_routes(knowledge_tracing, *accounts, *storage, *skill_parameters, *recorder, nullptr,
                           &served_levels);
        adaptive_levels.emplace(AdaptiveLevels{*skill_parameters, served_levels});
        add_question_routes(
            question_generation, curriculum, *tokens, *storage, [] { return kNow; }, &*adaptive_levels);
        auto user = storage->create_user({"Fuzz", "Er", "fuzzer", hasher.hash("fuzz password").value()});
        if (!user)
            std::abort();
        token = tokens->issue(user.value(), kNow, 15 * 60);
    }

    std::unique_ptr<SqliteStorage> storage;
    PasswordHasher hasher{PasswordHashCost::Minimum, 1};
    std::optional<AccessTokens> tokens;
    std::optional<LoginThrottle> login_throttle;
    std::optional<RegistrationThrottle> registration_throttle;
    std::unique_ptr<AccountService> accounts;
    std::unique_ptr<SkillParameterTable> skill_parameters;
    std::unique_ptr<AnswerRecorder> recorder;
    Curriculum curriculum;
    ServedLevels served_levels;
    std::optional<AdaptiveLevels> adaptive_levels;
    Router knowledge_tracing;
    Router question_generation;
    std::string token;
};

Services& services()
{
    static Services instance;
    return instance;
}

std::string with_token(std::string text, const std::string& token)
{
    constexpr std::string_view kPlaceholder = "@token@";
    for (auto at = text.find(kPlaceholder); at != std::string::npos; at = text.find(kPlaceholder, at + token.size()))
        text.replace(at, kPlaceholder.size(), token);
    return text;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& world = services();
    auto bytes = with_token(std::string(reinterpret_cast<const char*>(data), size), world.token);

    // As the listener reads a request, with its reader and limits: the bytes arrive as fast as
    // the reader takes them, then the client closes. A refusal is a 4xx the listener can send.
    RequestReader reader{ServerLimits{}};
    std::string_view rest = bytes;
    auto step = reader.parse();
    for (;;) {
        if (step == RequestReader::Step::HeaderRead) {
            reader.read_body();
        } else if (step == RequestReader::Step::NeedMore) {
            auto room = reader.receive_buffer();
            auto taken = std::min(room.size(), rest.size());
            if (taken > 0)
                std::memcpy(room.data(), rest.data(), taken);
            reader.received(taken);
            rest.remove_prefix(taken);
            if (rest.empty())
                reader.received_end();
        } else {
            break;
        }
        step = reader.parse();
    }
    if (step == RequestReader::Step::Refused) {
        auto status = reader.refusal();
        if (status != http::status::bad_request && status != http::status::payload_too_large
            && status != http::status::request_header_fields_too_large)
            std::abort();
    }
    if (step != RequestReader::Step::Done)
        return 0;

    auto request = request_from_message(reader.message(), "192.0.2.1");
    for (const Router* router : {&world.knowledge_tracing, &world.question_generation}) {
        auto response = router->dispatch(request);
        // Whatever the route, the handlers answer a status Beast can write and never a 5xx.
        if (static_cast<unsigned>(response.status) >= 500 || static_cast<unsigned>(response.status) < 100)
            std::abort();
        if (router->lane_for(request) == Lane::PasswordHashing) {
            auto busy = router->busy_response(request);
            if (busy.status != http::status::service_unavailable)
                std::abort();
        }
    }
    return 0;
}
