// tdslite's T-SQL engine: evaluates the T-SQL subset the converter and its fixtures use, with
// SQL Server's semantics, over tables kept in SQLite.
//
// Texts are single bytes in code page 1252 throughout (the protocol layer converts from and to
// UCS-2).  The engine knows nothing of sockets or TDS.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tdslite {

enum class SqlType : std::uint8_t { Int, SmallInt, Char, VarChar, DateTime };

/// A column of a result set as it goes into COLMETADATA.
struct ColumnInfo {
    std::string name;  // empty for expression columns
    SqlType type = SqlType::VarChar;
    std::uint16_t length = 0;  // characters (= bytes) for Char and VarChar; unused otherwise
    bool nullable = true;
};

/// datetime as SQL Server stores it: days since 1900-01-01 and 1/300-second ticks since midnight.
struct DateTimeValue {
    std::int32_t days = 0;
    std::uint32_t ticks = 0;
};

struct Value {
    enum class Kind : std::uint8_t { Null, Int, Text, DateTime };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    std::string text;  // cp1252 bytes; char(n) values already blank-padded to n
    DateTimeValue datetime;

    static Value Null() { return {}; }
    static Value Int(std::int64_t v) {
        Value x;
        x.kind = Kind::Int;
        x.integer = v;
        return x;
    }
    static Value Text(std::string v) {
        Value x;
        x.kind = Kind::Text;
        x.text = std::move(v);
        return x;
    }
    static Value Date(DateTimeValue v) {
        Value x;
        x.kind = Kind::DateTime;
        x.datetime = v;
        return x;
    }
};

/// An error (severity >= 11) or informational message (severity <= 10) as SQL Server sends it.
struct Message {
    std::int32_t number = 0;
    std::uint8_t state = 1;
    std::uint8_t severity = 16;
    std::string text;
    std::int32_t line = 1;  // line of the batch the statement starts on
};

/// A change of a connection's transaction, as the client is told of it.
struct TransactionEvent {
    enum class Kind : std::uint8_t { Began, Committed, RolledBack };
    Kind kind = Kind::Began;
    std::uint64_t descriptor = 0;  // the transaction that began or ended (never 0)
};

/// The outcome of one statement of a batch.
struct StatementResult {
    std::vector<Message> messages;  // sent before any result set
    bool failed = false;            // an error of severity >= 11 ended the statement
    bool has_result_set = false;    // a SELECT that ran: columns present, rows possibly none
    std::vector<ColumnInfo> columns;
    std::vector<std::vector<Value>> rows;
    bool count_valid = false;  // INSERT/UPDATE/DELETE/SELECT: row_count is meaningful
    std::int64_t row_count = 0;
    bool nocount = false;  // SET NOCOUNT ON was in effect: the count is not reported
    std::vector<TransactionEvent> transaction_events;  // in the order they happened
};

/// A statement parameter passed with a remote procedure call: bound as a value of its type
/// wherever the statement names it, never put into the text.
struct Parameter {
    std::string name;  // with its @, as declared
    SqlType type = SqlType::Int;
    std::uint16_t length = 0;  // Char, VarChar: the declared length
    Value value;
};

/// One connection's state in the engine: its current database, the session options SET
/// changes, and its transaction.  The caller owns it, passes it to every Execute of the
/// connection, and ends it with Engine::EndSession (which rolls an open transaction back).
struct SessionState {
    std::string database = "master";  // printed in messages that name a table with its database
    bool nocount = false;
    bool implicit_transactions = false;
    bool xact_abort = false;
    std::int64_t lock_timeout_ms = -1;  // wait for another connection's transaction; -1: no limit
    int spid = 0;                       // @@SPID: the connection's server process id
    /// The parameters of the statement text being run (the caller sets them around a call).
    std::vector<Parameter> parameters;

    // The transaction, kept by the engine.
    int trancount = 0;              // @@TRANCOUNT
    bool writes_open = false;       // the storage holds this transaction's writes
    std::uint64_t transaction = 0;  // descriptor of the open transaction; 0 when none
    std::string transaction_name;   // as the outermost BEGIN TRANSACTION named it
    std::vector<std::pair<std::string, std::string>> savepoints;  // SAVE TRANSACTION name, its
                                                                  // name in SQLite

    /// Asked while a request waits for another connection's transaction to end: true abandons
    /// the wait (the client cancelled or went away).  May be empty.
    std::function<bool()> interrupted;
};

/// A request of the TDS transaction manager, which does what the T-SQL statements do.
struct TransactionRequest {
    enum class Kind : std::uint8_t { Begin, Commit, Rollback, Save };
    Kind kind = Kind::Begin;
    std::string name;
    bool begin_new = false;  // Commit and Rollback: begin a new transaction afterwards
};

class Engine {
  public:
    /// Opens (creating when missing) the SQLite file; an empty path means an in-memory database.
    /// Null, with *error set, when SQLite cannot open it.
    static std::unique_ptr<Engine> Open(const std::string& sqlite_path, std::string* error);
    ~Engine();

    /// Runs one batch of one or more statements for a connection.  A batch that does not parse
    /// runs no statement and answers one failed result with the syntax error.  Safe to call from
    /// several threads: batches are serialised, and while one connection's transaction holds
    /// uncommitted writes, the batches of every other connection wait for it to end (at most
    /// their lock timeout; then the statement fails with error 1222 and the batch goes on).
    /// When session.interrupted ends such a wait, the batch stops there and *interrupted is set;
    /// the results so far are returned.
    std::vector<StatementResult> Execute(std::string_view batch, SessionState& session,
                                         bool* interrupted = nullptr);
    /// A transaction manager request for a connection; one result, like a statement's.
    StatementResult Transact(const TransactionRequest& request, SessionState& session);
    /// Ends a connection: its open transaction, if any, is rolled back.
    void EndSession(SessionState& session);

    /// Runs a batch as a connection of its own that ends with it (see Execute).
    std::vector<StatementResult> ExecuteBatch(std::string_view batch);
    /// The same, for a session whose current database is `database`: messages that print a
    /// table with its database (515) name it.  The form above uses "master".
    std::vector<StatementResult> ExecuteBatch(std::string_view batch, std::string_view database);

  private:
    Engine() = default;
    enum class Turn : std::uint8_t { kGranted, kTimedOut, kInterrupted };
    /// Waits until no other connection's transaction holds writes, at most the session's lock
    /// timeout, and for as long as session.interrupted does not say stop.
    Turn WaitForTurn(std::unique_lock<std::mutex>& lock, SessionState& session);
    /// After a request: the connection keeps the engine while its transaction holds writes.
    void FinishTurn(SessionState& session);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::mutex mutex_;
    std::condition_variable turn_;         // signalled when owner_ becomes null
    const SessionState* owner_ = nullptr;  // the connection whose transaction holds writes
};

}  // namespace tdslite
