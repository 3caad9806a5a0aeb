// Runs that go wrong on the way, as an unattended run meets them: a connection lost at any
// statement, a server that stops answering, a booking with values the server refuses, an output
// file that is the upload, a second run on the same output, a shutdown signal, a console reader
// that goes away, a full disk, and control bytes on their way into a line.  Whatever happens, the
// exit status tells the truth, and the records not handled are left byte for byte in
// OUTPUT-FILE.rest, so that converting them later completes the run exactly.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "conversion_run.h"
#include "support/wine.h"

// The expected texts keep one message per line.
// clang-format off
namespace conversion {
namespace {

using testsupport::BackgroundProgram;
using testsupport::BuildPath;
using testsupport::ProcessResult;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::TempDir;
using testsupport::WaitFor;
using testsupport::WriteFileBytes;

constexpr std::size_t kRecord = 29;

const std::string kLost = "Verbindung zur Datenbank unterbrochen oder Zeitlimit \xFC" "berschritten";
const std::string kEof = "[FreeTDS][SQL Server]Unexpected EOF from the server";

// A standard booking, a canteen booking, a booking of a client whose tables are in VORKANDEL,
// and a variable booking: 7, 3, 7 and 7 statements.
std::string MixedUpload() {
    return Record("1001", "150626", "073012", 'A', "01") +
           Record("1001", "150626", "121500", 'K', "01", '1') +
           Record("1004", "150626", "080000", 'A', "01") +
           Record("1002", "160626", "081500", 'B', "01");
}

std::vector<std::string> CanteenRows(const TdsliteServer& server) {
    return server.Query(
        "SELECT KanDtm, KanUhr, KanAwn, KanDat FROM WERK1.Zkv321Kan ORDER BY KanDtm, KanUhr");
}

class UnattendedRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { healthy_ = StartServer("unattended_run.sql"); }
    static void TearDownTestSuite() { healthy_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(healthy_) << "tdslite did not start";
        ClearCanteen();
        healthy_->ClearStatementLog();
    }
    static void ClearCanteen() { healthy_->Query("DELETE FROM WERK1.Zkv321Kan"); }

    // Converts a remainder on the healthy server: it must complete, and leave no remainder.
    static Conversion ConvertRemainder(const Conversion& first) {
        const Conversion rest = Convert(*healthy_, "TERM01", first.remainder);
        EXPECT_EQ(rest.exit_status, 0) << rest.console;
        EXPECT_FALSE(rest.remainder_exists);
        return rest;
    }

    static inline std::unique_ptr<TdsliteServer> healthy_;
};

// Wherever the connection goes, the booking in progress is not handled: it and everything after
// it are in the remainder, and converting that later gives exactly the lines and canteen rows the
// first run did not.
TEST_F(UnattendedRun, ConnectionLostAnywhereLeavesTheRemainderThatCompletesTheRun) {
    const std::string upload = MixedUpload();
    const Conversion clean = Convert(*healthy_, "TERM01", upload);
    ASSERT_EQ(clean.exit_status, 0) << clean.console;
    ASSERT_FALSE(clean.remainder_exists);
    ASSERT_EQ(Lines(clean.output).size(), 3u);
    const std::vector<std::string> clean_rows = CanteenRows(*healthy_);
    ASSERT_EQ(clean_rows.size(), 1u);

    const struct {
        const char* name;
        int drop_after;       // the statement on which the server closes the connection
        std::size_t handled;  // bookings finished before it
    } cases[] = {
        {"badge_query_of_the_first_booking", 1, 0},
        {"client_lookup_of_the_canteen_booking", 9, 1},
        {"canteen_insert", 10, 1},
        {"badge_query_of_the_third_booking", 11, 2},
        {"message_type_lookup", 13, 2},
        {"reader_lookup", 14, 2},
        {"assignment_lookup", 15, 2},
        {"cost_centre_relation_lookup", 16, 2},
        {"formatting_query", 17, 2},
        {"formatting_query_of_the_last_booking", 24, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearCanteen();
        const std::unique_ptr<TdsliteServer> server =
            StartServer("unattended_run.sql", c.drop_after);
        ASSERT_TRUE(server) << "tdslite did not start";
        const Conversion first = Convert(*server, "TERM01", upload);
        EXPECT_EQ(first.exit_status, 75);
        ASSERT_TRUE(first.remainder_exists);
        EXPECT_EQ(first.remainder, upload.substr(c.handled * kRecord));
        EXPECT_TRUE(first.console.ends_with(
            StopLine(kLost, c.handled, 4 - c.handled, first.output_path) + "...fertig."))
            << first.console;
        // What the first run inserted, read on a connection of its own (whose first statement
        // the server drops only when it drops every connection's first).
        std::vector<std::string> rows;
        if (c.drop_after > 1) rows = CanteenRows(*server);

        const Conversion rest = ConvertRemainder(first);
        EXPECT_EQ(first.output + rest.output, clean.output);
        for (const std::string& row : CanteenRows(*healthy_)) rows.push_back(row);
        EXPECT_EQ(rows, clean_rows);
    }
}

// The log of a stop: the legacy failure report of the statement that met the lost connection,
// then how far the run got, then "...fertig.".
TEST_F(UnattendedRun, LogOfAStopSaysWhatFailedAndWhereTheRestIs) {
    const std::unique_ptr<TdsliteServer> server = StartServer("unattended_run.sql", 10);
    ASSERT_TRUE(server);
    const Conversion run = Convert(*server, "TERM01", MixedUpload());
    EXPECT_EQ(run.exit_status, 75);
    EXPECT_EQ(run.console,
              run.Console(
                  "BchFkt:!00001! BchFcd:KO !- Leserkostenstelle Empfang f\xFC" "r Leser 01 am "
                  "Terminal TERM01 eingelesen. (Asw: 1001         , dat: 150626, uhr: 073012)\n"
                  "- Personalzuordnung eingelesen. Pnr: 00001001, Dat: 150626, Kst-Beziehung: 1, "
                  "Kst: KST-1001\n"
                  "- Eingelesene Kostenstellenbeziehung von KO lautet 1.\n"
                  "- Entscheidungsmatrix: Pnr: 1, Mld: 1 (1=fix, 2=variabel)\n"
                  "Kantinendaten konnten nicht eingepflegt werden.\n"
                  "SQL-CODE: 20017, SQL-Message: " + kEof + "\n"
                  // The insert was sent; whether the server applied it, nobody knows.
                  "- Kantinenbuchung ist vielleicht schon eingetragen (Asw: 1001         , dat: 150626, uhr: 121500); die Restdatei enth\xE4" "lt sie noch einmal.\n" +
                  StopLine(kLost, 1, 3, run.output_path)));
    EXPECT_EQ(run.errors, "");
}

// The badge query is the one statement whose failure stops the run in any case: the legacy line,
// then the reason, then the stop.
TEST_F(UnattendedRun, BadgeQueryThatCannotRunStopsTheRunAndSaysWhy) {
    const std::string upload = MixedUpload();
    {
        SCOPED_TRACE("connection_lost_at_the_third_booking");
        const std::unique_ptr<TdsliteServer> server = StartServer("unattended_run.sql", 11);
        ASSERT_TRUE(server);
        const Conversion run = Convert(*server, "TERM01", upload);
        EXPECT_EQ(run.exit_status, 75);
        EXPECT_TRUE(run.console.ends_with(
            "- Open auf Datei Zkv301Asw fehlgeschlagen. \n"
            " SQLSTATE: 01000, SQL-CODE: 20017, SQL-MESSAGE: " + kEof + "\n" +
            StopLine(kLost, 2, 2, run.output_path) + "...fertig."))
            << run.console;
        EXPECT_EQ(Lines(run.output).size(), 1u);  // the canteen booking gives none
    }
    {
        SCOPED_TRACE("badge_table_missing");
        testsupport::TdsliteOptions options;
        options.init_sql = ReadFileBytes(testsupport::SourcePath("tests/fixtures/tables.sql")) +
                           "DROP TABLE ZENTRALE.Zkv301Asw\nGO\n";
        const std::unique_ptr<TdsliteServer> server = TdsliteServer::Start(options);
        ASSERT_TRUE(server);
        const Conversion run = Convert(*server, "TERM01", upload);
        EXPECT_EQ(run.exit_status, 75);
        EXPECT_EQ(run.console,
                  run.Console("- Open auf Datei Zkv301Asw fehlgeschlagen. \n"
                              " SQLSTATE: 42S02, SQL-CODE: 208, SQL-MESSAGE: [FreeTDS][SQL Server]"
                              "Invalid object name 'ZENTRALE.Zkv301Asw'.\n" +
                              StopLine("Ausweistabelle Zkv301Asw nicht lesbar", 0, 4,
                                       run.output_path)));
        EXPECT_EQ(run.remainder, upload);
        EXPECT_EQ(run.output, "");

        // The remainder is the upload as it stands, whatever text mode makes of it: a CR LF pair
        // in a record (one byte to the reader) and the bytes after an end-of-text byte 0x1A stay,
        // and the records not handled are counted as the reader reads them.
        std::string raw = upload;
        raw.replace(kRecord + 4, 1, "\r\n");
        raw += "\x1A" "nach dem Ende";
        const Conversion text_mode = Convert(*server, "TERM01", raw);
        EXPECT_EQ(text_mode.exit_status, 75);
        EXPECT_EQ(text_mode.remainder, raw);
        EXPECT_TRUE(text_mode.console.ends_with(
            StopLine("Ausweistabelle Zkv301Asw nicht lesbar", 0, 4, text_mode.output_path) +
            "...fertig."))
            << text_mode.console;
    }
}

// A date that is no calendar date, or a byte that code page 1252 does not define, is the
// booking's own failure: it is reported with its badge, date and time, and the run goes on.
TEST_F(UnattendedRun, BookingWithValuesThatCannotBeUsedIsReportedAndTheRunGoesOn) {
    const std::string good_first = Record("1001", "150626", "073012", 'A', "01");
    const std::string good_last = Record("1004", "150626", "080000", 'A', "01");
    const struct {
        const char* name;
        std::string record;
        std::string report;  // what follows "- Buchung kann wegen ihrer Werte nicht übernommen
                             // werden. "
    } cases[] = {
        {"february_29_of_a_common_year", Record("1001", "290226", "073100", 'A', "01"),
         "(Asw: 1001         , dat: 290226, uhr: 073100) SQL-CODE: 242, SQL-MESSAGE: "
         "[FreeTDS][SQL Server]The conversion of a varchar data type to a datetime data type "
         "resulted in an out-of-range value.\n"},
        {"month_13", Record("1001", "071326", "073200", 'A', "01"),
         "(Asw: 1001         , dat: 071326, uhr: 073200) SQL-CODE: 242, SQL-MESSAGE: "
         "[FreeTDS][SQL Server]The conversion of a varchar data type to a datetime data type "
         "resulted in an out-of-range value.\n"},
        {"zeros", Record("1001", "000000", "073300", 'K', "01"),
         "(Asw: 1001         , dat: 000000, uhr: 073300) SQL-CODE: 242, SQL-MESSAGE: "
         "[FreeTDS][SQL Server]The conversion of a varchar data type to a datetime data type "
         "resulted in an out-of-range value.\n"},
        {"blanks", Record("1001", "      ", "073400", 'A', "01"),
         "(Asw: 1001         , dat:       , uhr: 073400) SQL-CODE: 241, SQL-MESSAGE: "
         "[FreeTDS][SQL Server]Conversion failed when converting date and/or time from "
         "character string.\n"},
        {"undefined_byte_in_the_badge", Record("10\x81" "1", "150626", "073500", 'A', "01"),
         "(Asw: 10\x81" "1         , dat: 150626, uhr: 073500) SQL-CODE: -1, SQL-MESSAGE: Wert "
         "'10\x81" "1' enth\xE4" "lt das Byte 0x81, das Codepage 1252 nicht kennt; die Anweisung "
         "wurde nicht gesendet.\n"},
    };
    const Conversion clean = Convert(*healthy_, "TERM01", good_first + good_last);
    ASSERT_EQ(clean.exit_status, 0) << clean.console;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Conversion run = Convert(*healthy_, "TERM01", good_first + c.record + good_last);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_FALSE(run.remainder_exists);
        EXPECT_EQ(run.output, clean.output);
        const std::string report =
            "- Buchung kann wegen ihrer Werte nicht \xFC" "bernommen werden. " + c.report;
        EXPECT_NE(run.console.find(report), std::string::npos) << run.console;
    }
    EXPECT_EQ(CanteenRows(*healthy_), std::vector<std::string>{});
}

// A server that stops answering is waited for no longer than the TIMEOUT of the configuration:
// in the middle of a run the run stops as on a lost connection; at login it does not start.
TEST_F(UnattendedRun, ServerThatStopsAnsweringIsWaitedForOnlyTheTimeLimit) {
    RunOptions quick;
    quick.timeout = "1";
    const std::string upload = MixedUpload();
    {
        SCOPED_TRACE("stops_answering_at_the_fifth_statement");
        const std::unique_ptr<TdsliteServer> server = StartServer("unattended_run.sql", 0, 5);
        ASSERT_TRUE(server);
        const Conversion first = Convert(*server, "TERM01", upload, quick);
        EXPECT_EQ(first.exit_status, 75);
        EXPECT_NE(first.console.find("SQL-CODE: -1, SQL-MSG: [FreeTDS][SQL Server]Timeout "
                                     "expired\n"),
                  std::string::npos)
            << first.console;
        EXPECT_TRUE(first.console.ends_with(StopLine(kLost, 0, 4, first.output_path) +
                                            "...fertig."))
            << first.console;
        EXPECT_EQ(first.remainder, upload);
        const Conversion rest = ConvertRemainder(first);
        EXPECT_EQ(rest.output, Convert(*healthy_, "TERM01", upload).output);
    }
    const std::string no_answer =
        "- Verbindung zur Datenbank fehlgeschlagen, Fehler : -1\n"
        " SQLSTATE: HYT00, SQL-CODE: 0, SQL-MESSAGE: [unixODBC][FreeTDS][SQL Server]Timeout "
        "expired\n"
        " SQLSTATE: 08001, SQL-CODE: 0, SQL-MESSAGE: [unixODBC][FreeTDS][SQL Server]Unable to "
        "connect to data source\n";
    {
        SCOPED_TRACE("frozen_at_login");
        const std::unique_ptr<TdsliteServer> server = StartServer("unattended_run.sql");
        ASSERT_TRUE(server);
        server->Freeze();
        const Conversion run = Convert(*server, "TERM01", upload, quick);
        server->Thaw();
        EXPECT_EQ(run.exit_status, 255);
        EXPECT_EQ(run.console, no_answer);
        EXPECT_FALSE(Exists(run.output_path));
    }
    {
        SCOPED_TRACE("port_that_accepts_but_never_speaks");
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 8), 0);  // the kernel accepts; nobody ever answers
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        TempDir dir;
        WriteFileBytes(dir.File("odbc.ini"),
                       "[TDSLITE]\nDriver = FreeTDS\nServer = 127.0.0.1\nPort = " +
                           std::to_string(ntohs(address.sin_port)) + "\nTDS_Version = 7.4\n");
        RunOptions silent = quick;
        silent.environment = {{"ODBCINI", dir.File("odbc.ini")}};
        const Conversion run = Convert(*healthy_, "TERM01", upload, silent);
        ::close(listener);
        EXPECT_EQ(run.exit_status, 255);
        EXPECT_EQ(run.console, no_answer);
    }
}

// The output file is never the upload or the configuration, whatever name it is given, and never
// the file another run is writing: the run is refused before anything is created or emptied.
TEST_F(UnattendedRun, OutputThatIsTheUploadOrTheConfigurationIsRefused) {
    TempDir dir;
    const std::string config = dir.File("zeit.ini");
    const std::string input = dir.File("upload.snp");
    const std::string config_bytes = ConfigurationFile(*healthy_, "ZENTRALE");
    const std::string upload = MixedUpload();
    ASSERT_EQ(::symlink(input.c_str(), dir.File("link.txt").c_str()), 0);
    const struct {
        const char* name;
        std::string output;
        std::string which;
    } cases[] = {
        {"the_input_itself", input, "die Eingabedatei"},
        {"a_symbolic_link_to_the_input", dir.File("link.txt"), "die Eingabedatei"},
        {"a_hard_link_to_the_input", dir.File("hard.txt"), "die Eingabedatei"},
        {"the_configuration", config, "die Konfigurationsdatei"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(config, config_bytes);
        WriteFileBytes(input, upload);
        ::unlink(dir.File("hard.txt").c_str());
        ASSERT_EQ(::link(input.c_str(), dir.File("hard.txt").c_str()), 0);
        const ProcessResult r =
            RunProgram({BuildPath("snp72k2zeiimp"), config, "TERM01", input, c.output},
                       healthy_->OdbcEnvironment());
        EXPECT_EQ(r.exit_status, 255);
        EXPECT_EQ(r.out, "File: '" + c.output + "' ist " + c.which +
                             " und wird nicht \xFC" "berschrieben\n ");
        EXPECT_EQ(ReadFileBytes(input), upload);
        EXPECT_EQ(ReadFileBytes(config), config_bytes);
        EXPECT_FALSE(Exists(c.output + ".rest"));
    }
}

TEST_F(UnattendedRun, SecondRunOnTheSameOutputIsRefusedAndChangesNothing) {
    // The first run holds the output while its server does not answer (for two seconds, twice).
    const std::unique_ptr<TdsliteServer> server = StartServer("unattended_run.sql", 0, 1);
    ASSERT_TRUE(server);
    TempDir dir;
    const std::string config = dir.File("zeit.ini");
    const std::string input = dir.File("upload.snp");
    const std::string output = dir.File("zeiimp.txt");
    RunOptions slow;
    slow.timeout = "2";
    WriteFileBytes(config, ConfigurationFile(*server, slow));
    WriteFileBytes(input, MixedUpload());
    std::unique_ptr<BackgroundProgram> first = BackgroundProgram::Start(
        {BuildPath("snp72k2zeiimp"), config, "TERM01", input, output}, server->OdbcEnvironment());
    ASSERT_TRUE(first);
    ASSERT_TRUE(WaitFor([&] { return !server->StatementLog().empty(); }));

    const ProcessResult second =
        RunProgram({BuildPath("snp72k2zeiimp"), config, "TERM01", input, output},
                   healthy_->OdbcEnvironment());
    EXPECT_EQ(second.exit_status, 255);
    EXPECT_EQ(second.out, "File: '" + output + "' wird von einem anderen Lauf geschrieben\n ");
    EXPECT_EQ(healthy_->StatementLog(), std::vector<std::string>{});

    const ProcessResult done = first->Wait();
    EXPECT_EQ(done.exit_status, 75);
    EXPECT_EQ(ReadFileBytes(output + ".rest"), MixedUpload());
}

// SIGTERM cancels the statement in progress: the booking in progress is not handled and is the
// first record of the remainder, and the log says so.  The Windows programs get Ctrl+C instead
// (SIGINT under Wine, which ends a program at SIGTERM), and the same happens.
TEST_F(UnattendedRun, ShutdownSignalCancelsTheBookingInProgressAndLeavesTheRest) {
    const bool windows = testsupport::WindowsProgramsDir().has_value();
    const int stop_signal = windows ? SIGINT : SIGTERM;
    const std::string reason = windows ? "Signal SIGINT" : "Signal SIGTERM";
    testsupport::TdsliteOptions options;
    options.init_sql = ReadFileBytes(testsupport::SourcePath("tests/fixtures/tables.sql"));
    options.init_script = testsupport::SourcePath("tests/fixtures/unattended_run.sql");
    options.latency_ms = 40;  // a booking takes a while
    const std::unique_ptr<TdsliteServer> server = TdsliteServer::Start(options);
    ASSERT_TRUE(server);
    const std::string upload = MixedUpload() + MixedUpload() + MixedUpload();
    TempDir dir;
    const std::string config = dir.File("zeit.ini");
    const std::string input = dir.File("upload.snp");
    const std::string output = dir.File("zeiimp.txt");
    WriteFileBytes(config, ConfigurationFile(*server, "ZENTRALE"));
    WriteFileBytes(input, upload);
    std::unique_ptr<BackgroundProgram> run = BackgroundProgram::Start(
        {BuildPath("snp72k2zeiimp"), config, "TERM01", input, output}, server->OdbcEnvironment());
    ASSERT_TRUE(run);
    // In the middle of the fifth booking (7, 3, 7, 7 statements).
    ASSERT_TRUE(WaitFor([&] { return server->StatementLog().size() >= 27; }));
    run->Signal(stop_signal);
    const ProcessResult r = run->Wait();
    EXPECT_EQ(r.exit_status, 75);

    const std::string remainder = ReadFileBytes(output + ".rest");
    ASSERT_GT(remainder.size(), 0u);
    ASSERT_EQ(remainder.size() % kRecord, 0u);
    const std::size_t handled = (upload.size() - remainder.size()) / kRecord;
    EXPECT_EQ(remainder, upload.substr(handled * kRecord));
    EXPECT_TRUE(r.out.ends_with(
        StopLine(reason, handled, 12 - handled, output) + "...fertig."))
        << r.out;
    EXPECT_FALSE(Exists(output + ".rest.tmp"));

    Conversion first;
    first.remainder = remainder;
    first.output = ReadFileBytes(output);
    const Conversion rest = ConvertRemainder(first);
    EXPECT_EQ(first.output + rest.output, Convert(*healthy_, "TERM01", upload).output);
}

// A reader of the console that goes away ends nothing: the conversion goes on to the end.
TEST_F(UnattendedRun, ConsoleReaderThatGoesAwayDoesNotEndTheRun) {
    std::string upload;
    for (int i = 0; i < 40; ++i) upload += Record("1001", "150626", "073012", 'A', "01");
    TempDir dir;
    const std::string config = dir.File("zeit.ini");
    const std::string input = dir.File("upload.snp");
    const std::string output = dir.File("zeiimp.txt");
    WriteFileBytes(config, ConfigurationFile(*healthy_, "ZENTRALE"));
    WriteFileBytes(input, upload);
    // The log (some 16 KB) goes into a pipe whose reader leaves after the first byte.
    const ProcessResult r = RunProgram(
        {"/bin/bash", "-c",
         "\"$0\" \"$1\" TERM01 \"$2\" \"$3\" | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}",
         BuildPath("snp72k2zeiimp"), config, input, output},
        healthy_->OdbcEnvironment());
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(Lines(ReadFileBytes(output)).size(), 40u);
    EXPECT_FALSE(Exists(output + ".rest"));
}

// A full disk (here a file size limit) stops the run at the line that does not fit; that line
// does not stay in the file in part.
TEST_F(UnattendedRun, FullDiskLeavesOnlyWholeLinesAndTheRest) {
    const std::string upload = Record("1001", "150626", "073012", 'A', "01") +
                               Record("1001", "150626", "073512", 'A', "01") +
                               Record("1004", "150626", "080000", 'A', "01") +
                               Record("1002", "160626", "081500", 'B', "01");
    const Conversion clean = Convert(*healthy_, "TERM01", upload);
    ASSERT_EQ(Lines(clean.output).size(), 4u);

    RunOptions limited;
    limited.prefix = {"/usr/bin/prlimit", "--fsize=200", "--"};  // two lines of 83 bytes fit
    const Conversion first = Convert(*healthy_, "TERM01", upload, limited);
    EXPECT_EQ(first.exit_status, 75);
    EXPECT_EQ(first.output, clean.output.substr(0, 2 * 83));
    EXPECT_EQ(first.remainder, upload.substr(2 * kRecord));
    EXPECT_TRUE(first.console.ends_with(
        "File: '" + first.output_path + "' kann nicht geschrieben werden\n" +
        StopLine("Ausgabedatei nicht beschreibbar", 2, 2, first.output_path) + "...fertig."))
        << first.console;
    const Conversion rest = ConvertRemainder(first);
    EXPECT_EQ(first.output + rest.output, clean.output);

    // Room for the remainder is taken at start: when there is none, the run is refused before
    // the first booking, and leaves nothing behind.
    std::string long_upload = upload;
    for (int i = 0; i < 8; ++i) long_upload += Record("1004", "150626", "090000", 'A', "01");
    healthy_->ClearStatementLog();
    const Conversion stuck = Convert(*healthy_, "TERM01", long_upload, limited);
    EXPECT_EQ(stuck.exit_status, 255);
    EXPECT_EQ(stuck.console, "- Restdatei '" + stuck.output_path +
                                 ".rest' kann nicht angelegt werden: File too large\n");
    EXPECT_FALSE(stuck.remainder_exists);
    EXPECT_FALSE(Exists(stuck.output_path));
    EXPECT_FALSE(Exists(stuck.output_path + ".rest.tmp"));
    EXPECT_TRUE(healthy_->StatementLog().empty());
}

// A line that would hold a NUL, CR or LF, or not be 81 characters, is reported and not written.
TEST_F(UnattendedRun, ControlBytesNeverReachALine) {
    const std::string good = Record("1001", "150626", "073012", 'A', "01");
    std::string nul_in_time = Record("1001", "150626", "073012", 'A', "01");
    nul_in_time[19 + 2] = '\0';
    std::string lf_in_time = Record("1001", "150626", "073012", 'A', "01");
    lf_in_time[19 + 1] = '\n';
    const std::string lf_in_cost_centre = Record("1002", "160626", "081500", 'B', "02");
    const Conversion run =
        Convert(*healthy_, "TERM01", good + nul_in_time + lf_in_time + lf_in_cost_centre + good);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, Convert(*healthy_, "TERM01", good + good).output);
    const std::string refused =
        "- Ausgabezeile hat nicht 81 Zeichen oder enth\xE4" "lt Steuerzeichen und wird nicht "
        "geschrieben. ";
    for (const std::string& report :
         {refused + "(Asw: 1001         , dat: 150626, uhr: 07)\n",
          refused + "(Asw: 1001         , dat: 150626, uhr: 0\n3012)\n",
          refused + "(Asw: 1002         , dat: 160626, uhr: 081500)\n"}) {
        EXPECT_NE(run.console.find(report), std::string::npos) << report;
    }
}

// A remainder of an earlier stopped run is never deleted unconverted: a run on the next upload
// into the same output name is refused.  Converting the remainder itself removes it when the run
// completes; OUT.rest exists exactly when records are left to convert.
TEST_F(UnattendedRun, RemainderWaitingIsConvertedBeforeAnythingElse) {
    TempDir dir;
    const std::string config = dir.File("zeit.ini");
    const std::string input = dir.File("upload.snp");
    const std::string output = dir.File("zeiimp.txt");
    WriteFileBytes(config, ConfigurationFile(*healthy_, "ZENTRALE"));
    const std::string upload = Record("1001", "150626", "073012", 'A', "01");
    WriteFileBytes(input, upload);
    const std::string earlier = Record("1004", "150626", "080000", 'A', "01");
    WriteFileBytes(output + ".rest", earlier);
    WriteFileBytes(output, "Zeilen des letzten Laufs\r\n");
    ProcessResult r = RunProgram({BuildPath("snp72k2zeiimp"), config, "TERM01", input, output},
                                 healthy_->OdbcEnvironment());
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, "- Restdatei '" + output +
                         ".rest' eines fr\xFCheren Laufs ist noch nicht umgesetzt; erst sie "
                         "umsetzen oder entfernen.\n");
    EXPECT_EQ(ReadFileBytes(output + ".rest"), earlier);
    EXPECT_EQ(ReadFileBytes(output), "Zeilen des letzten Laufs\r\n");

    r = RunProgram({BuildPath("snp72k2zeiimp"), config, "TERM01", output + ".rest", output},
                   healthy_->OdbcEnvironment());
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_FALSE(Exists(output + ".rest"));
    EXPECT_FALSE(Exists(output + ".rest.tmp"));
    EXPECT_EQ(ReadFileBytes(output), Convert(*healthy_, "TERM01", earlier).output);

    r = RunProgram({BuildPath("snp72k2zeiimp"), config, "TERM01", input, output},
                   healthy_->OdbcEnvironment());
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(Lines(ReadFileBytes(output)).size(), 1u);
    EXPECT_FALSE(Exists(output + ".rest"));
}

// A run refused at start creates and empties nothing: a remainder waiting (here even a folder by
// that name) is found before the output file is created or emptied.
TEST_F(UnattendedRun, RefusedStartCreatesAndEmptiesNothing) {
    TempDir dir;
    const std::string config = dir.File("zeit.ini");
    const std::string input = dir.File("upload.snp");
    const std::string output = dir.File("zeiimp.txt");
    WriteFileBytes(config, ConfigurationFile(*healthy_, "ZENTRALE"));
    WriteFileBytes(input, Record("1001", "150626", "073012", 'A', "01"));
    ASSERT_EQ(::mkdir((output + ".rest").c_str(), 0755), 0);
    WriteFileBytes(output + ".rest/inhalt", "x");
    const std::string refused = "- Restdatei '" + output + ".rest' eines fr\xFC" "heren Laufs ist noch nicht umgesetzt; erst sie umsetzen oder entfernen.\n";

    ProcessResult r = RunProgram({BuildPath("snp72k2zeiimp"), config, "TERM01", input, output},
                                 healthy_->OdbcEnvironment());
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, refused);
    EXPECT_FALSE(Exists(output));

    WriteFileBytes(output, "Zeilen des letzten Laufs\r\n");
    r = RunProgram({BuildPath("snp72k2zeiimp"), config, "TERM01", input, output},
                   healthy_->OdbcEnvironment());
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, refused);
    EXPECT_EQ(ReadFileBytes(output), "Zeilen des letzten Laufs\r\n");
    EXPECT_TRUE(healthy_->StatementLog().empty());
}

}  // namespace
}  // namespace conversion
// clang-format on
