// What only PostgreSQL offers the services: several instances on one database. Run by
// with_postgres.sh, which provides the server (see test_database.h).
#include "core/names.h"
#include "storage/postgres_connection.h"
#include "storage/postgres_storage.h"
#include "support/running_services.h"
#include "support/server_process.h"
#include "support/test_database.h"
#include "tracing/bkt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace velmora::server;
using namespace velmora::server::testing;
using boost::beast::http::verb;
using nlohmann::json;

namespace {

class PostgresTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test_postgres_server())
            GTEST_SKIP() << "VELMORA_TEST_POSTGRES is not set: run through with_postgres.sh";
    }
};

using PostgresStorageTest = PostgresTest;

// Whether a connection is waiting for a lock, within ten seconds: a writer being tested has come
// to a row another connection holds.
bool someone_waits_for_a_lock(PostgresConnection& observer)
{
    for (int tries = 0; tries < 1000; ++tries) {
        auto rows = observer.query("SELECT count(*) FROM pg_locks WHERE NOT granted");
        if (rows.has_value() && rows.value().integer(0, 0) > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Takes the attempts' ids back to one a draw, under the sequence's first name.
constexpr const char* kBeforeIdBlocks = "ALTER SEQUENCE attempt_ids RENAME TO attempts_id_seq;"
                                        "ALTER TABLE attempts ALTER COLUMN id SET INCREMENT BY 1;";

TEST_F(PostgresStorageTest, ANewerSchemaIsRefusedAndTheCurrentOneReopened)
{
    auto url = fresh_postgres_database();
    {
        auto storage = PostgresStorage::open(url, 1);
        ASSERT_TRUE(storage.has_value()) << storage.error().message;
        ASSERT_TRUE(storage.value()->create_user({"A", "B", "ada", "hash"}).has_value());
    }
    {
        auto storage = PostgresStorage::open(url, 1);
        ASSERT_TRUE(storage.has_value()) << storage.error().message;
        EXPECT_TRUE(storage.value()->find_user_by_username("ada").value().has_value());
    }
    auto admin = PostgresConnection::open(url);
    ASSERT_TRUE(admin.has_value());
    ASSERT_TRUE(admin.value()
                    ->query("UPDATE schema_version SET version = $1",
                            {static_cast<std::int64_t>(PostgresStorage::kSchemaVersion + 1)})
                    .has_value());
    auto newer = PostgresStorage::open(url, 1);
    ASSERT_FALSE(newer.has_value());
    EXPECT_NE(newer.error().message.find("newer"), std::string::npos) << newer.error().message;
}

// A database of the first schema, its usernames keyed by letter case alone, gets an identity,
// composed-form keys and skeletons; the identity stays the same at every later start.
TEST_F(PostgresStorageTest, TheFirstSchemaMigratesToAnIdentityAndComposedUsernameKeys)
{
    const std::string jose_composed = "Jos\xC3\xA9", jose_decomposed = "Jose\xCC\x81", zoe_decomposed = "Zoe\xCC\x88";
    auto url = fresh_postgres_database();
    {
        auto storage = PostgresStorage::open(url, 1);
        ASSERT_TRUE(storage.has_value()) << storage.error().message;
    }
    auto admin = PostgresConnection::open(url);
    ASSERT_TRUE(admin.has_value());
    ASSERT_TRUE(
        admin.value()
            ->execute(std::string(kBeforeIdBlocks)
                      + "DROP TABLE registration_allowances; DROP TRIGGER skill_parameters_changed ON skill_parameters;"
                        "DROP FUNCTION velmora_skill_parameters_changed();"
                        "DROP TABLE skill_level_parameters; ALTER TABLE attempts DROP COLUMN level;"
                        "DROP TABLE deployment; DROP TABLE sign_in_addresses;"
                        "ALTER TABLE users DROP COLUMN username_skeleton;"
                        "UPDATE schema_version SET version = 1")
            .has_value());
    for (const auto& [username, key] :
         {std::pair{jose_composed, std::string("jos\xC3\xA9")}, std::pair{jose_decomposed, std::string("jose\xCC\x81")},
          std::pair{zoe_decomposed, std::string("zoe\xCC\x88")}}) {
        ASSERT_TRUE(admin.value()
                        ->query("INSERT INTO users (username, username_key, first_name, last_name, password_hash, "
                                "created_at) VALUES ($1, $2, 'F', 'L', 'hash', 0)",
                                {username, key})
                        .has_value());
    }
    std::string identity;
    {
        auto storage = PostgresStorage::open(url, 1);
        ASSERT_TRUE(storage.has_value()) << storage.error().message;
        auto& db = *storage.value();
        identity = db.deployment_id().value();
        EXPECT_EQ(identity.size(), 32u);
        EXPECT_EQ(db.find_user_by_username("Zo\xC3\xAB").value().value().username, zoe_decomposed);
        EXPECT_EQ(db.find_user_by_username(jose_decomposed).value().value().username, jose_decomposed);
        EXPECT_EQ(db.find_user_by_username("JOS\xC3\x89").value().value().username, jose_composed);
        EXPECT_EQ(db.find_usernames_by_skeleton(username_skeleton("ZOE\xCC\x88")).value(),
                  std::vector<std::string>{zoe_decomposed});
        auto taken = db.create_user({"F", "L", "jos\xC3\xA9", "hash"});
        ASSERT_FALSE(taken.has_value());
        EXPECT_EQ(taken.error().kind, ErrorKind::Conflict);
    }
    auto reopened = PostgresStorage::open(url, 1);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message;
    EXPECT_EQ(reopened.value()->deployment_id().value(), identity);
}

// A database from before levels: its answers become answers of unknown level (0), its skill
// parameters the unknown level's, and answers from then on keep their level.
TEST_F(PostgresStorageTest, ADatabaseFromBeforeLevelsKeepsItsAnswersAsTheUnknownLevel)
{
    auto url = fresh_postgres_database();
    UserId ada = 0;
    {
        auto storage = PostgresStorage::open(url, 1);
        ASSERT_TRUE(storage.has_value()) << storage.error().message;
        ada = storage.value()->create_user({"A", "B", "ada", "hash"}).value();
        ASSERT_TRUE(record_answer(*storage.value(), ada, "Ratios", [](auto) { return 0.4; }).has_value());
        ASSERT_TRUE(storage.value()->store_skill_parameters("Ratios", {0.3, 0.12, 0.22, 0.11}).has_value());
    }
    auto admin = PostgresConnection::open(url);
    ASSERT_TRUE(admin.has_value());
    ASSERT_TRUE(admin.value()
                    ->execute(std::string(kBeforeIdBlocks)
                              + "DROP TABLE registration_allowances; DROP TRIGGER skill_parameters_changed ON "
                                "skill_parameters; DROP FUNCTION velmora_skill_parameters_changed();"
                                "DROP TABLE skill_level_parameters; ALTER TABLE attempts DROP COLUMN level;"
                                "UPDATE schema_version SET version = 2")
                    .has_value());
    auto storage = PostgresStorage::open(url, 1);
    ASSERT_TRUE(storage.has_value()) << storage.error().message;
    auto& db = *storage.value();
    auto next = [](std::optional<double>) { return 0.6; };
    AttemptUpdate at_level_three{{ada, "Ratios", true, 20, 3}, next};
    ASSERT_TRUE(db.record_attempts(std::span(&at_level_three, 1)).has_value());
    std::vector<AnswerSequence> read;
    ASSERT_TRUE(db.for_each_answer_sequence("Ratios", [&](const AnswerSequence& s) { read.push_back(s); }).has_value());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].levels, (std::vector<std::uint8_t>{0, 3}));
    auto stored = db.find_skill_parameters("Ratios").value();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->guess, 0.22);
    EXPECT_TRUE(stored->levels.empty());
    EXPECT_EQ(db.list_estimates(ada).value()[0].mastery, 0.6);
}

// A fit locks its students' estimates in ascending student order, as a batch of answers does:
// locked in any other order, a fit slice and a batch could each wait for the other. Here another
// connection holds the lowest student's estimate, so the fit stops at its first row; had it
// started anywhere else, it would already hold that row, and a NOWAIT lock of it would fail.
TEST_F(PostgresStorageTest, AFitLocksItsStudentsInAscendingOrder)
{
    auto url = fresh_postgres_database();
    auto opened = PostgresStorage::open(url, 2);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    auto& storage = *opened.value();
    std::vector<UserId> users;
    for (const char* name : {"ada", "bea", "cy"}) {
        users.push_back(storage.create_user({"A", "B", name, "hash"}).value());
        ASSERT_TRUE(record_answer(storage, users.back(), "Ratios", [](auto) { return 0.5; }).has_value());
    }
    std::vector<ReplayedEstimate> replayed;
    ASSERT_TRUE(storage
                    .for_each_answer_sequence("Ratios",
                                              [&](const AnswerSequence& sequence) {
                                                  replayed.push_back({sequence.user, sequence.last_attempt, 0.9});
                                              })
                    .has_value());
    ASSERT_EQ(replayed.size(), 3u);
    // Handed over in descending order: the fit must put them in order itself.
    std::reverse(replayed.begin(), replayed.end());

    auto holder = PostgresConnection::open(url);
    auto observer = PostgresConnection::open(url);
    ASSERT_TRUE(holder.has_value() && observer.has_value());
    ASSERT_TRUE(holder.value()->execute("BEGIN").has_value());
    const char* lock_row
        = "SELECT mastery FROM skill_estimates WHERE user_id = $1 AND skill_name = 'Ratios' FOR UPDATE NOWAIT";
    ASSERT_TRUE(holder.value()->query(lock_row, {static_cast<std::int64_t>(users.front())}).has_value());

    std::promise<Result<std::size_t>> fitted;
    std::thread fit([&] {
        fitted.set_value(storage.store_fit("Ratios", {0.3, 0.1, 0.2, 0.1, 500, 3, 3}, replayed, 500));
    });
    EXPECT_TRUE(someone_waits_for_a_lock(*observer.value())) << "the fit never waited for the held estimate";
    for (std::size_t other = 1; other < users.size(); ++other) {
        auto locked = holder.value()->query(lock_row, {static_cast<std::int64_t>(users[other])});
        EXPECT_TRUE(locked.has_value()) << "the fit locked student " << other
                                        << " before the first: " << (locked ? "" : locked.error().message);
        if (!locked)
            break;  // the transaction is aborted; nothing more can be asked of it
    }
    ASSERT_TRUE(holder.value()->execute("ROLLBACK").has_value());
    fit.join();
    auto written = fitted.get_future().get();
    ASSERT_TRUE(written.has_value()) << written.error().message;
    EXPECT_EQ(written.value(), 3u);
}

// A database whose answers took one id each: answers logged afterwards, a batch's block of ids
// at a time, come after them, in order, and the sequence reserves the block the batches count on.
TEST_F(PostgresStorageTest, ADatabaseFromBeforeIdBlocksKeepsItsAnswersFirst)
{
    auto url = fresh_postgres_database();
    UserId ada = 0;
    {
        auto storage = PostgresStorage::open(url, 1);
        ASSERT_TRUE(storage.has_value()) << storage.error().message;
        ada = storage.value()->create_user({"A", "B", "ada", "hash"}).value();
    }
    auto admin = PostgresConnection::open(url);
    ASSERT_TRUE(admin.has_value());
    ASSERT_TRUE(
        admin.value()->execute(std::string(kBeforeIdBlocks) + "UPDATE schema_version SET version = 4").has_value());
    // As the schema before logged them: one row at a time, each its own id.
    for (int correct : {1, 0, 0})
        ASSERT_TRUE(admin.value()
                        ->query("INSERT INTO attempts (user_id, skill_name, correct, answered_at) VALUES ($1, "
                                "'Ratios', $2, 10)",
                                {static_cast<std::int64_t>(ada), static_cast<std::int64_t>(correct)})
                        .has_value());

    auto storage = PostgresStorage::open(url, 1);
    ASSERT_TRUE(storage.has_value()) << storage.error().message;
    auto& db = *storage.value();
    auto next = [](std::optional<double>) { return 0.5; };
    const AttemptUpdate batch[] = {{{ada, "Ratios", true, 20, 2}, next}, {{ada, "Ratios", true, 21, 3}, next}};
    ASSERT_TRUE(db.record_attempts(batch).has_value());
    ASSERT_TRUE(db.record_attempts(std::span(&batch[0], 1)).has_value());
    std::vector<AnswerSequence> read;
    ASSERT_TRUE(db.for_each_answer_sequence("Ratios", [&](const AnswerSequence& s) { read.push_back(s); }).has_value());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].correct, (std::vector<bool>{true, false, false, true, true, true}));
    EXPECT_EQ(read[0].levels, (std::vector<std::uint8_t>{0, 0, 0, 2, 3, 2}));
    auto increment = admin.value()->query("SELECT increment_by FROM pg_sequences WHERE sequencename = 'attempt_ids'");
    ASSERT_TRUE(increment.has_value() && increment.value().size() == 1);
    EXPECT_EQ(increment.value().integer(0, 0), PostgresStorage::kAttemptIdBlock);
}

// A batch of answers locks its estimates in ascending order, student then skill, as a fit does,
// whatever order its answers came in. Another connection holds the lowest estimate, so the batch
// stops at its first row; had it locked any other first, a NOWAIT lock of that row would fail.
TEST_F(PostgresStorageTest, ABatchLocksItsEstimatesInAscendingOrder)
{
    auto url = fresh_postgres_database();
    auto opened = PostgresStorage::open(url, 2);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    auto& storage = *opened.value();
    auto next = [](std::optional<double>) { return 0.5; };
    std::vector<std::pair<UserId, std::string>> estimates;
    for (const char* name : {"ada", "bea"}) {
        auto user = storage.create_user({"A", "B", name, "hash"}).value();
        for (const char* skill : {"Angles", "Ratios", "angles"}) {
            estimates.emplace_back(user, skill);
            ASSERT_TRUE(record_answer(storage, user, skill, next).has_value());
        }
    }
    std::vector<AttemptUpdate> batch;
    for (auto it = estimates.rbegin(); it != estimates.rend(); ++it)
        batch.push_back({{it->first, it->second, true, 20}, next});

    auto holder = PostgresConnection::open(url);
    auto observer = PostgresConnection::open(url);
    ASSERT_TRUE(holder.has_value() && observer.has_value());
    ASSERT_TRUE(holder.value()->execute("BEGIN").has_value());
    const char* lock_row
        = "SELECT mastery FROM skill_estimates WHERE user_id = $1 AND skill_name = $2 FOR UPDATE NOWAIT";
    ASSERT_TRUE(holder.value()
                    ->query(lock_row, {static_cast<std::int64_t>(estimates[0].first), estimates[0].second})
                    .has_value());

    std::promise<Result<std::vector<Result<double>>>> recorded;
    std::thread writer([&] { recorded.set_value(storage.record_attempts(batch)); });
    EXPECT_TRUE(someone_waits_for_a_lock(*observer.value())) << "the batch never waited for the held estimate";
    for (std::size_t other = 1; other < estimates.size(); ++other) {
        auto locked = holder.value()->query(
            lock_row, {static_cast<std::int64_t>(estimates[other].first), estimates[other].second});
        EXPECT_TRUE(locked.has_value()) << "the batch locked " << estimates[other].second << " of student "
                                        << estimates[other].first << " before the first";
        if (!locked)
            break;  // the transaction is aborted; nothing more can be asked of it
    }
    ASSERT_TRUE(holder.value()->execute("ROLLBACK").has_value());
    writer.join();
    auto written = recorded.get_future().get();
    ASSERT_TRUE(written.has_value()) << written.error().message;
    for (const auto& result : written.value())
        EXPECT_TRUE(result.has_value());
}

TEST_F(PostgresStorageTest, InstancesStartingTogetherOnAnEmptyDatabaseMigrateItOnce)
{
    auto url = fresh_postgres_database();
    std::vector<std::thread> starts;
    std::atomic<int> started{0};
    std::mutex errors_mutex;
    std::vector<std::string> errors;
    for (int i = 0; i < 4; ++i) {
        starts.emplace_back([&] {
            auto storage = PostgresStorage::open(url, 1);
            if (storage) {
                ++started;
                return;
            }
            std::lock_guard lock(errors_mutex);
            errors.push_back(storage.error().message);
        });
    }
    for (auto& start : starts)
        start.join();
    EXPECT_EQ(started.load(), 4) << (errors.empty() ? "" : errors.front());
    auto admin = PostgresConnection::open(url);
    ASSERT_TRUE(admin.has_value());
    auto versions = admin.value()->query("SELECT version FROM schema_version");
    ASSERT_TRUE(versions.has_value());
    ASSERT_EQ(versions.value().size(), 1);
    EXPECT_EQ(versions.value().integer(0, 0), PostgresStorage::kSchemaVersion);
}

TEST_F(PostgresStorageTest, TwoStoragesOnOneDatabaseNeverStartTwoUpdatesFromOneValue)
{
    // As two instances would: separate pools, one database, the same estimate.
    auto url = fresh_postgres_database();
    auto first = PostgresStorage::open(url, 3);
    auto second = PostgresStorage::open(url, 3);
    ASSERT_TRUE(first.has_value() && second.has_value());
    auto user = first.value()->create_user({"A", "B", "ada", "hash"}).value();
    constexpr int kThreadsEach = 3;
    constexpr int kUpdates = 30;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (Storage* storage : {static_cast<Storage*>(first.value().get()), static_cast<Storage*>(second.value().get())}) {
        for (int t = 0; t < kThreadsEach; ++t) {
            threads.emplace_back([&, storage] {
                for (int i = 0; i < kUpdates; ++i) {
                    if (!record_answer(*storage, user, "Counting",
                                       [](std::optional<double> c) { return c.value_or(0) + 1; }))
                        ++failures;
                }
            });
        }
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(second.value()->list_estimates(user).value().at(0).mastery, 2 * kThreadsEach * kUpdates);
}

// Two sets of services in this process, each with its own throttle, listeners and pool, on one
// database and one signing key; the clock is moved by hand, so the waits are exact.
TEST_F(PostgresTest, TheLoginThrottleCountsFailuresAtEveryInstance)
{
    TempDir shared;
    auto settings = RunningServices::test_settings();
    settings.database_url = fresh_postgres_database();
    settings.jwt_key_file = shared.path() / "jwt.key";
    RunningServices first(settings);
    RunningServices second(settings);
    auto register_reply
        = send(first.knowledge_tracing(), verb::post, "/accounts/register",
               json{{"first_name", "A"}, {"last_name", "B"}, {"username", "ada"}, {"password", "pw"}}.dump());
    ASSERT_EQ(register_reply.status, 201);
    auto login = [](const Endpoint& at, const std::string& password) {
        return send_from("127.0.0.2", at, verb::post, "/accounts/login",
                         json{{"username", "ada"}, {"password", password}}.dump());
    };
    // Five free failures of one name from one address, three at one instance and two at the other.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(login(i % 2 ? second.knowledge_tracing() : first.knowledge_tracing(), "wrong").status, 401) << i;
    for (auto* instance : {&first, &second}) {
        auto refused = login(instance->knowledge_tracing(), "pw");
        EXPECT_EQ(refused.status, 429);
        EXPECT_EQ(refused.header("retry-after"), "1");
    }
    first.advance_clock(1);
    second.advance_clock(1);
    EXPECT_EQ(login(second.knowledge_tracing(), "pw").status, 200);
}

// Two instances on one database share its sessions and its identity: a token of one is good at
// the other, and a sign-out at either, or an operator's revocation, holds at both.
TEST_F(PostgresTest, SessionsAndTheirRevocationHoldAtEveryInstanceOnOneDatabase)
{
    TempDir shared;
    auto settings = RunningServices::test_settings();
    settings.database_url = fresh_postgres_database();
    settings.jwt_key_file = shared.path() / "jwt.key";
    RunningServices first(settings);
    RunningServices second(settings);
    auto validate = [](const Endpoint& at, const std::string& token) {
        return send(at, verb::post, "/accounts/validate", json{{"token", token}}.dump()).status;
    };
    auto session = first.sign_up_and_in("ada");
    auto again = send(second.knowledge_tracing(), verb::post, "/accounts/login",
                      json{{"username", "ada"}, {"password", "correct horse"}}.dump());
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(validate(second.knowledge_tracing(), session.refresh_token), 200);
    EXPECT_EQ(send(second.knowledge_tracing(), verb::get, "/accounts/fetch", {}, session.access_token).status, 200);
    EXPECT_EQ(send(second.question_generation(), verb::get, "/modules", {}, session.access_token).status, 200);

    EXPECT_EQ(
        send(second.knowledge_tracing(), verb::post, "/accounts/logout", json{{"token", session.refresh_token}}.dump())
            .status,
        204);
    EXPECT_EQ(validate(first.knowledge_tracing(), session.refresh_token), 401);
    EXPECT_EQ(validate(first.knowledge_tracing(), again.body), 200);

    auto revoke = spawn_server({"revoke", "ada", "--database", *settings.database_url});
    ASSERT_GT(revoke.pid, 0);
    char line[256] = {};
    EXPECT_TRUE(std::fgets(line, sizeof line, revoke.output));
    EXPECT_STREQ(line, "revoked 1 sessions of ada (account 1)\n");
    std::fclose(revoke.output);
    int status = 0;
    ::waitpid(revoke.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(validate(first.knowledge_tracing(), again.body), 401);
    EXPECT_EQ(validate(second.knowledge_tracing(), again.body), 401);
}

struct Child {
    pid_t pid = -1;
    FILE* output = nullptr;

    ~Child()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (output)
            std::fclose(output);
    }
};

// Starts velmora-server with the arguments and reads the knowledge-tracing port it prints.
std::unique_ptr<Child> start_server(const std::vector<std::string>& arguments, unsigned short& port)
{
    auto started = spawn_server(arguments);
    if (started.pid < 0)
        return nullptr;
    auto child = std::make_unique<Child>();
    child->pid = started.pid;
    child->output = started.output;
    char line[512];
    std::smatch match;
    if (std::fgets(line, sizeof line, child->output)) {
        std::string text(line);
        if (std::regex_search(text, match,
                              std::regex("knowledge-tracing listening on http://127\\.0\\.0\\.1:([0-9]+)")))
            port = static_cast<unsigned short>(std::stoi(match[1]));
    }
    return child;
}

TEST_F(PostgresTest, TwoServerProcessesOnOneDatabaseApplyEveryAcknowledgedUpdateOnce)
{
    TempDir dir;
    auto url = fresh_postgres_database();
    auto key = dir.path() / "jwt.key";
    std::vector<std::unique_ptr<Child>> servers;
    std::vector<Endpoint> instances;
    for (int i = 0; i < 2; ++i) {
        unsigned short port = 0;
        // The first instance makes the key file; the second, started after, reads the same key.
        servers.push_back(start_server(
            {"--database", url, "--database-connections", "4", "--jwt-key-file", key.string(), "--data-dir",
             (dir.path() / ("data" + std::to_string(i))).string(), "--knowledge-tracing-listen", "127.0.0.1:0",
             "--question-generation-listen", "127.0.0.1:0", "--password-hash-cost", "min", "--worker-threads", "4"},
            port));
        ASSERT_NE(port, 0) << "instance " << i << " did not start";
        instances.push_back({"127.0.0.1", port});
    }
    const Endpoint a = instances[0];
    const Endpoint b = instances[1];

    // Registered at one instance, signed in at the other, the token validated at the first:
    // then every request of the student may go to either.
    ASSERT_EQ(send(a, verb::post, "/accounts/register",
                   json{{"first_name", "A"}, {"last_name", "B"}, {"username", "ada"}, {"password", "pw"}}.dump())
                  .status,
              201);
    auto refresh = send(b, verb::post, "/accounts/login", json{{"username", "ada"}, {"password", "pw"}}.dump());
    ASSERT_EQ(refresh.status, 200);
    auto validated = send(a, verb::post, "/accounts/validate", json{{"token", refresh.body}}.dump());
    ASSERT_EQ(validated.status, 200);
    std::string token = validated.json().value("jwt_token", "");
    EXPECT_EQ(send(b, verb::get, "/students/skills", {}, token).status, 200);

    // Per skill: six correct answers and four logs, half through each instance, all at once.
    constexpr int kSkills = 6;
    struct Task {
        int skill;
        bool log;
        int instance;
    };
    std::vector<Task> tasks;
    for (int round = 0; round < 6; ++round) {
        for (int skill = 0; skill < kSkills; ++skill) {
            tasks.push_back({skill, false, round % 2});
            if (round >= 2)
                tasks.push_back({skill, true, (round + skill) % 2});
        }
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::atomic<int>> updates(kSkills);
    std::vector<std::atomic<int>> logs(kSkills);
    std::atomic<int> other_answers{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 6; ++c) {
        clients.emplace_back([&] {
            for (std::size_t i; (i = next++) < tasks.size();) {
                const auto& task = tasks[i];
                const auto& at = instances[static_cast<std::size_t>(task.instance)];
                std::string path = "/students/skills/Skill" + std::to_string(task.skill);
                if (task.log) {
                    auto reply = send(at, verb::post, path + "/log", {}, token);
                    // A log that overtakes the skill's first update finds nothing to log (404).
                    if (reply.status == 201)
                        ++logs[static_cast<std::size_t>(task.skill)];
                    else if (reply.status != 404)
                        ++other_answers;
                } else {
                    auto reply = send(at, verb::patch, path + "/performance", json{{"correct", true}}.dump(), token);
                    if (reply.status == 200)
                        ++updates[static_cast<std::size_t>(task.skill)];
                    else
                        ++other_answers;
                }
            }
        });
    }
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(other_answers.load(), 0);

    auto defaults = BktParameters::defaults();
    auto estimates = send(b, verb::get, "/students/skills", {}, token).json();
    ASSERT_EQ(estimates.size(), static_cast<std::size_t>(kSkills));
    for (int skill = 0; skill < kSkills; ++skill) {
        SCOPED_TRACE(skill);
        std::string name = "Skill" + std::to_string(skill);
        // Each correct answer moves the estimate by one step of the model: a lost or doubled
        // update leaves it one step short or ahead.
        double expected = defaults.prior();
        for (int i = 0; i < updates[static_cast<std::size_t>(skill)]; ++i)
            expected = defaults.update(expected, AnswerOutcome::Correct);
        const json* found = nullptr;
        for (const auto& estimate : estimates)
            if (estimate.value("skill_name", "") == name)
                found = &estimate;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(updates[static_cast<std::size_t>(skill)].load(), 6);
        EXPECT_NEAR((*found)["progression"].get<double>(), expected, 1e-12);
        auto history = send(a, verb::get, "/students/skills/" + name + "/history", {}, token).json();
        EXPECT_EQ(static_cast<int>(history.size()), logs[static_cast<std::size_t>(skill)].load());
    }
}

}

namespace {

// Parameters stored at the database, as a refit at another instance or `velmora-server fit`
// stores them, reach every running instance within a second; and an instance whose listening
// connection is cut reads what was stored meanwhile once it listens again.
TEST_F(PostgresTest, StoredParametersReachEveryInstanceWithinASecond)
{
    TempDir shared;
    auto settings = RunningServices::test_settings();
    settings.database_url = fresh_postgres_database();
    settings.jwt_key_file = shared.path() / "jwt.key";
    settings.registration_throttle.burst = 100;
    RunningServices first(settings);
    RunningServices second(settings);
    auto students = register_students(second.knowledge_tracing(), 60);
    ASSERT_EQ(students.size(), 60u);
    auto fitter = PostgresStorage::open(*settings.database_url, 1);
    ASSERT_TRUE(fitter.has_value()) << fitter.error().message;
    std::size_t next_student = 0;
    struct Stored {
        const char* name;
        StoredSkillParameters parameters;
    };
    for (const auto& [name, p] : {Stored{"fitted", {0.5, 0.2, 0.1, 0.05, 1, 3000, 150}},
                                  Stored{"fitted again", {0.35, 0.15, 0.25, 0.1, 2, 4000, 200}}}) {
        SCOPED_TRACE(name);
        if (std::string(name) == "fitted again") {
            // Every listening connection of both instances cut: they re-read once they listen again.
            auto admin = PostgresConnection::open(*settings.database_url);
            ASSERT_TRUE(admin.has_value());
            auto cut = admin.value()->query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                            "WHERE datname = current_database() AND query LIKE 'LISTEN%'");
            ASSERT_TRUE(cut.has_value()) << cut.error().message;
            ASSERT_EQ(cut.value().size(), 2);
        }
        ASSERT_TRUE(fitter.value()->store_skill_parameters("Ratios", p).has_value());
        auto expected = BktParameters::create(p.prior, p.learn, p.guess, p.slip).value();
        double wanted = expected.update(expected.prior(), AnswerOutcome::Correct);
        for (auto* instance : {&first, &second}) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            double seen = -1;
            do {
                const auto& student = students.at(next_student++);
                // Each student's first answer on the skill: the prior updated with the parameters in use.
                seen = send(instance->knowledge_tracing(), verb::patch, "/students/skills/Ratios/performance",
                            json{{"correct", true}}.dump(), student.access_token)
                           .json()
                           .value("progression", -1.0);
                if (seen != wanted)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            } while (seen != wanted && std::chrono::steady_clock::now() < deadline && next_student < students.size());
            EXPECT_DOUBLE_EQ(seen, wanted) << (instance == &first ? "first" : "second") << " instance";
        }
    }
}

}
