#pragma once

#include "core/clock.h"
#include "storage/storage.h"
#include "tracing/skill_parameter_table.h"

#include <cstddef>
#include <cstdint>

namespace velmora::server {

struct RefitReport {
    std::size_t skills_fitted = 0;
    std::size_t skills_with_too_little_data = 0;
    std::size_t estimates_recomputed = 0;
    // Students who answered while their skill was refitted: they keep the estimate of that answer.
    std::size_t estimates_left_to_live_answers = 0;
    double seconds = 0;
};

// Fits every skill with enough answers, stores its parameters with the time and the amount of
// data, and recomputes each of its students' current estimate by replaying their answers with
// the new parameters; the dated history stays as it was. Skills with too little data keep what
// they have (the defaults, unless fitted before). Logs each skill to stderr.
class SkillRefitter {
public:
    // A skill is fitted from this many answers of this many students on: fewer leave the four
    // parameters loosely determined (see the simulation in tools/tracing_simulation.cpp).
    static constexpr std::int64_t kMinAnswers = 2000;
    static constexpr std::int64_t kMinStudents = 100;

    // table, when given, takes each new fit as soon as it is stored (the running service's).
    SkillRefitter(Storage& storage, SkillParameterTable* table, Clock clock);

    Result<RefitReport> refit_all();

private:
    Storage& m_storage;
    SkillParameterTable* m_table;
    Clock m_clock;
};

}
