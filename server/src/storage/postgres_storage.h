#pragma once

#include "storage/postgres_pool.h"
#include "storage/storage.h"

#include <memory>
#include <string>

namespace velmora::server {

// Storage in a PostgreSQL database that several service instances may share. Answers lock the
// estimates they read (SELECT ... FOR UPDATE), so that two instances updating one estimate at
// once take turns instead of both starting from the same old value.
class PostgresStorage final : public Storage {
public:
    // Connects `connections` times to the database at url (a postgresql:// URL or a libpq
    // connection string) and brings its schema to the current version.
    static Result<std::unique_ptr<PostgresStorage>> open(const std::string& url, unsigned connections);

    Result<UserId> create_user(const NewUser& user) override;
    Result<std::optional<UserRecord>> find_user_by_username(const std::string& username) override;
    Result<std::optional<UserRecord>> find_user_by_id(UserId id) override;
    Result<std::vector<std::string>> find_usernames_by_skeleton(const std::string& skeleton) override;
    Result<void> update_password_hash(UserId id, const std::string& password_hash) override;

    Result<void> store_refresh_token(const std::string& token_hash, UserId owner, UnixSeconds created_at,
                                     UnixSeconds expires_at) override;
    Result<std::optional<UserId>> find_refresh_token_owner(const std::string& token_hash, UnixSeconds now) override;
    Result<void> delete_expired_refresh_tokens(UnixSeconds now) override;
    Result<std::size_t> revoke_refresh_token(const std::string& token_hash) override;
    Result<std::size_t> revoke_refresh_tokens_of(UserId owner) override;

    Result<std::optional<StoredSkillParameters>> find_skill_parameters(const std::string& skill) override;
    Result<std::vector<NamedSkillParameters>> list_skill_parameters() override;
    Result<void> store_skill_parameters(const std::string& skill, const StoredSkillParameters& parameters) override;

    Result<std::vector<Result<double>>> record_attempts(std::span<const AttemptUpdate> updates) override;

    Result<std::vector<AttemptedSkill>> list_attempted_skills() override;
    Result<void> for_each_answer_sequence(const std::string& skill,
                                          const std::function<void(const AnswerSequence&)>& each) override;
    Result<std::size_t> store_fit(const std::string& skill, const StoredSkillParameters& parameters,
                                  std::span<const ReplayedEstimate> estimates, UnixSeconds now) override;
    Result<std::vector<SkillEstimate>> list_estimates(UserId user) override;

    Result<std::optional<HistoryEntry>> append_history(UserId user, const std::string& skill,
                                                       UnixSeconds now) override;
    Result<std::vector<std::string>> list_history_skills(UserId user) override;
    Result<std::vector<HistoryEntry>> list_history(UserId user, const std::string& skill) override;

    Result<void> record_login_failure(const std::vector<std::string>& keys, UnixSeconds at,
                                      UnixSeconds forget_up_to) override;
    Result<std::vector<FailureTally>> tally_login_failures(const std::vector<std::string>& keys,
                                                           UnixSeconds after) override;
    Result<void> forget_login_failures(const std::string& key) override;

    Result<void> record_sign_in_address(const std::string& username_key, const std::string& address, UnixSeconds at,
                                        UnixSeconds forget_up_to) override;
    Result<bool> has_signed_in_from(const std::string& username_key, const std::string& address,
                                    UnixSeconds after) override;
    Result<std::string> deployment_id() override;

    // The schema version this build writes. Numbered on its own: the SQLite schema's history is
    // older, and the two need not move in step.
    static constexpr int kSchemaVersion = 2;

private:
    explicit PostgresStorage(std::unique_ptr<PostgresPool> pool);
    Result<void> migrate();

    std::unique_ptr<PostgresPool> m_pool;
};

}
