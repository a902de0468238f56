/*
 * Goes through the attempted skills one by one: gathers a skill's answer sequences, fits a model
 * to them, replays each sequence through that model, stores parameters and estimates in one call,
 * then hands the model to the in-memory table if there is one. An error from storage or the fitter
 * ends the whole run at once, without a report; skills stored before it are not undone here.
 */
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
    // A steady clock, so that setting the system time during a long run does not distort the
    // duration reported.
    auto started = std::chrono::steady_clock::now();
    RefitReport report;
    auto skills = TRY(m_storage.list_attempted_skills());
    for (const auto& skill : skills) {
        // Both minimums must be met: 5000 answers of 99 students are too little, while exactly
        // 2000 of 100 are fitted.
        if (skill.answers < kMinAnswers || skill.students < kMinStudents) {
            ++report.skills_with_too_little_data;
            continue;
        }
        AnswerSequences data;
        std::vector<ReplayedEstimate> estimates;
        // data and estimates must grow in step, one entry per sequence, because the replay below
        // uses index s for both. The mastery of 0 only holds the place until then.
        TRY(m_storage.for_each_answer_sequence(skill.skill_name, [&](const AnswerSequence& sequence) {
            data.add(sequence.correct, sequence.levels);
            estimates.push_back({sequence.user, sequence.last_attempt, 0});
        }));
        auto fit = TRY(BktFitter::fit(data));
        const auto& model = fit.model;
        // Each student's estimate as the live updates would have made it with these parameters.
        for (std::size_t s = 0; s < data.students(); ++s) {
            double mastery = model.prior();
            for (auto answer : data.sequence(s))
                mastery = model.update(
                    mastery, AnswerSequences::right(answer) ? AnswerOutcome::Correct : AnswerOutcome::Incorrect,
                    AnswerSequences::level(answer));
            estimates[s].mastery = mastery;
        }
        auto unknown_level = model.emission(0);
        StoredSkillParameters stored{model.prior(),
                                     model.learn(),
                                     unknown_level.guess,
                                     unknown_level.slip,
                                     m_clock(),
                                     static_cast<std::int64_t>(data.answers()),
                                     static_cast<std::int64_t>(data.students()),
                                     {}};
        std::string levels_logged;
        // Starts at 1 because level 0 is already in the guess and slip of the row itself. A level
        // without answers is left out, and model_of gives it a default where a higher one is
        // stored.
        for (std::size_t level = 1; level < fit.answers_per_level.size(); ++level) {
            if (fit.answers_per_level[level] == 0)
                continue;
            auto e = model.emission(static_cast<int>(level));
            stored.levels.push_back({static_cast<int>(level), e.guess, e.slip});
            char line[96];
            std::snprintf(line, sizeof line, "; level %zu: guess %.3f, slip %.3f", level, e.guess, e.slip);
            levels_logged += line;
        }
        auto written = TRY(m_storage.store_fit(skill.skill_name, stored, estimates, m_clock()));
        // Reached only once the fit is stored: a failed write has returned above, so the table
        // does not run ahead of storage.
        if (m_table)
            m_table->replace(skill.skill_name, model);
        ++report.skills_fitted;
        report.estimates_recomputed += written;
        // With 120 sequences and 117 estimates written, 3 are counted here.
        report.estimates_left_to_live_answers += estimates.size() - written;
        std::fprintf(stderr,
                     "velmora-server: fitted skill \"%s\" to %zu answers of %zu students: prior %.3f, learn %.3f; "
                     "unknown level: guess %.3f, slip %.3f%s; %zu estimates recomputed\n",
                     skill.skill_name.c_str(), data.answers(), data.students(), model.prior(), model.learn(),
                     unknown_level.guess, unknown_level.slip, levels_logged.c_str(), written);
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
