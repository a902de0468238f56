/*
 * Runs the two question commands by gathering what the service call needs, an access token and,
 * for generation, the stored question mode, and then returning that call's result as it came. TRY
 * ends a command at the first step that fails, so no request follows.
 */
#include "questions/question_commands.h"

#include "auth/token_store.h"
#include "question_mode.h"
#include <base/try.h>

namespace velmora::questions {

Result<std::vector<std::string>> handle_fetch_topics(const ServiceSettings& settings, const std::string& app_data_dir)
{
    auto access_token = TRY(auth::get_access_token(settings, app_data_dir));
    return fetch_topics(settings, access_token);
}

Result<std::vector<QuestionPair>> handle_generate_questions(const ServiceSettings& settings,
                                                            const std::string& app_data_dir, const std::string& topic,
                                                            std::uint64_t amount, std::chrono::milliseconds time_limit)
{
    auto access_token = TRY(auth::get_access_token(settings, app_data_dir));
    auto ai = TRY(read_question_mode(app_data_dir));
    return request_questions(settings, access_token, topic, amount, question_mode_from_ai(ai), time_limit);
}

}
