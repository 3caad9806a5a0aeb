// Throughput, round trips and memory of the converter against tdslite, and a check that it sends
// exactly the requests it should.
//
// Generates a realistic installation (about 500 people in 3 clients, one terminal with 8 readers)
// and uploads (about 8 % canteen, 2 % unknown badges), and converts each with the real binary
// through unixODBC + FreeTDS against tdslite answering at once or after 1 ms (a server on another
// host).
//
// First a capture run takes the statements and requests the converter sends, and checks them
// against what the generator knows it generated: 7 statements per standard booking, 3 per
// canteen booking, 1 per unknown badge, one round trip per statement, no ATTENTION (a cancelled
// answer) and no server cursor.  Any difference makes the program exit with status 1, so a
// regression in requests cannot hide behind a floor that replays it.
//
// Then, several times, the converter and the floor run at the same time, each against its own
// tdslite of the same installation and latency: the floor is a minimal ODBC client sending the
// captured statement stream with one round trip per statement, the time driver and server need
// for exactly these statements.  Running both at once exposes them to the same load of a shared
// machine; the median of the runs' ratios is reported.  Every run's requests are checked again.
// Timings are printed, never asserted.
//
// With --tls every measurement is made a second time through the encrypted DSN (FreeTDS
// `encryption = require`, the whole session inside TLS, the certificate checked), converter and
// floor alike; the requests must be the same, and the converter's time over TLS divided by its
// time in clear is printed.
//
//   converter_bench [--runs N] [--tls] [BOOKINGS...] [--latency1 BOOKINGS...]
//       default: 10000 100000 at no latency, 10000 at 1 ms; 5 runs each
//   converter_bench --quick
//       300 bookings at no latency, in clear and over TLS, one run each: the request checks in
//       seconds (CTest label bench)

#include <fcntl.h>
#include <spawn.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "config/config.h"
#include "support/config_files.h"
#include "support/odbc_client.h"
#include "support/tdslite_process.h"

extern char** environ;

namespace {

constexpr int kPeople = 500;
constexpr const char* kSchemas[] = {"MANDA", "MANDB", "MANDC"};
constexpr const char* kTerminal = "BTERM";

std::string BadgeOf(int person) {
    return std::to_string(500000 + person);
}
std::string PnrOf(int person) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08d", 10000 + person);
    return buf;
}

std::string InstallationSql() {
    std::string sql = "CREATE SCHEMA ZENTRALE\nGO\n";
    for (const char* s : kSchemas) sql += "CREATE SCHEMA " + std::string(s) + "\nGO\n";
    sql +=
        "CREATE TABLE ZENTRALE.Zkv301Asw (AswNum varchar(13) NOT NULL, AswPnr char(8) NULL, "
        "AswLiz char(5) NULL, AswMnd char(5) NULL, AswGvo datetime NOT NULL, AswGbi datetime NULL, "
        "PRIMARY KEY (AswNum, AswGvo))\nGO\n"
        "CREATE TABLE ZENTRALE.Zkv112Mnd (MndLiz char(5) NOT NULL, MndNum char(5) NOT NULL, "
        "MndKon int NOT NULL, MndSch varchar(20) NULL, PRIMARY KEY (MndLiz, MndNum, MndKon))\nGO\n"
        "CREATE TABLE ZENTRALE.Zkv114Tsm (TsmNam varchar(10) NOT NULL PRIMARY KEY, TsmTas int NOT "
        "NULL)\nGO\n"
        "CREATE TABLE ZENTRALE.O2108Tta (TtaNum int NOT NULL, TtaPos varchar(2) NOT NULL, TtaFcd "
        "varchar(3) NULL, PRIMARY KEY (TtaNum, TtaPos))\nGO\n"
        "CREATE TABLE ZENTRALE.Zkv401Zls (ZlsTrm varchar(10) NOT NULL, ZlsLes char(2) NOT NULL, "
        "ZlsKst char(30) NULL, PRIMARY KEY (ZlsTrm, ZlsLes))\nGO\n";
    // Badges: people 0..499, spread over the three clients.
    for (int p = 0; p < kPeople; p += 100) {
        sql += "INSERT INTO ZENTRALE.Zkv301Asw VALUES ";
        for (int q = p; q < p + 100; ++q) {
            if (q > p) sql += ", ";
            sql += "('" + BadgeOf(q) + "', '" + PnrOf(q) + "', 'L1', 'M" +
                   std::to_string(q % 3 + 1) + "', '20200101', NULL)";
        }
        sql += "\n";
    }
    sql +=
        "INSERT INTO ZENTRALE.Zkv112Mnd VALUES ('L1', 'M1', 0, 'MANDA'), ('L1', 'M2', 0, "
        "'MANDB'), ('L1', 'M3', 0, 'MANDC')\n";
    sql += "INSERT INTO ZENTRALE.Zkv114Tsm VALUES ('BTERM', 1)\n";
    sql +=
        "INSERT INTO ZENTRALE.O2108Tta VALUES (1, '10', 'KO'), (1, '11', 'GE'), (1, '12', 'DG'), "
        "(1, '13', 'DGE'), (1, '14', 'PA'), (1, '15', 'AD'), (1, '16', 'ARZ'), (1, 'K', 'KAN')\n";
    sql +=
        "INSERT INTO ZENTRALE.Zkv401Zls VALUES ('BTERM', '01', 'Empfang'), ('BTERM', '02', "
        "'Werkstatt'), ('BTERM', '03', NULL), ('BTERM', '04', 'Kantine'), ('BTERM', '05', "
        "'Lager'), ('BTERM', '06', 'Versand'), ('BTERM', '07', 'Labor'), ('BTERM', '08', "
        "'Montage')\nGO\n";
    for (int si = 0; si < 3; ++si) {
        const std::string s = kSchemas[si];
        sql += "CREATE TABLE " + s +
               ".Zkv131Fcd (FcdNum varchar(3) NOT NULL PRIMARY KEY, FcdTyp smallint NOT NULL, "
               "FcdTft int NULL, FcdKsb int NULL)\n"
               "CREATE TABLE " +
               s +
               ".Zkv311Zuo (ZuoPnr char(8) NOT NULL, ZuoGvo datetime NOT NULL, ZuoGbi datetime "
               "NULL, ZuoKsb int NULL, ZuoKst char(30) NULL, PRIMARY KEY (ZuoPnr, ZuoGvo))\n"
               "CREATE TABLE " +
               s +
               ".Zkv321Kan (KanPor char(2) NOT NULL, KanFcd char(2) NOT NULL, KanDtm char(8) NOT "
               "NULL, KanUhr char(4) NOT NULL, KanMsk char(3) NOT NULL, KanAwn char(8) NOT NULL, "
               "KanDat char(4) NOT NULL)\nGO\n";
        sql += "INSERT INTO " + s +
               ".Zkv131Fcd VALUES ('KO', 1, 0, 2), ('GE', 2, 0, 2), ('DG', 7, 1, 1), ('DGE', 123, "
               "1, 1), ('PA', -9, NULL, NULL), ('AD', 3, 0, 2), ('ARZ', 4, 0, 1), ('KAN', 50, 0, "
               "1)\n";
        std::string rows;
        for (int q = si; q < kPeople; q += 3) {
            if (q % 20 == 7) continue;  // about 5 % have no assignment
            if (!rows.empty()) rows += ", ";
            rows += "('" + PnrOf(q) + "', '20200101', NULL, " + std::to_string(q % 2 + 1) +
                    ", 'Kostenstelle " + std::to_string(q % 40) + "')";
        }
        sql += "INSERT INTO " + s + ".Zkv311Zuo VALUES " + rows + "\nGO\n";
    }
    return sql;
}

/// How many bookings of each kind an upload holds, and the statements each kind costs.
struct Mix {
    long standard = 0;  // 7 statements: badge, client, message type, reader, assignment,
                        // cost-centre relation, formatting of the line
    long canteen = 0;   // 3: badge, client, insert
    long unknown = 0;   // 1: the badge query, which finds nobody
    static constexpr long kStandardStatements = 7;
    static constexpr long kCanteenStatements = 3;
    static constexpr long kUnknownStatements = 1;
    long statements() const {
        return standard * kStandardStatements + canteen * kCanteenStatements +
               unknown * kUnknownStatements;
    }
};

/// An upload of n bookings of terminal BTERM, in time order over a few weeks; `mix` gets how many
/// of each kind it holds.
std::string Upload(int n, Mix& mix) {
    mix = Mix{};
    std::mt19937 rng(4711);
    std::uniform_int_distribution<int> person(0, kPeople - 1), percent(0, 99), reader(1, 8),
        type(0, 6), minute(0, 23 * 60 + 59);
    std::string out;
    out.reserve(static_cast<std::size_t>(n) * 29);
    for (int i = 0; i < n; ++i) {
        const int day = 1 + (i * 28) / n;
        const bool unknown = percent(rng) < 2;
        const bool canteen = percent(rng) < 8;
        ++(unknown ? mix.unknown : canteen ? mix.canteen : mix.standard);
        const std::string badge =
            unknown ? std::string("9").append(std::to_string(100000 + person(rng)))
                    : BadgeOf(person(rng));
        const int m = minute(rng);
        char rest[32];
        std::snprintf(rest, sizeof rest, "%02d1226%02d%02d00%c%02d%c", day % 100, (m / 60) % 100,
                      m % 60, canteen ? 'K' : static_cast<char>('A' + type(rng)), reader(rng) % 100,
                      percent(rng) < 50 ? '1' : '0');
        std::string record = badge.substr(0, 13);
        record.resize(13, ' ');
        record += rest;
        out.append(record, 0, 29);
    }
    return out;
}

/// The environment of this process with `env` replacing or adding variables.
std::vector<std::string> Environment(const std::map<std::string, std::string>& env) {
    std::vector<std::string> strings;
    for (char** e = environ; *e; ++e) {
        // The given variables replace the process's own (getenv takes the first occurrence).
        const std::string entry = *e;
        if (!env.contains(entry.substr(0, entry.find('=')))) strings.push_back(entry);
    }
    for (const auto& [k, v] : env) strings.push_back(k + "=" + v);
    return strings;
}

/// Starts the converter with stdout into a file.
pid_t SpawnConverter(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& log) {
    std::vector<std::string> env_strings = Environment(env);
    std::vector<char*> envp, argv;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args_copy = args;
    for (auto& s : args_copy) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        std::fprintf(stderr, "posix_spawn: %s\n", std::strerror(failed));
        std::exit(1);
    }
    return pid;
}

struct RunFigures {
    double seconds = 0;
    long max_rss_kb = 0;
    int status = -1;
};

/// Waits for the converter started at `start`, measuring wall time and peak resident memory.
RunFigures WaitForConverter(pid_t pid, std::chrono::steady_clock::time_point start) {
    // The peak resident set of the converter's own image, read from /proc while it runs: the
    // rusage of a spawned child also counts the spawning process's pages at exec time.
    const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
    RunFigures figures;
    int status = 0;
    for (;;) {
        if (std::FILE* f = std::fopen(status_path.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f)) {
                long kb = 0;
                if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1 && kb > figures.max_rss_kb) {
                    figures.max_rss_kb = kb;
                }
            }
            std::fclose(f);
        }
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    figures.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return figures;
}

/// The floor: a minimal ODBC client that sends the converter's statement stream with one round
/// trip per statement: a fresh statement handle each, executed directly, its answer read to the
/// end before the handle is freed (so the driver has nothing to cancel), the badge query as a
/// plain statement.  The time driver and server need for exactly these statements.
double Floor(const std::vector<std::string>& statements, const std::string& dsn,
             const std::string& user, const std::string& password, int ready_fd, int go_fd) {
    testsupport::OdbcConnection connection;
    if (!SQL_SUCCEEDED(connection.Connect(dsn, user, password))) {
        std::fprintf(stderr, "floor: connect failed: %s",
                     testsupport::DiagnosticsText(SQL_HANDLE_DBC, connection.dbc()).c_str());
        std::exit(1);
    }
    // Connected: the statements start when the converter does.
    char token = 0;
    if (::write(ready_fd, &token, 1) != 1 || ::read(go_fd, &token, 1) != 1) std::exit(1);
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& s : statements) {
        testsupport::OdbcStatement statement(connection);
        if (statement.Exec(s) != SQL_ERROR) {
            SQLSMALLINT columns = 0;
            SQLNumResultCols(statement.get(), &columns);
            if (columns > 0) {
                while (SQL_SUCCEEDED(SQLFetch(statement.get()))) {
                }
            }
            while (SQL_SUCCEEDED(SQLMoreResults(statement.get()))) {
            }
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Round trips and statements per booking, by kind of booking.  The statement stream falls into
/// bookings at each badge query; a booking with an insert is a canteen booking, one with the
/// badge query alone an unknown badge, every other one a standard booking.  Each request the
/// server answered (a batch, an RPC, an attention) is one round trip; those that carry no
/// statement of their own belong to the statement before them.
struct KindFigures {
    long bookings = 0;
    long round_trips = 0;
    long statements = 0;
};
struct RoundTrips {
    KindFigures standard, canteen, unknown;
    long total_round_trips = 0;
    long attentions = 0;       // cancelled answers
    long cursor_requests = 0;  // server cursor procedures (sp_cursor...)
};

RoundTrips CountRoundTrips(const std::vector<std::string>& statements,
                           const std::vector<testsupport::TdsliteServer::Request>& requests) {
    RoundTrips out;
    std::size_t next_statement = 0;
    long booking_trips = 0, booking_statements = 0;
    bool booking_inserts = false, in_booking = false;
    auto finish = [&]() {
        if (!in_booking) return;
        KindFigures& kind = booking_inserts           ? out.canteen
                            : booking_statements == 1 ? out.unknown
                                                      : out.standard;
        ++kind.bookings;
        kind.round_trips += booking_trips;
        kind.statements += booking_statements;
    };
    for (const auto& request : requests) {
        ++out.total_round_trips;
        if (request.kind == "attention") ++out.attentions;
        if (request.kind.starts_with("sp_cursor")) ++out.cursor_requests;
        const bool carries_statement = request.kind == "batch" || request.kind == "sp_cursoropen";
        if (carries_statement && next_statement < statements.size()) {
            const std::string& s = statements[next_statement++];
            if (s.rfind("SELECT  AswPnr", 0) == 0) {
                finish();
                in_booking = true;
                booking_trips = 0;
                booking_statements = 0;
                booking_inserts = false;
            }
            ++booking_statements;
            if (s.rfind("INSERT", 0) == 0) booking_inserts = true;
        }
        ++booking_trips;
    }
    finish();
    return out;
}

/// What is wrong with the requests of a run, against the generator's mix; empty when nothing.
std::vector<std::string> RequestProblems(const Mix& mix, std::size_t statements,
                                         const RoundTrips& trips) {
    std::vector<std::string> problems;
    auto problem = [&](std::string text) { problems.push_back(std::move(text)); };
    if (static_cast<long>(statements) != mix.statements()) {
        problem(std::to_string(statements) + " statements where the upload needs " +
                std::to_string(mix.statements()));
    }
    if (trips.total_round_trips != static_cast<long>(statements)) {
        problem(std::to_string(trips.total_round_trips) + " round trips for " +
                std::to_string(statements) + " statements");
    }
    if (trips.attentions > 0) problem(std::to_string(trips.attentions) + " ATTENTION requests");
    if (trips.cursor_requests > 0) {
        problem(std::to_string(trips.cursor_requests) + " server cursor requests");
    }
    const struct {
        const char* name;
        const KindFigures& figures;
        long bookings;
        long statements_each;
    } kinds[] = {
        {"standard", trips.standard, mix.standard, Mix::kStandardStatements},
        {"canteen", trips.canteen, mix.canteen, Mix::kCanteenStatements},
        {"unknown badge", trips.unknown, mix.unknown, Mix::kUnknownStatements},
    };
    for (const auto& kind : kinds) {
        const std::string name = kind.name;
        if (kind.figures.bookings != kind.bookings) {
            problem(name + ": " + std::to_string(kind.figures.bookings) + " bookings, " +
                    std::to_string(kind.bookings) + " generated");
        }
        if (kind.figures.statements != kind.figures.bookings * kind.statements_each) {
            problem(name + ": " + std::to_string(kind.figures.statements) + " statements for " +
                    std::to_string(kind.figures.bookings) + " bookings, not " +
                    std::to_string(kind.statements_each) + " each");
        }
        if (kind.figures.round_trips != kind.figures.statements) {
            problem(name + ": " + std::to_string(kind.figures.round_trips) + " round trips for " +
                    std::to_string(kind.figures.statements) + " statements");
        }
    }
    return problems;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// One measurement of an upload: what the checks found, and the timed runs' figures.
struct Measurement {
    std::vector<std::string> problems;
    std::size_t statements = 0;
    RoundTrips trips;
    std::vector<RunFigures> converter;  // one per timed run
    std::vector<double> ratios;         // converter time / floor time, one per timed run
};

/// Converts the upload once on a server of its own: the converter's exit status must be 0; the
/// statement log and the request log of the run are handed back.
bool ConvertOnce(const testsupport::TdsliteOptions& options, const testsupport::TempDir& work,
                 const std::string& upload, std::vector<std::string>& statements,
                 std::vector<testsupport::TdsliteServer::Request>& requests, RunFigures* timed,
                 const std::function<void()>& at_start) {
    auto server = testsupport::TdsliteServer::Start(options);
    if (!server) return false;
    const std::string config = work.File("bench.ini");
    testsupport::WriteFileBytes(
        config, testsupport::ConfigFile(server->dsn(), "MANDAX", options.user, options.password));
    server->ClearStatementLog();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = SpawnConverter({testsupport::BuildPath("snp72k2zeiimp"), config, kTerminal,
                                      upload, work.File("zeiimp.txt")},
                                     server->OdbcEnvironment(), work.File("console.log"));
    if (at_start) at_start();
    const RunFigures figures = WaitForConverter(pid, start);
    if (timed) *timed = figures;
    if (figures.status != 0) {
        const std::string console = testsupport::ReadFileBytes(work.File("console.log"));
        std::fprintf(stderr, "converter exited with %d; its console ended with:\n%s\n",
                     figures.status,
                     console.substr(console.size() > 2000 ? console.size() - 2000 : 0).c_str());
        return false;
    }
    statements = server->StatementLog();
    requests = server->Requests();
    return true;
}

/// The floor in a process of its own (whose driver manager knows no other server's data source)
/// against a fresh server; started connected and waiting, released by Release().
class FloorRun {
  public:
    FloorRun(const testsupport::TdsliteOptions& options, const std::vector<std::string>& statements)
        : server_(testsupport::TdsliteServer::Start(options)) {
        int ready[2], go[2], result[2];
        if (!server_ || ::pipe(ready) != 0 || ::pipe(go) != 0 || ::pipe(result) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            ::close(result[0]);
            server_->ApplyOdbcEnvironment();
            const double seconds =
                Floor(statements, server_->dsn(), options.user, options.password, ready[1], go[0]);
            const ssize_t written = ::write(result[1], &seconds, sizeof seconds);
            ::_exit(written == sizeof seconds ? 0 : 1);
        }
        ::close(ready[1]);
        ::close(go[0]);
        ::close(result[1]);
        go_fd_ = go[1];
        result_fd_ = result[0];
        char token = 0;
        ready_ = child_ > 0 && ::read(ready[0], &token, 1) == 1;
        ::close(ready[0]);
    }
    ~FloorRun() {
        if (go_fd_ >= 0) ::close(go_fd_);
        if (result_fd_ >= 0) ::close(result_fd_);
        if (child_ > 0) {
            int status = 0;
            ::waitpid(child_, &status, 0);
        }
    }
    FloorRun(const FloorRun&) = delete;
    FloorRun& operator=(const FloorRun&) = delete;

    bool ready() const { return ready_; }
    void Release() {
        const char token = 0;
        if (::write(go_fd_, &token, 1) != 1) ready_ = false;
    }
    /// The floor's seconds, once it has finished; negative when it did not report.
    double Seconds() {
        double seconds = -1;
        if (!ready_ || ::read(result_fd_, &seconds, sizeof seconds) != sizeof seconds) return -1;
        return seconds;
    }

  private:
    std::unique_ptr<testsupport::TdsliteServer> server_;
    pid_t child_ = -1;
    int go_fd_ = -1;
    int result_fd_ = -1;
    bool ready_ = false;
};

/// Captures and checks the upload's requests, then times `runs` runs of the converter and the
/// floor side by side.  False when something could not run at all.
bool Measure(int latency_ms, int bookings, int runs, bool tls, Measurement& out) {
    testsupport::TdsliteOptions options;
    options.init_sql = InstallationSql();
    options.encrypted = tls;
    testsupport::TempDir work;
    const std::string upload = work.File("upload.snp72k");
    Mix mix;
    testsupport::WriteFileBytes(upload, Upload(bookings, mix));

    // The capture run, without latency: the statements the floor will send, and the checks.
    std::vector<std::string> statements;
    std::vector<testsupport::TdsliteServer::Request> requests;
    if (!ConvertOnce(options, work, upload, statements, requests, nullptr, {})) return false;
    out.statements = statements.size();
    out.trips = CountRoundTrips(statements, requests);
    out.problems = RequestProblems(mix, statements.size(), out.trips);
    if (!out.problems.empty()) return true;

    options.latency_ms = latency_ms;
    for (int run = 0; run < runs; ++run) {
        FloorRun floor(options, statements);
        if (!floor.ready()) return false;
        std::vector<std::string> run_statements;
        std::vector<testsupport::TdsliteServer::Request> run_requests;
        RunFigures figures;
        // Converter and floor start together; which of them is started first alternates.
        if (run % 2 == 1) floor.Release();
        if (!ConvertOnce(options, work, upload, run_statements, run_requests, &figures, [&] {
                if (run % 2 == 0) floor.Release();
            })) {
            return false;
        }
        const double floor_seconds = floor.Seconds();
        if (floor_seconds <= 0) return false;
        out.converter.push_back(figures);
        out.ratios.push_back(figures.seconds / floor_seconds);
        for (std::string& p : RequestProblems(mix, run_statements.size(),
                                              CountRoundTrips(run_statements, run_requests))) {
            out.problems.push_back("timed run " + std::to_string(run + 1) + ": " + p);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Arguments: bookings at latency 0, then "--latency1" and bookings at 1 ms.
    std::vector<std::pair<int, int>> measurements;  // (latency ms, bookings)
    int latency = 0;
    int runs = 5;
    bool tls = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--latency1") == 0) {
            latency = 1;
        } else if (std::strcmp(argv[i], "--tls") == 0) {
            tls = true;
        } else if (std::strcmp(argv[i], "--quick") == 0) {
            measurements = {{0, 300}};
            runs = 1;
            tls = true;
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::atoi(argv[i]) > 0) {
            measurements.emplace_back(latency, std::atoi(argv[i]));
        } else {
            std::fprintf(stderr,
                         "usage: converter_bench [--runs N] [--tls] [BOOKINGS...] [--latency1 "
                         "BOOKINGS...] | --quick\n");
            return 2;
        }
    }
    if (measurements.empty()) measurements = {{0, 10000}, {0, 100000}, {1, 10000}};

    std::printf("%7s %5s %8s %5s %10s %12s %10s %10s %10s %10s %10s %10s %8s\n", "latency", "wire",
                "bookings", "runs", "conv. s", "bookings/s", "stmt/bkg", "trips/bkg", "standard",
                "canteen", "unknown", "conv/floor", "peak RSS");
    bool requests_right = true;
    // Each measurement in clear text, then (with --tls) over TLS.
    std::vector<std::tuple<int, int, bool>> rows;
    for (const auto& [latency_ms, n] : measurements) {
        rows.emplace_back(latency_ms, n, false);
        if (tls) rows.emplace_back(latency_ms, n, true);
    }
    double clear_seconds = 0;
    for (const auto& [latency_ms, n, over_tls] : rows) {
        Measurement m;
        if (!Measure(latency_ms, n, runs, over_tls, m)) {
            std::fprintf(stderr, "the measurement of %d bookings at %d ms%s could not run\n", n,
                         latency_ms, over_tls ? " over TLS" : "");
            return 2;
        }
        auto per = [](const KindFigures& k) {
            char text[32];
            std::snprintf(text, sizeof text, "%.2f",
                          k.bookings ? double(k.round_trips) / k.bookings : 0.0);
            return std::string(text);
        };
        std::vector<double> seconds;
        long peak = 0;
        for (const RunFigures& f : m.converter) {
            seconds.push_back(f.seconds);
            peak = std::max(peak, f.max_rss_kb);
        }
        const double median_seconds = seconds.empty() ? 0 : Median(seconds);
        std::printf(
            "%5d ms %5s %8d %5zu %10.2f %12.0f %10.2f %10.2f %10s %10s %10s %10.3f %5ld KB\n",
            latency_ms, over_tls ? "tls" : "clear", n, m.ratios.size(), median_seconds,
            median_seconds > 0 ? n / median_seconds : 0.0, static_cast<double>(m.statements) / n,
            static_cast<double>(m.trips.total_round_trips) / n, per(m.trips.standard).c_str(),
            per(m.trips.canteen).c_str(), per(m.trips.unknown).c_str(),
            m.ratios.empty() ? 0.0 : Median(m.ratios), peak);
        if (m.ratios.size() > 1) {
            std::printf("        conv/floor of each run:");
            for (const double r : m.ratios) std::printf(" %.3f", r);
            std::printf("\n");
        }
        if (over_tls && clear_seconds > 0 && median_seconds > 0) {
            std::printf("        TLS / clear time: %.3f\n", median_seconds / clear_seconds);
        }
        if (!over_tls) clear_seconds = median_seconds;
        for (const std::string& p : m.problems) std::printf("REQUESTS WRONG: %s\n", p.c_str());
        requests_right = requests_right && m.problems.empty();
        std::fflush(stdout);
    }
    return requests_right ? 0 : 1;
}
