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
        auto checked = BktParameters::create(p.prior, p.learn, p.guess, p.slip);
        if (!checked) {
            std::fprintf(stderr, "velmora-server: ignoring invalid tracing parameters of a skill: %s\n",
                         checked.error().message.c_str());
            continue;
        }
        table->m_skills.insert_or_assign(skill, checked.value());
    }
    return table;
}

BktParameters SkillParameterTable::for_skill(const std::string& skill) const
{
    std::shared_lock lock(m_mutex);
    auto found = m_skills.find(skill);
    return found != m_skills.end() ? found->second : BktParameters::defaults();
}

Result<void> SkillParameterTable::reload(Storage& storage)
{
    auto fresh = TRY(load(storage));
    std::unique_lock lock(m_mutex);
    m_skills = std::move(fresh->m_skills);
    return {};
}

void SkillParameterTable::replace(const std::string& skill, const BktParameters& parameters)
{
    std::unique_lock lock(m_mutex);
    m_skills.insert_or_assign(skill, parameters);
}

}
