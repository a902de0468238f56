#pragma once

#include "result.h"
#include "services/question_service.h"
#include "services/service_settings.h"
#include "structs/question_pair.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::questions {

// Command handle_fetch_topics: the topics the question service can generate questions for.
Result<std::vector<std::string>> handle_fetch_topics(const ServiceSettings&, const std::string& app_data_dir);

// Command handle_generate_questions: the access token, then the question mode from conf.json,
// then the questions. The token comes first, so a signed-out call never creates conf.json. Every
// error is passed on unchanged.
Result<std::vector<QuestionPair>> handle_generate_questions(const ServiceSettings&, const std::string& app_data_dir,
                                                            const std::string& topic, std::uint64_t amount,
                                                            std::chrono::milliseconds time_limit = kQuestionTimeLimit);

}
