/*
 * Serves the question routes over HTTP: the topic names, the curriculum map and freshly generated
 * questions, all as JSON. Except for the curriculum map, a request first has its access token
 * checked, and the user it names selects the estimates read from storage. Those estimates order
 * the topics and, with adaptive levels, choose how hard the next questions are. When they cannot
 * be read, the student still gets a plain order or an even mix rather than an error.
 */
#include "questions/question_handlers.h"

#include "accounts/account_handlers.h"
#include "accounts/account_service.h"
#include "core/encoding.h"
#include "tracing/level_choice.h"

#include <sodium.h>

#include <charconv>

namespace velmora::server {

using nlohmann::json;

namespace {

// The amount parameter: decimal digits only, at most kMaxQuestionsPerRequest.
Result<std::size_t> amount_from_query(std::string_view query)
{
    // Walks the query pair by pair, so amount may stand anywhere among other parameters, which are
    // ignored. Nothing is percent-decoded: amount=%35 fails the digit check below.
    std::optional<std::string_view> found;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        // For the last pair amp is npos, and amp + 1 would wrap to 0 and keep the loop on the same
        // pair for ever, so the rest is set empty instead.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.starts_with("amount=")) {
            if (found)
                return Error::invalid("amount is given twice");
            found = pair.substr(7);
        }
    }
    if (!found)
        return Error::invalid("the query parameter amount is required");
    std::size_t amount = 0;
    auto text = *found;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), amount);
    // from_chars stops at the first character it cannot use: 12abc yields 12 with end short of the
    // text, which the comparison refuses. A number too large for size_t comes back as an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()
        || text.find_first_not_of("0123456789") != std::string_view::npos)
        return Error::invalid("amount must be a whole number from 0 to " + std::to_string(kMaxQuestionsPerRequest));
    if (amount > kMaxQuestionsPerRequest)
        return Error::invalid("amount must be a whole number from 0 to " + std::to_string(kMaxQuestionsPerRequest));
    return amount;
}

// A request without a bearer token and a token that does not verify at the clock's time both give
// nullopt, so the callers answer both alike.
std::optional<UserId> authorised_user(const Request& request, const AccessTokens& tokens, const Clock& clock)
{
    auto token = bearer_token(request.authorization);
    if (!token)
        return std::nullopt;
    auto claims = tokens.verify(*token, clock());
    if (!claims)
        return std::nullopt;
    return claims.value().user;
}

json question_json(GeneratedQuestion& question)
{
    // The strings are moved out, so the question is spent afterwards; generate() does not read it
    // again. The form, the places and the given numbers are not sent.
    return {
        {"question", std::move(question.question)}, {"answer", std::move(question.answer)}, {"level", question.level}};
}

json curriculum_json(const Curriculum& curriculum)
{
    json topics = json::array();
    for (const auto& topic : curriculum.topics()) {
        json prerequisites = json::array();
        for (auto name : topic.prerequisites)
            prerequisites.push_back(name);
        topics.push_back({{"name", topic.name},
                          {"levels", topic.levels},
                          {"prerequisites", std::move(prerequisites)},
                          {"description", topic.description}});
    }
    return topics;
}

Response modules(const Request& request, const Curriculum& curriculum, const AccessTokens& tokens, Storage& storage,
                 const Clock& clock)
{
    auto user = authorised_user(request, tokens, clock);
    if (!user)
        return unauthorized("missing, invalid or expired access token");
    json names = json::array();
    // Unreadable estimates leave the student with the teaching order rather than no topics.
    auto estimates = storage.list_estimates(*user);
    if (!estimates) {
        for (const auto& topic : curriculum.topics())
            names.push_back(topic.name);
    } else {
        for (const Topic* topic : order_for_student(curriculum, estimates.value()))
            names.push_back(topic->name);
    }
    return Response::json(http::status::ok, names);
}

// The levels of a student's next questions: chosen from their estimate for the topic's skill
// where the service traces them, remembered so that their answers can be attributed; otherwise
// (or when the estimate cannot be read) an even mix.
std::vector<int> levels_for(const Topic& topic, std::optional<UserId> user, std::size_t amount,
                            const AdaptiveLevels* adaptive, Storage& storage, Rng& rng)
{
    if (!adaptive || !user)
        return Curriculum::mixed_levels(topic, amount, rng);
    std::string skill(topic.name);
    auto estimates = storage.list_estimates(*user);
    if (!estimates)
        return Curriculum::mixed_levels(topic, amount, rng);
    auto model = adaptive->parameters.for_skill(skill);
    // A student without an estimate for this skill is placed at the model's prior; a stored
    // estimate replaces it.
    double mastery = model.prior();
    for (const auto& estimate : estimates.value()) {
        if (estimate.skill_name == skill)
            mastery = estimate.mastery;
    }
    auto levels = choose_levels(model, mastery, topic.levels, amount, rng);
    // Only this path remembers levels; the even mixes returned above leave no record.
    adaptive->served.remember(*user, skill, levels);
    return levels;
}

Response generate(const Request& request, const PathParameters& path, const Curriculum& curriculum,
                  const AccessTokens& tokens, Storage& storage, const Clock& clock, QuestionStyle style,
                  const AdaptiveLevels* adaptive)
{
    auto user = authorised_user(request, tokens, clock);
    if (!user)
        return unauthorized("missing, invalid or expired access token");
    auto amount = amount_from_query(request.query);
    // Tests the Result for an error, not the number for zero: amount=0 passes and asks for no
    // questions.
    if (!amount)
        return Response::error(http::status::bad_request, amount.error().message);
    const Topic* topic = curriculum.find_topic(path[0]);
    if (!topic)
        return Response::text(http::status::not_found, "unknown topic");
    // Joins two 32-bit random numbers into one 64-bit seed. The cast comes before the shift,
    // because shifting a 32-bit value by 32 is undefined.
    Rng rng(randombytes_random() | (static_cast<std::uint64_t>(randombytes_random()) << 32));
    json list = json::array();
    auto levels = levels_for(*topic, user, amount.value(), adaptive, storage, rng);
    for (auto& question : Curriculum::generate(*topic, style, levels, rng))
        list.push_back(question_json(question));
    return Response::json(http::status::ok, list);
}

}

// The handlers keep references to curriculum, tokens and storage and the bare adaptive pointer, so
// all of these must outlive the router; the clock is copied.
void add_question_routes(Router& router, const Curriculum& curriculum, const AccessTokens& tokens, Storage& storage,
                         const Clock& clock, const AdaptiveLevels* adaptive)
{
    router.add(http::verb::get, "/modules",
               [&curriculum, &tokens, &storage, clock](const Request& request, const PathParameters&) {
                   return modules(request, curriculum, tokens, storage, clock);
               });
    // The map a teacher reads: no student's data in it, so no token is asked for.
    router.add(http::verb::get, "/curriculum", [&curriculum](const Request&, const PathParameters&) {
        return Response::json(http::status::ok, curriculum_json(curriculum));
    });
    router.add(http::verb::get, "/generate/{topic}",
               [&curriculum, &tokens, &storage, clock, adaptive](const Request& request, const PathParameters& path) {
                   return generate(request, path, curriculum, tokens, storage, clock, QuestionStyle::Standard,
                                   adaptive);
               });
    router.add(http::verb::get, "/generate_word/{topic}",
               [&curriculum, &tokens, &storage, clock, adaptive](const Request& request, const PathParameters& path) {
                   return generate(request, path, curriculum, tokens, storage, clock, QuestionStyle::Word, adaptive);
               });
}

}
