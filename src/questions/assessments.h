#pragma once

#include "result.h"
#include "services/question_service.h"
#include "services/service_settings.h"
#include "structs/assesment_result.h"
#include "structs/question_pair.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::questions {

// Command generate_assessment: as handle_generate_questions, but the generation's own failures
// carry "Failed to generate questions: " (token and conf.json failures do not). A negative
// `amount` is widened as it stands (-1 asks for 2^64-1); the screens always ask for 5.
Result<std::vector<QuestionPair>> generate_assessment(const ServiceSettings&, const std::string& app_data_dir,
                                                      const std::string& topic, std::int32_t amount,
                                                      std::chrono::milliseconds time_limit = kQuestionTimeLimit);

// The error of a grading with no results: there would be no topic to log progress for.
inline constexpr const char* kNothingToGrade = "Nothing to grade: the results are empty";

// Added to a grading's error when what it could not send has been kept for the next one.
inline constexpr const char* kResultsKeptNote = "Your answers are saved and will be sent with your next assessment.";

// Command grade_assessment: one performance update per result, strictly in list order and one at
// a time, then one progress log for the first result's topic. The first update that cannot be
// sent stops the grading ("Failed to update knowledge: "): later results and the log are not
// sent now. A failed log is "Failed to log progress: ". An empty list fails with kNothingToGrade
// before anything is read or sent.
//
// Nothing is lost to a service that is down, or that answers it has not stored a report (5xx or
// 429, Delivery::Stored): what a grading could not send (its unsent updates
// and its log, or all of it when no access token could be had) is kept in the app data directory
// for the student the tokens name (pending_results.h), and the error then ends with
// kResultsKeptNote. The next grading with a token of that same student sends the kept updates
// first, in their order, then its own, then one log per kept assessment and its own log. Kept
// results are struck off one by one as the service answers them; one whose answer was lost in
// transit is sent again, so a result may reach the service twice but never not at all.
Result<void> grade_assessment(const ServiceSettings&, const std::string& app_data_dir,
                              const std::vector<AssesmentResult>& results);

}
