// A tdslite per test suite, and ODBC queries against it.
#include <gtest/gtest.h>
#include <odbcinst.h>
#include <poll.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "support/odbc_client.h"
#include "support/process_internal.h"
#include "support/tdslite_process.h"

namespace testsupport {
namespace {

// The start of tdslite's first stdout line; the port it chose follows the colon.
constexpr std::string_view kListening = "tdslite listening on 127.0.0.1:";

// Reads the child's first output line, waiting at most timeout_ms in all.
std::string ReadFirstLine(int fd, int timeout_ms, bool& complete) {
    std::string line;
    complete = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Reads one byte at a time, so nothing after the newline is taken from the pipe. A timeout,
    // poll error, end of file or read error returns what was read so far, with complete still
    // false.
    char c = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return line;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A result of 0 is poll's timeout.
        if (ready <= 0) return line;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return line;
        if (c == '\n') {
            complete = true;
            return line;
        }
        line.push_back(c);
    }
}

}  // namespace

// The table definitions are read once per process and kept in a static; an absent file gives empty
// text, and directive lines then vanish. Each script line keeps its own newline. The directive
// must start the line, with exactly one space after it. "-- @client-tables a b" becomes the
// definitions twice, first with {SCHEMA} as a, then as b.
std::string ExpandClientTables(std::string_view script) {
    constexpr std::string_view kDirective = "-- @client-tables ";
    static const std::string tables = [] {
        // The definitions without their comment lines.
        const std::string file = ReadFileBytes(SourcePath("sample/client_tables.sql"));
        std::string body;
        std::size_t at = 0;
        while (at < file.size()) {
            std::size_t end = file.find('\n', at);
            end = end == std::string::npos ? file.size() : end + 1;
            const std::string_view line = std::string_view(file).substr(at, end - at);
            // Only lines that start with -- are dropped; an indented comment stays.
            if (!line.starts_with("--")) body += line;
            at = end;
        }
        return body;
    }();
    std::string out;
    std::size_t at = 0;
    while (at < script.size()) {
        std::size_t end = script.find('\n', at);
        end = end == std::string_view::npos ? script.size() : end + 1;
        const std::string_view line = script.substr(at, end - at);
        at = end;
        if (!line.starts_with(kDirective)) {
            out += line;
            continue;
        }
        // Split on blanks, which also strips the line's own trailing \r\n.
        std::string_view schemas = line.substr(kDirective.size());
        while (!schemas.empty()) {
            const std::size_t start = schemas.find_first_not_of(" \t\r\n");
            if (start == std::string_view::npos) break;
            schemas.remove_prefix(start);
            const std::size_t stop = std::min(schemas.find_first_of(" \t\r\n"), schemas.size());
            const std::string_view schema = schemas.substr(0, stop);
            schemas.remove_prefix(stop);
            std::string expanded = tables;
            // The search resumes after the inserted name, so a name that itself contains {SCHEMA}
            // is not expanded again; 8 is the length of "{SCHEMA}".
            for (std::size_t p = expanded.find("{SCHEMA}"); p != std::string::npos;
                 p = expanded.find("{SCHEMA}", p + schema.size())) {
                expanded.replace(p, 8, schema);
            }
            out += expanded;
        }
    }
    return out;
}

std::unique_ptr<TdsliteServer> TdsliteServer::Start(const TdsliteOptions& options) {
    std::unique_ptr<TdsliteServer> server(new TdsliteServer());
    server->options_ = options;
    const std::string& dir = server->dir();
    // An empty folder means TempDir could not create one and has already reported the failure.
    if (dir.empty()) return nullptr;

    // Port 0 lets tdslite choose a port, which is read back from its listening line below.
    std::vector<std::string> argv = {BuildPath("tdslite"),
                                     "--port",
                                     "0",
                                     "--user",
                                     options.user,
                                     "--password",
                                     options.password,
                                     "--statement-log",
                                     server->dir_.File("statements.log"),
                                     "--request-log",
                                     server->dir_.File("requests.log"),
                                     "--odbc-config",
                                     dir};
    if (options.wire_log) argv.insert(argv.end(), {"--wire-log", server->dir_.File("wire.log")});
    // Only the DSN the clients use changes; the server gets no extra argument for it.
    if (options.encrypted) server->dsn_ = "TDSLITE_TLS";
    if (options.force_encryption) argv.emplace_back("--force-encryption");
    if (options.no_encryption) argv.emplace_back("--no-encryption");
    // init_sql's --init is passed before init_script's, and both scripts go through
    // ExpandClientTables first.
    if (!options.init_sql.empty()) {
        WriteFileBytes(server->dir_.File("init.sql"), ExpandClientTables(options.init_sql));
        argv.insert(argv.end(), {"--init", server->dir_.File("init.sql")});
    }
    if (!options.init_script.empty()) {
        WriteFileBytes(server->dir_.File("init_script.sql"),
                       ExpandClientTables(ReadFileBytes(options.init_script)));
        argv.insert(argv.end(), {"--init", server->dir_.File("init_script.sql")});
    }
    if (options.latency_ms > 0)
        argv.insert(argv.end(), {"--latency-ms", std::to_string(options.latency_ms)});
    if (options.drop_after > 0)
        argv.insert(argv.end(), {"--drop-after", std::to_string(options.drop_after)});
    if (options.stall_after > 0)
        argv.insert(argv.end(), {"--stall-after", std::to_string(options.stall_after)});
    for (const std::string& error : options.error_on)
        argv.insert(argv.end(), {"--error-on", error});

    internal::Pipe out;
    if (!out.Open()) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return nullptr;
    }
    std::string error;
    // Only stdout is piped: tdslite inherits this process's stdin and stderr and gets no extra
    // environment variables.
    server->pid_ = internal::Spawn(argv, {}, -1, out.fds[1], -1, &error);
    // Closing this copy of the write end lets ReadFirstLine see end of file if tdslite dies before
    // printing.
    out.Close(1);
    if (server->pid_ < 0) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    bool complete = false;
    const std::string line = ReadFirstLine(out.fds[0], 30000, complete);
    if (!complete || !line.starts_with(kListening)) {
        ADD_FAILURE() << "tdslite did not start; it printed \"" << line << "\"";
        return nullptr;  // the destructor stops whatever is left of it
    }
    server->port_ = std::atoi(line.c_str() + kListening.size());
    return server;
}

TdsliteServer::~TdsliteServer() {
    // pid_ is not positive for an attached database or for a server that never spawned.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);  // a frozen server must be able to take the stop
    ::kill(pid_, SIGTERM);
    // Allows 20 seconds for a clean shutdown; past that, WaitExit kills the server and returns -2.
    const int status = internal::WaitExit(pid_, 20000);
    // A server that crashed or hung during the tests fails them here.
    EXPECT_EQ(status, 0) << "tdslite did not stop cleanly (-1: killed by a signal, -2: hung)";
}

// The paths point into the server's folder, which Start passed to tdslite as --odbc-config.
std::map<std::string, std::string> TdsliteServer::OdbcEnvironment() const {
    if (!is_tdslite()) return {};
    return {{"ODBCSYSINI", dir()},
            {"ODBCINI", dir() + "/odbc.ini"},
            {"FREETDSCONF", dir() + "/freetds.conf"}};
}

void TdsliteServer::ApplyOdbcEnvironment() const {
    if (!is_tdslite()) return;
    // Overwrite is on, so values a previous server set in this process are replaced.
    for (const auto& [name, value] : OdbcEnvironment()) ::setenv(name.c_str(), value.c_str(), 1);
    // unixODBC caches what it read from odbc.ini for 20 seconds, keyed by the file's name, not its
    // folder: a second server in this process would get the first one's port.  Writing an entry
    // through the installer API clears that cache; the entry written is the port it already has.
    const std::string port = std::to_string(port_);
    // The installer call returns false on failure, which is reported as a non-fatal test failure.
    if (!SQLWritePrivateProfileString(dsn().c_str(), "Port", port.c_str(),
                                      (dir() + "/odbc.ini").c_str()))
        ADD_FAILURE() << "cannot update " << dir() << "/odbc.ini";
}

std::vector<std::string> TdsliteServer::StatementLog() const {
    std::vector<std::string> statements;
    if (!is_tdslite()) return statements;
    // Each line is a prefix, a tab and the escaped statement. A line without a tab is taken whole,
    // and an empty line gives an empty statement. Text after the tab reading SELECT 1, a literal
    // backslash-n, then SELECT 2 gives a two-line statement.
    const std::string text = ReadFileBytes(dir_.File("statements.log"));
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + at, end - at);
        const std::size_t tab = line.find('\t');
        const std::string_view escaped =
            tab == std::string_view::npos ? line : line.substr(tab + 1);
        // The log writes a backslash as \\ and line breaks as \n and \r.
        std::string statement;
        for (std::size_t i = 0; i < escaped.size(); ++i) {
            if (escaped[i] == '\\' && i + 1 < escaped.size()) {
                const char next = escaped[++i];
                statement.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next);
            } else {
                statement.push_back(escaped[i]);
            }
        }
        statements.push_back(std::move(statement));
        // A last line without a newline sets end to the size, and end + 1 then ends the loop.
        at = end + 1;
    }
    return statements;
}

// statements.log must exist, while a missing requests.log (ENOENT) is no failure.
void TdsliteServer::ClearStatementLog() const {
    if (!is_tdslite()) return;
    if (::truncate(dir_.File("statements.log").c_str(), 0) != 0)
        ADD_FAILURE() << "cannot clear the statement log: " << std::strerror(errno);
    if (::truncate(dir_.File("requests.log").c_str(), 0) != 0 && errno != ENOENT)
        ADD_FAILURE() << "cannot clear the request log: " << std::strerror(errno);
}

std::vector<TdsliteServer::Request> TdsliteServer::Requests() const {
    std::vector<Request> requests;
    if (!is_tdslite()) return requests;
    // Each line is a connection number, a tab and the kind. atoi reads the leading number, and
    // lines without a tab are skipped; "2\tbatch" gives {2, "batch"}.
    const std::string text = ReadFileBytes(dir_.File("requests.log"));
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
            requests.push_back({std::atoi(line.c_str()), line.substr(tab + 1)});
        at = end + 1;
    }
    return requests;
}

std::map<int, std::string> TdsliteServer::WireBytes() const {
    if (!is_tdslite()) return {};
    return ReadWireLog(dir_.File("wire.log"));
}

// Each line is a connection number, a tab and hex pairs, and lines for the same connection are
// appended in order. "1\t4142" adds "AB" to connection 1. A trailing odd digit is ignored, and an
// absent file gives an empty map.
std::map<int, std::string> ReadWireLog(const std::string& path) {
    std::map<int, std::string> wire;
    const std::string text = ReadFileBytes(path);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos) {
            std::string& bytes = wire[std::atoi(line.c_str())];
            for (std::size_t i = tab + 1; i + 1 < line.size(); i += 2)
                bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
        }
        at = end + 1;
    }
    return wire;
}

void TdsliteServer::Freeze() const {
    // SIGSTOP cannot be caught or ignored, so the server halts with its sockets open until Thaw.
    if (::kill(pid_, SIGSTOP) != 0)
        ADD_FAILURE() << "cannot stop tdslite: " << std::strerror(errno);
}

void TdsliteServer::Thaw() const {
    if (::kill(pid_, SIGCONT) != 0)
        ADD_FAILURE() << "cannot continue tdslite: " << std::strerror(errno);
}

std::vector<std::string> TdsliteServer::Query(const std::string& sql) const {
    return Run(sql, 0);
}

// The ODBC variables are applied on every call, so this process's ODBC library points at this
// server even when another server applied its own in between. On a failure it returns the rows
// gathered so far, usually none.
std::vector<std::string> TdsliteServer::Run(const std::string& sql, int tolerated) const {
    ApplyOdbcEnvironment();
    std::vector<std::string> rows;
    OdbcConnection connection;
    if (!SQL_SUCCEEDED(connection.Connect(dsn(), options_.user, options_.password))) {
        ADD_FAILURE() << "Query(\"" << sql << "\") cannot connect:\n"
                      << DiagnosticsText(SQL_HANDLE_DBC, connection.dbc());
        return rows;
    }
    OdbcStatement statement(connection);
    if (statement.Exec(sql) == SQL_ERROR) {
        const std::vector<Diag> records = statement.Diagnostics();
        // A tolerated value of 0 tolerates nothing. Otherwise only the first diagnostic's native
        // number is compared, so CREATE SCHEMA of an existing schema (first record 2714) passes
        // silently when 2714 is tolerated.
        if (tolerated == 0 || records.empty() || records.front().native != tolerated) {
            ADD_FAILURE() << "Query(\"" << sql << "\") failed:\n"
                          << DiagnosticsText(SQL_HANDLE_STMT, statement.get());
        }
        return rows;
    }
    // Every result of the batch is read; the rows of the last result set are kept.
    if (statement.ReadRows(rows) == SQL_ERROR) {
        ADD_FAILURE() << "Query(\"" << sql << "\") failed reading its results:\n"
                      << DiagnosticsText(SQL_HANDLE_STMT, statement.get());
    }
    return rows;
}

std::unique_ptr<TdsliteServer> TdsliteServer::StartOrAttach(const TdsliteOptions& options) {
    const char* dsn = std::getenv("SNP_TEST_DSN");
    // encrypted and wire_log are not counted: an attached database ignores them, and WireBytes is
    // empty for it.
    const bool faults = options.latency_ms > 0 || options.drop_after > 0 ||
                        options.stall_after > 0 || !options.error_on.empty() ||
                        options.force_encryption || options.no_encryption;
    if (dsn == nullptr || *dsn == '\0' || faults) return Start(options);

    std::unique_ptr<TdsliteServer> database(new TdsliteServer());
    database->dsn_ = dsn;
    database->options_ = options;
    const char* user = std::getenv("SNP_TEST_USER");
    const char* password = std::getenv("SNP_TEST_PASSWORD");
    // Unset user or password variables become empty strings.
    database->options_.user = user != nullptr ? user : "";
    database->options_.password = password != nullptr ? password : "";
    // init_sql runs even when empty, since RunScript skips batches holding only blanks.
    database->RunScript(ExpandClientTables(options.init_sql));
    if (!options.init_script.empty()) {
        database->RunScript(ExpandClientTables(ReadFileBytes(options.init_script)));
    }
    return database;
}

void TdsliteServer::RunScript(const std::string& script) const {
    // Batches end at lines holding only GO.
    std::vector<std::string> batches(1);
    std::size_t at = 0;
    while (at < script.size()) {
        std::size_t end = script.find('\n', at);
        if (end == std::string::npos) end = script.size();
        std::string line = script.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string word;
        // The GO test ignores case and blanks, so " go " ends a batch, while "GO 5" reads as GO5
        // and stays in the batch. A CR LF line end is stored as LF.
        for (const char c : line) {
            if (c != ' ' && c != '\t') word.push_back(static_cast<char>(std::toupper(c)));
        }
        // The vector starts with one batch so that text before the first GO has a place.
        // Consecutive GO lines leave empty batches, which are skipped below.
        if (word == "GO") {
            batches.emplace_back();
        } else {
            batches.back() += line + "\n";
        }
        at = end + 1;
    }
    for (const std::string& batch : batches) {
        if (batch.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        // Tables the batch creates go first, so that the script can run on a database that
        // an earlier run filled.
        for (std::size_t create = batch.find("CREATE TABLE "); create != std::string::npos;
             create = batch.find("CREATE TABLE ", create + 1)) {
            // 13 is the length of "CREATE TABLE ", and the name runs to the next space, ( or
            // newline, so "CREATE TABLE a.t (x int)" drops a.t first. The match is case-sensitive.
            const std::size_t name_at = create + 13;
            const std::size_t name_end = batch.find_first_of(" (\n", name_at);
            Run("DROP TABLE IF EXISTS " + batch.substr(name_at, name_end - name_at), 0);
        }
        // A schema that exists already is kept (2714: there is already an object so named).
        const bool creates_schema = batch.find("CREATE SCHEMA ") != std::string::npos;
        // The tolerance covers the whole batch once CREATE SCHEMA appears anywhere in it.
        Run(batch, creates_schema ? 2714 : 0);
    }
}

}  // namespace testsupport
