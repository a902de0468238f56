// Time and memory of fitting one skill's tracing parameters, on demand (never in the test run):
//
//   velmora_fit_bench [STUDENTS] [ANSWERS]      default 10,000 students x 20 answers
//
// Simulated answers (prior 0.3, learn 0.15, guess 0.2, slip 0.1) are packed as the refit packs
// them, then fitted; the fit is run at a tenth of the students too, so that the growth of time and
// of peak memory with the data shows in one run.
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

AnswerSequences simulate(int students, int answers)
{
    std::uint64_t state = 42;
    AnswerSequences data;
    std::vector<bool> correct;
    for (int s = 0; s < students; ++s) {
        correct.clear();
        bool knows = uniform(state) < 0.3;
        for (int t = 0; t < answers; ++t) {
            correct.push_back(knows ? uniform(state) >= 0.1 : uniform(state) < 0.2);
            if (!knows)
                knows = uniform(state) < 0.15;
        }
        data.add(correct);
    }
    return data;
}

long peak_rss_kib()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void run(int students, int answers)
{
    auto data = simulate(students, answers);
    auto started = std::chrono::steady_clock::now();
    auto fit = BktFitter::fit(data);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto& p = fit.value().parameters;
    // What the fit holds: a byte an answer, an offset a student; its scratch is one sequence long.
    double packed_kib = static_cast<double>(data.answers() + data.students() * sizeof(std::size_t)) / 1024;
    std::printf("| %d x %d | %zu | %.3f | %d | %.0f | %ld | %.3f %.3f %.3f %.3f |\n", students, answers, data.answers(),
                seconds, fit.value().iterations, packed_kib, peak_rss_kib(), p.prior(), p.learn(), p.guess(), p.slip());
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
    std::printf(
        "| students x answers | answers | fit seconds (6 starts) | EM iterations of the best start | "
        "data held KiB | process peak RSS KiB | prior learn guess slip |\n|---|---:|---:|---:|---:|---:|---|\n");
    run(students / 10, answers);
    run(students, answers);
    return 0;
}
