#pragma once

#include "core/clock.h"
#include "core/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::server {

using UserId = std::int64_t;

struct NewUser {
    std::string first_name;
    std::string last_name;
    std::string username;
    std::string password_hash;
};

struct UserRecord {
    UserId id = 0;
    std::string first_name;
    std::string last_name;
    std::string username;
    std::string password_hash;
};

struct SkillEstimate {
    std::string skill_name;
    double mastery = 0;
};

struct HistoryEntry {
    std::string skill_name;
    double mastery = 0;
    UnixSeconds recorded_at = 0;
};

// The guess and slip of one level (1 the easiest) of a skill's questions.
struct StoredLevelParameters {
    int level = 0;
    double guess = 0;
    double slip = 0;
};

// Tracing parameters stored for one skill; the model checks them before use. guess and slip are
// those of answers of unknown level (level 0, which is every answer from before levels were
// logged); `levels` holds the fitted levels' own, by ascending level. A fit records when it ran
// and how much data it saw; parameters set by hand carry zeros there.
struct StoredSkillParameters {
    double prior = 0;
    double learn = 0;
    double guess = 0;
    double slip = 0;
    UnixSeconds fitted_at = 0;
    std::int64_t answers = 0;
    std::int64_t students = 0;
    std::vector<StoredLevelParameters> levels;
};

// A skill that has answers in the attempts log, and how many, from how many students.
struct AttemptedSkill {
    std::string skill_name;
    std::int64_t answers = 0;
    std::int64_t students = 0;
};

// One student's answers on one skill, oldest first, and the log id of the last of them.
struct AnswerSequence {
    UserId user = 0;
    std::int64_t last_attempt = 0;
    std::vector<bool> correct;
    std::vector<std::uint8_t> levels;  // of each answer's question; 0 where unknown
};

// A student's estimate for a skill recomputed from the answers up to last_attempt.
struct ReplayedEstimate {
    UserId user = 0;
    std::int64_t last_attempt = 0;
    double mastery = 0;
};

struct NamedSkillParameters {
    std::string skill_name;
    StoredSkillParameters parameters;
};

// One answer of a student on a skill, as the attempts log keeps it.
struct Attempt {
    UserId user = 0;
    std::string skill_name;
    bool correct = false;
    UnixSeconds answered_at = 0;
    int level = 0;  // of the question answered, 1 the easiest; 0 when unknown
};

// An answer to record, and how the student's estimate for the skill follows from it: `next`
// gets the current estimate (none before the first answer) and returns the new one.
struct AttemptUpdate {
    Attempt attempt;
    std::function<double(std::optional<double>)> next;
};

// Failed sign-ins counted under one of the login throttle's keys, within its window.
struct FailureTally {
    std::int64_t count = 0;
    UnixSeconds latest = 0;  // the newest failure's time; 0 when count is 0
};

// A student has one estimate per skill answered on. The curriculum is finite (tens of topics),
// so more skills than this are not a student practising but someone filling the disk.
constexpr std::int64_t kMaxSkillsPerStudent = 300;

// Everything the services keep. One interface so that a school that outgrows one machine can put
// a PostgreSQL implementation behind it; implementations must be safe to call from several
// threads at once.
class Storage {
public:
    virtual ~Storage() = default;

    // Usernames are unique regardless of letter case (see username_key): fails with
    // ErrorKind::Conflict when any spelling of the username is taken.
    virtual Result<UserId> create_user(const NewUser& user) = 0;
    // The account with exactly this username, else the one whose username matches it regardless
    // of letter case.
    virtual Result<std::optional<UserRecord>> find_user_by_username(const std::string& username) = 0;
    virtual Result<std::optional<UserRecord>> find_user_by_id(UserId id) = 0;
    // The usernames whose skeleton (see username_skeleton) is this one, as registered.
    virtual Result<std::vector<std::string>> find_usernames_by_skeleton(const std::string& skeleton) = 0;
    virtual Result<void> update_password_hash(UserId id, const std::string& password_hash) = 0;

    // Refresh tokens are known only by their hash.
    virtual Result<void> store_refresh_token(const std::string& token_hash, UserId owner, UnixSeconds created_at,
                                             UnixSeconds expires_at)
        = 0;
    virtual Result<std::optional<UserId>> find_refresh_token_owner(const std::string& token_hash, UnixSeconds now) = 0;
    virtual Result<void> delete_expired_refresh_tokens(UnixSeconds now) = 0;
    // Revoking a refresh token deletes it: every instance on the database then refuses it.
    // Answers how many were revoked (0 when the token was unknown or already gone).
    virtual Result<std::size_t> revoke_refresh_token(const std::string& token_hash) = 0;
    virtual Result<std::size_t> revoke_refresh_tokens_of(UserId owner) = 0;

    virtual Result<std::optional<StoredSkillParameters>> find_skill_parameters(const std::string& skill) = 0;
    virtual Result<std::vector<NamedSkillParameters>> list_skill_parameters() = 0;
    virtual Result<void> store_skill_parameters(const std::string& skill, const StoredSkillParameters& parameters) = 0;

    // Appends each answer to the attempts log and stores the estimate its `next` computes, in
    // order, all in one write transaction: concurrent answers share one commit, and two answers
    // of one student never start from the same old estimate. The outer result fails when nothing
    // was stored; otherwise each update has its own result, committed when it holds a value.
    // An update of a student who has no account fails alone, with ErrorKind::NotFound.
    // A first answer on a skill that would give its student more than kMaxSkillsPerStudent
    // skills fails alone, with ErrorKind::LimitReached.
    virtual Result<std::vector<Result<double>>> record_attempts(std::span<const AttemptUpdate> updates) = 0;

    // For fitting, alongside the writes above without holding them up.
    virtual Result<std::vector<AttemptedSkill>> list_attempted_skills() = 0;
    // Calls `each` with every student's answers on the skill, one student at a time, so that
    // memory holds one sequence; `each` must not call back into storage.
    virtual Result<void> for_each_answer_sequence(const std::string& skill,
                                                  const std::function<void(const AnswerSequence&)>& each)
        = 0;
    // Stores the skill's parameters and the students' replayed estimates, a slice of students per
    // transaction so that answers coming in meanwhile wait for one slice only; the dated history
    // stays as recorded. An estimate is written only while the student's last answer
    // on the skill is still its last_attempt: a student who answered meanwhile keeps the estimate
    // that answer produced. Answers how many estimates were written.
    virtual Result<std::size_t> store_fit(const std::string& skill, const StoredSkillParameters& parameters,
                                          std::span<const ReplayedEstimate> estimates, UnixSeconds now)
        = 0;
    virtual Result<std::vector<SkillEstimate>> list_estimates(UserId user) = 0;

    // Appends the current estimate to the skill's history; nothing (and no entry) when the
    // student has no estimate for the skill yet.
    virtual Result<std::optional<HistoryEntry>> append_history(UserId user, const std::string& skill, UnixSeconds now)
        = 0;
    virtual Result<std::vector<std::string>> list_history_skills(UserId user) = 0;
    virtual Result<std::vector<HistoryEntry>> list_history(UserId user, const std::string& skill) = 0;

    // The login throttle's counts live here rather than in a process, so that every instance on
    // one database counts the same failures. Recording one failure under each key also deletes
    // every failure at or before forget_up_to, which keeps the table to one window's worth.
    virtual Result<void> record_login_failure(const std::vector<std::string>& keys, UnixSeconds at,
                                              UnixSeconds forget_up_to)
        = 0;
    // One tally per key, in the keys' order, counting the failures after `after`.
    virtual Result<std::vector<FailureTally>> tally_login_failures(const std::vector<std::string>& keys,
                                                                   UnixSeconds after)
        = 0;
    virtual Result<void> forget_login_failures(const std::string& key) = 0;

    // Where each username has signed in successfully, by the username's key and the client's
    // address as the throttle counts it. Recording one also deletes every record of a success at
    // or before forget_up_to.
    virtual Result<void> record_sign_in_address(const std::string& username_key, const std::string& address,
                                                UnixSeconds at, UnixSeconds forget_up_to)
        = 0;
    // Whether the username has signed in from the address after `after`.
    virtual Result<bool> has_signed_in_from(const std::string& username_key, const std::string& address,
                                            UnixSeconds after)
        = 0;

    // The registration throttle's allowances live here too, for the same reason: one limit for
    // every instance on one database. A token bucket per address: `burst` registrations at once,
    // then one per `interval` seconds. Takes one registration for the address, or answers the
    // seconds until the next is allowed. Forgets addresses whose bucket has filled up again.
    virtual Result<std::optional<UnixSeconds>> take_registration(const std::string& address, UnixSeconds now,
                                                                 std::int64_t burst, UnixSeconds interval)
        = 0;

    // This database's own identity: random, made when its schema was created, the same for every
    // instance on it. Tokens carry it, so that a database never accepts another's tokens even
    // where the two share a signing key.
    virtual Result<std::string> deployment_id() = 0;
};

}
