#pragma once

#include "storage/storage.h"
#include "tracing/skill_model.h"

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace velmora::server {

// Every skill's tracing parameters, held in memory: an answer is traced without asking storage,
// and a skill nobody has fitted uses the defaults. Storage stays the record; a refit stores the
// new parameters first, then replaces them here. Safe to call from any thread.
class SkillParameterTable {
public:
    // Reads every stored skill's parameters; rows that break the model's bounds are skipped (and
    // logged), so that their skill falls back to the defaults rather than failing its updates.
    static Result<std::unique_ptr<SkillParameterTable>> load(Storage& storage);

    SkillModel for_skill(const std::string& skill) const;
    void replace(const std::string& skill, const SkillModel& model);

    // The model stored parameters describe, if they keep to its bounds.
    static Result<SkillModel> model_of(const StoredSkillParameters& stored);
    // Reads every skill's parameters again, as load() does, and takes them all at once: another
    // instance on the database has stored some.
    Result<void> reload(Storage& storage);

private:
    SkillParameterTable() = default;

    mutable std::shared_mutex m_mutex;
    std::unordered_map<std::string, SkillModel> m_skills;
};

}
