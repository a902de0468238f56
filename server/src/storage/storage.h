#pragma once

#include "core/clock.h"
#include "core/result.h"

#include <cstdint>
#include <functional>
#include <optional>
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

// Tracing parameters stored for one skill; the model checks them before use.
struct StoredSkillParameters {
    double prior = 0;
    double learn = 0;
    double guess = 0;
    double slip = 0;
};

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
    virtual Result<void> update_password_hash(UserId id, const std::string& password_hash) = 0;

    // Refresh tokens are known only by their hash.
    virtual Result<void> store_refresh_token(const std::string& token_hash, UserId owner, UnixSeconds created_at,
                                             UnixSeconds expires_at) = 0;
    virtual Result<std::optional<UserId>> find_refresh_token_owner(const std::string& token_hash, UnixSeconds now) = 0;
    virtual Result<void> delete_expired_refresh_tokens(UnixSeconds now) = 0;

    virtual Result<std::optional<StoredSkillParameters>> find_skill_parameters(const std::string& skill) = 0;
    virtual Result<void> store_skill_parameters(const std::string& skill, const StoredSkillParameters& parameters) = 0;

    // Reads the student's estimate for the skill (none before the first update), lets `next`
    // compute the new one and stores it, all in one write transaction so that two updates at once
    // cannot both start from the same old value.
    virtual Result<double> update_estimate(UserId user, const std::string& skill,
                                           const std::function<double(std::optional<double>)>& next,
                                           UnixSeconds now) = 0;
    virtual Result<std::vector<SkillEstimate>> list_estimates(UserId user) = 0;

    // Appends the current estimate to the skill's history; nothing (and no entry) when the
    // student has no estimate for the skill yet.
    virtual Result<std::optional<HistoryEntry>> append_history(UserId user, const std::string& skill,
                                                               UnixSeconds now) = 0;
    virtual Result<std::vector<std::string>> list_history_skills(UserId user) = 0;
    virtual Result<std::vector<HistoryEntry>> list_history(UserId user, const std::string& skill) = 0;
};

}
