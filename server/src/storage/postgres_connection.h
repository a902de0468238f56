#pragma once

#include "core/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// An array parameter (`$1::bigint[]` and the like) in PostgreSQL's text form, built an element
// at a time: one statement then carries a whole batch's values for one column.
class PostgresArray {
public:
    void add(std::int64_t number);
    void add(double number);
    // Quoted, so that any text (commas, braces, quotes, backslashes, the word NULL) stays one
    // element and reads back as written.
    void add(std::string_view text);
    PostgresValue value() const { return m_text + '}'; }

private:
    void separate();
    std::string m_text = "{";
};

// One statement of a pipeline, with its values.
struct PostgresStatement {
    const char* sql;
    std::vector<PostgresValue> values;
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
    // Sends the statements together and then waits for all their answers: one round trip for
    // all of them, however many there are. They run in order; the first that fails is the
    // error, and those after it are not run. A transaction they leave open stays open.
    Result<std::vector<PostgresRows>> pipeline(std::span<const PostgresStatement> statements);
    // Whether a transaction is open (or failed and not yet rolled back) on the server.
    bool in_transaction() const;

    // Readies the connection for its next user: rolls back a transaction left open, reconnects a
    // broken connection. False when the database cannot be reached.
    bool make_ready();

private:
    explicit PostgresConnection(pg_conn* connection);
    // The name the statement is prepared under on this connection, preparing it the first time.
    Result<const std::string*> prepared(const char* sql);
    // Sends what libpq holds for the server, reading the server's answers meanwhile so that
    // neither side waits on the other's full buffer.
    bool flush_pipeline();
    // Reads one statement's answer in a pipeline: its rows, its error, or nothing when an
    // earlier error skipped it.
    Result<std::optional<PostgresRows>> pipeline_answer();

    pg_conn* m_connection;
    // Set when a pipeline could not be ended cleanly: the connection is reopened before reuse.
    bool m_broken = false;
    // Keyed by the statement text's address: every caller passes a string literal.
    std::unordered_map<const char*, std::string> m_prepared;
};

}
