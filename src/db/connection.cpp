// The run's single ODBC connection, diagnostics capture, the current schema and the statement
// convention (format, allocate, execute) that every query of the converter follows.
#include <sql.h>
#include <sqlext.h>

#include <array>
#include <string>
#include <string_view>

#include "db/database.h"
#include "text/field.h"

namespace snp {

namespace {

SQLCHAR* AsSqlChar(char* text) {
    return reinterpret_cast<SQLCHAR*>(text);
}

// The letters of code page 1252 above 0x7F: f with hook, S/Z/OE with caron or ligature (both
// cases), Y with diaeresis, the ordinal indicators, micro, and the accented letters of
// 0xC0..0xFF except the multiplication and division signs.
bool IsCodePageLetter(unsigned char c) {
    switch (c) {
        case 0x83:
        case 0x8A:
        case 0x8C:
        case 0x8E:
        case 0x9A:
        case 0x9C:
        case 0x9E:
        case 0x9F:
        case 0xAA:
        case 0xB5:
        case 0xBA:
            return true;
        default:
            return c >= 0xC0 && c != 0xD7 && c != 0xF7;
    }
}

bool IsLetter(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsCodePageLetter(c);
}

}  // namespace

bool IsRegularIdentifier(std::string_view name) {
    if (name.empty()) return true;  // an empty schema leaves the table name to the default schema
    const char first = name.front();
    if (!IsLetter(first) && first != '_' && first != '@' && first != '#') return false;
    for (const char c : name.substr(1)) {
        const bool allowed =
            IsLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '@' || c == '#' || c == '$';
        if (!allowed) return false;
    }
    return true;
}

namespace {

// SQLSTATE and native error of a handle's first diagnostic record, without touching db.diag.
struct FirstRecord {
    Field<6> state;
    std::int32_t native_error = 0;
};

FirstRecord ReadFirstRecord(SQLSMALLINT handle_type, SQLHANDLE handle) {
    FirstRecord first;
    SQLINTEGER native = 0;
    SQLCHAR message[8];
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRec(handle_type, handle, 1, AsSqlChar(first.state.data()),
                                       &native, message, sizeof message, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
        first.state.clear();
        return first;
    }
    first.state.bytes.back() = '\0';
    first.native_error = static_cast<std::int32_t>(native);
    return first;
}

}  // namespace

bool ConnectionDead(DbState& db) {
    if (db.dbc == SQL_NULL_HDBC) return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    return SQL_SUCCEEDED(SQLGetConnectAttr(db.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER,
                                           nullptr)) &&
           dead == SQL_CD_TRUE;
}

StatementProgress::StatementProgress(DbState& db, SQLHSTMT stmt) : db_(db) {
    const std::lock_guard lock(db.progress_mutex);
    if (db.cancel_requested) {
        refused_ = true;
        return;
    }
    db.in_progress = stmt;
}

StatementProgress::~StatementProgress() {
    if (refused_) return;
    const std::lock_guard lock(db_.progress_mutex);
    db_.in_progress = SQL_NULL_HSTMT;
}

void CancelStatementInProgress(DbState& db) {
    const std::lock_guard lock(db.progress_mutex);
    db.cancel_requested = true;
    if (db.in_progress != SQL_NULL_HSTMT) SQLCancel(db.in_progress);
}

bool IsStatementInProgress(DbState& db) {
    const std::lock_guard lock(db.progress_mutex);
    return db.in_progress != SQL_NULL_HSTMT || db.connecting;
}

DbOutcome AllocationFailure(DbState& db) {
    return ClassifyFailure(
        {.connection_dead = ConnectionDead(db), .cancelled = db.cancel_requested}, -1);
}

DbOutcome CapturedFailure(DbState& db, int code) {
    return ClassifyFailure({.state = db.diag.state.view(),
                            .native_error = db.diag.native_error,
                            .connection_dead = ConnectionDead(db),
                            .fresh_record = true,
                            .cancelled = db.cancel_requested},
                           code);
}

DbOutcome StatementFailure(DbState& db, SQLHSTMT stmt, int code) {
    const FirstRecord first = ReadFirstRecord(SQL_HANDLE_STMT, stmt);
    return ClassifyFailure({.state = first.state.view(),
                            .native_error = first.native_error,
                            .connection_dead = ConnectionDead(db),
                            .cancelled = db.cancel_requested},
                           code);
}

namespace {

// Reads record `number` (from 1) of a handle into `record`.  False, with `record` zeroed, when the
// handle has no such record.
bool ReadDiagnostic(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT number,
                    DiagnosticRecord& record) {
    record.state.clear();
    record.message.clear();
    record.native_error = 0;

    SQLINTEGER native = 0;
    SQLSMALLINT text_length = 0;
    // The message buffer's own size is the limit: a longer message arrives cut to 999 characters.
    const SQLRETURN rc =
        SQLGetDiagRec(handle_type, handle, number, AsSqlChar(record.state.data()), &native,
                      AsSqlChar(record.message.data()),
                      static_cast<SQLSMALLINT>(decltype(record.message)::size), &text_length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
        // No record on the handle.  The driver manager may still have written "00000" into the
        // state text; the record stays as zeroed as it was.
        record.state.clear();
        record.message.clear();
        return false;
    }
    record.native_error = static_cast<std::int32_t>(native);
    // Keep both texts terminated inside their fields whatever the driver wrote.
    record.state.bytes.back() = '\0';
    record.message.bytes.back() = '\0';
    return true;
}

// Keeps every diagnostic record of a refused connection (up to the limit), the first also in
// db.diag.
void CaptureConnectDiagnostics(DbState& db) {
    db.connect_record_count = 0;
    for (DiagnosticRecord& record : db.connect_records) {
        const auto number = static_cast<SQLSMALLINT>(db.connect_record_count + 1);
        if (!ReadDiagnostic(SQL_HANDLE_DBC, db.dbc, number, record)) break;
        ++db.connect_record_count;
    }
    db.diag = db.connect_records[0];
}

}  // namespace

std::string_view ShownDiagnosticMessage(std::string_view message, std::string_view password) {
    if (password.size() >= 4 && message.find(password) != std::string_view::npos) {
        return "(die Meldung enth\xE4lt das Passwort und wird nicht ausgegeben)";
    }
    return message;
}

std::string DriverManagerVersion() {
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return "unbekannt";
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                  SQL_IS_INTEGER);
    std::string version = "unbekannt";
    std::array<char, 64> text{};
#ifdef SQL_ATTR_UNIXODBC_VERSION
    // unixODBC tells its version through an attribute of the environment.
    SQLINTEGER length = 0;
    if (SQL_SUCCEEDED(SQLGetEnvAttr(env, SQL_ATTR_UNIXODBC_VERSION, text.data(),
                                    static_cast<SQLINTEGER>(text.size() - 1), &length))) {
        version = std::string("unixODBC ") + text.data();
    }
#else
    // Other driver managers answer SQL_DM_VER on a connection handle that is not connected.
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        SQLSMALLINT length = 0;
        if (SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DM_VER, text.data(),
                                     static_cast<SQLSMALLINT>(text.size() - 1), &length))) {
            version = text.data();
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
#endif
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return version;
}

int ConnectDatabase(DbState& db, std::string_view login, std::string_view password,
                    std::string_view dsn) {
    db.connect_record_count = 0;
    // The three values travel in fields of 24 bytes; a longer value is refused, never cut.
    Field<24> login_field;
    Field<24> password_field;
    Field<24> dsn_field;
    if (!password_field.assign(password) || !login_field.assign(login) || !dsn_field.assign(dsn)) {
        return -1;
    }

    // A connection held from an earlier call is ended before its handles go.
    if (db.dbc != SQL_NULL_HDBC) {
        SQLDisconnect(db.dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, db.dbc);
        db.dbc = SQL_NULL_HDBC;
    }
    if (db.env != SQL_NULL_HENV) {
        SQLFreeHandle(SQL_HANDLE_ENV, db.env);
        db.env = SQL_NULL_HENV;
    }

    SQLHENV env = SQL_NULL_HENV;
    if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) == SQL_ERROR) return -1;
    db.env = env;
    // The result is not looked at: a driver manager that refuses the version still connects.
    SQLSetEnvAttr(db.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                  SQL_IS_INTEGER);

    SQLHDBC dbc = SQL_NULL_HDBC;
    if (SQLAllocHandle(SQL_HANDLE_DBC, db.env, &dbc) == SQL_ERROR) return -1;
    db.dbc = dbc;
    // The login waits at most the time limit (0: as long as the driver's own settings allow).
    if (db.timeout_seconds > 0) {
        const auto limit = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(db.timeout_seconds));
        SQLSetConnectAttr(db.dbc, SQL_ATTR_LOGIN_TIMEOUT, limit, SQL_IS_UINTEGER);
        SQLSetConnectAttr(db.dbc, SQL_ATTR_CONNECTION_TIMEOUT, limit, SQL_IS_UINTEGER);
    }

    // A login that waits for a server that does not answer counts as a call in progress: a stop
    // request cuts it off like a statement.  Once a stop has been asked for, no login starts.
    {
        const std::lock_guard lock(db.progress_mutex);
        if (db.cancel_requested) {
            DiagnosticRecord& record = db.connect_records[0];
            record = DiagnosticRecord{};
            record.state.assign("HY008");
            record.message.assign("Operation canceled");
            db.connect_record_count = 1;
            db.diag = record;
            return -1;
        }
        db.connecting = true;
    }
    const SQLRETURN rc =
        SQLConnect(db.dbc, AsSqlChar(dsn_field.data()), SQL_NTS, AsSqlChar(login_field.data()),
                   SQL_NTS, AsSqlChar(password_field.data()), SQL_NTS);
    db.connecting = false;
    if (rc == SQL_ERROR) {
        CaptureConnectDiagnostics(db);
        return -1;
    }
    // SQL_SUCCESS_WITH_INFO (and every other answer but SQL_ERROR) counts as connected.
    return 0;
}

void CaptureDiagnostics(SQLSMALLINT handle_type, SQLHANDLE handle, DiagnosticRecord& record) {
    ReadDiagnostic(handle_type, handle, 1, record);
}

int SelectSchema(DbState& db, std::string_view schema) {
    db.current_schema.assign(schema);
    return 0;
}

bool IsUndefinedInCodePage(char byte) {
    switch (static_cast<unsigned char>(byte)) {
        case 0x81:
        case 0x8D:
        case 0x8F:
        case 0x90:
        case 0x9D:
            return true;
        default:
            return false;
    }
}

FormatResult FormatStatement(DbState& db, std::string_view statement_template,
                             std::initializer_list<std::string_view> values,
                             std::string_view* refused) {
    std::string text;
    text.reserve(statement_template.size() + 64);
    auto next = values.begin();
    bool quoted = false;  // inside a '...' literal of the template

    for (std::size_t i = 0; i < statement_template.size(); ++i) {
        const char c = statement_template[i];
        if (c == '\'') {
            // A doubled quote inside a literal toggles twice, so the state stays right.
            quoted = !quoted;
            text.push_back(c);
            continue;
        }
        if (c != '%' || i + 1 == statement_template.size()) {
            text.push_back(c);
            continue;
        }
        const char directive = statement_template[i + 1];
        if (directive == '%') {  // printf's "%%"
            text.push_back('%');
            ++i;
            continue;
        }
        if (directive != 's') {
            text.push_back(c);
            continue;
        }
        ++i;
        if (next == values.end()) return FormatResult::kMalformed;  // more placeholders than values
        const std::string_view value = *next++;
        if (refused != nullptr) *refused = value;
        // A zero byte would end the statement early at SQL_NTS.
        if (value.find('\0') != std::string_view::npos) return FormatResult::kMalformed;
        if (quoted) {
            for (const char v : value) {
                if (IsUndefinedInCodePage(v)) return FormatResult::kUndefinedByte;
                text.push_back(v);
                if (v == '\'') text.push_back('\'');
            }
        } else {
            if (!IsRegularIdentifier(value)) return FormatResult::kNotAnIdentifier;
            text.append(value);
        }
    }
    if (refused != nullptr) *refused = {};
    if (next != values.end()) return FormatResult::kMalformed;  // more values than placeholders

    db.statement.mutable_text() = std::move(text);
    return FormatResult::kFormatted;
}

StmtHandle AllocateStatement(DbState& db) {
    SQLHSTMT raw = SQL_NULL_HSTMT;
    const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, db.dbc, &raw);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return StmtHandle{};
    // Every statement, and the fetches and the cancel on its handle, waits at most the time
    // limit; a statement that runs into it counts as a lost connection.
    if (db.timeout_seconds > 0) {
        SQLSetStmtAttr(raw, SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(db.timeout_seconds)),
                       SQL_IS_UINTEGER);
    }
    return StmtHandle{raw};
}

int ExecuteStatement(DbState& db, SQLHSTMT stmt) {
    db.statement_not_sent = false;
    {
        const StatementProgress progress(db, stmt);
        if (progress.refused()) {
            db.statement_not_sent = true;
            // The run is stopping: the statement is not sent.
            db.diag.state.assign("HY008");
            db.diag.message.assign("Operation canceled");
            db.diag.native_error = 0;
            return -1;
        }
        if (SQLExecDirect(stmt, db.statement.sql(), SQL_NTS) != SQL_ERROR) return 0;
    }
    CaptureDiagnostics(SQL_HANDLE_STMT, stmt, db.diag);
    // A failure without a native code of its own (a lost connection, for one) must not read as
    // success to the caller.
    return db.diag.native_error != 0 ? db.diag.native_error : -1;
}

DbOutcome Execute(DbState& db, SQLHSTMT stmt) {
    const int code = ExecuteStatement(db, stmt);
    return code == 0 ? kDoneOutcome : CapturedFailure(db, code);
}

}  // namespace snp
