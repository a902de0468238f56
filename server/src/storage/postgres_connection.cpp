#include "storage/postgres_connection.h"

#include <base/try.h>

#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>

namespace velmora::server {

namespace {

std::string trimmed(const char* message)
{
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "unknown error" : text;
}

}

PostgresValue::PostgresValue(std::int64_t number) : m_text(std::to_string(number)) { }

PostgresValue::PostgresValue(double number)
{
    // The shortest text that reads back as the same double: a mastery must survive the trip.
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    m_text.assign(buffer, error == std::errc() ? end : buffer);
}

PostgresRows::PostgresRows(pg_result* result) : m_result(result) { }

PostgresRows::~PostgresRows() { PQclear(m_result); }

PostgresRows::PostgresRows(PostgresRows&& other) noexcept : m_result(other.m_result) { other.m_result = nullptr; }

int PostgresRows::size() const { return PQntuples(m_result); }

std::int64_t PostgresRows::affected() const
{
    const char* count = PQcmdTuples(m_result);
    return count && *count ? std::strtoll(count, nullptr, 10) : 0;
}

bool PostgresRows::is_null(int row, int column) const { return PQgetisnull(m_result, row, column) != 0; }

std::string PostgresRows::text(int row, int column) const
{
    return std::string(PQgetvalue(m_result, row, column), static_cast<std::size_t>(PQgetlength(m_result, row, column)));
}

std::int64_t PostgresRows::integer(int row, int column) const
{
    return std::strtoll(PQgetvalue(m_result, row, column), nullptr, 10);
}

double PostgresRows::real(int row, int column) const
{
    // PostgreSQL 12 and later print doubles in their shortest exact form (extra_float_digits 1).
    const char* value = PQgetvalue(m_result, row, column);
    double number = 0;
    std::from_chars(value, value + PQgetlength(m_result, row, column), number);
    return number;
}

Result<std::unique_ptr<PostgresConnection>> PostgresConnection::open(const std::string& url)
{
    pg_conn* connection = PQconnectdb(url.c_str());
    if (!connection)
        return Error::failure("cannot connect to the database: out of memory");
    if (PQstatus(connection) != CONNECTION_OK) {
        // libpq's message names the host and the reason, never the password.
        auto message = trimmed(PQerrorMessage(connection));
        PQfinish(connection);
        return Error::failure("cannot connect to the database: " + message);
    }
    std::unique_ptr<PostgresConnection> opened(new PostgresConnection(connection));
    // Notices (such as "relation already exists, skipping") would go to stderr otherwise.
    PQsetNoticeProcessor(
        connection, [](void*, const char*) {}, nullptr);
    TRY(opened->execute("SET client_min_messages = warning"));
    return opened;
}

PostgresConnection::PostgresConnection(pg_conn* connection) : m_connection(connection) { }

PostgresConnection::~PostgresConnection() { PQfinish(m_connection); }

static Error error_of(pg_conn* connection, pg_result* result, const char* doing)
{
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string message = std::string(doing) + ": "
        + trimmed(result && *PQresultErrorMessage(result) ? PQresultErrorMessage(result) : PQerrorMessage(connection));
    if (state && std::string_view(state) == "23505")
        return Error::conflict(message);
    if (state && std::string_view(state) == "23503")
        return Error::not_found(message);
    return Error::failure(message);
}

Result<PostgresRows> PostgresConnection::query(const char* sql, const std::vector<PostgresValue>& values)
{
    auto prepared = m_prepared.find(sql);
    if (prepared == m_prepared.end()) {
        std::string name = "s" + std::to_string(m_prepared.size());
        pg_result* made = PQprepare(m_connection, name.c_str(), sql, 0, nullptr);
        if (PQresultStatus(made) != PGRES_COMMAND_OK) {
            auto error = error_of(m_connection, made, "cannot prepare database statement");
            PQclear(made);
            return error;
        }
        PQclear(made);
        prepared = m_prepared.emplace(sql, std::move(name)).first;
    }
    std::vector<const char*> texts;
    texts.reserve(values.size());
    for (const auto& value : values)
        texts.push_back(value.text().c_str());
    pg_result* result = PQexecPrepared(m_connection, prepared->second.c_str(), static_cast<int>(texts.size()),
                                       texts.data(), nullptr, nullptr, 0);
    auto status = PQresultStatus(result);
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
        return PostgresRows(result);
    auto error = error_of(m_connection, result, "database statement failed");
    PQclear(result);
    return error;
}

Result<void> PostgresConnection::execute(const std::string& sql)
{
    pg_result* result = PQexec(m_connection, sql.c_str());
    auto status = PQresultStatus(result);
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
        PQclear(result);
        return {};
    }
    auto error = error_of(m_connection, result, "database statement failed");
    PQclear(result);
    return error;
}

bool PostgresConnection::make_ready()
{
    if (PQstatus(m_connection) == CONNECTION_OK) {
        // A transaction that ended early by an error is still open on the server.
        if (PQtransactionStatus(m_connection) == PQTRANS_IDLE)
            return true;
        if (execute("ROLLBACK") && PQtransactionStatus(m_connection) == PQTRANS_IDLE)
            return true;
    }
    // The server restarted or the network dropped us; a new session has none of our statements.
    m_prepared.clear();
    PQreset(m_connection);
    return PQstatus(m_connection) == CONNECTION_OK;
}

}
