// The ODBC client of the tests and the benchmarks.
#include "support/odbc_client.h"

namespace testsupport {

void PrintTo(const Diag& diag, std::ostream* os) {
    *os << diag.state << " " << diag.native << " " << diag.message;
}

SQLCHAR* Sql(const std::string& text) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
}

// Diagnostic records are numbered from 1, and the loop stops at the first number SQLGetDiagRec no
// longer answers. The state buffer holds the five-character SQLSTATE plus its terminator, and a
// longer message is cut to fit its buffer.
std::vector<Diag> Diagnostics(SQLSMALLINT handle_type, SQLHANDLE handle) {
    std::vector<Diag> records;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[1000] = {};
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(handle_type, handle, i, state, &native, message,
                                         sizeof message, &length))) {
            break;
        }
        records.push_back(
            {reinterpret_cast<char*>(state), native, reinterpret_cast<char*>(message)});
    }
    return records;
}

std::string DiagnosticsText(SQLSMALLINT handle_type, SQLHANDLE handle) {
    std::string text;
    for (const Diag& d : Diagnostics(handle_type, handle)) {
        text.append(d.state).append(" ").append(std::to_string(d.native)).append(" ");
        text.append(d.message).append("\n");
    }
    return text;
}

// The ODBC version is set on the environment before the connection handle is allocated, which ODBC
// requires. The return codes of these three calls are not checked.
OdbcConnection::OdbcConnection() {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
}

// The connection is closed before its handle is freed, and the connection handle is freed before
// the environment it was allocated on.
OdbcConnection::~OdbcConnection() {
    if (connected_) SQLDisconnect(dbc_);
    if (dbc_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

SQLRETURN OdbcConnection::Connect(const std::string& dsn, const std::string& user,
                                  const std::string& password) {
    const SQLRETURN rc =
        SQLConnect(dbc_, Sql(dsn), SQL_NTS, Sql(user), SQL_NTS, Sql(password), SQL_NTS);
    // SQL_SUCCESS_WITH_INFO also counts as connected, so the destructor disconnects after it too.
    connected_ = SQL_SUCCEEDED(rc);
    return rc;
}

SQLRETURN OdbcConnection::ConnectWith(const std::string& connection_string) {
    // This buffer receives the completed connection string from the driver, and nothing reads it
    // afterwards.
    SQLCHAR out[1024];
    SQLSMALLINT out_length = 0;
    const SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, Sql(connection_string), SQL_NTS, out,
                                          sizeof out, &out_length, SQL_DRIVER_NOPROMPT);
    connected_ = SQL_SUCCEEDED(rc);
    return rc;
}

OdbcStatement::OdbcStatement(const OdbcConnection& connection) {
    SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc(), &handle_);
}

// The handle is set to null, so a second call, such as the one in the destructor, frees nothing
// and returns SQL_SUCCESS.
SQLRETURN OdbcStatement::Free() {
    SQLRETURN rc = SQL_SUCCESS;
    if (handle_ != SQL_NULL_HSTMT) rc = SQLFreeHandle(SQL_HANDLE_STMT, handle_);
    handle_ = SQL_NULL_HSTMT;
    return rc;
}

SQLRETURN OdbcStatement::Exec(const std::string& sql) {
    return SQLExecDirect(handle_, Sql(sql), SQL_NTS);
}

SQLRETURN OdbcStatement::ReadRows(std::vector<std::string>& rows) {
    SQLRETURN rc = SQL_SUCCESS;
    // Each result set that has columns clears `rows`, so only the last one is kept. Results
    // without columns, such as row counts, are passed over until SQLMoreResults reports
    // SQL_NO_DATA.
    while (rc != SQL_NO_DATA) {
        SQLSMALLINT columns = 0;
        SQLNumResultCols(handle_, &columns);
        if (columns > 0) {
            rows.clear();
            while ((rc = SQLFetch(handle_)) != SQL_NO_DATA) {
                if (rc == SQL_ERROR) return SQL_ERROR;
                std::string row;
                for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
                    if (c > 1) row += '|';
                    std::string value;
                    bool null = false;
                    // A long value arrives in pieces. SQL_SUCCESS_WITH_INFO means the value was
                    // cut at the buffer, so the loop reads again, and each piece holds up to 1023
                    // characters plus the terminator. A 2500-character value takes three reads:
                    // 1023, 1023 and 454.
                    for (;;) {
                        char part[1024];
                        SQLLEN indicator = 0;
                        const SQLRETURN g =
                            SQLGetData(handle_, c, SQL_C_CHAR, part, sizeof part, &indicator);
                        if (g == SQL_NO_DATA) break;
                        if (!SQL_SUCCEEDED(g)) return SQL_ERROR;
                        if (indicator == SQL_NULL_DATA) {
                            null = true;
                            break;
                        }
                        value += part;
                        if (g == SQL_SUCCESS) break;
                    }
                    row += null ? "NULL" : value;
                }
                rows.push_back(row);
            }
        }
        rc = SQLMoreResults(handle_);
        if (rc == SQL_ERROR) return SQL_ERROR;
    }
    return SQL_SUCCESS;
}

std::vector<Diag> OdbcStatement::Diagnostics() const {
    return testsupport::Diagnostics(SQL_HANDLE_STMT, handle_);
}

}  // namespace testsupport
