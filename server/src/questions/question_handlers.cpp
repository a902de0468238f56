#include "questions/question_handlers.h"

#include "accounts/account_handlers.h"
#include "accounts/account_service.h"
#include "core/encoding.h"

#include <sodium.h>

#include <charconv>

namespace velmora::server {

using nlohmann::json;

namespace {

// The amount parameter: decimal digits only, at most kMaxQuestionsPerRequest.
Result<std::size_t> amount_from_query(std::string_view query)
{
    std::optional<std::string_view> found;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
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
    if (text.empty() || error != std::errc() || end != text.data() + text.size()
        || text.find_first_not_of("0123456789") != std::string_view::npos)
        return Error::invalid("amount must be a whole number from 0 to " + std::to_string(kMaxQuestionsPerRequest));
    if (amount > kMaxQuestionsPerRequest)
        return Error::invalid("amount must be a whole number from 0 to " + std::to_string(kMaxQuestionsPerRequest));
    return amount;
}

bool authorised(const Request& request, const AccessTokens& tokens, const Clock& clock)
{
    auto token = bearer_token(request.authorization);
    return token && tokens.verify(*token, clock());
}

Response generate(const Request& request, const PathParameters& path, const QuestionBank& bank,
                  const AccessTokens& tokens, const Clock& clock, QuestionStyle style)
{
    if (!authorised(request, tokens, clock))
        return unauthorized("missing, invalid or expired access token");
    auto amount = amount_from_query(request.query);
    if (!amount)
        return Response::error(http::status::bad_request, amount.error().message);
    const Topic* topic = bank.find_topic(path[0]);
    if (!topic)
        return Response::text(http::status::not_found, "unknown topic");
    Rng rng(randombytes_random() | (static_cast<std::uint64_t>(randombytes_random()) << 32));
    json list = json::array();
    for (auto& question : bank.generate(*topic, style, amount.value(), rng))
        list.push_back({{"question", std::move(question.question)}, {"answer", std::move(question.answer)}});
    return Response::json(http::status::ok, list);
}

}

void add_question_routes(Router& router, const QuestionBank& bank, const AccessTokens& tokens, const Clock& clock)
{
    router.add(http::verb::get, "/modules", [&bank, &tokens, clock](const Request& request, const PathParameters&) {
        if (!authorised(request, tokens, clock))
            return unauthorized("missing, invalid or expired access token");
        json names = json::array();
        for (const auto& topic : bank.topics())
            names.push_back(topic.name);
        return Response::json(http::status::ok, names);
    });
    router.add(http::verb::get, "/generate/{topic}",
               [&bank, &tokens, clock](const Request& request, const PathParameters& path) {
                   return generate(request, path, bank, tokens, clock, QuestionStyle::Standard);
               });
    router.add(http::verb::get, "/generate_word/{topic}",
               [&bank, &tokens, clock](const Request& request, const PathParameters& path) {
                   return generate(request, path, bank, tokens, clock, QuestionStyle::Word);
               });
}

}
