#include "questions/assessments.h"

#include "auth/token_store.h"
#include "question_mode.h"
#include "services/progress_service.h"
#include "try.h"

namespace velmora::questions {

Result<std::vector<QuestionPair>> generate_assessment(ServiceSettings const& settings, std::string const& app_data_dir,
    std::string const& topic, std::int32_t amount, std::chrono::milliseconds time_limit)
{
    auto access_token = TRY(auth::get_access_token(settings, app_data_dir));
    auto ai = TRY(read_question_mode(app_data_dir));
    // Widened as it stands, sign included: the service decides what a huge amount gets.
    auto count = static_cast<std::uint64_t>(amount);
    auto questions = request_questions(settings, access_token, topic, count, question_mode_from_ai(ai), time_limit);
    if (!questions)
        return Failure { "Failed to generate questions: " + questions.error() };
    return std::move(questions).value();
}

Result<void> grade_assessment(ServiceSettings const& settings, std::string const& app_data_dir, std::vector<AssesmentResult> const& results)
{
    // Refused before the token is read: a grading that cannot log anything should not refresh
    // tokens or reach the service either.
    if (results.empty())
        return Failure { kNothingToGrade };
    auto access_token = TRY(auth::get_access_token(settings, app_data_dir));
    for (auto const& result : results) {
        if (auto updated = update_skill_performance(settings, access_token, result.topic, result.correct); !updated)
            return Failure { "Failed to update knowledge: " + updated.error() };
    }
    if (auto logged = log_skill_progress(settings, access_token, results.front().topic); !logged)
        return Failure { "Failed to log progress: " + logged.error() };
    return {};
}

}
