#pragma once

#include "accounts/account_service.h"
#include "http/router.h"
#include "storage/storage.h"
#include "tracing/answer_recorder.h"
#include "tracing/served_levels.h"
#include "tracing/skill_parameter_table.h"
#include "tracing/student_write_limiter.h"

namespace velmora::server {

// The knowledge-tracing routes under /students/skills; every one needs a valid access token.
// Writes (answers, history entries) beyond what write_limiter allows a student are answered 429
// with Retry-After; no limiter, no limit. Each answer takes the level of the next question
// served_levels remembers for its student and skill (see ServedLevels); without it, or with
// nothing left to match, its level is unknown.
void add_tracing_routes(Router& router, AccountService& accounts, Storage& storage,
                        const SkillParameterTable& parameters, AnswerRecorder& recorder,
                        StudentWriteLimiter* write_limiter = nullptr, ServedLevels* served_levels = nullptr);

// Skill names come from one percent-decoded path segment.
constexpr std::size_t kMaxSkillNameBytes = 100;

}
