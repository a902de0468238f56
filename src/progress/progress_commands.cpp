#include "progress/progress_commands.h"

#include "auth/token_store.h"
#include "services/progress_service.h"
#include <base/try.h>

namespace velmora::progress {

Result<void> handle_update_progression(ServiceSettings const& settings, std::string const& app_data_dir, std::string const& skill, bool correct)
{
    auto access_token = TRY(auth::get_access_token(settings, app_data_dir));
    return update_skill_performance(settings, access_token, skill, correct);
}

Result<std::vector<SkillProgression>> handle_fetch_progression(ServiceSettings const& settings, std::string const& app_data_dir)
{
    auto access_token = TRY(auth::get_access_token(settings, app_data_dir));
    return fetch_progression(settings, access_token);
}

Result<std::vector<std::string>> handle_fetch_historical_skills(ServiceSettings const& settings, std::string const& app_data_dir)
{
    auto access_token = TRY(auth::get_access_token(settings, app_data_dir));
    return fetch_historical_skills(settings, access_token);
}

Result<std::vector<SkillProgressionWithDate>> handle_fetch_skill_history(ServiceSettings const& settings, std::string const& app_data_dir,
    std::string const& skill_name)
{
    auto access_token = TRY(auth::get_access_token(settings, app_data_dir));
    return fetch_skill_history(settings, access_token, skill_name);
}

}
