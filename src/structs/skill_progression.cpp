/*
 * Converts a skill's estimate from and to JSON. Reading takes members by the position of their
 * names in the list, so the list and the indexes must change together.
 */
#include "structs/skill_progression.h"

#include <base/try.h>

namespace velmora {

Result<SkillProgression> SkillProgression::from_json(const json::Cursor& cursor)
{
    auto members = TRY(
        json::read_record(cursor, "SkillProgression", {"skill_name", "progression"}, json::PositionalForm::Refused));
    auto skill_name = TRY(json::read_string(members[0]));
    auto progression = TRY(json::read_f64(members[1]));
    return SkillProgression{std::move(skill_name), progression};
}

json::Value SkillProgression::to_json() const
{
    return json::Value{{"skill_name", skill_name}, {"progression", progression}};
}

}
