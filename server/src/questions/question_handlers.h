#pragma once

#include "accounts/access_tokens.h"
#include "http/router.h"
#include "questions/curriculum.h"
#include "storage/storage.h"
#include "tracing/served_levels.h"
#include "tracing/skill_parameter_table.h"

namespace velmora::server {

// GET /modules, /generate/{topic}?amount=N, /generate_word/{topic}?amount=N and /curriculum. The
// bearer token is checked with the shared signing key alone; the storage is read only for the
// student's estimates, which order /modules and, with `adaptive`, choose the levels of the
// questions /generate serves.
struct AdaptiveLevels {
    const SkillParameterTable& parameters;
    ServedLevels& served;  // told each student's levels, for the tracing service to attribute answers
};
void add_question_routes(Router& router, const Curriculum& curriculum, const AccessTokens& tokens, Storage& storage,
                         const Clock& clock, const AdaptiveLevels* adaptive = nullptr);

constexpr std::size_t kMaxQuestionsPerRequest = 50;

}
