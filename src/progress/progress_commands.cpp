/*
 * Joins the token store to the progress service: each handler gets an access token through the app
 * data directory, then returns the service call's result as it is. Nothing is held here between
 * calls, so every command asks for the token anew.
 */
#include "progress/progress_commands.h"

#include "auth/token_store.h"
#include "services/progress_service.h"
#include <base/try.h>

namespace velmora::progress {

// Unlike grade_assessment, this passes no Delivery argument and puts nothing in the pending
// results on failure, so an answer that could not be sent is left to the caller.
Result<void> handle_update_progression(const ServiceSettings& settings, const std::string& app_data_dir,
                                       const std::string& skill, bool correct)
{
    auto access_token = TRY(auth::get_access_token(settings, app_data_dir));
    return update_skill_performance(settings, access_token, skill, correct);
}

Result<std::vector<SkillProgression>> handle_fetch_progression(const ServiceSettings& settings,
                                                               const std::string& app_data_dir)
{
    auto access_token = TRY(auth::get_access_token(settings, app_data_dir));
    return fetch_progression(settings, access_token);
}

Result<std::vector<std::string>> handle_fetch_historical_skills(const ServiceSettings& settings,
                                                                const std::string& app_data_dir)
{
    auto access_token = TRY(auth::get_access_token(settings, app_data_dir));
    return fetch_historical_skills(settings, access_token);
}

Result<std::vector<SkillProgressionWithDate>> handle_fetch_skill_history(const ServiceSettings& settings,
                                                                         const std::string& app_data_dir,
                                                                         const std::string& skill_name)
{
    // The skill name goes on as given; an empty one is not refused here.
    auto access_token = TRY(auth::get_access_token(settings, app_data_dir));
    return fetch_skill_history(settings, access_token, skill_name);
}

}
