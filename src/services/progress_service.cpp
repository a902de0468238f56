/*
 * Builds the knowledge-tracing requests, each with its bearer token, and turns the outcomes into
 * results. The calls take one of three paths that differ in how they treat the status. Reports go
 * through send_report, which ignores the answer's body; two of the reads go through fetch_list,
 * which ignores the status; the history of one skill needs a success status before its body is
 * decoded.
 */
#include "services/progress_service.h"

#include "services/path_segment.h"
#include "services/service_requests.h"
#include "json/json_writer.h"

#include <base/try.h>

namespace velmora {

namespace {

// The endpoint must bring its own leading slash. Only the skill is encoded, so a skill "a/b" with
// "/log" ends in "/students/skills/a%2Fb/log".
std::string skill_url(const ServiceSettings& settings, const std::string& skill, std::string_view endpoint)
{
    return settings.knowledge_tracing_url + "/students/skills/" + encode_path_segment(skill) + std::string(endpoint);
}

HttpRequest authorised_request(HttpMethod method, std::string url, const std::string& access_token)
{
    HttpRequest request;
    request.method = method;
    request.url = std::move(url);
    add_bearer_token(request, access_token);
    return request;
}

bool says_not_stored(long status) { return status >= 500 || status == 429; }

// For the reports: an answer whose body breaks off has still been answered.
Result<void> send_report(const HttpRequest& request, Delivery delivery)
{
    auto response = send_request(request);
    // Only a Send error fails under both delivery modes. Any other error came after a status had
    // arrived, so it falls through to the check below.
    if (!response && response.error().kind == HttpError::Kind::Send)
        return Failure{std::move(response).error().description};
    if (delivery == Delivery::Stored) {
        // The status comes from the response, or from the error when the body broke off. Under
        // Stored, a 503 or 429 fails while a 404 returns success; under AnyAnswer all three
        // succeed.
        long status = response ? response.value().status : response.error().status;
        if (says_not_stored(status))
            return Failure{"API returned " + status_text(status)};
    }
    return {};
}

// For the reads that let the body decide: the status is never looked at.
template <typename T, typename Read> Result<std::vector<T>> fetch_list(const HttpRequest& request, Read read_element)
{
    // Unlike send_report, this fails on a broken body too, since the body is all it has to go on.
    // An error status with a JSON object as its body ends as a decoding error, because a list is
    // expected.
    auto response = send_request(request);
    if (!response)
        return Failure{std::move(response).error().description};
    return decode_json_list<T>(response.value(), read_element);
}

}

Result<void> update_skill_performance(const ServiceSettings& settings, const std::string& access_token,
                                      const std::string& skill, bool correct, Delivery delivery)
{
    auto request = authorised_request(HttpMethod::Patch, skill_url(settings, skill, "/performance"), access_token);
    request.headers.emplace_back("content-type", "application/json");
    request.body = json::write_compact(json::Value{{"correct", correct}});
    return send_report(request, delivery);
}

Result<void> log_skill_progress(const ServiceSettings& settings, const std::string& access_token,
                                const std::string& skill, Delivery delivery)
{
    auto request = authorised_request(HttpMethod::Post, skill_url(settings, skill, "/log"), access_token);
    // A bodiless POST would otherwise be labelled as a form; an empty value keeps the header off.
    request.headers.emplace_back("content-type", "");
    return send_report(request, delivery);
}

Result<std::vector<SkillProgression>> fetch_progression(const ServiceSettings& settings,
                                                        const std::string& access_token)
{
    auto request
        = authorised_request(HttpMethod::Get, settings.knowledge_tracing_url + "/students/skills/", access_token);
    return fetch_list<SkillProgression>(request, SkillProgression::from_json);
}

Result<std::vector<std::string>> fetch_historical_skills(const ServiceSettings& settings,
                                                         const std::string& access_token)
{
    auto request = authorised_request(HttpMethod::Get, settings.knowledge_tracing_url + "/students/skills/history",
                                      access_token);
    return fetch_list<std::string>(request, json::read_string);
}

Result<std::vector<SkillProgressionWithDate>>
fetch_skill_history(const ServiceSettings& settings, const std::string& access_token, const std::string& skill_name)
{
    auto request = authorised_request(HttpMethod::Get, skill_url(settings, skill_name, "/history"), access_token);
    // TRY returns the failure from here, so decoding sees only whole 2xx answers. The send and
    // body prefixes are empty, which leaves the client's own text unchanged in those two cases.
    auto response = TRY(send_expecting_success(request, {.send = "", .refusal = "API error ", .body = ""}));
    return decode_json_list<SkillProgressionWithDate>(response, SkillProgressionWithDate::from_json);
}

}
