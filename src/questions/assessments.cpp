#include "questions/assessments.h"

#include "auth/token_store.h"
#include "question_mode.h"
#include "questions/pending_results.h"
#include "services/progress_service.h"
#include <base/try.h>

namespace velmora::questions {

Result<std::vector<QuestionPair>> generate_assessment(const ServiceSettings& settings, const std::string& app_data_dir,
                                                      const std::string& topic, std::int32_t amount,
                                                      std::chrono::milliseconds time_limit)
{
    auto access_token = TRY(auth::get_access_token(settings, app_data_dir));
    auto ai = TRY(read_question_mode(app_data_dir));
    // Widened as it stands, sign included: the service decides what a huge amount gets.
    auto count = static_cast<std::uint64_t>(amount);
    auto questions = request_questions(settings, access_token, topic, count, question_mode_from_ai(ai), time_limit);
    if (!questions)
        return Failure{"Failed to generate questions: " + questions.error()};
    return std::move(questions).value();
}

namespace {

// A grading that stopped part-way: what it could not send goes to the keep of the student the
// tokens belong to, and the error says so. With no student to keep them for, the error is
// returned as it is: those results cannot be told apart from another student's.
Failure<std::string> fail_keeping(const std::string& app_data_dir, const std::optional<std::string>& student,
                                  std::vector<AssesmentResult> unsent, const std::string& log_topic, std::string error)
{
    if (!student)
        return Failure{std::move(error)};
    PendingAssessment entry{new_pending_id(), *student, log_topic, std::move(unsent), true};
    auto kept = change_pending_results(app_data_dir,
                                       [&](std::vector<PendingAssessment>& entries) { entries.push_back(entry); });
    if (!kept)
        return Failure{std::move(error)};
    if (!error.ends_with('.'))
        error += '.';
    return Failure{error + " " + kResultsKeptNote};
}

}

Result<void> grade_assessment(const ServiceSettings& settings, const std::string& app_data_dir,
                              const std::vector<AssesmentResult>& results)
{
    // Refused before the token is read: a grading that cannot log anything should not refresh
    // tokens or reach the service either.
    if (results.empty())
        return Failure{kNothingToGrade};
    const auto& log_topic = results.front().topic;

    auto access_token = auth::get_access_token(settings, app_data_dir);
    if (!access_token) {
        // Nothing went out (the service could not refresh the token, most often). The stored
        // token, expired or not, still names the student these answers belong to.
        return fail_keeping(app_data_dir, auth::stored_token_subject(app_data_dir), results, log_topic,
                            std::move(access_token).error());
    }
    const auto& token = access_token.value();
    const auto student = auth::token_subject(token);

    // What earlier gradings of this student kept goes first, each update in its order; each is
    // struck from the keep once the service has answered it, so none is sent twice on purpose.
    // One whose answer never came stays, and is sent again next time: at least once, never lost.
    auto kept = student ? read_pending_results(app_data_dir, *student) : std::vector<PendingAssessment>{};
    for (auto& entry : kept) {
        while (!entry.updates.empty()) {
            const auto& result = entry.updates.front();
            if (auto updated
                = update_skill_performance(settings, token, result.topic, result.correct, Delivery::Stored);
                !updated)
                return fail_keeping(app_data_dir, student, results, log_topic,
                                    "Failed to update knowledge: " + updated.error());
            // Struck by position: only while the stored entry still holds as many updates as this
            // grading saw before sending it. A grading of the same student in another process that
            // struck it first has moved the entry on, and striking again would drop one unsent.
            const auto remaining = entry.updates.size();
            entry.updates.erase(entry.updates.begin());
            (void)change_pending_results(app_data_dir, [&](std::vector<PendingAssessment>& entries) {
                for (auto& stored : entries) {
                    if (stored.id == entry.id && stored.updates.size() == remaining)
                        stored.updates.erase(stored.updates.begin());
                }
            });
        }
    }

    for (std::size_t i = 0; i < results.size(); ++i) {
        if (auto updated
            = update_skill_performance(settings, token, results[i].topic, results[i].correct, Delivery::Stored);
            !updated) {
            std::vector<AssesmentResult> unsent(results.begin() + static_cast<std::ptrdiff_t>(i), results.end());
            return fail_keeping(app_data_dir, student, std::move(unsent), log_topic,
                                "Failed to update knowledge: " + updated.error());
        }
    }

    // One log per kept assessment, in their order, then this one's.
    for (const auto& entry : kept) {
        if (!entry.log_owed)
            continue;
        if (auto logged = log_skill_progress(settings, token, entry.log_topic, Delivery::Stored); !logged)
            return fail_keeping(app_data_dir, student, {}, log_topic, "Failed to log progress: " + logged.error());
        (void)change_pending_results(app_data_dir, [&](std::vector<PendingAssessment>& entries) {
            for (auto& stored : entries) {
                if (stored.id == entry.id)
                    stored.log_owed = false;
            }
        });
    }
    if (auto logged = log_skill_progress(settings, token, log_topic, Delivery::Stored); !logged)
        return fail_keeping(app_data_dir, student, {}, log_topic, "Failed to log progress: " + logged.error());
    return {};
}

}
