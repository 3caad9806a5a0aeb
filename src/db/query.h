// Pieces the converter's statements share: the dotted date every date comparison uses, column
// bindings, and the one-row query that the lookups and the formatting query of the output line
// run.
//
// A one-row query follows the statement life of database.h: allocate, format, execute, bind,
// fetch once, free, and only then look at what the fetch brought.  Every column is bound with an
// indicator of its own, so that a NULL column can be told from a value; the caller reads the
// indicators after the fetch.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "db/database.h"
#include "text/field.h"

namespace snp {

/// A booking date DDMMYY as DD.MM.YY: characters 1-2, ".", 3-4, ".", 5-6, each pair taken by
/// position as it stands, nothing validated.  A shorter date gives shorter pairs.
Field<9> DottedDate(std::string_view ddmmyy);

/// One result column: where the driver puts it and where it says whether it was NULL.
struct ColumnBinding {
    SQLSMALLINT c_type;
    SQLPOINTER buffer;
    SQLLEN buffer_length;  // the buffer's full size, terminator included
    SQLLEN* indicator;
};

/// A character column into a field; the driver cuts a longer value to N-1 characters.
template <std::size_t N>
ColumnBinding TextColumn(Field<N>& field, SQLLEN& indicator) {
    return {SQL_C_CHAR, field.data(), static_cast<SQLLEN>(N), &indicator};
}

/// A 32-bit integer column.
inline ColumnBinding IntColumn(std::int32_t& value, SQLLEN& indicator) {
    return {SQL_C_LONG, &value, static_cast<SQLLEN>(sizeof value), &indicator};
}

/// Binds `columns` to the result columns of `stmt`, in order from column 1.  Every indicator is
/// first set to SQL_NULL_DATA: a column the fetch leaves alone reads as NULL, not as whatever the
/// indicator held.
void BindColumns(SQLHSTMT stmt, std::initializer_list<ColumnBinding> columns);

/// Reads what is left of the answer on `stmt` after its one fetch, to its end, so that freeing
/// the handle leaves the driver nothing to cancel (a cancel costs a round trip to the server).
/// The bindings of the handle are released first: the fetched values stay as they are.  kDone, or
/// the outcome of a failure on the way (code 0; db.diag is not touched).
DbOutcome ReadToTheEnd(DbState& db, SQLHSTMT stmt);

/// SQLFetch on `stmt`, marked as the statement in progress.  SQL_ERROR, without fetching, when a
/// cancel was asked for before it.
SQLRETURN FetchInProgress(DbState& db, SQLHSTMT stmt);

/// Whether a one-row query got as far as executing its statement.
enum class QueryStage { NotExecuted, Executed };

/// Runs `statement_template` with `values` on a fresh statement handle and reads its first row
/// into `columns`.  kDone a row was read (SQL_SUCCESS or SQL_SUCCESS_WITH_INFO); kNoRow (100);
/// otherwise the failure, with code -1 for no statement handle or a value that cannot stand in
/// the statement (see FormatStatementOrRefuse), the result of ExecuteStatement when the execution
/// failed, or else the fetch's own code.  A failure that stops the run while the answer is read
/// to its end makes the outcome kStop with the fetch's code.  The fetch result is kept in
/// db.fetch_status.  `stage`, when given, tells whether the statement was executed.
DbOutcome QueryFirstRow(DbState& db, std::string_view statement_template,
                        std::initializer_list<std::string_view> values,
                        std::initializer_list<ColumnBinding> columns, QueryStage* stage = nullptr);

/// Formats the statement like FormatStatement.  When a value cannot stand in it (a current schema
/// that is no regular identifier, the only unquoted value of any statement; a byte code page 1252
/// does not define), nothing is sent: db.diag is filled with a record saying why (SQLSTATE 42000
/// for the schema, 22018 for the byte, as a server would), so that the failure report shows it,
/// and false comes back.
bool FormatStatementOrRefuse(DbState& db, std::string_view statement_template,
                             std::initializer_list<std::string_view> values);

/// The outcome of a statement FormatStatementOrRefuse refused: code -1, classified by its record.
DbOutcome RefusedStatement(DbState& db);

/// The function type of a message type as the output line carries it, in place: trailing blanks
/// removed, then filled up to five characters with leading zeros (7 -> 00007, empty -> 00000; a
/// text of five characters stays as it is), and "000-9" becomes "00000".
void FormatFunctionType(Field<6>& function_type);

}  // namespace snp
