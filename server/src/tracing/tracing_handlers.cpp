/*
 * Registers the HTTP routes that take a student's answers, log an estimate to the dated history
 * and read both back. The write routes check the access token first, then the skill name, then the
 * body if they use one, and only then the write limit. The answer route is deferred: it passes its
 * reply on to the recorder's callback, while the others return their response directly. Errors
 * from storage and the recorder become responses through failure_response, apart from the cases
 * given a status of their own here.
 */
#include "tracing/tracing_handlers.h"

#include "accounts/account_handlers.h"
#include "core/encoding.h"
#include "core/names.h"
#include "http/failure_response.h"
#include "http/json_body.h"
#include "tracing/bkt.h"

#include <optional>

namespace velmora::server {

using nlohmann::json;

namespace {

// 429 with Retry-After when the student has written too much lately; else the write is counted.
std::optional<Response> too_many_writes(StudentWriteLimiter* limiter, UserId student)
{
    if (!limiter)
        return std::nullopt;
    auto wait = limiter->take(student);
    if (wait == 0)
        return std::nullopt;
    return Response::error(http::status::too_many_requests, "too many answers at once: try again shortly")
        .with_header("Retry-After", std::to_string(wait));
}

enum class SkillUse { Write, Read };

// A skill name that goes into storage must be one that cannot pass for another on screen; one
// that is only looked up may be any name stored before that rule, so reading stays open to it.
Result<std::string> skill_from_path(const std::string& decoded, SkillUse use)
{
    // Checked ahead of the branch, so that reads and writes refuse an empty name with the same
    // message.
    if (decoded.empty())
        return Error::invalid("the skill name is empty");
    if (use == SkillUse::Write)
        return checked_visible_name(decoded, kMaxSkillNameBytes, "the skill name");
    return checked_name(decoded, kMaxSkillNameBytes, "the skill name");
}

// Clients see the mastery under the key progression, here and in history_json; renaming it would
// break them.
json estimate_json(const std::string& skill, double mastery)
{
    return {{"skill_name", skill}, {"progression", mastery}};
}

json history_json(const HistoryEntry& entry)
{
    return {{"skill_name", entry.skill_name},
            {"progression", entry.mastery},
            {"recorded_at", format_rfc3339_utc(entry.recorded_at)}};
}

// Runs `handle` for the signed-in student, or answers 401.
template <typename Handle> Response as_student(AccountService& accounts, const Request& request, Handle handle)
{
    // Three outcomes: an error during the check becomes a failure response, a token without a user
    // a 401, and otherwise handle gets the user's id.
    auto user = accounts.authenticate(request.authorization);
    if (!user)
        return failure_response(user.error());
    if (!user.value())
        return unauthorized("missing, invalid or expired access token");
    return handle(user.value()->id);
}

}

void add_tracing_routes(Router& router, AccountService& accounts, Storage& storage,
                        const SkillParameterTable& parameters, AnswerRecorder& recorder,
                        StudentWriteLimiter* write_limiter, ServedLevels* served_levels)
{
    // The routes keep references to what they use, which outlives them, and write_limiter itself
    // by value: it is a parameter of this function.
    // The busiest route: checked on the I/O thread, written by the recorder's group commit, and
    // answered once the answer is durable.
    router.add_deferred(
        http::verb::patch, "/students/skills/{skill}/performance",
        [&, write_limiter, served_levels](const Request& request, const PathParameters& path, Reply reply) {
            // Gives the id or nothing, so there is no separate error case as in as_student:
            // without an id the answer is 401.
            auto user = accounts.authenticated_user(request.authorization);
            if (!user)
                return reply(unauthorized("missing, invalid or expired access token"));
            auto skill = skill_from_path(path[0], SkillUse::Write);
            if (!skill)
                return reply(Response::error(http::status::bad_request, skill.error().message));
            auto body = parse_json_object(request.body);
            if (!body)
                return reply(Response::error(http::status::bad_request, body.error().message));
            auto correct = bool_member(body.value(), "correct");
            if (!correct)
                return reply(Response::error(http::status::bad_request, correct.error().message));
            // Comes after the checks above, so that a bad name or body does not use up a token.
            // With the default policy a new student can send 100 writes within one second; the
            // 101st gets 429 with Retry-After 1.
            if (auto refused = too_many_writes(write_limiter, *user))
                return reply(std::move(*refused));
            // Taken only for an answer that will be recorded: a refused one
            // answered no question.
            int level = served_levels ? served_levels->take_next(*user, skill.value()) : 0;
            // Stamped with the time the answer was accepted here, not the time the recorder's
            // commit writes it.
            Attempt attempt{*user, skill.value(), correct.value(), accounts.now(), level};
            // The callback may run later on the recorder's thread, or inside record() when the
            // answer is refused at once, so it owns all it needs from this request. The skill is
            // copied into it, not moved: for_skill reads the same string in this call, and the
            // order in which arguments are evaluated is not fixed.
            recorder.record(std::move(attempt), parameters.for_skill(skill.value()),
                            [served_levels, student = *user, level, skill = skill.value(),
                             reply = std::move(reply)](Result<double> updated) {
                                if (updated)
                                    return reply(
                                        Response::json(http::status::ok, estimate_json(skill, updated.value())));
                                // The answer was not recorded, so the level taken for it goes back
                                // for a later one.
                                if (served_levels)
                                    served_levels->give_back(student, skill, level);
                                // The account was gone by the time the answer was to be written,
                                // so the token no longer stands for a student and gets the same
                                // 401 as at the start.
                                if (updated.error().kind == ErrorKind::NotFound)
                                    return reply(unauthorized("missing, invalid or expired access token"));
                                // Among these is a recorder that is stopping, which the client
                                // sees as a 503.
                                reply(failure_response(updated.error()));
                            });
        });

    router.add(http::verb::post, "/students/skills/{skill}/log",
               [&, write_limiter](const Request& request, const PathParameters& path) {
                   return as_student(accounts, request, [&](UserId user) {
                       auto skill = skill_from_path(path[0], SkillUse::Write);
                       if (!skill)
                           return Response::error(http::status::bad_request, skill.error().message);
                       // History entries draw on the same bucket as answers. The token is spent
                       // before storage is asked, so a request that ends in the 404 below counts
                       // too.
                       if (auto refused = too_many_writes(write_limiter, user))
                           return std::move(*refused);
                       auto entry = storage.append_history(user, skill.value(), accounts.now());
                       if (!entry)
                           return failure_response(entry.error());
                       // Storage worked but had no estimate to copy into the history, which is the
                       // client's matter and not a failure.
                       if (!entry.value())
                           return Response::error(http::status::not_found,
                                                  "no estimate for this skill yet: report a performance first");
                       return Response::json(http::status::created, history_json(*entry.value()));
                   });
               });

    // Outlives this call, so it may capture by reference only what the caller owns, here accounts
    // and storage. A local or a pointer parameter captured this way would dangle.
    auto list_estimates = [&](const Request& request, const PathParameters&) {
        return as_student(accounts, request, [&](UserId user) {
            auto estimates = storage.list_estimates(user);
            if (!estimates)
                return failure_response(estimates.error());
            // Made an array explicitly: a default json value is null, which a student without
            // estimates would otherwise get in place of [].
            json list = json::array();
            for (const auto& estimate : estimates.value())
                list.push_back(estimate_json(estimate.skill_name, estimate.mastery));
            return Response::json(http::status::ok, list);
        });
    };
    router.add(http::verb::get, "/students/skills/", list_estimates);
    router.add(http::verb::get, "/students/skills", list_estimates);

    // One segment shorter than the route below, so a skill that is itself called history keeps its
    // own path, /students/skills/history/history.
    router.add(http::verb::get, "/students/skills/history", [&](const Request& request, const PathParameters&) {
        return as_student(accounts, request, [&](UserId user) {
            auto names = storage.list_history_skills(user);
            if (!names)
                return failure_response(names.error());
            return Response::json(http::status::ok, json(names.value()));
        });
    });

    router.add(http::verb::get, "/students/skills/{skill}/history",
               [&](const Request& request, const PathParameters& path) {
                   return as_student(accounts, request, [&](UserId user) {
                       auto skill = skill_from_path(path[0], SkillUse::Read);
                       if (!skill)
                           return Response::error(http::status::bad_request, skill.error().message);
                       auto entries = storage.list_history(user, skill.value());
                       if (!entries)
                           return failure_response(entries.error());
                       // With no entries this stays [], answered 200 and not 404, so a client
                       // cannot tell an unknown skill from one without history.
                       json list = json::array();
                       for (const auto& entry : entries.value())
                           list.push_back(history_json(entry));
                       return Response::json(http::status::ok, list);
                   });
               });
}

}
