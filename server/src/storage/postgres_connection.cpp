/*
 * Talks to PostgreSQL through libpq: it turns values into parameter text, runs statements and
 * hands back results that free themselves. A query is prepared on first use and then run by its
 * short server-side name, singly or as a batch in which all statements are sent before the answers
 * are read. Failures come back as errors built from libpq's message, with constraint violations
 * told apart by their SQLSTATE. The statement names and the broken flag describe one server
 * session, so both are renewed when the connection is reset. A batch that loses step with the
 * server sets that flag, and further batches are refused until the connection is made ready again.
 */
#include "storage/postgres_connection.h"

#include <base/try.h>

#include <libpq-fe.h>

#include <poll.h>

#include <charconv>
#include <cstdlib>

namespace velmora::server {

namespace {

// libpq ends its messages with a newline, which would break up a longer error text. A null, empty
// or all-blank message becomes "unknown error", so an error never ends in nothing.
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
    // On a failed conversion the range is empty, so the text is empty rather than uninitialised
    // buffer contents.
    m_text.assign(buffer, error == std::errc() ? end : buffer);
}

void PostgresArray::separate()
{
    // A text of at most one character counts as having no elements yet, so the first element gets
    // no comma before it.
    if (m_text.size() > 1)
        m_text += ',';
}

void PostgresArray::add(std::int64_t number)
{
    separate();
    m_text += std::to_string(number);
}

void PostgresArray::add(double number)
{
    separate();
    m_text += PostgresValue(number).text();
}

// Elements are quoted without exception, so commas, braces, spaces, an empty text or the word NULL
// stay plain data in the array literal. Inside the quotes only the quote and the backslash need
// escaping: a"b is written as "a\"b".
void PostgresArray::add(std::string_view text)
{
    separate();
    m_text += '"';
    for (char c : text) {
        if (c == '"' || c == '\\')
            m_text += '\\';
        m_text += c;
    }
    m_text += '"';
}

PostgresRows::PostgresRows(pg_result* result) : m_result(result) { }

// Clearing a null result does nothing, which is what lets a moved-from object be destroyed.
PostgresRows::~PostgresRows() { PQclear(m_result); }

PostgresRows::PostgresRows(PostgresRows&& other) noexcept : m_result(other.m_result) { other.m_result = nullptr; }

int PostgresRows::size() const { return PQntuples(m_result); }

std::int64_t PostgresRows::affected() const
{
    const char* count = PQcmdTuples(m_result);
    // The count is empty for commands that affect no rows by nature, such as SET; these give 0.
    return count && *count ? std::strtoll(count, nullptr, 10) : 0;
}

bool PostgresRows::is_null(int row, int column) const { return PQgetisnull(m_result, row, column) != 0; }

// A database null reads as an empty string here, and as 0 in the numeric readers below; is_null
// tells them apart. Row and column count from 0.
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
    // Stays 0 when the text does not parse, as with the empty text of a null.
    double number = 0;
    std::from_chars(value, value + PQgetlength(m_result, row, column), number);
    return number;
}

Result<std::unique_ptr<PostgresConnection>> PostgresConnection::open(const std::string& url)
{
    pg_conn* connection = PQconnectdb(url.c_str());
    // Null means only that memory ran out; a refused connection still gives an object, which has
    // to be finished.
    if (!connection)
        return Error::failure("cannot connect to the database: out of memory");
    if (PQstatus(connection) != CONNECTION_OK) {
        // libpq's message names the host and the reason, never the password.
        auto message = trimmed(PQerrorMessage(connection));
        // The message lives inside the connection, so it is copied before this frees it.
        PQfinish(connection);
        return Error::failure("cannot connect to the database: " + message);
    }
    // Owned from here on, so the early return out of TRY below closes the connection too.
    std::unique_ptr<PostgresConnection> opened(new PostgresConnection(connection));
    // Notices (such as "relation already exists, skipping") would go to stderr otherwise.
    PQsetNoticeProcessor(
        connection, [](void*, const char*) {}, nullptr);
    TRY(opened->execute("SET client_min_messages = warning"));
    return opened;
}

PostgresConnection::PostgresConnection(pg_conn* connection) : m_connection(connection) { }

PostgresConnection::~PostgresConnection() { PQfinish(m_connection); }

// Builds the error for a failed call. The result may be null when no statement result exists, and
// the connection's own message is then used. Call it before PQclear, since the state and the
// message belong to the result.
static Error error_of(pg_conn* connection, pg_result* result, const char* doing)
{
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string message = std::string(doing) + ": "
        + trimmed(result && *PQresultErrorMessage(result) ? PQresultErrorMessage(result) : PQerrorMessage(connection));
    // 23505 is PostgreSQL's unique violation and 23503 its foreign key violation: a duplicate
    // becomes a conflict, a reference to an absent row becomes not found.
    if (state && std::string_view(state) == "23505")
        return Error::conflict(message);
    if (state && std::string_view(state) == "23503")
        return Error::not_found(message);
    return Error::failure(message);
}

// Returns the server-side name for this SQL, preparing it the first time. The pointer is good
// until make_ready clears the map.
Result<const std::string*> PostgresConnection::prepared(const char* sql)
{
    auto found = m_prepared.find(sql);
    if (found == m_prepared.end()) {
        // Names run s0, s1, s2 by map size. A failed prepare adds no entry, so its number is used
        // again.
        std::string name = std::to_string(m_prepared.size());
        name.insert(0, 1, 's');
        pg_result* made = PQprepare(m_connection, name.c_str(), sql, 0, nullptr);
        if (PQresultStatus(made) != PGRES_COMMAND_OK) {
            auto error = error_of(m_connection, made, "cannot prepare database statement");
            PQclear(made);
            return error;
        }
        PQclear(made);
        found = m_prepared.emplace(sql, std::move(name)).first;
    }
    // The map's nodes stay where they are as it grows.
    return &found->second;
}

Result<PostgresRows> PostgresConnection::query(const char* sql, const std::vector<PostgresValue>& values)
{
    const std::string* name = TRY(prepared(sql));
    std::vector<const char*> texts;
    texts.reserve(values.size());
    for (const auto& value : values)
        texts.push_back(value.text().c_str());
    // No lengths or formats are passed, so the parameters go as text, and the server infers their
    // types because the prepare named none.
    pg_result* result = PQexecPrepared(m_connection, name->c_str(), static_cast<int>(texts.size()), texts.data(),
                                       nullptr, nullptr, 0);
    auto status = PQresultStatus(result);
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
        return PostgresRows(result);
    auto error = error_of(m_connection, result, "database statement failed");
    PQclear(result);
    return error;
}

Result<std::vector<PostgresRows>> PostgresConnection::pipeline(std::span<const PostgresStatement> statements)
{
    if (m_broken)
        return Error::failure("the database connection broke off");
    // Prepared beforehand: a pipeline takes no synchronous calls.
    std::vector<const std::string*> names;
    names.reserve(statements.size());
    // An error here returns before pipeline mode is entered, leaving the connection in ordinary
    // use.
    for (const auto& statement : statements)
        names.push_back(TRY(prepared(statement.sql)));
    if (PQenterPipelineMode(m_connection) != 1)
        return error_of(m_connection, nullptr, "cannot start a database pipeline");
    // Written without blocking: the server answers the first statements while the last are
    // still being sent, and each side must not wait to write while the other waits too.
    bool sent = PQsetnonblocking(m_connection, 1) == 0;
    std::vector<const char*> texts;
    for (std::size_t i = 0; sent && i < statements.size(); ++i) {
        texts.clear();
        for (const auto& value : statements[i].values)
            texts.push_back(value.text().c_str());
        // libpq copies the parameters into its send buffer, so the pointer list can be reused for
        // the next statement.
        sent = PQsendQueryPrepared(m_connection, names[i]->c_str(), static_cast<int>(texts.size()), texts.data(),
                                   nullptr, nullptr, 0)
            == 1;
    }
    sent = sent && PQpipelineSync(m_connection) == 1 && flush_pipeline();
    PQsetnonblocking(m_connection, 0);
    if (!sent) {
        // Some statements may already be on their way, so the session's state is unknown and only
        // a reset makes it usable for batches.
        auto error = error_of(m_connection, nullptr, "cannot send database statements");
        m_broken = true;
        return error;
    }

    std::vector<PostgresRows> answers;
    answers.reserve(statements.size());
    std::optional<Error> failed;
    for (std::size_t i = 0; i < statements.size() && !m_broken; ++i) {
        auto answer = pipeline_answer();
        if (!answer) {
            // The first error is the cause; the server skips the statements after it up to the
            // sync point, and those arrive as aborted. Reading goes on regardless, because each
            // answer must be taken before the sync result can be reached.
            if (!failed)
                failed = answer.error();
        } else if (answer.value()) {
            answers.push_back(std::move(*answer.value()));
        }
    }
    // Then the end of the pipeline, after which the connection takes statements one by one again.
    pg_result* end = m_broken ? nullptr : PQgetResult(m_connection);
    // Pipeline mode can be left only once the sync result has been read, so the order of these
    // checks matters.
    if (!end || PQresultStatus(end) != PGRES_PIPELINE_SYNC || PQexitPipelineMode(m_connection) != 1)
        m_broken = true;
    PQclear(end);
    if (m_broken && !failed)
        failed = error_of(m_connection, nullptr, "the database pipeline broke off");
    if (failed)
        return *failed;
    // Reached only when no statement failed, so there is one result per statement, in the order
    // given.
    return answers;
}

bool PostgresConnection::flush_pipeline()
{
    for (;;) {
        int flushed = PQflush(m_connection);
        // PQflush gives 0 when everything is sent, 1 when data remains and -1 on failure.
        if (flushed <= 0)
            return flushed == 0;
        pollfd socket{PQsocket(m_connection), POLLIN | POLLOUT, 0};
        if (::poll(&socket, 1, -1) < 0)
            return false;
        // Taking in answers that have arrived frees the server to write more, and so to read what
        // is still to be sent.
        if ((socket.revents & POLLIN) && PQconsumeInput(m_connection) != 1)
            return false;
    }
}

// Reads one statement's answer: rows on success, an empty optional if it was skipped after an
// earlier failure, or an error. A missing or surplus result means answers no longer line up with
// statements, so the connection is marked broken.
Result<std::optional<PostgresRows>> PostgresConnection::pipeline_answer()
{
    pg_result* result = PQgetResult(m_connection);
    if (!result) {
        m_broken = true;
        return error_of(m_connection, nullptr, "the database answered nothing");
    }
    // Each statement's answer ends with a null.
    if (pg_result* more = PQgetResult(m_connection)) {
        PQclear(more);
        PQclear(result);
        m_broken = true;
        return Error::failure("the database answered a statement twice");
    }
    switch (PQresultStatus(result)) {
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
        return std::optional(PostgresRows(result));
    case PGRES_PIPELINE_ABORTED:
        PQclear(result);
        return std::optional<PostgresRows>();
    default:
        break;
    }
    auto error = error_of(m_connection, result, "database statement failed");
    PQclear(result);
    return error;
}

// Also true for a transaction that has failed but is not yet rolled back, and when the connection
// is lost and its state unknown.
bool PostgresConnection::in_transaction() const { return PQtransactionStatus(m_connection) != PQTRANS_IDLE; }

// Sends the SQL as it stands, with no parameters and no preparing, and drops any rows.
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

// Brings the connection to an idle state outside any transaction: first by a rollback, otherwise
// by a full reconnect. Returns false if the reconnect fails, and a later call then tries again.
bool PostgresConnection::make_ready()
{
    if (PQstatus(m_connection) == CONNECTION_OK && !m_broken) {
        // A transaction that ended early by an error is still open on the server.
        if (PQtransactionStatus(m_connection) == PQTRANS_IDLE)
            return true;
        if (execute("ROLLBACK") && PQtransactionStatus(m_connection) == PQTRANS_IDLE)
            return true;
    }
    // The server restarted or the network dropped us; a new session has none of our statements.
    m_prepared.clear();
    // The outcome is ignored, since leaving fails while results are pending and the reset below
    // drops the session anyway.
    if (PQpipelineStatus(m_connection) != PQ_PIPELINE_OFF)
        (void)PQexitPipelineMode(m_connection);
    PQreset(m_connection);
    m_broken = PQstatus(m_connection) != CONNECTION_OK;
    return !m_broken;
}

}
