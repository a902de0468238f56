#pragma once

#include "storage/storage.h"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora::server {

// One value bound to a statement parameter. Text is borrowed: it must outlive the statement's run.
class SqlValue {
public:
    enum class Type { Integer, Real, Text };

    template <std::integral T> SqlValue(T number) : m_type(Type::Integer), m_integer(static_cast<std::int64_t>(number))
    {
    }
    SqlValue(double number) : m_type(Type::Real), m_real(number) { }
    SqlValue(const std::string& text) : m_type(Type::Text), m_text(text) { }

    Type type() const { return m_type; }
    std::int64_t integer() const { return m_integer; }
    double real() const { return m_real; }
    std::string_view text() const { return m_text; }

private:
    Type m_type;
    std::int64_t m_integer = 0;
    double m_real = 0;
    std::string_view m_text;
};

// One row a statement answered, read by column.
class SqlRow {
public:
    virtual std::int64_t integer(int column) const = 0;
    virtual double real(int column) const = 0;
    virtual std::string text(int column) const = 0;

protected:
    ~SqlRow() = default;
};

// What a statement's rows are handed to, one at a time. Refers to the callable, never owns it: a
// statement's rows are read while the caller's frame is still there.
class RowReader {
public:
    RowReader() = default;
    // The constraint keeps copies and moves of a RowReader on its own constructors; clang-tidy
    // does not read it.
    template <typename F>
    requires(!std::same_as<std::remove_cvref_t<F>, RowReader>)
        RowReader(F&& read)  // NOLINT(bugprone-forwarding-reference-overload)
        : m_target(const_cast<void*>(static_cast<const void*>(&read))),
          m_call([](void* target, const SqlRow& row) { (*static_cast<std::remove_reference_t<F>*>(target))(row); })
    {
    }

    explicit operator bool() const { return m_call != nullptr; }
    void operator()(const SqlRow& row) const { m_call(m_target, row); }

private:
    void* m_target = nullptr;
    void (*m_call)(void*, const SqlRow&) = nullptr;
};

// One connection, held for one request: the SQLite writer under its lock, or a PostgreSQL
// connection borrowed from the pool. A transaction still open when it ends is rolled back.
class SqlSession {
public:
    virtual ~SqlSession() = default;

    // Runs one statement, in this backend's spelling, with the values bound in order, and hands
    // every row it answers to `read`. Answers how many rows it changed. `doing` is what SQLite's
    // failures say they were doing; PostgreSQL's say the server's own words.
    virtual Result<std::int64_t> run(const char* sql, std::initializer_list<SqlValue> values, std::string_view doing,
                                     RowReader read = {})
        = 0;
    // Statements without parameters, several at once (a migration's).
    virtual Result<void> run_script(const char* sql) = 0;
    virtual Result<void> begin(std::string_view doing) = 0;
    virtual Result<void> commit(std::string_view doing) = 0;
};

// The statements both backends run, each named once; the text of each is in the backend's spelling.
enum class Sql : std::size_t {
    FindUserById,
    FindUsernamesBySkeleton,
    UpdatePasswordHash,
    StoreRefreshToken,
    FindRefreshTokenOwner,
    DeleteExpiredRefreshTokens,
    RevokeRefreshToken,
    RevokeRefreshTokensOf,
    FindSkillParameters,
    StoreSkillParameters,
    FindLevelParameters,
    ListLevelParameters,
    ClearLevelParameters,
    StoreLevelParameter,
    ListHistory,
    CountEstimates,
    StoreReplayedEstimate,
    ForgetOldLoginFailures,
    RecordLoginFailure,
    TallyLoginFailures,
    ForgetLoginFailures,
    ForgetOldSignInAddresses,
    RecordSignInAddress,
    HasSignedInFrom,
    ForgetFullRegistrationAllowances,
    TakeRegistration,
    ReadRegistrationAllowance,
    DeploymentId,
    ReadSchemaVersion,
    UpdateSchemaVersion,
    InsertSchemaVersion,
    ReadUsernames,
    ClearUsernameKeys,
    StoreUsernameKey,
    StoreUsernameSkeleton,
    // Lists in byte order, which each backend asks for in its own words.
    ListSkillParameters,
    ListAttemptedSkills,
    ListEstimates,
    ListHistorySkills,
    Count
};

using SqlTexts = std::array<const char*, static_cast<std::size_t>(Sql::Count)>;

// The shared statements with `?` placeholders, as SQLite takes them, and with the listings' texts
// given by the caller.
SqlTexts sql_texts(const char* list_skill_parameters, const char* list_attempted_skills, const char* list_estimates,
                   const char* list_history_skills);
// The same texts with PostgreSQL's numbered placeholders ($1, $2, ...). Rewritten once: the texts
// live as long as the program, and each one keeps its address, which prepared statements are
// keyed by.
const SqlTexts& postgres_sql_texts();
// `?` placeholders, outside quoted text, numbered as PostgreSQL wants them.
std::string number_placeholders(std::string_view sql);

// Moves a schema from one version to the next: a script, then data changes SQL alone cannot express.
struct Migration {
    const char* sql;
    Result<void> (*then)(SqlSession&) = nullptr;
};

// Every account's id and username, oldest first.
Result<std::vector<std::pair<std::int64_t, std::string>>> read_usernames(SqlSession& session, const SqlTexts& sql);
// Gives every account the key and skeleton of today's rules (see username_key): keys made before
// usernames were compared in composed form differ for names typed with combining marks. Oldest
// account first: where two names are now one, the older account takes the key.
Result<void> refill_username_keys(SqlSession& session, const SqlTexts& sql);

// Why a first answer on one more skill is refused (see kMaxSkillsPerStudent).
Error skill_limit_reached();

// Turns a skill's answers, read in student order, into one sequence per student.
class AnswerSequenceReader {
public:
    explicit AnswerSequenceReader(const std::function<void(const AnswerSequence&)>& each) : m_each(each) { }
    void add(UserId user, std::int64_t attempt, bool correct, std::int64_t level);
    // Hands on the sequence being gathered, if any.
    void flush();
    // The student whose answers came last.
    UserId last_user() const { return m_sequence.user; }

private:
    const std::function<void(const AnswerSequence&)>& m_each;
    AnswerSequence m_sequence;
};

// What both backends do alike: the statements they share, the migration runner, the fit stored
// in slices, a batch of answers written whole or else one at a time, and answers grouped per
// student. A backend supplies its connections, its own spelling of a few statements, and the
// requests it answers its own way.
class SqlStorage : public Storage {
public:
    Result<std::optional<UserRecord>> find_user_by_id(UserId id) final;
    Result<std::vector<std::string>> find_usernames_by_skeleton(const std::string& skeleton) final;
    Result<void> update_password_hash(UserId id, const std::string& password_hash) final;

    Result<void> store_refresh_token(const std::string& token_hash, UserId owner, UnixSeconds created_at,
                                     UnixSeconds expires_at) final;
    Result<std::optional<UserId>> find_refresh_token_owner(const std::string& token_hash, UnixSeconds now) final;
    Result<void> delete_expired_refresh_tokens(UnixSeconds now) final;
    Result<std::size_t> revoke_refresh_token(const std::string& token_hash) final;
    Result<std::size_t> revoke_refresh_tokens_of(UserId owner) final;

    Result<std::optional<StoredSkillParameters>> find_skill_parameters(const std::string& skill) final;
    Result<std::vector<NamedSkillParameters>> list_skill_parameters() final;
    Result<void> store_skill_parameters(const std::string& skill, const StoredSkillParameters& parameters) final;

    Result<std::vector<Result<double>>> record_attempts(std::span<const AttemptUpdate> updates) final;

    Result<std::vector<AttemptedSkill>> list_attempted_skills() final;
    Result<void> for_each_answer_sequence(const std::string& skill,
                                          const std::function<void(const AnswerSequence&)>& each) final;
    Result<std::size_t> store_fit(const std::string& skill, const StoredSkillParameters& parameters,
                                  std::span<const ReplayedEstimate> estimates, UnixSeconds now) final;
    Result<std::vector<SkillEstimate>> list_estimates(UserId user) final;

    Result<std::vector<std::string>> list_history_skills(UserId user) final;
    Result<std::vector<HistoryEntry>> list_history(UserId user, const std::string& skill) final;

    Result<void> record_login_failure(const std::vector<std::string>& keys, UnixSeconds at,
                                      UnixSeconds forget_up_to) final;
    Result<std::vector<FailureTally>> tally_login_failures(const std::vector<std::string>& keys,
                                                           UnixSeconds after) final;
    Result<void> forget_login_failures(const std::string& key) final;

    Result<void> record_sign_in_address(const std::string& username_key, const std::string& address, UnixSeconds at,
                                        UnixSeconds forget_up_to) final;
    Result<bool> has_signed_in_from(const std::string& username_key, const std::string& address,
                                    UnixSeconds after) final;
    Result<std::optional<UnixSeconds>> take_registration(const std::string& address, UnixSeconds now,
                                                         std::int64_t burst, UnixSeconds interval) final;
    Result<std::string> deployment_id() final;

protected:
    explicit SqlStorage(const SqlTexts& sql) : m_sql(sql) { }

    // What a session is for. Adding data is refused by a store that can no longer keep it; the
    // fit's long reads may go through a connection of their own.
    enum class Access { Read, Write, AddData, FitRead };
    virtual Result<std::unique_ptr<SqlSession>> session(Access access) = 0;
    // A session of its own with a transaction begun on it.
    Result<std::unique_ptr<SqlSession>> transaction(Access access);
    // One statement on a session of its own.
    Result<std::int64_t> run_alone(Access access, Sql statement, std::initializer_list<SqlValue> values,
                                   std::string_view doing, RowReader read = {});

    // Brings the schema from whatever version it has to migrations.size(), in one transaction.
    Result<void> migrate(std::span<const Migration> migrations);
    // Opens the migration's transaction on `session`, with whatever keeps two migrations apart.
    virtual Result<void> begin_migration(SqlSession& session) = 0;

    // How a batch of answers went: their estimates, or the failure that took the transaction
    // with it, and whether the updates may yet go through one at a time (one of them failed) or
    // would each fail the same way (the transaction itself did).
    struct AppliedAnswers {
        Result<std::vector<double>> estimates;
        bool retry_one_at_a_time = false;
    };
    // Stores the updates in order in one transaction. `alone` when this is one update of a
    // batch that failed together.
    virtual AppliedAnswers apply_answers(SqlSession& session, std::span<const AttemptUpdate> updates, bool alone) = 0;

    // Hands the skill's answers, in student order and each student's oldest first, to `sequences`.
    virtual Result<void> read_answers(SqlSession& session, const std::string& skill, AnswerSequenceReader& sequences)
        = 0;

    const char* sql(Sql statement) const { return m_sql[static_cast<std::size_t>(statement)]; }
    // The skill's row and its levels' rows, replacing what was stored, inside the caller's transaction.
    Result<void> write_skill_parameters(SqlSession& session, const std::string& skill,
                                        const StoredSkillParameters& parameters);

    static UserRecord user_of(const SqlRow& row);

private:
    // Every row of one statement, each as `read` makes it of the row.
    template <typename T, typename Read>
    Result<std::vector<T>> read_rows(Access access, Sql statement, std::initializer_list<SqlValue> values,
                                     std::string_view doing, const Read& read);
    // The first row of one statement, if it answered any.
    template <typename T, typename Read>
    Result<std::optional<T>> read_row(Access access, Sql statement, std::initializer_list<SqlValue> values,
                                      std::string_view doing, const Read& read);

    const SqlTexts m_sql;
};

}
