#pragma once

#include "result.h"
#include "json/json_reader.h"

#include <string>

namespace velmora {

// One dated entry of a skill's history. `recorded_at` is passed on exactly as the service wrote
// it; the progress screen is what reads it as a date.
struct SkillProgressionWithDate {
    std::string skill_name;
    double progression = 0;
    std::string recorded_at;

    // Reads { "skill_name": string, "progression": number, "recorded_at": string }: all required,
    // other members ignored.
    static Result<SkillProgressionWithDate> from_json(const json::Cursor&);
    // { "skill_name": ..., "progression": ..., "recorded_at": ... }, in that order.
    json::Value to_json() const;
};

}
