#pragma once

#include "result.h"
#include "services/service_settings.h"
#include "structs/skill_progression.h"
#include "structs/skill_progression_with_date.h"

#include <string>
#include <vector>

namespace velmora {

// Calls of the knowledge-tracing service about a student's skills. Skill names travel as one
// encoded path segment. Errors are the client's own text unless a call says otherwise.

// When a report counts as delivered.
enum class Delivery {
    // Once the service has answered at all, whatever the status: only a request that could not
    // be sent, or got no answer, fails.
    AnyAnswer,
    // As AnyAnswer, except that a 5xx or 429 answer fails too: with those the service says it
    // has not stored the report (its disk is full, it is stopping, the student writes too fast)
    // and that the same report may succeed later. Any other status is the service's last word
    // on that report, and counts as delivered.
    Stored,
};

// PATCH /students/skills/{skill}/performance with {"correct":true|false}.
Result<void> update_skill_performance(const ServiceSettings&, const std::string& access_token, const std::string& skill,
                                      bool correct, Delivery = Delivery::AnyAnswer);

// POST /students/skills/{skill}/log with no body.
Result<void> log_skill_progress(const ServiceSettings&, const std::string& access_token, const std::string& skill,
                                Delivery = Delivery::AnyAnswer);

// GET /students/skills/ (the trailing slash is part of the path). The status is not looked at:
// the body decides.
Result<std::vector<SkillProgression>> fetch_progression(const ServiceSettings&, const std::string& access_token);

// GET /students/skills/history: the names of the skills that have a history. The body decides,
// as above.
Result<std::vector<std::string>> fetch_historical_skills(const ServiceSettings&, const std::string& access_token);

// GET /students/skills/{skill}/history. The status must be 2xx; otherwise the error is
// "API error <status>: <body>".
Result<std::vector<SkillProgressionWithDate>>
fetch_skill_history(const ServiceSettings&, const std::string& access_token, const std::string& skill_name);

}
