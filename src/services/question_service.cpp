#include "services/question_service.h"

#include "services/path_segment.h"
#include "services/service_requests.h"

#include <base/try.h>

#include <limits>

namespace velmora {

namespace {

// The client takes its limit in whole milliseconds as a `long`; zero would mean no limit at all,
// so a limit it cannot hold is a client that cannot be built.
Result<void> check_time_limit(std::chrono::milliseconds time_limit)
{
    if (time_limit.count() <= 0 || time_limit.count() > std::numeric_limits<long>::max())
        return Failure{"time limit of " + std::to_string(time_limit.count()) + " ms is out of range"};
    return {};
}

}

QuestionMode question_mode_from_ai(bool ai) { return ai ? QuestionMode::AiWords : QuestionMode::Standard; }

Result<std::vector<std::string>> fetch_topics(const ServiceSettings& settings, const std::string& access_token)
{
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = settings.question_generation_url + "/modules";
    add_bearer_token(request, access_token);

    auto response = TRY(send_expecting_success(request, {.send = "", .refusal = "API returned ", .body = ""}));
    return decode_json_list<std::string>(response, json::read_string);
}

Result<std::vector<QuestionPair>> request_questions(const ServiceSettings& settings, const std::string& access_token,
                                                    const std::string& topic, std::uint64_t amount, QuestionMode mode,
                                                    std::chrono::milliseconds time_limit)
{
    if (auto built = check_time_limit(time_limit); !built)
        return Failure{"Failed to build HTTP client: " + built.error()};

    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = settings.question_generation_url + (mode == QuestionMode::AiWords ? "/generate_word/" : "/generate/")
        + encode_path_segment(topic) + "?amount=" + std::to_string(amount);
    add_bearer_token(request, access_token);
    // The limit covers the body too: an answer that stalls part-way fails as an unreadable body.
    request.time_limit = time_limit;

    auto response = TRY(send_expecting_success(
        request, {.send = "Request failed: ", .refusal = "API returned ", .body = "Failed reading body: "}));

    // Parsed as text, so a body in another charset is read as what it says, not as its bytes.
    auto text = response.text();
    auto decode_error
        = [&](const std::string& reason) { return Failure{"JSON decode error: " + reason + ". Body was: " + text}; };
    auto document = json::Document::parse(text);
    if (!document)
        return decode_error(document.error());
    auto pairs = json::read_list<QuestionPair>(json::Cursor(document.value()), QuestionPair::from_json);
    if (!pairs)
        return decode_error(pairs.error());
    return std::move(pairs).value();
}

}
