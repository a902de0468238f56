/*
 * Converts a dated skill entry from and to JSON. The first missing or mistyped member ends the
 * read with its error. The date is only checked to be a string, so text that is no date passes
 * here unnoticed.
 */
#include "structs/skill_progression_with_date.h"

#include <base/try.h>

namespace velmora {

Result<SkillProgressionWithDate> SkillProgressionWithDate::from_json(const json::Cursor& cursor)
{
    auto members = TRY(json::read_record(cursor, "SkillProgressionWithDate",
                                         {"skill_name", "progression", "recorded_at"}, json::PositionalForm::Refused));
    auto skill_name = TRY(json::read_string(members[0]));
    auto progression = TRY(json::read_f64(members[1]));
    auto recorded_at = TRY(json::read_string(members[2]));
    return SkillProgressionWithDate{std::move(skill_name), progression, std::move(recorded_at)};
}

json::Value SkillProgressionWithDate::to_json() const
{
    return json::Value{{"skill_name", skill_name}, {"progression", progression}, {"recorded_at", recorded_at}};
}

}
