// Database access: the run's single ODBC connection, the diagnostics it captures, the statement
// convention every query follows, the badge cursor, the master-data lookups and the canteen insert.
//
// Every operation of a booking returns a DbOutcome (db/outcome.h): done, no row, this booking's
// own failure, or the run must stop, and why; ClassifyFailure is the one rule that decides.  Its
// code, as the log prints it:
//     0    done: connected, executed, or a row was read
//   100    no row (SQL_NO_DATA)
//    -1    a handle was not allocated, the connect failed, a fetch returned SQL_ERROR, or a
//          statement failed without a native error code of its own (see ExecuteStatement)
//    -2    a fetch returned SQL_INVALID_HANDLE (lookups pass fetch codes through)
//  other   the native error code of a failed statement execution; DbState::diag holds its record
//
// Nothing here prints, except the trace of ReadMessageType.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "db/outcome.h"
#include "text/field.h"

namespace snp {

/// The last captured ODBC diagnostic.  Each capture zeroes it first; a later success keeps it.
struct DiagnosticRecord {
    Field<256> state;     // five-character SQLSTATE
    Field<1000> message;  // at most 999 characters; the driver cuts a longer message
    std::int32_t native_error = 0;
};

/// The most diagnostic records of a refused connection that are kept: a driver may put the cause
/// (a certificate not trusted, a login refused) behind a general first record.
inline constexpr int kMaxConnectRecords = 5;

/// Frees a statement handle exactly once.  A statement's life: allocate, format, execute, bind,
/// fetch once, free, and only then look at what the fetch brought.
struct FreeStmt {
    void operator()(SQLHSTMT h) const noexcept { SQLFreeHandle(SQL_HANDLE_STMT, h); }
};
using StmtHandle = std::unique_ptr<void, FreeStmt>;

/// The statement text being sent (afterwards: the last one sent).
class StatementBuffer {
  public:
    const std::string& text() const { return text_; }
    SQLCHAR* sql() { return reinterpret_cast<SQLCHAR*>(text_.data()); }
    std::string& mutable_text() { return text_; }

  private:
    std::string text_;
};

/// The canteen host record, 105 bytes; the columns of the canteen table carry the same names.
struct sqlZkv321Kan {
    Field<3> KanPor;
    Field<3> KanFcd;
    Field<9> KanDtm;
    Field<5> KanUhr;
    Field<4> KanMsk;
    Field<14> KanAwn;
    Field<67> KanDat;
};
static_assert(sizeof(sqlZkv321Kan) == 105);

/// Everything the database operations share, once for the whole run.
struct DbState {
    // Environment and connection live until the process ends: the run never disconnects, so these
    // are plain handles without an owner.  ConnectDatabase replaces them cleanly.
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;

    DiagnosticRecord diag;
    // Every diagnostic record of the last refused connection, the first of them also in diag.
    std::array<DiagnosticRecord, kMaxConnectRecords> connect_records;
    int connect_record_count = 0;
    StatementBuffer statement;
    Field<32> current_schema;  // at most 31 characters
    std::int32_t fetch_status = 0;

    StmtHandle asw_cursor;  // the open badge cursor; empty means closed

    // Time limit in seconds of the login and of every statement, which start-up sets from the
    // configuration; 0 sets none of the converter's own, so the driver's settings apply.
    std::uint32_t timeout_seconds = 0;
    // The statement whose ODBC call is running, so that another thread can cancel it; and whether
    // a cancel has been asked for, after which no statement starts and every failure stops the
    // run.  Guarded by progress_mutex.
    std::mutex progress_mutex;
    SQLHSTMT in_progress = SQL_NULL_HSTMT;
    std::atomic<bool> cancel_requested = false;
    std::atomic<bool> connecting = false;  // SQLConnect is running
    // Whether the last statement was not sent at all, because the run was stopping.
    bool statement_not_sent = false;
};

// --- Connection, diagnostics, schema -------------------------------------------------------------

/// Connects to data source `dsn` as `login` with `password` (each at most 23 characters; longer
/// values are refused with -1 before any ODBC call).  Frees (and disconnects) a connection held
/// from an earlier call first.  0 connected, -1 not connected (when the driver refused,
/// connect_records holds its diagnostic records, at most kMaxConnectRecords, and diag the first).
int ConnectDatabase(DbState& db, std::string_view login, std::string_view password,
                    std::string_view dsn);

/// The message of a diagnostic record as it may be shown: drivers do not repeat the password, but
/// should one ever do, the message is left out whole (masking the password within a known text
/// would show it).  A password of fewer than four characters is not looked for, as such a string
/// turns up in almost every message.
std::string_view ShownDiagnosticMessage(std::string_view message, std::string_view password);

/// The driver manager's name and version, as it reports them ("unixODBC 2.3.11"), or "unbekannt".
std::string DriverManagerVersion();

/// Zeroes `record`, then reads the first diagnostic record of the handle into it.  With no record
/// on the handle it stays zeroed (empty texts, native error 0).
void CaptureDiagnostics(SQLSMALLINT handle_type, SQLHANDLE handle, DiagnosticRecord& record);

/// Makes `schema` the current schema (at most 31 characters).  Always 0.
int SelectSchema(DbState& db, std::string_view schema);

/// Whether the driver reports the connection dead.
bool ConnectionDead(DbState& db);

// The outcome of a failure, classified by ClassifyFailure (db/outcome.h), for each of the three
// ways a failure is met.

/// A statement handle that could not be allocated: code -1, no record of its own (db.diag holds
/// an earlier one, which therefore says nothing about this failure).
DbOutcome AllocationFailure(DbState& db);
/// A failure whose record ExecuteStatement or FormatStatementOrRefuse has just put into db.diag.
DbOutcome CapturedFailure(DbState& db, int code);
/// A failed ODBC call on `stmt` after the execution (a fetch, reading on): its first record is
/// looked at without touching db.diag, so the log still shows the last captured record.
DbOutcome StatementFailure(DbState& db, SQLHSTMT stmt, int code);

// --- Cancelling from another thread --------------------------------------------------------------

/// Marks a statement as in progress for the length of one ODBC call on it.  When a cancel has
/// been asked for already, nothing is marked and the call must not be made: `refused()` says so.
class StatementProgress {
  public:
    StatementProgress(DbState& db, SQLHSTMT stmt);
    ~StatementProgress();
    StatementProgress(const StatementProgress&) = delete;
    StatementProgress& operator=(const StatementProgress&) = delete;
    bool refused() const { return refused_; }

  private:
    DbState& db_;
    bool refused_ = false;
};

/// From any thread: asks that no further statement start, and cancels the one in progress
/// (SQLCancel), whose call then fails and counts as a lost connection.
void CancelStatementInProgress(DbState& db);
/// From any thread: whether an ODBC call on a statement, or the login, is running.
bool IsStatementInProgress(DbState& db);

// --- Statement convention ------------------------------------------------------------------------

/// Whether `name` can stand unquoted as a schema prefix: empty, or a regular identifier of a
/// code page 1252 database (a letter of that code page, _, @ or # first; then letters, digits,
/// _, @, # and $).  Nothing that could end or change the name passes: no blank, quote, dot,
/// semicolon, comment marker, bracket or control byte.
bool IsRegularIdentifier(std::string_view name);

/// Whether a byte is one that code page 1252 does not define (0x81, 0x8D, 0x8F, 0x90, 0x9D): no
/// driver can carry it to the server as that code page's character.
bool IsUndefinedInCodePage(char byte);

/// What became of formatting a statement.
enum class FormatResult {
    kFormatted,
    kNotAnIdentifier,  // an unquoted value (a schema prefix) that fails IsRegularIdentifier
    kUndefinedByte,    // a quoted value holds a byte code page 1252 does not define
    kMalformed,        // a zero byte in a value, or placeholders and values that do not pair up
};

/// Formats `statement_template` into db.statement, replacing each "%s" by the next value in order.
/// A value that stands between single quotes in the template has its single quotes doubled, so no
/// value can end the quoted text.  A value that stands unquoted (a schema prefix) must pass
/// IsRegularIdentifier.  Unless kFormatted comes back, db.statement is left as it was, and
/// `refused` (when given) names the value at fault.
FormatResult FormatStatement(DbState& db, std::string_view statement_template,
                             std::initializer_list<std::string_view> values,
                             std::string_view* refused = nullptr);

/// Allocates a statement handle on the connection.  Empty on failure.
StmtHandle AllocateStatement(DbState& db);

/// SQLExecDirect of db.statement on `stmt`.  Returns 0 unless it returned SQL_ERROR; then
/// captures the statement's diagnostics into db.diag and returns the native error code, or -1
/// when that code is 0 or there was no diagnostic record (a lost connection looks like that).
/// CapturedFailure(db, code) classifies it.
int ExecuteStatement(DbState& db, SQLHSTMT stmt);

/// ExecuteStatement, classified: kDone, or the failure's outcome.
DbOutcome Execute(DbState& db, SQLHSTMT stmt);

// --- Badge cursor --------------------------------------------------------------------------------

/// Opens the badge cursor for `badge_number` (trailing white space ignored) as of `booking_date`
/// (DDMMYY).  kDone open; otherwise the failure (code -1 no handle, or the native error code;
/// cursor closed).
DbOutcome OpenAswCursor(DbState& db, std::string_view badge_number, std::string_view booking_date);
/// Fetches the first row into the three caller buffers, trailing blanks removed; a NULL column
/// arrives as the empty text.  kDone a row, kNoRow (100), or the failure (-1: no cursor or the
/// fetch failed).  Reading the rest of the answer may still find that the run must stop.
DbOutcome FetchAswCursor(DbState& db, Field<9>& personnel_number, Field<6>& licence,
                         Field<6>& client);
/// Closes the cursor if open.  Always 0.
int CloseAswCursor(DbState& db);

// --- Canteen insert ------------------------------------------------------------------------------

/// Inserts one row into <current schema>.Zkv321Kan.  kDone inserted; otherwise the failure (code -1
/// no handle, or the native error code).  The code is also stored in db.fetch_status (except for a
/// handle not allocated).
DbOutcome InsertCanteenBooking(DbState& db, const sqlZkv321Kan& record);

// --- Master-data lookups -------------------------------------------------------------------------
// Each returns kDone with its row, kNoRow, or the failure; see QueryFirstRow.

/// Client schema (MndSch) of licence and client; "DBO" comes back as "VORKANDEL".
DbOutcome ReadClientSchema(DbState& db, Field<21>& schema_name, std::string_view licence,
                           std::string_view client);
/// Function type and code of terminal and message type.  Prints the trace "BchFkt:!%s! BchFcd:%s!"
/// (no line end) to `console` and writes bch_fkt and bch_fcd whenever the statement executed,
/// also when no row was read (then five and three blanks).
DbOutcome ReadMessageType(DbState& db, std::FILE* console, Field<6>& bch_fkt, Field<4>& bch_fcd,
                          std::string_view terminal_name, std::string_view message_type);
/// Cost centre of the reader at the terminal, trailing blanks removed.
DbOutcome ReadReaderCostCentre(DbState& db, Field<31>& cost_centre, std::string_view terminal_name,
                               std::string_view reader_id);
/// Cost-centre relation and cost centre of the person's assignment valid on booking_date (DDMMYY).
DbOutcome ReadPersonnelAssignment(DbState& db, std::int32_t& relation, Field<31>& cost_centre,
                                  std::string_view personnel_number, std::string_view booking_date);
/// Cost-centre relation of the function code; trims function_code in place first, whatever the
/// outcome.
DbOutcome ReadCostCentreRelation(DbState& db, std::int32_t& relation, Field<4>& function_code);

}  // namespace snp
