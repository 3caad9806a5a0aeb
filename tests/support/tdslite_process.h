// Test support: a tdslite started for one test suite, with a private unixODBC configuration, and
// a way to run the real programs and capture what they print.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

/// Path of a program in the build folder (build/tdslite, build/snp72k2zeiimp, ...); with
/// SNP_WINDOWS_PROGRAMS set, the converter and its tool are the Windows programs (wine.h).
std::string BuildPath(std::string_view program);
/// Path of a program of the Linux build, whatever SNP_WINDOWS_PROGRAMS says (for comparing the
/// Linux programs with the Windows ones).
std::string LinuxBuildPath(std::string_view program);
/// Path of a file in the source tree (tests/fixtures/..., sample/...).
std::string SourcePath(std::string_view relative);

/// A fresh private folder below the system's temporary folder, removed with everything in it when
/// the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    std::string path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::string_view bytes);

/// `script` with each line "-- @client-tables SCHEMA..." replaced by the client tables of
/// sample/client_tables.sql, once per schema named; every other byte stays as it is.  Start and
/// StartOrAttach do this to the scripts they load.
std::string ExpandClientTables(std::string_view script);

struct TdsliteOptions {
    std::string init_script;  // T-SQL file run before listening ("" for none)
    std::string init_sql;     // T-SQL text written to a file and run before the script ("" none)
    std::string user = "zeit";
    std::string password = "geheim";
    int latency_ms = 0;
    int drop_after = 0;                 // 0: never
    int stall_after = 0;                // 0: never
    std::vector<std::string> error_on;  // "N:NUMBER" each: tdslite's --error-on
    /// Reach the server through its encrypted DSN (TDSLITE_TLS: FreeTDS `encryption = require`,
    /// the certificate checked against the server's tdslite.pem and its address).
    bool encrypted = false;
    bool force_encryption = false;  // tdslite's --force-encryption
    bool no_encryption = false;     // tdslite's --no-encryption
    bool wire_log = false;          // keep tdslite's --wire-log, for WireBytes
};

/// A running tdslite on 127.0.0.1 with a statement log and an ODBC configuration (DSN "TDSLITE")
/// in its own folder.  Stopped with SIGTERM when the object goes.
class TdsliteServer {
  public:
    /// Starts build/tdslite --port 0 and waits for its listening line; aborts the test on failure.
    static std::unique_ptr<TdsliteServer> Start(const TdsliteOptions& options = {});
    /// Like Start, unless the environment names a real database to test against: SNP_TEST_DSN
    /// (a data source of the machine's ODBC configuration, on a scratch database), with
    /// SNP_TEST_USER and SNP_TEST_PASSWORD.  Then the options' scripts are run there instead: the
    /// tables each script creates are dropped first, and schemas that exist already are kept.
    /// Options with faults or latency always start a tdslite.
    static std::unique_ptr<TdsliteServer> StartOrAttach(const TdsliteOptions& options = {});
    ~TdsliteServer();

    /// False for an attached database: it keeps no statement or request log, has no ODBC
    /// configuration of its own and cannot be frozen.
    bool is_tdslite() const { return pid_ > 0; }
    int port() const { return port_; }
    const std::string& dir() const { return dir_.path(); }
    const std::string& dsn() const { return dsn_; }
    const TdsliteOptions& options() const { return options_; }

    /// ODBCSYSINI, ODBCINI and FREETDSCONF for programs that should reach this server (nothing for
    /// an attached database, which the machine's own ODBC configuration names).
    std::map<std::string, std::string> OdbcEnvironment() const;
    /// Sets those variables in this process, for in-process ODBC clients.
    void ApplyOdbcEnvironment() const;

    /// The statement log: every statement text received, in order, without the connection prefix.
    std::vector<std::string> StatementLog() const;
    /// Forgets what the statement log holds so far (a test's own statements start afresh).  The
    /// request log is cleared with it.
    void ClearStatementLog() const;
    /// One request the server answered: the connection's number and the kind of request
    /// ("batch", "attention", "transaction", or the procedure an RPC called).
    struct Request {
        int connection;
        std::string kind;
    };
    /// The request log since the last clearing, in order.
    std::vector<Request> Requests() const;

    /// What each connection sent over the wire, by connection number: the bytes tdslite
    /// received, as they came (its --wire-log, kept when the options ask for it), TLS records and
    /// all.
    std::map<int, std::string> WireBytes() const;

    /// Freezes the server process (SIGSTOP) or lets it go on (SIGCONT): a server that neither
    /// answers nor closes its connections.
    void Freeze() const;
    void Thaw() const;
    /// Runs T-SQL through a fresh ODBC connection of its own (fixture data, reading back tables).
    /// Returns the rows of the last result set, columns joined by '|', NULL as "NULL"; aborts the
    /// test on an error.
    std::vector<std::string> Query(const std::string& sql) const;

  private:
    TdsliteServer() = default;
    /// Query, except that an error with the native number `tolerated` is no failure.
    std::vector<std::string> Run(const std::string& sql, int tolerated) const;
    /// Runs a T-SQL script of batches separated by lines holding only GO on an attached database.
    void RunScript(const std::string& script) const;

    TempDir dir_;
    std::string dsn_ = "TDSLITE";
    TdsliteOptions options_;
    int pid_ = -1;
    int port_ = 0;
};

/// A wire log of tdslite (--wire-log): the bytes each connection sent, by connection number.
std::map<int, std::string> ReadWireLog(const std::string& path);

/// ASCII text as a client sends it in TDS: UCS-2LE.  Found in a wire capture, it travelled in
/// clear text.
inline std::string WireText(std::string_view ascii) {
    std::string out;
    for (const char c : ascii) out += {c, '\0'};
    return out;
}

/// A password as LOGIN7 carries it: UCS-2LE, each byte's halves swapped, then XOR 0xA5.
inline std::string WirePassword(std::string_view ascii) {
    std::string out;
    for (const char c : WireText(ascii)) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(static_cast<char>(((b << 4) | (b >> 4)) ^ 0xA5));
    }
    return out;
}

struct ProcessResult {
    int exit_status = -1;  // 0..255, or -1 when killed by a signal
    std::string out;       // standard output, bytes as written (a Windows program's CR LF as LF)
    std::string err;       // standard error (likewise)
    std::string raw_out;   // standard output, bytes as written, CR LF of a Windows program too
    std::string raw_err;   // standard error, likewise
};

/// A program started in the background, its standard output and error collected in files.  Killed
/// when the object goes, if it is still running.
class BackgroundProgram {
  public:
    /// Starts argv[0] (a path); aborts the test (null) when it cannot be started.
    static std::unique_ptr<BackgroundProgram> Start(
        const std::vector<std::string>& argv,
        const std::map<std::string, std::string>& extra_env = {});
    ~BackgroundProgram();

    /// Sends a signal.  To a Windows program under Wine, SIGINT is Ctrl+C; SIGTERM ends it at
    /// once (see wine.h).
    void Signal(int signal_number) const;
    /// Waits for the program (at most timeout_ms) and returns what it did; -2 as exit status when
    /// it was still running (it is then killed).
    ProcessResult Wait(int timeout_ms = 120000);
    /// What it has written to its standard output so far.
    std::string OutputSoFar() const;

  private:
    BackgroundProgram() = default;
    TempDir dir_;
    int pid_ = -1;
    bool windows_ = false;  // a Windows program under Wine
};

/// Waits (at most timeout_ms, polling) until `condition` holds; false when it never did.
bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 60000);

/// Runs argv[0] (a path) with the given arguments and extra environment variables, feeding
/// `input` to its standard input, and waits for it (at most 120 seconds).
ProcessResult RunProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& extra_env = {},
                         std::string_view input = {});

}  // namespace testsupport
