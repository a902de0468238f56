#pragma once

#include "core/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;

namespace velmora::server {

// One value bound to a statement parameter, sent as text; PostgreSQL casts it to the column's type.
class PostgresValue {
public:
    PostgresValue(std::string text) : m_text(std::move(text)) { }
    PostgresValue(const char* text) : m_text(text) { }
    PostgresValue(std::int64_t number);
    PostgresValue(double number);
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// The rows a statement answered, read as text and converted on the way out.
class PostgresRows {
public:
    explicit PostgresRows(pg_result* result);
    ~PostgresRows();
    PostgresRows(PostgresRows&& other) noexcept;
    PostgresRows& operator=(PostgresRows&&) = delete;
    PostgresRows(const PostgresRows&) = delete;

    int size() const;
    // Rows changed by an INSERT, UPDATE or DELETE.
    std::int64_t affected() const;
    bool is_null(int row, int column) const;
    std::string text(int row, int column) const;
    std::int64_t integer(int row, int column) const;
    double real(int row, int column) const;

private:
    pg_result* m_result;
};

// One libpq connection. Every statement goes through query() with its values as parameters, and
// is prepared once per connection on first use, so that the server parses and plans it once.
// Used by one thread at a time (the pool hands it out).
class PostgresConnection {
public:
    static Result<std::unique_ptr<PostgresConnection>> open(const std::string& url);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    // ErrorKind::Conflict when the statement broke a unique constraint (SQLSTATE 23505),
    // ErrorKind::NotFound when a foreign key named a row that does not exist (23503).
    Result<PostgresRows> query(const char* sql, const std::vector<PostgresValue>& values = {});
    // Statements without parameters, several at once allowed (migrations, BEGIN, COMMIT).
    Result<void> execute(const std::string& sql);

    // Readies the connection for its next user: rolls back a transaction left open, reconnects a
    // broken connection. False when the database cannot be reached.
    bool make_ready();

private:
    explicit PostgresConnection(pg_conn* connection);

    pg_conn* m_connection;
    // Keyed by the statement text's address: every caller passes a string literal.
    std::unordered_map<const char*, std::string> m_prepared;
};

}
