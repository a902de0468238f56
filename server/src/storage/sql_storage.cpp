/*
 * Runs the accounts, tokens, skill parameters, answers, history and sign-in records of a SQL
 * database through one table of statement texts and the sessions a backend hands out. A method
 * borrows a session, looks its statement up by enum value, binds the values in placeholder order
 * and turns rows into plain structs. Single statements go through run_alone and its row readers;
 * work that must land together opens a transaction and has to reach commit, since dropping the
 * session rolls it back. Answers and bulk reads are left to the backend's apply_answers and
 * read_answers. The texts are written with ? and renumbered once for PostgreSQL.
 */
#include "storage/sql_storage.h"

#include "core/names.h"

#include <base/try.h>

#include <algorithm>
#include <map>

namespace velmora::server {

namespace {

// A statement's enum value doubles as its position in SqlTexts, so each value has to stay below
// the table's size.
std::size_t index(Sql statement) { return static_cast<std::size_t>(statement); }

// prior, learn, guess, slip, fitted_at, answers and students, from column `first` on.
StoredSkillParameters skill_parameters_of(const SqlRow& row, int first)
{
    // Reads seven columns in a row, so a query must select them in exactly this order: the lookup
    // by name starts at column 0, the listing at 1 because the skill's name comes first. The
    // levels stay empty here and are filled from a second query.
    return {row.real(first),        row.real(first + 1),    row.real(first + 2),    row.real(first + 3),
            row.integer(first + 4), row.integer(first + 5), row.integer(first + 6), {}};
}

// The statements both backends run word for word, with SQLite's placeholders.
SqlTexts shared_sql_texts()
{
    // Entries start out null. The four listings that sql_texts takes as arguments are still null
    // when this table is returned.
    SqlTexts texts{};
    auto set = [&](Sql statement, const char* text) { texts[index(statement)] = text; };
    set(Sql::FindUserById, "SELECT id, first_name, last_name, username, password_hash FROM users WHERE id = ?");
    set(Sql::FindUsernamesBySkeleton, "SELECT username FROM users WHERE username_skeleton = ? ORDER BY id");
    set(Sql::UpdatePasswordHash, "UPDATE users SET password_hash = ? WHERE id = ?");
    set(Sql::StoreRefreshToken,
        "INSERT INTO refresh_tokens (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)");
    set(Sql::FindRefreshTokenOwner, "SELECT user_id FROM refresh_tokens WHERE token_hash = ? AND expires_at > ?");
    set(Sql::DeleteExpiredRefreshTokens, "DELETE FROM refresh_tokens WHERE expires_at <= ?");
    set(Sql::RevokeRefreshToken, "DELETE FROM refresh_tokens WHERE token_hash = ?");
    set(Sql::RevokeRefreshTokensOf, "DELETE FROM refresh_tokens WHERE user_id = ?");
    set(Sql::FindSkillParameters,
        "SELECT prior, learn, guess, slip, fitted_at, answers, students FROM skill_parameters "
        "WHERE skill_name = ?");
    set(Sql::StoreSkillParameters,
        "INSERT INTO skill_parameters (skill_name, prior, learn, guess, slip, fitted_at, answers, students) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (skill_name) DO UPDATE SET prior = excluded.prior, "
        "learn = excluded.learn, guess = excluded.guess, slip = excluded.slip, "
        "fitted_at = excluded.fitted_at, answers = excluded.answers, students = excluded.students");
    set(Sql::FindLevelParameters,
        "SELECT level, guess, slip FROM skill_level_parameters WHERE skill_name = ? ORDER BY level");
    // Each row joins its skill by name, so their order among skills does not matter.
    set(Sql::ListLevelParameters, "SELECT skill_name, level, guess, slip FROM skill_level_parameters ORDER BY level");
    set(Sql::ClearLevelParameters, "DELETE FROM skill_level_parameters WHERE skill_name = ?");
    set(Sql::StoreLevelParameter,
        "INSERT INTO skill_level_parameters (skill_name, level, guess, slip) VALUES (?, ?, ?, ?)");
    set(Sql::ListHistory,
        "SELECT mastery, recorded_at FROM skill_history WHERE user_id = ? AND skill_name = ? ORDER BY id");
    set(Sql::CountEstimates, "SELECT count(*) FROM skill_estimates WHERE user_id = ?");
    set(Sql::StoreReplayedEstimate,
        "UPDATE skill_estimates SET mastery = ?, updated_at = ? WHERE user_id = ? "
        "AND skill_name = ? AND last_attempt = ?");
    set(Sql::ForgetOldLoginFailures, "DELETE FROM login_failures WHERE failed_at <= ?");
    set(Sql::RecordLoginFailure, "INSERT INTO login_failures (key, failed_at) VALUES (?, ?)");
    set(Sql::TallyLoginFailures,
        "SELECT count(*), coalesce(max(failed_at), 0) FROM login_failures WHERE key = ? AND failed_at > ?");
    set(Sql::ForgetLoginFailures, "DELETE FROM login_failures WHERE key = ?");
    set(Sql::ForgetOldSignInAddresses, "DELETE FROM sign_in_addresses WHERE signed_in_at <= ?");
    set(Sql::RecordSignInAddress,
        "INSERT INTO sign_in_addresses (username_key, address, signed_in_at) VALUES (?, ?, ?) "
        "ON CONFLICT (username_key, address) DO UPDATE SET signed_in_at = excluded.signed_in_at");
    set(Sql::HasSignedInFrom,
        "SELECT 1 FROM sign_in_addresses WHERE username_key = ? AND address = ? AND signed_in_at > ?");
    set(Sql::ForgetFullRegistrationAllowances, "DELETE FROM registration_allowances WHERE full_at <= ?");
    // The bucket is full again at full_at; a registration is allowed while that lies at most the
    // allowance ahead of now, and moves it one interval on. One statement, so that two instances
    // taking the same address's registrations take turns on its row.
    set(Sql::TakeRegistration,
        "INSERT INTO registration_allowances (address, full_at) VALUES (?, ?) ON CONFLICT (address) DO UPDATE "
        "SET full_at = (CASE WHEN registration_allowances.full_at > ? THEN registration_allowances.full_at ELSE ? END) "
        "+ ? WHERE (CASE WHEN registration_allowances.full_at > ? THEN registration_allowances.full_at ELSE ? END) "
        "<= ?");
    set(Sql::ReadRegistrationAllowance, "SELECT full_at FROM registration_allowances WHERE address = ?");
    set(Sql::DeploymentId, "SELECT id FROM deployment");
    set(Sql::ReadSchemaVersion, "SELECT version FROM schema_version");
    set(Sql::UpdateSchemaVersion, "UPDATE schema_version SET version = ?");
    set(Sql::InsertSchemaVersion, "INSERT INTO schema_version (version) VALUES (?)");
    set(Sql::ReadUsernames, "SELECT id, username FROM users ORDER BY id");
    set(Sql::ClearUsernameKeys, "UPDATE users SET username_key = NULL");
    set(Sql::StoreUsernameKey, "UPDATE users SET username_key = ?, username_skeleton = ? WHERE id = ?");
    set(Sql::StoreUsernameSkeleton, "UPDATE users SET username_skeleton = ? WHERE id = ?");
    return texts;
}

}

// Completes the shared table with the four listings whose wording depends on the backend. All four
// are plain const char*, so swapping two arguments still compiles and would run the wrong query.
// The table keeps the pointers and not the characters, so the texts passed in must live as long as
// the table is used.
SqlTexts sql_texts(const char* list_skill_parameters, const char* list_attempted_skills, const char* list_estimates,
                   const char* list_history_skills)
{
    // Built once: each text keeps its address for the program's life.
    static const SqlTexts shared = shared_sql_texts();
    // A copy, so that filling in one backend's listings leaves the shared table as it was.
    SqlTexts texts = shared;
    texts[index(Sql::ListSkillParameters)] = list_skill_parameters;
    texts[index(Sql::ListAttemptedSkills)] = list_attempted_skills;
    texts[index(Sql::ListEstimates)] = list_estimates;
    texts[index(Sql::ListHistorySkills)] = list_history_skills;
    return texts;
}

// Rewrites ? placeholders as PostgreSQL's $1, $2 and so on, counting from the left: "user_id = ?
// AND skill_name = ?" becomes "user_id = $1 AND skill_name = $2". Each ? gets a number of its own,
// so a value needed twice in a statement has to be bound twice, just as with SQLite's
// placeholders.
std::string number_placeholders(std::string_view sql)
{
    std::string numbered;
    numbered.reserve(sql.size() + 16);
    int next = 0;
    bool quoted = false;
    for (char c : sql) {
        // A question mark inside a string literal is data and stays. A doubled quote within a
        // literal flips the flag twice and so leaves it unchanged.
        if (c == '\'')
            quoted = !quoted;
        if (c == '?' && !quoted)
            numbered += "$" + std::to_string(++next);
        else
            numbered += c;
    }
    return numbered;
}

// Built on first use in two steps: one static owns the numbered strings, the other holds pointers
// into them. The strings must be finished before the pointers are taken and must not change
// afterwards, or the c_str() addresses would dangle. Every entry has to be set by then, because a
// null text cannot become a string_view.
const SqlTexts& postgres_sql_texts()
{
    // COLLATE "C" orders by bytes, as SQLite does, whatever the database's locale.
    static const std::vector<std::string> numbered = [] {
        // The history listing puts COLLATE in the select list and orders by column 1, because
        // PostgreSQL requires the sort expression of a SELECT DISTINCT to be among the selected
        // ones.
        SqlTexts texts = sql_texts(
            "SELECT skill_name, prior, learn, guess, slip, fitted_at, answers, students "
            "FROM skill_parameters ORDER BY skill_name COLLATE \"C\"",
            "SELECT skill_name, count(*), count(DISTINCT user_id) FROM attempts GROUP BY skill_name "
            "ORDER BY skill_name COLLATE \"C\"",
            "SELECT skill_name, mastery FROM skill_estimates WHERE user_id = ? ORDER BY skill_name COLLATE \"C\"",
            "SELECT DISTINCT skill_name COLLATE \"C\" FROM skill_history WHERE user_id = ? ORDER BY 1");
        std::vector<std::string> all;
        for (const char* text : texts)
            all.push_back(number_placeholders(text));
        return all;
    }();
    static const SqlTexts texts = [] {
        SqlTexts pointers{};
        for (std::size_t i = 0; i < pointers.size(); ++i)
            pointers[i] = numbered[i].c_str();
        return pointers;
    }();
    return texts;
}

// Reads all accounts into memory, ordered by id, so that the session is free for the updates that
// follow and the keys can be worked out over the whole set at once.
Result<std::vector<std::pair<std::int64_t, std::string>>> read_usernames(SqlSession& session, const SqlTexts& sql)
{
    std::vector<std::pair<std::int64_t, std::string>> users;
    TRY(session.run(sql[index(Sql::ReadUsernames)], {}, "cannot read usernames",
                    [&](const SqlRow& row) { users.emplace_back(row.integer(0), row.text(1)); }));
    return users;
}

// Recomputes the key and the skeleton of every account from its username. It neither begins nor
// commits, so the caller's transaction decides whether the cleared and rewritten keys take effect
// together; a failure halfway returns with the keys partly rewritten in that transaction.
Result<void> refill_username_keys(SqlSession& session, const SqlTexts& sql)
{
    auto users = TRY(read_usernames(session, sql));
    // Cleared first, so that no key is briefly held by two accounts while they are rewritten.
    TRY(session.run(sql[index(Sql::ClearUsernameKeys)], {}, "cannot clear username keys"));
    for (const auto& [id, username, key] : assign_username_keys(users)) {
        const std::string skeleton = username_skeleton(username);
        // An account that was assigned no key keeps the NULL left by the clearing above, but its
        // skeleton is stored all the same so that lookups by skeleton still find it.
        TRY(key ? session.run(sql[index(Sql::StoreUsernameKey)], {*key, skeleton, id}, "cannot store username key")
                : session.run(sql[index(Sql::StoreUsernameSkeleton)], {skeleton, id}, "cannot store username key"));
    }
    return {};
}

Error skill_limit_reached()
{
    return Error::limit_reached("a student may practise at most " + std::to_string(kMaxSkillsPerStudent) + " skills");
}

// Gathers consecutive answers of one student and hands them over when the student changes, so rows
// must arrive grouped by student and in answer order. For answers (7, attempt 1), (7, attempt 2),
// (8, attempt 3), the third call first delivers student 7 with two answers and last_attempt 2. The
// final student has no successor to trigger this and needs an explicit flush.
void AnswerSequenceReader::add(UserId user, std::int64_t attempt, bool correct, std::int64_t level)
{
    if (!m_sequence.correct.empty() && user != m_sequence.user)
        flush();
    m_sequence.user = user;
    m_sequence.last_attempt = attempt;
    m_sequence.correct.push_back(correct);
    // The log holds what the service served; anything else is as good as unknown.
    m_sequence.levels.push_back(level >= 0 && level <= 127 ? static_cast<std::uint8_t>(level) : 0);
}

// Does nothing when no answer is pending, so a skill without answers produces no callback and a
// second flush is harmless. The callback receives the reader's own buffer, which is emptied right
// afterwards: whatever must outlive the call has to be copied.
void AnswerSequenceReader::flush()
{
    if (m_sequence.correct.empty())
        return;
    m_each(m_sequence);
    m_sequence.correct.clear();
    m_sequence.levels.clear();
}

// Expects the columns in the order FindUserById selects them: id, first name, last name, username,
// password hash. Four of them are text, so a changed order would go unnoticed by the compiler.
UserRecord SqlStorage::user_of(const SqlRow& row)
{
    return UserRecord{row.integer(0), row.text(1), row.text(2), row.text(3), row.text(4)};
}

// The entry at index n takes the schema from version n to n + 1, so the list's length is the
// latest version and entries may only be added at the end. With five entries and a database at
// version 3, entries 3 and 4 run and 5 is recorded. Steps and version number are committed
// together, so a failed step does not leave a number that claims more than was done.
Result<void> SqlStorage::migrate(std::span<const Migration> migrations)
{
    const int latest = static_cast<int>(migrations.size());
    auto opened = TRY(session(Access::Write));
    SqlSession& s = *opened;
    TRY(begin_migration(s));
    // A database without a version row counts as version 0: it runs all the steps and then gets
    // its row by INSERT instead of UPDATE. The table itself must exist once begin_migration
    // returns, or the read fails.
    int version = 0;
    bool has_row = false;
    TRY(s.run(sql(Sql::ReadSchemaVersion), {}, "cannot read schema version", [&](const SqlRow& row) {
        version = static_cast<int>(row.integer(0));
        has_row = true;
    }));
    // An older program must not touch a schema it does not know, so it refuses before changing
    // anything.
    if (version > latest)
        return Error::failure("the database has schema version " + std::to_string(version)
                              + ", newer than this program's " + std::to_string(latest));
    for (int step = version; step < latest; ++step) {
        // The script goes first, so that the step's follow-up code can use the tables and columns
        // it has just created. The follow-up gets the same session and so works inside the same
        // transaction.
        auto migrated = s.run_script(migrations[step].sql);
        if (migrated && migrations[step].then)
            migrated = migrations[step].then(s);
        if (!migrated)
            return Error::failure("cannot migrate the database to schema version " + std::to_string(step + 1) + ": "
                                  + migrated.error().message);
    }
    TRY(s.run(sql(has_row ? Sql::UpdateSchemaVersion : Sql::InsertSchemaVersion), {latest},
              "cannot record schema version"));
    return s.commit("cannot record schema version");
}

// Borrows a session for a single statement and gives it back on return, with no explicit
// transaction around it. The result is the count reported by the session, which the revoking
// methods pass on as the number of rows deleted.
Result<std::int64_t> SqlStorage::run_alone(Access access, Sql statement, std::initializer_list<SqlValue> values,
                                           std::string_view doing, RowReader read)
{
    auto opened = TRY(session(access));
    return opened->run(sql(statement), values, doing, read);
}

// The caller must commit through the returned session. Any return before that, including one made
// by TRY, undoes the work.
Result<std::unique_ptr<SqlSession>> SqlStorage::transaction(Access access)
{
    auto opened = TRY(session(access));
    TRY(opened->begin("cannot start transaction"));
    return opened;
}

namespace {

// What a statement's rows were read into, unless the statement failed.
template <typename T> Result<T> unless_failed(const Result<std::int64_t>& ran, T read)
{
    TRY(ran);
    return read;
}

// For statements whose row count does not matter: keeps the error, if there is one, and drops the
// count.
Result<void> unless_failed(const Result<std::int64_t>& ran)
{
    TRY(ran);
    return {};
}

}

// Converts each row as it arrives and keeps the database's order. If the statement fails partway,
// the rows already read are thrown away and just the error is returned, so a caller never mistakes
// a partial list for a whole one.
template <typename T, typename Read>
Result<std::vector<T>> SqlStorage::read_rows(Access access, Sql statement, std::initializer_list<SqlValue> values,
                                             std::string_view doing, const Read& read)
{
    std::vector<T> rows;
    auto ran = run_alone(access, statement, values, doing, [&](const SqlRow& row) { rows.push_back(read(row)); });
    return unless_failed(ran, std::move(rows));
}

// Keeps the first row and ignores further ones. No row is a success holding an empty optional,
// which lets callers tell "not found" apart from a failed statement.
template <typename T, typename Read>
Result<std::optional<T>> SqlStorage::read_row(Access access, Sql statement, std::initializer_list<SqlValue> values,
                                              std::string_view doing, const Read& read)
{
    std::optional<T> first;
    auto ran = run_alone(access, statement, values, doing, [&](const SqlRow& row) {
        if (!first)
            first = read(row);
    });
    return unless_failed(ran, std::move(first));
}

Result<std::optional<UserRecord>> SqlStorage::find_user_by_id(UserId id)
{
    return read_row<UserRecord>(Access::Read, Sql::FindUserById, {id}, "cannot look up user", user_of);
}

Result<std::vector<std::string>> SqlStorage::find_usernames_by_skeleton(const std::string& skeleton)
{
    return read_rows<std::string>(Access::Read, Sql::FindUsernamesBySkeleton, {skeleton}, "cannot look up usernames",
                                  [](const SqlRow& row) { return row.text(0); });
}

Result<void> SqlStorage::update_password_hash(UserId id, const std::string& password_hash)
{
    return unless_failed(
        run_alone(Access::Write, Sql::UpdatePasswordHash, {password_hash, id}, "cannot update password hash"));
}

Result<void> SqlStorage::store_refresh_token(const std::string& token_hash, UserId owner, UnixSeconds created_at,
                                             UnixSeconds expires_at)
{
    return unless_failed(run_alone(Access::AddData, Sql::StoreRefreshToken, {token_hash, owner, created_at, expires_at},
                                   "cannot store refresh token"));
}

// A token counts until the second before expires_at: one with expires_at 1000 is found at 999 and
// no longer at 1000. The cleanup deletes at expires_at <= now, the exact complement, so it does
// not remove a token this lookup would still accept.
Result<std::optional<UserId>> SqlStorage::find_refresh_token_owner(const std::string& token_hash, UnixSeconds now)
{
    return read_row<UserId>(Access::Read, Sql::FindRefreshTokenOwner, {token_hash, now}, "cannot look up refresh token",
                            [](const SqlRow& row) { return row.integer(0); });
}

Result<void> SqlStorage::delete_expired_refresh_tokens(UnixSeconds now)
{
    return unless_failed(
        run_alone(Access::Write, Sql::DeleteExpiredRefreshTokens, {now}, "cannot delete expired refresh tokens"));
}

// Returns how many rows were deleted; 0 means that no such token was stored, which is not an
// error.
Result<std::size_t> SqlStorage::revoke_refresh_token(const std::string& token_hash)
{
    return static_cast<std::size_t>(
        TRY(run_alone(Access::Write, Sql::RevokeRefreshToken, {token_hash}, "cannot revoke refresh token")));
}

Result<std::size_t> SqlStorage::revoke_refresh_tokens_of(UserId owner)
{
    return static_cast<std::size_t>(
        TRY(run_alone(Access::Write, Sql::RevokeRefreshTokensOf, {owner}, "cannot revoke refresh tokens")));
}

Result<std::optional<StoredSkillParameters>> SqlStorage::find_skill_parameters(const std::string& skill)
{
    auto opened = TRY(session(Access::Read));
    std::optional<StoredSkillParameters> found;
    TRY(opened->run(sql(Sql::FindSkillParameters), {skill}, "cannot read skill parameters", [&](const SqlRow& row) {
        if (!found)
            found = skill_parameters_of(row, 0);
    }));
    // Without a main row there is nothing to attach levels to, and the reader below dereferences
    // found, so the second query must not run.
    if (!found)
        return found;
    TRY(opened->run(sql(Sql::FindLevelParameters), {skill}, "cannot read skill parameters", [&](const SqlRow& row) {
        found->levels.push_back({static_cast<int>(row.integer(0)), row.real(1), row.real(2)});
    }));
    return found;
}

// Uses two queries for the whole listing instead of one more per skill, and matches levels to
// skills in memory.
Result<std::vector<NamedSkillParameters>> SqlStorage::list_skill_parameters()
{
    auto opened = TRY(session(Access::Read));
    std::vector<NamedSkillParameters> skills;
    TRY(opened->run(sql(Sql::ListSkillParameters), {}, "cannot read skill parameters", [&](const SqlRow& row) {
        skills.push_back(NamedSkillParameters{row.text(0), skill_parameters_of(row, 1)});
    }));
    // Maps a name to its position in skills. It is built once the list is complete, so the
    // positions stay right while the levels are appended.
    std::map<std::string, std::size_t, std::less<>> by_name;
    for (std::size_t i = 0; i < skills.size(); ++i)
        by_name.emplace(skills[i].skill_name, i);
    // By ascending level: each skill's levels come in order.
    TRY(opened->run(sql(Sql::ListLevelParameters), {}, "cannot read skill parameters", [&](const SqlRow& row) {
        auto found = by_name.find(row.text(0));
        // Levels whose skill has no main row are skipped.
        if (found != by_name.end())
            skills[found->second].parameters.levels.push_back(
                {static_cast<int>(row.integer(1)), row.real(2), row.real(3)});
    }));
    return skills;
}

// Replaces everything stored for the skill. The main row is inserted or overwritten, while the
// levels are deleted and inserted anew: if levels 1, 2 and 3 were stored and the new parameters
// hold 1 and 2, level 3 is gone afterwards. The caller must supply the transaction, or others
// could see the skill between the delete and the inserts, with its levels missing.
Result<void> SqlStorage::write_skill_parameters(SqlSession& s, const std::string& skill,
                                                const StoredSkillParameters& parameters)
{
    TRY(s.run(sql(Sql::StoreSkillParameters),
              {skill, parameters.prior, parameters.learn, parameters.guess, parameters.slip, parameters.fitted_at,
               parameters.answers, parameters.students},
              "cannot store skill parameters"));
    TRY(s.run(sql(Sql::ClearLevelParameters), {skill}, "cannot store skill parameters"));
    for (const auto& level : parameters.levels) {
        TRY(s.run(sql(Sql::StoreLevelParameter), {skill, level.level, level.guess, level.slip},
                  "cannot store skill parameters"));
    }
    return {};
}

Result<void> SqlStorage::store_skill_parameters(const std::string& skill, const StoredSkillParameters& parameters)
{
    auto opened = TRY(transaction(Access::Write));
    TRY(write_skill_parameters(*opened, skill, parameters));
    return opened->commit("cannot store skill parameters");
}

// Returns one result per update, in the order given. The whole batch is tried first; if that fails
// in a way worth retrying, each update runs alone. With three updates of which the second is
// refused, the caller gets a value, an error and a value.
Result<std::vector<Result<double>>> SqlStorage::record_attempts(std::span<const AttemptUpdate> updates)
{
    auto opened = TRY(session(Access::AddData));
    SqlSession& s = *opened;
    std::vector<Result<double>> results;
    results.reserve(updates.size());
    auto together = apply_answers(s, updates, false);
    if (together.estimates) {
        for (double value : together.estimates.value())
            results.emplace_back(value);
        return results;
    }
    // The backend sees no use in separate attempts, so the error belongs to the call as a whole
    // and not to any single update.
    if (!together.retry_one_at_a_time)
        return together.estimates.error();
    // One update failed and took the shared transaction with it: each goes again on its own, so
    // that one bad update costs the others nothing but time.
    for (const auto& update : updates) {
        // Runs on the same session as the failed batch, which must therefore be usable again by
        // now. A successful batch of one has to hold an estimate, since front() on an empty list
        // is undefined.
        auto alone = apply_answers(s, std::span(&update, 1), true);
        if (alone.estimates)
            results.emplace_back(alone.estimates.value().front());
        else
            results.emplace_back(alone.estimates.error());
    }
    return results;
}

Result<std::vector<AttemptedSkill>> SqlStorage::list_attempted_skills()
{
    return read_rows<AttemptedSkill>(Access::FitRead, Sql::ListAttemptedSkills, {}, "cannot list answered skills",
                                     [](const SqlRow& row) {
                                         return AttemptedSkill{row.text(0), row.integer(1), row.integer(2)};
                                     });
}

// Streams the answers student by student instead of collecting the whole skill. The callback may
// already have run for some students when an error comes back, so a caller has to discard what it
// built up if the call fails.
Result<void> SqlStorage::for_each_answer_sequence(const std::string& skill,
                                                  const std::function<void(const AnswerSequence&)>& each)
{
    auto opened = TRY(session(Access::FitRead));
    AnswerSequenceReader sequences(each);
    TRY(read_answers(*opened, skill, sequences));
    // Delivers the last student, whose answers no later student pushes out. It is skipped after a
    // failed read, when that sequence may be incomplete.
    sequences.flush();
    return {};
}

// Stores a skill's fitted parameters and the estimates replayed with them, and returns how many
// estimates were really written. An estimate applies just where last_attempt is still the one it
// was replayed up to; a student who has answered since matches no row and keeps the newer value.
// If a later slice fails, the slices committed before it remain, and so do the parameters.
Result<std::size_t> SqlStorage::store_fit(const std::string& skill, const StoredSkillParameters& parameters,
                                          std::span<const ReplayedEstimate> estimates, UnixSeconds now)
{
    // In slices, each its own transaction: answers coming in wait for one slice, not for all of a
    // large skill's students.
    constexpr std::size_t kEstimatesPerTransaction = 500;
    std::vector<ReplayedEstimate> sorted(estimates.begin(), estimates.end());
    // Written in student order, the order PostgreSQL's answers lock in: a slice and a batch of
    // answers never wait for each other in a circle. An UPDATE that waited for an answer's lock
    // checks last_attempt again on the row that answer left. Stable, so that one student's
    // estimates, were there two, would be written in the order given.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.user < b.user; });
    std::size_t written = 0;
    std::size_t next = 0;
    // The body runs at least once, so the parameters are stored even when there are no estimates.
    // With 1200 estimates the slices cover 0 to 499, 500 to 999 and 1000 to 1199, and the
    // parameters go in with the first.
    do {
        // An early return drops the session, which rolls the slice back.
        auto opened = TRY(transaction(Access::Write));
        SqlSession& s = *opened;
        if (next == 0)
            TRY(write_skill_parameters(s, skill, parameters));
        std::size_t end = std::min(sorted.size(), next + kEstimatesPerTransaction);
        for (; next < end; ++next) {
            const auto& estimate = sorted[next];
            auto updated = TRY(s.run(sql(Sql::StoreReplayedEstimate),
                                     {estimate.mastery, now, estimate.user, skill, estimate.last_attempt},
                                     "cannot store replayed estimate"));
            // Adds 0 for an estimate that has been overtaken by a newer answer.
            written += static_cast<std::size_t>(updated);
        }
        TRY(s.commit("cannot commit fit"));
    } while (next < sorted.size());
    return written;
}

Result<std::vector<SkillEstimate>> SqlStorage::list_estimates(UserId user)
{
    return read_rows<SkillEstimate>(Access::Read, Sql::ListEstimates, {user}, "cannot list estimates",
                                    [](const SqlRow& row) {
                                        return SkillEstimate{row.text(0), row.real(1)};
                                    });
}

Result<std::vector<std::string>> SqlStorage::list_history_skills(UserId user)
{
    return read_rows<std::string>(Access::Read, Sql::ListHistorySkills, {user}, "cannot list history",
                                  [](const SqlRow& row) { return row.text(0); });
}

Result<std::vector<HistoryEntry>> SqlStorage::list_history(UserId user, const std::string& skill)
{
    // The query does not select the skill's name, so each entry takes it from the argument.
    return read_rows<HistoryEntry>(Access::Read, Sql::ListHistory, {user, skill}, "cannot read history",
                                   [&](const SqlRow& row) {
                                       return HistoryEntry{skill, row.real(0), row.integer(1)};
                                   });
}

// Forgets failures up to and including forget_up_to, then adds one row per key, all in one
// transaction: either all the keys record the failure or none does.
Result<void> SqlStorage::record_login_failure(const std::vector<std::string>& keys, UnixSeconds at,
                                              UnixSeconds forget_up_to)
{
    auto opened = TRY(transaction(Access::Write));
    SqlSession& s = *opened;
    TRY(s.run(sql(Sql::ForgetOldLoginFailures), {forget_up_to}, "cannot forget old login failures"));
    for (const auto& key : keys)
        TRY(s.run(sql(Sql::RecordLoginFailure), {key, at}, "cannot record login failure"));
    return s.commit("cannot record login failure");
}

// Returns one tally per key, in the order of keys, each with the number of failures later than
// `after` and the time of the latest.
Result<std::vector<FailureTally>> SqlStorage::tally_login_failures(const std::vector<std::string>& keys,
                                                                   UnixSeconds after)
{
    auto opened = TRY(session(Access::Read));
    std::vector<FailureTally> tallies;
    for (const auto& key : keys) {
        std::optional<FailureTally> tally;
        TRY(opened->run(sql(Sql::TallyLoginFailures), {key, after}, "cannot count login failures",
                        [&](const SqlRow& row) {
                            tally = FailureTally{row.integer(0), row.integer(1)};
                        }));
        // An aggregate without GROUP BY answers one row even when nothing matches, with count 0
        // and, through coalesce, time 0. No row at all therefore means something went wrong and
        // must not pass for zero failures.
        if (!tally)
            return Error::failure("cannot count login failures: no count answered");
        tallies.push_back(*tally);
    }
    return tallies;
}

Result<void> SqlStorage::forget_login_failures(const std::string& key)
{
    return unless_failed(run_alone(Access::Write, Sql::ForgetLoginFailures, {key}, "cannot forget login failures"));
}

// Signing in again from a known address renews its time instead of adding a row, so an address in
// use is not forgotten.
Result<void> SqlStorage::record_sign_in_address(const std::string& username_key, const std::string& address,
                                                UnixSeconds at, UnixSeconds forget_up_to)
{
    auto opened = TRY(transaction(Access::Write));
    SqlSession& s = *opened;
    TRY(s.run(sql(Sql::ForgetOldSignInAddresses), {forget_up_to}, "cannot forget old sign-in addresses"));
    TRY(s.run(sql(Sql::RecordSignInAddress), {username_key, address, at}, "cannot record sign-in address"));
    return s.commit("cannot record sign-in address");
}

Result<bool> SqlStorage::has_signed_in_from(const std::string& username_key, const std::string& address,
                                            UnixSeconds after)
{
    // The query selects a constant, so the existence of a row is the whole answer and its content
    // is not read.
    auto found = TRY(read_row<bool>(Access::Read, Sql::HasSignedInFrom, {username_key, address, after},
                                    "cannot look up sign-in address", [](const SqlRow&) { return true; }));
    return found.has_value();
}

// Returns nothing when the registration is allowed, otherwise the seconds to wait. With burst 3,
// interval 100 and now 1000, the allowance is 200: three registrations move full_at to 1100, 1200
// and 1300. The fourth finds 1300 above 1200, is refused and waits 1300 - 1000 - 200 = 100
// seconds; at 1100 the limit is 1300 and it passes.
Result<std::optional<UnixSeconds>> SqlStorage::take_registration(const std::string& address, UnixSeconds now,
                                                                 std::int64_t burst, UnixSeconds interval)
{
    // One registration is always permitted by a full bucket, so the allowance covers the other
    // burst - 1. A burst of 0 or less is treated as 1.
    const UnixSeconds allowance = (std::max<std::int64_t>(burst, 1) - 1) * interval;
    auto opened = TRY(transaction(Access::Write));
    SqlSession& s = *opened;
    // A bucket that is full again says the same as having no row, so such rows can go without
    // changing any decision.
    TRY(s.run(sql(Sql::ForgetFullRegistrationAllowances), {now}, "cannot forget registration allowances"));
    // The eight values follow the placeholders from left to right: address and full_at for a new
    // row, then now twice and the interval for the new time, then now twice and the limit for the
    // condition.
    auto taken = TRY(s.run(sql(Sql::TakeRegistration),
                           {address, now + interval, now, now, interval, now, now, now + allowance},
                           "cannot take a registration"));
    std::optional<UnixSeconds> wait;
    // No row changed means the address has a row and the condition on its update refused.
    if (taken == 0) {
        UnixSeconds full_at = now;
        TRY(s.run(sql(Sql::ReadRegistrationAllowance), {address}, "cannot read a registration allowance",
                  [&](const SqlRow& row) { full_at = row.integer(0); }));
        // At least 1, so that a refusal does not tell the caller to wait for no time at all.
        wait = std::max<UnixSeconds>(full_at - now - allowance, 1);
    }
    // Committed after a refusal too, which keeps the cleanup done above.
    TRY(s.commit("cannot take a registration"));
    return wait;
}

// Reads all rows instead of the first, so that a table with several identities is reported as an
// error just like an empty one.
Result<std::string> SqlStorage::deployment_id()
{
    auto ids = TRY(read_rows<std::string>(Access::Read, Sql::DeploymentId, {}, "cannot read the database's identity",
                                          [](const SqlRow& row) { return row.text(0); }));
    if (ids.size() != 1)
        return Error::failure("the database holds no identity of its own");
    return ids.front();
}

}
