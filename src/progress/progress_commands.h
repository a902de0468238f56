#pragma once

#include "result.h"
#include "services/service_settings.h"
#include "structs/skill_progression.h"
#include "structs/skill_progression_with_date.h"

#include <string>
#include <vector>

namespace velmora::progress {

// Each command first obtains the access token; its error text is passed on unchanged and then
// nothing is sent. The service's errors are passed on as the service calls word them.

// Command handle_update_progression: reports one right or wrong answer on a skill. It does not
// log progress; grading an assessment does that once for the whole set.
Result<void> handle_update_progression(const ServiceSettings&, const std::string& app_data_dir,
                                       const std::string& skill, bool correct);

// Command handle_fetch_progression: every skill's current progression, in the service's order.
Result<std::vector<SkillProgression>> handle_fetch_progression(const ServiceSettings&, const std::string& app_data_dir);

// Command handle_fetch_historical_skills: the skills with a history, in the service's order,
// duplicates kept.
Result<std::vector<std::string>> handle_fetch_historical_skills(const ServiceSettings&,
                                                                const std::string& app_data_dir);

// Command handle_fetch_skill_history: one skill's dated entries, in the service's order (the
// progress screen sorts them by date).
Result<std::vector<SkillProgressionWithDate>>
handle_fetch_skill_history(const ServiceSettings&, const std::string& app_data_dir, const std::string& skill_name);

}
