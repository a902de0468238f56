// The rate this machine's disk and SQLite allow for the services' write path, without the
// services: one upsert of a student's estimate per transaction, in a WAL database with
// synchronous=NORMAL, as fast as one connection can go. bench/services.sh holds the PATCH
// throughput of velmora-server against it, measured in the same run.
//
//   sqlite_upsert_baseline [SECONDS]     prints one JSON object
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The students the upserts cycle through, as many as the bench's busiest run has connections.
constexpr int kStudents = 64;

[[noreturn]] void fail(sqlite3* db, const char* doing)
{
    std::fprintf(stderr, "sqlite_upsert_baseline: %s: %s\n", doing, db ? sqlite3_errmsg(db) : "out of memory");
    std::exit(1);
}

void execute(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db, sql);
}

}

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [SECONDS]\n", argv[0]);
        return 2;
    }
    auto dir = std::filesystem::temp_directory_path() / ("velmora-upsert-baseline-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    sqlite3* db = nullptr;
    if (sqlite3_open((dir / "baseline.sqlite3").c_str(), &db) != SQLITE_OK)
        fail(db, "open");
    execute(db, "PRAGMA journal_mode=WAL");
    execute(db, "PRAGMA synchronous=NORMAL");
    execute(db,
            "CREATE TABLE skill_estimates (user_id INTEGER NOT NULL, skill_name TEXT NOT NULL, mastery REAL NOT NULL, "
            "updated_at INTEGER NOT NULL, PRIMARY KEY (user_id, skill_name))");
    sqlite3_stmt* upsert = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO skill_estimates (user_id, skill_name, mastery, updated_at) VALUES (?, ?, ?, ?) "
                           "ON CONFLICT (user_id, skill_name) DO UPDATE SET mastery = excluded.mastery, "
                           "updated_at = excluded.updated_at",
                           -1, &upsert, nullptr)
        != SQLITE_OK)
        fail(db, "prepare");

    // Each step outside BEGIN/COMMIT is a transaction of its own, committed to the WAL.
    auto run = [&](Clock::duration length) {
        long count = 0;
        auto until = Clock::now() + length;
        while (Clock::now() < until) {
            sqlite3_bind_int64(upsert, 1, count % kStudents + 1);
            sqlite3_bind_text(upsert, 2, "Fractions", -1, SQLITE_STATIC);
            sqlite3_bind_double(upsert, 3, static_cast<double>(count % 100) / 100);
            sqlite3_bind_int64(upsert, 4, 1'700'000'000 + count);
            if (sqlite3_step(upsert) != SQLITE_DONE)
                fail(db, "upsert");
            sqlite3_reset(upsert);
            ++count;
        }
        return count;
    };
    run(std::chrono::milliseconds(500));  // warm the page cache and the WAL file
    auto started = Clock::now();
    long count = run(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    double elapsed = std::chrono::duration<double>(Clock::now() - started).count();

    sqlite3_finalize(upsert);
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
    std::printf("{\"upserts\": %ld, \"seconds\": %.3f, \"upserts_per_second\": %.1f}\n", count, elapsed,
                count / elapsed);
    return 0;
}
