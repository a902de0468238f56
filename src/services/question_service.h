#pragma once

#include "result.h"
#include "services/service_settings.h"
#include "structs/question_pair.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// Which generator of the question-generation service writes the questions.
enum class QuestionMode {
    // GET /generate/{topic}: the standard generated questions.
    Standard,
    // GET /generate_word/{topic}: AI-written word questions, which cost the service money.
    AiWords,
};

// The mode stored in conf.json as `ai`.
QuestionMode question_mode_from_ai(bool ai);

// How long one question request may take in all, reading the whole answer included: the AI
// generator can be slow, but a student must not wait forever on a stalled service.
inline constexpr std::chrono::milliseconds kQuestionTimeLimit = std::chrono::seconds(120);

// GET /modules: the topic names in the service's order. The status must be 2xx.
// Errors: the client's own text; "API returned <status>: <body>".
Result<std::vector<std::string>> fetch_topics(const ServiceSettings&, const std::string& access_token);

// GET /generate/{topic}?amount=N (or /generate_word/ in the AI mode), with `time_limit` for the
// whole exchange. The pairs come back in the service's order, however many there are.
// Errors: "Failed to build HTTP client: ", "Request failed: ", "API returned <status>: <body>",
// "Failed reading body: ", "JSON decode error: <reader's text>. Body was: <body>".
Result<std::vector<QuestionPair>> request_questions(const ServiceSettings&, const std::string& access_token,
                                                    const std::string& topic, std::uint64_t amount, QuestionMode,
                                                    std::chrono::milliseconds time_limit = kQuestionTimeLimit);

}
