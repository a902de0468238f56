// Proof that fitting recovers known tracing parameters: simulated students answer a skill from
// parameters we choose, their answers go through the service's own storage (the attempts log
// of a fresh SQLite database) and its own refit, and the fitted parameters are held against the
// true ones. Then fresh simulated students, kept out of the fit, measure how well each set of
// parameters predicts the next answer.
//
//   velmora-tracing-simulation [--seed N] [--students N] [--answers N] [--held-out N] [--check]
//
// --check exits 1 unless every fitted parameter lies within 0.05 of the truth (the test run uses it).
#include "storage/sqlite_storage.h"
#include "tracing/bkt.h"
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
    std::printf("\nlargest abs error %.3f; fitting took %.2f s\n", worst, report.value().seconds);

    opened.value().reset();
    std::filesystem::remove_all(dir);
    if (check && worst > 0.05) {
        std::fprintf(stderr, "a fitted parameter is %.3f from the truth, more than 0.05\n", worst);
        return 1;
    }
    return 0;
}
