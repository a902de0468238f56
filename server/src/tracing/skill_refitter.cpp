#include "tracing/skill_refitter.h"

#include "tracing/answer_sequences.h"
#include "tracing/bkt_fit.h"

#include <base/try.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace velmora::server {

SkillRefitter::SkillRefitter(Storage& storage, SkillParameterTable* table, Clock clock)
    : m_storage(storage),
      m_table(table),
      m_clock(std::move(clock))
{
}

Result<RefitReport> SkillRefitter::refit_all()
{
    auto started = std::chrono::steady_clock::now();
    RefitReport report;
    auto skills = TRY(m_storage.list_attempted_skills());
    for (const auto& skill : skills) {
        if (skill.answers < kMinAnswers || skill.students < kMinStudents) {
            ++report.skills_with_too_little_data;
            continue;
        }
        AnswerSequences data;
        std::vector<ReplayedEstimate> estimates;
        TRY(m_storage.for_each_answer_sequence(skill.skill_name, [&](const AnswerSequence& sequence) {
            data.add(sequence.correct);
            estimates.push_back({sequence.user, sequence.last_attempt, 0});
        }));
        auto fit = TRY(BktFitter::fit(data));
        const auto& p = fit.parameters;
        // Each student's estimate as the live updates would have made it with these parameters.
        for (std::size_t s = 0; s < data.students(); ++s) {
            double mastery = p.prior();
            for (auto right : data.sequence(s))
                mastery = p.update(mastery, right ? AnswerOutcome::Correct : AnswerOutcome::Incorrect);
            estimates[s].mastery = mastery;
        }
        StoredSkillParameters stored{p.prior(),
                                     p.learn(),
                                     p.guess(),
                                     p.slip(),
                                     m_clock(),
                                     static_cast<std::int64_t>(data.answers()),
                                     static_cast<std::int64_t>(data.students())};
        auto written = TRY(m_storage.store_fit(skill.skill_name, stored, estimates, m_clock()));
        if (m_table)
            m_table->replace(skill.skill_name, p);
        ++report.skills_fitted;
        report.estimates_recomputed += written;
        report.estimates_left_to_live_answers += estimates.size() - written;
        std::fprintf(stderr,
                     "velmora-server: fitted skill \"%s\" to %zu answers of %zu students: prior %.3f, learn %.3f, "
                     "guess %.3f, slip %.3f; %zu estimates recomputed\n",
                     skill.skill_name.c_str(), data.answers(), data.students(), p.prior(), p.learn(), p.guess(),
                     p.slip(), written);
    }
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(
        stderr,
        "velmora-server: refit done in %.2f s: %zu skills fitted, %zu with too little data (under %lld answers "
        "or %lld students) kept their parameters, %zu estimates recomputed, %zu left to answers given meanwhile\n",
        report.seconds, report.skills_fitted, report.skills_with_too_little_data, static_cast<long long>(kMinAnswers),
        static_cast<long long>(kMinStudents), report.estimates_recomputed, report.estimates_left_to_live_answers);
    return report;
}

}
