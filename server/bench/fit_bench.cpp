// Time and memory of fitting one skill's tracing parameters, on demand (never in the test run):
//
//   velmora_fit_bench [STUDENTS] [ANSWERS]      default 10,000 students x 20 answers
//
// Simulated answers at levels 1-4 (prior 0.3, learn 0.15; guess from 0.28 at level 1 to 0.03 at
// level 4, slip from 0.04 to 0.22) are packed as the refit packs them, one byte an answer holding
// its level and whether it was right, then fitted twice in the same run: with a guess and a slip
// per level, and with one pair for every answer (the fit before levels). Both run at a tenth of
// the students too, so that the growth of time and of peak memory with the data shows.
#include "tracing/answer_sequences.h"
#include "tracing/bkt_fit.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

using namespace velmora::server;

namespace {

double uniform(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
}

constexpr LevelEmission kLevels[] = {{0, 0}, {0.28, 0.04}, {0.17, 0.08}, {0.08, 0.14}, {0.03, 0.22}};

AnswerSequences simulate(int students, int answers)
{
    std::uint64_t state = 42;
    AnswerSequences data;
    std::vector<bool> correct;
    std::vector<std::uint8_t> levels;
    for (int s = 0; s < students; ++s) {
        correct.clear();
        levels.clear();
        bool knows = uniform(state) < 0.3;
        for (int t = 0; t < answers; ++t) {
            auto level = static_cast<std::uint8_t>(1 + static_cast<int>(uniform(state) * 4));
            const auto& e = kLevels[level];
            correct.push_back(knows ? uniform(state) >= e.slip : uniform(state) < e.guess);
            levels.push_back(level);
            if (!knows)
                knows = uniform(state) < 0.15;
        }
        data.add(correct, levels);
    }
    return data;
}

long peak_rss_kib()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Seconds the fit took.
double run(const AnswerSequences& data, int students, int answers, LevelUse use)
{
    auto started = std::chrono::steady_clock::now();
    auto fit = BktFitter::fit(data, use);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto& model = fit.value().model;
    // What the fit holds: a byte an answer, an offset a student; its scratch is one sequence long.
    double packed_kib = static_cast<double>(data.answers() + data.students() * sizeof(std::size_t)) / 1024;
    std::printf("| %d x %d | %s | %zu | %.3f | %d | %.0f | %ld | %.3f %.3f |", students, answers,
                use == LevelUse::PerLevel ? "per level" : "one for all", data.answers(), seconds,
                fit.value().iterations, packed_kib, peak_rss_kib(), model.prior(), model.learn());
    for (std::size_t level = use == LevelUse::PerLevel ? 1 : 0; level < fit.value().answers_per_level.size(); ++level)
        std::printf(" %.3f/%.3f", model.emission(static_cast<int>(level)).guess,
                    model.emission(static_cast<int>(level)).slip);
    std::printf(" |\n");
    return seconds;
}

}

int main(int argc, char** argv)
{
    int students = argc > 1 ? std::atoi(argv[1]) : 10'000;
    int answers = argc > 2 ? std::atoi(argv[2]) : 20;
    if (students < 10 || answers < 1) {
        std::fprintf(stderr, "usage: %s [STUDENTS>=10] [ANSWERS]\n", argv[0]);
        return 2;
    }
    std::printf("| students x answers | guess and slip | answers | fit seconds (6 starts) | EM iterations of the best "
                "start | data held KiB | process peak RSS KiB | prior learn | guess/slip by level |\n"
                "|---|---|---:|---:|---:|---:|---:|---|---|\n");
    double ratio = 0;
    for (int n : {students / 10, students}) {
        auto data = simulate(n, answers);
        double per_level = run(data, n, answers, LevelUse::PerLevel);
        double one_for_all = run(data, n, answers, LevelUse::Ignored);
        ratio = per_level / one_for_all;
    }
    std::printf("\nper-level fit / one-for-all fit at %d students: %.2fx the time\n", students, ratio);
    return 0;
}
