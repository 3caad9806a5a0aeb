// A small ODBC client for the tests and the benchmarks: an environment with its connection, and
// statement handles, each freed with its object, and the diagnostics of a handle as values.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

/// One diagnostic record of a handle.
struct Diag {
    std::string state;
    long native = 0;
    std::string message;
};
void PrintTo(const Diag& diag, std::ostream* os);

/// A text as the ODBC calls take it.
SQLCHAR* Sql(const std::string& text);

/// Every diagnostic record of a handle, in order.
std::vector<Diag> Diagnostics(SQLSMALLINT handle_type, SQLHANDLE handle);
/// The same as text, one record a line: "STATE NATIVE MESSAGE".
std::string DiagnosticsText(SQLSMALLINT handle_type, SQLHANDLE handle);

/// An ODBC 3 environment and one connection on it, disconnected and freed with the object.
class OdbcConnection {
  public:
    OdbcConnection();
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    /// SQLConnect to a data source.
    SQLRETURN Connect(const std::string& dsn, const std::string& user, const std::string& password);
    /// SQLDriverConnect with a connection string ("DSN=...;UID=...;PWD=...;TDS_Version=7.1;").
    SQLRETURN ConnectWith(const std::string& connection_string);

    SQLHDBC dbc() const { return dbc_; }
    bool connected() const { return connected_; }

  private:
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
};

/// A statement handle on a connection, freed with the object (FreeTDS then cancels an answer
/// that was not read to its end, which costs a round trip).
class OdbcStatement {
  public:
    explicit OdbcStatement(const OdbcConnection& connection);
    ~OdbcStatement() { Free(); }
    OdbcStatement(const OdbcStatement&) = delete;
    OdbcStatement& operator=(const OdbcStatement&) = delete;

    SQLHSTMT get() const { return handle_; }
    /// Frees the handle now; its result.
    SQLRETURN Free();
    /// SQLExecDirect.
    SQLRETURN Exec(const std::string& sql);
    /// Reads every result of the executed statement to its end.  `rows` gets the rows of the
    /// last result set, columns joined by '|', NULL as "NULL".  SQL_ERROR when a fetch or
    /// SQLMoreResults failed (its diagnostics are on the handle), SQL_SUCCESS otherwise.
    SQLRETURN ReadRows(std::vector<std::string>& rows);
    std::vector<Diag> Diagnostics() const;

  private:
    SQLHSTMT handle_ = SQL_NULL_HSTMT;
};

}  // namespace testsupport
