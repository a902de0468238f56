// Proof that fitting recovers known tracing parameters: simulated students answer a skill from
// parameters we choose, their answers go through the service's own storage (the attempts log
// of a fresh SQLite database) and its own refit, and the fitted parameters are held against the
// true ones. Then fresh simulated students, kept out of the fit, measure how well each set of
// parameters predicts the next answer.
//
// Then adaptive practice: on skills whose questions have levels (easy ones guessable, hard ones
// rarely guessed and slipped on more), weak, average and strong students are served levels by
// the service's own level choice from their live estimate, answer through the same storage, and
// the skills are refitted. Printed: each level's parameters, true and fitted; how well the final
// estimates match whether the students know the skill (Brier score) with the level-aware fit,
// with the plain fit of the same answers, and with the true parameters; and each group's share of
// right answers over its last ten questions, with levels chosen and with an even mix.
//
//   velmora-tracing-simulation [--seed N] [--students N] [--answers N] [--held-out N] [--check]
//
// --check exits 1 unless every fitted parameter lies within 0.05 of the truth, the level-aware
// fit's Brier score is within 1.1 times the true parameters' and below the plain fit's, and every
// group's median share of right answers with levels chosen lies within 0.65-0.9 (the test run
// uses it).
#include "questions/curriculum.h"
#include "storage/sqlite_storage.h"
#include "tracing/bkt.h"
#include "tracing/bkt_fit.h"
#include "tracing/level_choice.h"
#include "tracing/skill_parameter_table.h"
#include "tracing/skill_refitter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace velmora::server;

namespace {

struct Truth {
    const char* skill;
    double prior, learn, guess, slip;
};

// Spread over the usual range of school mathematics skills.
constexpr Truth kSkills[] = {
    {"easy", 0.45, 0.25, 0.20, 0.08},
    {"hard", 0.10, 0.06, 0.12, 0.10},
    {"high-guess", 0.30, 0.15, 0.28, 0.08},
    {"high-slip", 0.30, 0.15, 0.12, 0.20},
};

// splitmix64: the same stream from the same seed on every platform and standard library.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) { }
    double uniform()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) * 0x1.0p-53;
    }

private:
    std::uint64_t m_state;
};

std::vector<bool> simulate_student(const Truth& truth, int answers, Random& random)
{
    bool knows = random.uniform() < truth.prior;
    std::vector<bool> correct;
    for (int i = 0; i < answers; ++i) {
        correct.push_back(knows ? random.uniform() >= truth.slip : random.uniform() < truth.guess);
        if (!knows)
            knows = random.uniform() < truth.learn;
    }
    return correct;
}

// Area under the ROC curve by ranks (ties share their mean rank).
double auc(const std::vector<std::pair<double, bool>>& predictions)
{
    auto sorted = predictions;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    double positives = 0, rank_sum = 0;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j < sorted.size() && sorted[j].first == sorted[i].first)
            ++j;
        double mean_rank = (static_cast<double>(i + 1) + static_cast<double>(j)) / 2;
        for (std::size_t k = i; k < j; ++k) {
            if (sorted[k].second) {
                positives += 1;
                rank_sum += mean_rank;
            }
        }
        i = j;
    }
    double negatives = static_cast<double>(sorted.size()) - positives;
    if (positives == 0 || negatives == 0)
        return 0.5;
    return (rank_sum - positives * (positives + 1) / 2) / (positives * negatives);
}

double rmse(const std::vector<std::pair<double, bool>>& predictions)
{
    double sum = 0;
    for (const auto& [p, right] : predictions)
        sum += (p - (right ? 1 : 0)) * (p - (right ? 1 : 0));
    return std::sqrt(sum / static_cast<double>(predictions.size()));
}

// P(right) of each next answer, from the estimate traced over the answers before it.
std::vector<std::pair<double, bool>> predict(const BktParameters& p, const std::vector<std::vector<bool>>& students)
{
    std::vector<std::pair<double, bool>> predictions;
    for (const auto& answers : students) {
        double mastery = p.prior();
        for (bool right : answers) {
            predictions.emplace_back(mastery * (1 - p.slip()) + (1 - mastery) * p.guess(), right);
            mastery = p.update(mastery, right ? AnswerOutcome::Correct : AnswerOutcome::Incorrect);
        }
    }
    return predictions;
}

std::vector<std::pair<double, bool>> predict_constant(double rate, const std::vector<std::vector<bool>>& students)
{
    std::vector<std::pair<double, bool>> predictions;
    for (const auto& answers : students)
        for (bool right : answers)
            predictions.emplace_back(rate, right);
    return predictions;
}

// Skills whose questions have levels: the easiest guessable, the hardest rarely guessed and more
// often slipped on. levels[0] is unused (no question is served without a level).
struct LevelledTruth {
    const char* skill;
    double learn;
    std::vector<LevelEmission> levels;
};

const LevelledTruth kLevelledSkills[] = {
    {"three-levels", 0.12, {{0, 0}, {0.28, 0.05}, {0.14, 0.10}, {0.05, 0.18}}},
    {"four-levels", 0.10, {{0, 0}, {0.28, 0.04}, {0.17, 0.08}, {0.08, 0.14}, {0.03, 0.22}}},
};

// Students differ in whether they know the skill when they start; they learn alike, as the model
// has it.
struct Group {
    const char* name;
    double knows_at_start;
};
constexpr Group kGroups[] = {{"weak", 0.05}, {"average", 0.35}, {"strong", 0.8}};
constexpr std::size_t kQuestionsPerRequest = 5;
constexpr std::size_t kLastQuestions = 10;

enum class Serving { Adaptive, EvenMix };

struct Practice {
    std::size_t group = 0;
    bool knows = false;  // now: after the last answer's chance to learn
    std::vector<bool> correct;
    std::vector<std::uint8_t> levels;
};

// One student's practice, a request of questions at a time, as the client asks for them: levels
// chosen by the service from the estimate it traces with `live`, or today's even mix.
Practice practise(const LevelledTruth& truth, std::size_t group, int answers, Serving serving, const SkillModel& live,
                  Random& random, Rng& mix)
{
    const int levels = static_cast<int>(truth.levels.size()) - 1;
    const Topic topic{truth.skill, "", {}, levels, nullptr};
    Practice practice{group, random.uniform() < kGroups[group].knows_at_start, {}, {}};
    double mastery = live.prior();
    while (practice.correct.size() < static_cast<std::size_t>(answers)) {
        std::size_t amount
            = std::min(kQuestionsPerRequest, static_cast<std::size_t>(answers) - practice.correct.size());
        auto served = serving == Serving::Adaptive ? choose_levels(live, mastery, levels, amount, mix)
                                                   : Curriculum::mixed_levels(topic, amount, mix);
        for (int level : served) {
            const auto& e = truth.levels[static_cast<std::size_t>(level)];
            bool right = practice.knows ? random.uniform() >= e.slip : random.uniform() < e.guess;
            practice.correct.push_back(right);
            practice.levels.push_back(static_cast<std::uint8_t>(level));
            mastery = live.update(mastery, right ? AnswerOutcome::Correct : AnswerOutcome::Incorrect, level);
            if (!practice.knows)
                practice.knows = random.uniform() < truth.learn;
        }
    }
    return practice;
}

// The true prior of a cohort whose students are spread over the groups in turn.
double cohort_prior(int students)
{
    double sum = 0;
    for (int s = 0; s < students; ++s)
        sum += kGroups[static_cast<std::size_t>(s) % std::size(kGroups)].knows_at_start;
    return sum / students;
}

// Mean squared distance of each final estimate from whether the student knows the skill.
double brier(const SkillModel& model, bool ignore_levels, const std::vector<Practice>& cohort)
{
    double sum = 0;
    for (const auto& practice : cohort) {
        double mastery = model.prior();
        for (std::size_t t = 0; t < practice.correct.size(); ++t)
            mastery = model.update(mastery, practice.correct[t] ? AnswerOutcome::Correct : AnswerOutcome::Incorrect,
                                   ignore_levels ? 0 : practice.levels[t]);
        double known = practice.knows ? 1 : 0;
        sum += (mastery - known) * (mastery - known);
    }
    return sum / static_cast<double>(cohort.size());
}

// Each group's median share of right answers over its students' last questions.
std::vector<double> median_recent_share(const std::vector<Practice>& cohort)
{
    std::vector<double> medians;
    for (std::size_t g = 0; g < std::size(kGroups); ++g) {
        std::vector<double> shares;
        for (const auto& practice : cohort) {
            if (practice.group != g)
                continue;
            std::size_t from = practice.correct.size() > kLastQuestions ? practice.correct.size() - kLastQuestions : 0;
            double right = 0;
            for (std::size_t t = from; t < practice.correct.size(); ++t)
                right += practice.correct[t];
            shares.push_back(right / static_cast<double>(practice.correct.size() - from));
        }
        std::sort(shares.begin(), shares.end());
        auto n = shares.size();
        medians.push_back(n == 0 ? 0 : n % 2 ? shares[n / 2] : (shares[n / 2 - 1] + shares[n / 2]) / 2);
    }
    return medians;
}

int usage(const char* program)
{
    std::fprintf(stderr, "usage: %s [--seed N] [--students N] [--answers N] [--held-out N] [--check]\n", program);
    return 2;
}

}

int main(int argc, char** argv)
{
    std::uint64_t seed = 20261216;
    int students = 500, answers = 15, held_out = 500;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "--check") {
            check = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage(argv[0]);
        long value = std::strtol(argv[++i], nullptr, 10);
        if (flag == "--seed")
            seed = static_cast<std::uint64_t>(value);
        else if (flag == "--students" && value > 0)
            students = static_cast<int>(value);
        else if (flag == "--answers" && value > 0)
            answers = static_cast<int>(value);
        else if (flag == "--held-out" && value > 0)
            held_out = static_cast<int>(value);
        else
            return usage(argv[0]);
    }

    auto dir = std::filesystem::temp_directory_path() / ("velmora-tracing-simulation-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto opened = SqliteStorage::open(dir / "simulation.sqlite3");
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().message.c_str());
        return 1;
    }
    auto& storage = *opened.value();

    // Every student answers through the same write as a PATCH, tracing with the defaults as a
    // service that has not fitted yet would.
    Random random(seed);
    auto defaults = BktParameters::defaults();
    std::vector<double> training_rate;
    for (const auto& truth : kSkills) {
        std::vector<AttemptUpdate> updates;
        double right = 0;
        for (int s = 0; s < students; ++s) {
            auto user
                = storage.create_user({"Sim", "Student", std::string(truth.skill) + "-" + std::to_string(s), "-"});
            if (!user) {
                std::fprintf(stderr, "%s\n", user.error().message.c_str());
                return 1;
            }
            auto correct = simulate_student(truth, answers, random);
            for (std::size_t t = 0; t < correct.size(); ++t) {
                right += correct[t];
                auto outcome = correct[t] ? AnswerOutcome::Correct : AnswerOutcome::Incorrect;
                updates.push_back({{user.value(), truth.skill, correct[t], static_cast<UnixSeconds>(1'700'000'000 + t)},
                                   [defaults, outcome](std::optional<double> current) {
                                       return defaults.update(current.value_or(defaults.prior()), outcome);
                                   }});
            }
        }
        training_rate.push_back(right / (static_cast<double>(students) * answers));
        auto recorded = storage.record_attempts(updates);
        if (!recorded) {
            std::fprintf(stderr, "%s\n", recorded.error().message.c_str());
            return 1;
        }
    }

    // Adaptive practice, served as the service serves a skill it has not fitted yet: levels from
    // the estimate traced with the default parameters.
    constexpr int kLevelledAnswers = 20;
    Random levelled_random(seed ^ 0x1EE7ULL);
    Rng mix(seed);
    const auto live = SkillModel::defaults();
    std::vector<std::vector<Practice>> cohorts;
    for (const auto& truth : kLevelledSkills) {
        std::vector<AttemptUpdate> updates;
        auto& cohort = cohorts.emplace_back();
        for (int s = 0; s < students; ++s) {
            auto user
                = storage.create_user({"Sim", "Student", std::string(truth.skill) + "-" + std::to_string(s), "-"});
            if (!user) {
                std::fprintf(stderr, "%s\n", user.error().message.c_str());
                return 1;
            }
            cohort.push_back(practise(truth, static_cast<std::size_t>(s) % std::size(kGroups), kLevelledAnswers,
                                      Serving::Adaptive, live, levelled_random, mix));
            const auto& practice = cohort.back();
            for (std::size_t t = 0; t < practice.correct.size(); ++t) {
                auto outcome = practice.correct[t] ? AnswerOutcome::Correct : AnswerOutcome::Incorrect;
                int level = practice.levels[t];
                updates.push_back({{user.value(), truth.skill, practice.correct[t],
                                    static_cast<UnixSeconds>(1'700'000'000 + t), level},
                                   [&live, outcome, level](std::optional<double> current) {
                                       return live.update(current.value_or(live.prior()), outcome, level);
                                   }});
            }
        }
        auto recorded = storage.record_attempts(updates);
        if (!recorded) {
            std::fprintf(stderr, "%s\n", recorded.error().message.c_str());
            return 1;
        }
    }

    SkillRefitter refitter(storage, nullptr, [] { return UnixSeconds{1'700'100'000}; });
    auto report = refitter.refit_all();
    if (!report) {
        std::fprintf(stderr, "%s\n", report.error().message.c_str());
        return 1;
    }

    std::printf("%d students x %d answers per skill, seed %llu; prediction on %d held-out students\n\n", students,
                answers, static_cast<unsigned long long>(seed), held_out);
    std::printf("| skill | parameter | true | fitted | abs error |\n|---|---|---:|---:|---:|\n");
    double worst = 0;
    std::vector<BktParameters> fitted;
    for (const auto& truth : kSkills) {
        auto stored = storage.find_skill_parameters(truth.skill);
        if (!stored || !stored.value()) {
            std::fprintf(stderr, "no fitted parameters for %s\n", truth.skill);
            return 1;
        }
        const auto& p = *stored.value();
        fitted.push_back(BktParameters::create(p.prior, p.learn, p.guess, p.slip).value());
        const std::pair<const char*, std::pair<double, double>> rows[] = {{"prior", {truth.prior, p.prior}},
                                                                          {"learn", {truth.learn, p.learn}},
                                                                          {"guess", {truth.guess, p.guess}},
                                                                          {"slip", {truth.slip, p.slip}}};
        for (const auto& [name, values] : rows) {
            double error = std::abs(values.first - values.second);
            worst = std::max(worst, error);
            std::printf("| %s | %s | %.3f | %.3f | %.3f |\n", truth.skill, name, values.first, values.second, error);
        }
    }

    std::printf("\n| skill | AUC fitted | AUC defaults | AUC constant | RMSE fitted | RMSE defaults | RMSE constant |\n"
                "|---|---:|---:|---:|---:|---:|---:|\n");
    Random held_out_random(seed ^ 0x5DEECE66DULL);
    for (std::size_t k = 0; k < std::size(kSkills); ++k) {
        std::vector<std::vector<bool>> fresh;
        for (int s = 0; s < held_out; ++s)
            fresh.push_back(simulate_student(kSkills[k], answers, held_out_random));
        auto with_fit = predict(fitted[k], fresh);
        auto with_defaults = predict(defaults, fresh);
        auto constant = predict_constant(training_rate[k], fresh);
        std::printf("| %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f |\n", kSkills[k].skill, auc(with_fit),
                    auc(with_defaults), auc(constant), rmse(with_fit), rmse(with_defaults), rmse(constant));
    }

    // Adaptive practice: each level's parameters, calibration, and the share of right answers.
    bool levelled_ok = true;
    std::printf("\nAdaptive practice: %d students x %d answers per skill, %zu questions a request, served from the "
                "estimate traced with the defaults\n\n| skill | parameter | true | fitted | abs error |\n"
                "|---|---|---:|---:|---:|\n",
                students, kLevelledAnswers, kQuestionsPerRequest);
    std::vector<SkillModel> level_aware;
    for (const auto& truth : kLevelledSkills) {
        auto stored = storage.find_skill_parameters(truth.skill);
        if (!stored || !stored.value()) {
            std::fprintf(stderr, "no fitted parameters for %s\n", truth.skill);
            return 1;
        }
        auto model = SkillParameterTable::model_of(*stored.value());
        if (!model) {
            std::fprintf(stderr, "%s\n", model.error().message.c_str());
            return 1;
        }
        level_aware.push_back(model.value());
        auto row = [&](const std::string& name, double truth_value, double fitted_value) {
            double error = std::abs(truth_value - fitted_value);
            worst = std::max(worst, error);
            std::printf("| %s | %s | %.3f | %.3f | %.3f |\n", truth.skill, name.c_str(), truth_value, fitted_value,
                        error);
        };
        row("prior", cohort_prior(students), model.value().prior());
        row("learn", truth.learn, model.value().learn());
        for (std::size_t level = 1; level < truth.levels.size(); ++level) {
            auto fitted = model.value().emission(static_cast<int>(level));
            row("guess, level " + std::to_string(level), truth.levels[level].guess, fitted.guess);
            row("slip, level " + std::to_string(level), truth.levels[level].slip, fitted.slip);
        }
    }

    constexpr int kCalibrationStudents = 5000;
    std::printf("\nBrier score of the final estimates of %d fresh students against whether they know the skill\n\n"
                "| skill | Brier level-aware fit | Brier plain fit | Brier true parameters | level-aware / true |\n"
                "|---|---:|---:|---:|---:|\n",
                kCalibrationStudents);
    for (std::size_t k = 0; k < std::size(kLevelledSkills); ++k) {
        const auto& truth = kLevelledSkills[k];
        // Today's model fitted to the same answers, as if their levels were unknown.
        AnswerSequences data;
        auto read = storage.for_each_answer_sequence(
            truth.skill, [&](const AnswerSequence& sequence) { data.add(sequence.correct, sequence.levels); });
        auto plain = read ? BktFitter::fit(data, LevelUse::Ignored) : Result<BktFit>(read.error());
        std::vector<LevelEmission> true_levels = truth.levels;
        true_levels[0] = SkillModel::default_emission(0);
        auto true_model = SkillModel::create(cohort_prior(students), truth.learn, true_levels);
        if (!plain || !true_model) {
            std::fprintf(stderr, "cannot fit or model %s\n", truth.skill);
            return 1;
        }
        // Scored on fresh students practising the same way, many of them: the fit is judged on
        // students it has not seen, and the score's own noise stays well below the differences.
        std::vector<Practice> fresh;
        for (int s = 0; s < kCalibrationStudents; ++s)
            fresh.push_back(practise(truth, static_cast<std::size_t>(s) % std::size(kGroups), kLevelledAnswers,
                                     Serving::Adaptive, live, levelled_random, mix));
        double aware = brier(level_aware[k], false, fresh);
        double blind = brier(plain.value().model, true, fresh);
        double ideal = brier(true_model.value(), false, fresh);
        std::printf("| %s | %.4f | %.4f | %.4f | %.3f |\n", truth.skill, aware, blind, ideal, aware / ideal);
        if (aware > 1.1 * ideal || aware >= blind) {
            std::fprintf(stderr,
                         "%s: the level-aware fit's Brier score %.4f is not within 1.1x of the true "
                         "parameters' %.4f or not below the plain fit's %.4f\n",
                         truth.skill, aware, ideal, blind);
            levelled_ok = false;
        }
    }

    std::printf("\nMedian share of right answers over each student's last %zu questions\n\n| skill | serving |",
                kLastQuestions);
    for (const auto& group : kGroups)
        std::printf(" %s |", group.name);
    std::printf("\n|---|---|");
    for (std::size_t g = 0; g < std::size(kGroups); ++g)
        std::printf("---:|");
    std::printf("\n");
    for (std::size_t k = 0; k < std::size(kLevelledSkills); ++k) {
        const auto& truth = kLevelledSkills[k];
        // Fresh students of the same groups, served an even mix of levels as before.
        std::vector<Practice> mixed;
        for (int s = 0; s < students; ++s)
            mixed.push_back(practise(truth, static_cast<std::size_t>(s) % std::size(kGroups), kLevelledAnswers,
                                     Serving::EvenMix, live, levelled_random, mix));
        // And fresh students served from the fitted parameters, as the service serves after a refit.
        std::vector<Practice> after_fit;
        for (int s = 0; s < students; ++s)
            after_fit.push_back(practise(truth, static_cast<std::size_t>(s) % std::size(kGroups), kLevelledAnswers,
                                         Serving::Adaptive, level_aware[k], levelled_random, mix));
        const std::pair<const char*, const std::vector<Practice>*> rows[]
            = {{"levels chosen, defaults", &cohorts[k]}, {"levels chosen, fitted", &after_fit}, {"even mix", &mixed}};
        for (const auto& [serving, cohort] : rows) {
            auto medians = median_recent_share(*cohort);
            std::printf("| %s | %s |", truth.skill, serving);
            for (double median : medians)
                std::printf(" %.2f |", median);
            std::printf("\n");
            if (cohort != &mixed) {
                for (std::size_t g = 0; g < medians.size(); ++g) {
                    if (medians[g] < 0.65 || medians[g] > 0.9) {
                        std::fprintf(stderr, "%s, %s: the %s students' median share of right answers is %.2f\n",
                                     truth.skill, serving, kGroups[g].name, medians[g]);
                        levelled_ok = false;
                    }
                }
            }
        }
    }
    std::printf("\nlargest abs error %.3f; fitting took %.2f s\n", worst, report.value().seconds);

    opened.value().reset();
    std::filesystem::remove_all(dir);
    if (check && worst > 0.05) {
        std::fprintf(stderr, "a fitted parameter is %.3f from the truth, more than 0.05\n", worst);
        return 1;
    }
    if (check && !levelled_ok)
        return 1;
    return 0;
}
