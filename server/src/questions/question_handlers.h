#pragma once

#include "accounts/access_tokens.h"
#include "http/router.h"
#include "questions/question_bank.h"

namespace velmora::server {

// GET /modules, /generate/{topic}?amount=N and /generate_word/{topic}?amount=N. The bearer token
// is checked with the shared signing key alone, so this service needs no storage of its own.
void add_question_routes(Router& router, const QuestionBank& bank, const AccessTokens& tokens, const Clock& clock);

constexpr std::size_t kMaxQuestionsPerRequest = 50;

}
