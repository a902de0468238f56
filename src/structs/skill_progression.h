#pragma once

#include "result.h"
#include "json/json_reader.h"

#include <string>

namespace velmora {

// The service's current estimate of how well one skill is mastered.
struct SkillProgression {
    std::string skill_name;
    double progression = 0;

    // Reads { "skill_name": string, "progression": number }: both required, other members ignored.
    static Result<SkillProgression> from_json(const json::Cursor&);
    // { "skill_name": ..., "progression": ... }, in that order.
    json::Value to_json() const;
};

}
