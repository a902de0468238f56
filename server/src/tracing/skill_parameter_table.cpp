/*
 * Turns stored rows into SkillModels and keeps them in a map by skill name, from which for_skill
 * hands out copies. load and reload share one path: rows go through model_of, and a row it refuses
 * is left out of the map. Lookups take m_mutex shared, while replace and reload take it
 * exclusively.
 */
#include "tracing/skill_parameter_table.h"

#include <base/try.h>

#include <cstdio>
#include <mutex>

namespace velmora::server {

Result<std::unique_ptr<SkillParameterTable>> SkillParameterTable::load(Storage& storage)
{
    auto stored = TRY(storage.list_skill_parameters());
    std::unique_ptr<SkillParameterTable> table(new SkillParameterTable());
    for (const auto& [skill, p] : stored) {
        auto checked = model_of(p);
        if (!checked) {
            std::fprintf(stderr, "velmora-server: ignoring invalid tracing parameters of a skill: %s\n",
                         checked.error().message.c_str());
            continue;
        }
        table->m_skills.insert_or_assign(skill, checked.value());
    }
    return table;
}

Result<SkillModel> SkillParameterTable::model_of(const StoredSkillParameters& stored)
{
    // Levels the fit saw no answers of are not stored: they keep the defaults.
    std::vector<LevelEmission> per_level{{stored.guess, stored.slip}};
    for (const auto& level : stored.levels) {
        if (level.level < 1 || level.level > SkillModel::kMaxLevel)
            return Error::invalid("a level of the tracing parameters is out of range");
        // Fills the gap up to this level with the graded defaults: with only level 3 stored,
        // indexes 1 to 3 are appended as defaults, then 3 is overwritten below.
        while (per_level.size() <= static_cast<std::size_t>(level.level))
            per_level.push_back(SkillModel::default_emission(static_cast<int>(per_level.size())));
        per_level[static_cast<std::size_t>(level.level)] = {level.guess, level.slip};
    }
    return SkillModel::create(stored.prior, stored.learn, std::move(per_level));
}

SkillModel SkillParameterTable::for_skill(const std::string& skill) const
{
    std::shared_lock lock(m_mutex);
    auto found = m_skills.find(skill);
    return found != m_skills.end() ? found->second : SkillModel::defaults();
}

Result<void> SkillParameterTable::reload(Storage& storage)
{
    // Storage is read before the lock is taken, so lookups go on meanwhile, and a failed read
    // returns here with the old models still in place.
    auto fresh = TRY(load(storage));
    std::unique_lock lock(m_mutex);
    m_skills = std::move(fresh->m_skills);
    return {};
}

void SkillParameterTable::replace(const std::string& skill, const SkillModel& model)
{
    std::unique_lock lock(m_mutex);
    m_skills.insert_or_assign(skill, model);
}

}
