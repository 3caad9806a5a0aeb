// The converter's command line, files and record loop, run as the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "support/config_files.h"
#include "support/tdslite_process.h"
#include "support/wine.h"

namespace {

using testsupport::BuildPath;
using testsupport::ConfigEntry;
using testsupport::ConfigFile;
using testsupport::ProcessResult;
using testsupport::RunProgram;
using testsupport::TdsliteServer;
using testsupport::TempDir;

const std::string kUsage =
    "Snp72k2ZeiImp - Precompiler zur Uebername einer \"Snp72K-Datei\"\n"
    "mit Hilfe von \"ZeiImp\"\n"
    "Syntax: SNP72K2ZEIIMP [[VORKANDEL-Ini-Datei] [Terminalname]\n"
    "                  [Snp72k-Eingabedatei] [ZeiImp-Ausgabedatei]]\n";
const std::string kConnectFailed =
    "- Verbindung zur Datenbank fehlgeschlagen, Fehler : -1\n"
    " SQLSTATE: IM002, SQL-CODE: 0, SQL-MESSAGE: [unixODBC][Driver Manager]Data source name not "
    "found and no default driver specified\n";
const std::string kTimeoutRefused = "' ist keine Zahl von 0 bis 86400 (Sekunden)\n";

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// unixODBC pointed at an empty folder: no data source exists.
std::map<std::string, std::string> NoDataSources(const TempDir& dir) {
    return {{"ODBCSYSINI", dir.path()}, {"ODBCINI", dir.File("odbc.ini")}};
}

// Each list differs from the four expected arguments: configuration, terminal, input and output. A
// lone "--help" is not treated as an option here. It counts as one argument and gets the usage
// text with status 255, unlike a lone "--version", which the next test shows ending with status 0.
TEST(ConverterCommandLine, WrongArgumentCountPrintsUsageAndCreatesNothing) {
    TempDir dir;
    const std::string config = dir.File("zeit.ini");
    const std::string input = dir.File("upload.snp");
    const std::string output = dir.File("zeiimp.txt");
    // The input exists, though it is empty, so the three-argument list fails on the count and not
    // on a missing file.
    testsupport::WriteFileBytes(input, "");
    const std::vector<std::vector<std::string>> argument_lists = {
        {},
        {config, "TERM01", input},
        {config, "TERM01", input, output, "extra"},
        {"--version", "extra"},
        {"--help"},
    };
    for (const auto& arguments : argument_lists) {
        // The list sizes are 0, 3, 5, 2 and 1, all different, so the size alone is enough to tell
        // a failing case apart.
        SCOPED_TRACE(arguments.size());
        std::vector<std::string> argv = {BuildPath("snp72k2zeiimp")};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const ProcessResult r = RunProgram(argv, NoDataSources(dir));
        EXPECT_EQ(r.exit_status, 255);
        EXPECT_EQ(r.out, kUsage);
        EXPECT_EQ(r.err, "");
        // No argument list may leave zeiimp.txt behind, so the output file must not be opened
        // before the count is checked.
        EXPECT_FALSE(Exists(output));
    }
}

// Both programs tell their version and the driver manager they were built with: unixODBC on
// Linux, odbc32.dll's ODBC version on Windows.
TEST(ConverterCommandLine, VersionOfBothPrograms) {
    // Only the start of the driver manager's version is pinned, so any later release with the same
    // leading part still passes.
    const std::string driver_manager = testsupport::WindowsProgramsDir() ? "03." : "unixODBC 2.";
    for (const char* program : {"snp72k2zeiimp", "snp72k2zeiimp-config"}) {
        SCOPED_TRACE(program);
        const ProcessResult r = RunProgram({BuildPath(program), "--version"});
        EXPECT_EQ(r.exit_status, 0);
        const std::string first = std::string(program) + " " + TEST_PROJECT_VERSION + "\n";
        // The first line must be complete, followed by the start of the second. ends_with then
        // checks that the whole text ends on a line break.
        EXPECT_TRUE(r.out.starts_with(first + "ODBC-Treibermanager: " + driver_manager)) << r.out;
        EXPECT_TRUE(r.out.ends_with("\n")) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST(ConverterCommandLine, StartUpFailuresEndWithStatus255) {
    TempDir dir;
    const std::string config = dir.File("zeit.ini");
    const std::string input = dir.File("upload.snp");
    const std::string output = dir.File("zeiimp.txt");
    testsupport::WriteFileBytes(input, "");
    // Each case gives the configuration's bytes, the terminal argument and the full console text
    // expected. All of them share status 255, an empty stderr and no output file.
    const struct {
        const char* name;
        std::string config_bytes;  // "" leaves the configuration file missing
        std::string terminal;
        std::string console;
    } cases[] = {
        // A missing file reads as empty values, as it always did; the refused connection then
        // names the file.
        {"missing_configuration_file", "", "TERM01",
         kConnectFailed + "- Konfigurationsdatei '" + config +
             "' existiert nicht; alle Werte sind leer.\n"},
        {"unknown_data_source", ConfigFile("NOSUCHDSN", "WERK1.", "zeit", "geheim"), "TERM01",
         kConnectFailed},
        {"login_too_long", ConfigFile("NOSUCHDSN", "WERK1.", std::string(24, 'z'), "geheim"),
         "TERM01",
         "- Wert von LOGIN in der Konfigurationsdatei '" + config +
             "' ist zu lang (h\xF6"
             "chstens 23 Zeichen)\n"},
        {"terminal_name_too_long", ConfigFile("NOSUCHDSN", "WERK1.", "zeit", "geheim"),
         "TERMINAL-11",
         "- Terminalname 'TERMINAL-11' ist zu lang (h\xF6"
         "chstens 10 Zeichen)\n"},
        {"timeout_not_a_number",
         ConfigFile("NOSUCHDSN", "WERK1.", "zeit", "geheim") + ConfigEntry(5, "TIMEOUT", "30s"),
         "TERM01", "- Wert von TIMEOUT in der Konfigurationsdatei '" + config + kTimeoutRefused},
        {"timeout_negative",
         ConfigFile("NOSUCHDSN", "WERK1.", "zeit", "geheim") + ConfigEntry(5, "TIMEOUT", "-1"),
         "TERM01", "- Wert von TIMEOUT in der Konfigurationsdatei '" + config + kTimeoutRefused},
        {"timeout_over_a_day",
         ConfigFile("NOSUCHDSN", "WERK1.", "zeit", "geheim") + ConfigEntry(5, "TIMEOUT", "86401"),
         "TERM01", "- Wert von TIMEOUT in der Konfigurationsdatei '" + config + kTimeoutRefused},
        {"timeout_empty",
         ConfigFile("NOSUCHDSN", "WERK1.", "zeit", "geheim") + ConfigEntry(5, "TIMEOUT", ""),
         "TERM01", "- Wert von TIMEOUT in der Konfigurationsdatei '" + config + kTimeoutRefused},
        // A valid limit, first in the file: the four lookups read past it as before.
        {"timeout_in_front_of_the_others",
         ConfigEntry(5, "TIMEOUT", "86400") + ConfigFile("NOSUCHDSN", "WERK1.", "zeit", "geheim"),
         "TERM01", kConnectFailed},
    };
    // All cases reuse one configuration path in dir, so its contents are rebuilt from scratch for
    // each case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is removed first so that bytes from the previous case cannot stand in for the
        // missing file. The result is ignored because the first pass has nothing to remove.
        std::remove(config.c_str());
        // Only a non-empty config_bytes writes the file, so "" stands for no file at all and not
        // for an empty one.
        if (!c.config_bytes.empty()) testsupport::WriteFileBytes(config, c.config_bytes);
        // The terminal comes from the case. "TERMINAL-11" has 11 characters, one over the 10 the
        // message names. The 24-character login is likewise one over its 23.
        const ProcessResult r = RunProgram(
            {BuildPath("snp72k2zeiimp"), config, c.terminal, input, output}, NoDataSources(dir));
        // Every start-up refusal, from an unknown data source to a bad TIMEOUT, ends with 255 and
        // reports on stdout, never on stderr.
        EXPECT_EQ(r.exit_status, 255);
        EXPECT_EQ(r.out, c.console);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(Exists(output));
    }
}

// A configuration path that is there but cannot be read is named with the reason before any
// connection is tried, instead of reading as empty values.
TEST(ConverterCommandLine, UnreadableConfigurationIsNamed) {
    TempDir dir;
    // The folder is opened up to 0755 so that a converter run as another user can still reach the
    // input inside it. Only the configuration is then unreadable.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string config = dir.File("zeit.ini");
    const std::string input = dir.File("upload.snp");
    const std::string output = dir.File("zeiimp.txt");
    testsupport::WriteFileBytes(input, "");
    testsupport::WriteFileBytes(config, ConfigFile("NOSUCHDSN", "WERK1.", "zeit", "geheim"));
    // With mode 0 no ordinary user can open the configuration. When the tests run as root the
    // converter is therefore started as another user below.
    ASSERT_EQ(::chmod(config.c_str(), 0), 0);
    // The input is readable by everybody, so for the other user only the configuration fails.
    ASSERT_EQ(::chmod(input.c_str(), 0644), 0);
    // Root reads a file of mode 000: the converter then runs as nobody.
    std::vector<std::string> as_user;
    if (::geteuid() == 0) {
        // setpriv sets the real and effective user and group to 65534 and drops supplementary
        // groups. "--" ends its options, so the converter's arguments follow unchanged.
        as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    // /dev/null opens without error but is no regular file, so its reason is the converter's own
    // text rather than a system message.
    const struct {
        const char* name;
        std::string path;
        std::string reason;
        bool as_other_user;
    } cases[] = {
        {"mode_000", config, "Permission denied", true},
        {"folder", dir.path(), "Is a directory", false},
        {"device", "/dev/null", "keine gew\xF6hnliche Datei", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Wine runs a program only for the owner of its prefix: another user's run is Linux's.
        if (c.as_other_user && !as_user.empty() && testsupport::WindowsProgramsDir()) continue;
        // The setpriv prefix comes first, so it executes the converter with the arguments appended
        // below.
        std::vector<std::string> argv = c.as_other_user ? as_user : std::vector<std::string>{};
        for (const std::string& arg :
             {BuildPath("snp72k2zeiimp"), c.path, std::string("TERM01"), input, output}) {
            argv.push_back(arg);
        }
        const ProcessResult r = RunProgram(argv, NoDataSources(dir));
        EXPECT_EQ(r.exit_status, 255);
        // The system's reason follows the path after a colon, for example "kann nicht gelesen
        // werden: Is a directory" for the folder case.
        EXPECT_EQ(r.out, "- Konfigurationsdatei '" + c.path +
                             "' kann nicht gelesen werden: " + c.reason + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(Exists(output));
    }
}

// Rows for one booking that writes a line (message type "A") and one canteen booking ("K") of
// badge 3002 at terminal TERM01, client schema WERK1.
constexpr std::string_view kRows = R"(
INSERT INTO ZENTRALE.Zkv112Mnd VALUES ('L1', 'M1', 0, 'WERK1')
INSERT INTO ZENTRALE.Zkv301Asw VALUES ('3002', '3002', 'L1', 'M1', '19400101', NULL)
INSERT INTO ZENTRALE.Zkv114Tsm VALUES ('TERM01', 1)
INSERT INTO ZENTRALE.O2108Tta VALUES (1, '10', 'GE')
INSERT INTO ZENTRALE.Zkv401Zls VALUES ('TERM01', '01', 'KST1')
GO
INSERT INTO WERK1.Zkv131Fcd VALUES ('GE', 7, 0, 2)
INSERT INTO WERK1.Zkv311Zuo VALUES ('3002', '19400101', NULL, 2, 'KST2')
GO
)";

// One record, field by field:      badge (13)      date    time    type reader flag
constexpr std::string_view kComes =
    "3002         "
    "150324"
    "071500"
    "A"
    "01"
    "0";
// Same badge and date as kComes, at 12:15, with message type "K" and "1" in the flag column.
constexpr std::string_view kCanteen =
    "3002         "
    "150324"
    "121500"
    "K"
    "01"
    "1";
// Each record is 13 + 6 + 6 + 1 + 2 + 1 = 29 characters, with nothing between records. kBlank
// carries a space as its message type, and such a record converts to nothing.
constexpr std::string_view kBlank =
    "3002         "
    "150324"
    "071500"
    " "
    "01"
    "0";

// One tdslite serves the whole suite. Each test gets its own folder and configuration, and starts
// with an empty canteen table.
class ConverterRun : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        testsupport::TdsliteOptions options;
        // The fixture's SQL runs first, so kRows inserts into tables that already exist.
        options.init_sql =
            testsupport::ReadFileBytes(testsupport::SourcePath("tests/fixtures/tables.sql")) +
            std::string(kRows);
        server_ = TdsliteServer::Start(options);
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(server_) << "tdslite did not start";
        config_ = dir_.File("zeit.ini");
        input_ = dir_.File("upload.snp");
        output_ = dir_.File("zeiimp.txt");
        // The schema "WERK1." matches the client schema of the kRows rows, so bookings reach
        // WERK1's tables.
        testsupport::WriteFileBytes(config_,
                                    ConfigFile(server_->dsn(), "WERK1.", server_->options().user,
                                               server_->options().password));
        // The canteen table is emptied because tests count its rows and an earlier test may have
        // inserted one.
        server_->Query("DELETE FROM WERK1.Zkv321Kan");
    }

    // prefix is taken by value, so appending the converter's command line never changes the
    // caller's vector. A prefix such as prlimit then runs the converter itself.
    ProcessResult Run(std::string_view upload, const std::string& output,
                      std::vector<std::string> prefix = {}) {
        testsupport::WriteFileBytes(input_, upload);
        prefix.insert(prefix.end(),
                      {BuildPath("snp72k2zeiimp"), config_, "TERM01", input_, output});
        return RunProgram(prefix, server_->OdbcEnvironment());
    }
    // First console line of every run that gets past start-up, naming the input and the output.
    std::string StartMessage(const std::string& output) const {
        return "Uebernahme Snp72k (" + input_ + ") nach ZeiImp (" + output + ")...\n";
    }

    static inline std::unique_ptr<TdsliteServer> server_;
    TempDir dir_;
    std::string config_, input_, output_;
};

TEST_F(ConverterRun, MissingInputFile) {
    // A folder opens for reading on Linux, but is no input file either.
    for (const std::string& missing : {dir_.File("fehlt.snp"), dir_.path()}) {
        SCOPED_TRACE(missing);
        const ProcessResult r =
            RunProgram({BuildPath("snp72k2zeiimp"), config_, "TERM01", missing, output_},
                       server_->OdbcEnvironment());
        EXPECT_EQ(r.exit_status, 255);
        // The message ends in a line break followed by one space, and the comparison keeps both.
        EXPECT_EQ(r.out, "File: '" + missing + "' existiert nicht\n ");
        EXPECT_FALSE(Exists(output_));
    }
}

TEST_F(ConverterRun, InputWithoutBookingsToConvert) {
    const std::string blank(kBlank);
    const struct {
        const char* name;
        std::string upload;
    } cases[] = {
        {"empty", ""},
        {"blank_message_types", blank + blank + blank},
        {"trailing_fragment_dropped", blank + std::string(kComes).substr(0, 28)},
        {"eof_byte_cuts_the_rest", blank + "\x1A" + std::string(kComes)},
    };
    // A record cut to 28 of its 29 characters is dropped. After a 0x1A byte even the complete
    // kComes record is ignored, so each case converts nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared for each case, so the check below sees only this run's statements.
        server_->ClearStatementLog();
        const ProcessResult r = Run(c.upload, output_);
        EXPECT_EQ(r.exit_status, 0);
        // "...fertig." has no line end.
        EXPECT_EQ(r.out, StartMessage(output_) + "...fertig.");
        EXPECT_EQ(r.err, "");
        ASSERT_TRUE(Exists(output_));
        EXPECT_EQ(testsupport::ReadFileBytes(output_), "");
        // No booking reached the database.
        for (const auto& statement : server_->StatementLog()) {
            // A statement naming the badge table would mean a booking looked up its badge.
            EXPECT_EQ(statement.find("Zkv301Asw"), std::string::npos) << statement;
        }
    }
}

TEST_F(ConverterRun, OutputFileThatCannotBeCreated) {
    // The folders kein/ordner do not exist, so the output cannot be created.
    const std::string output = dir_.File("kein/ordner/zeiimp.txt");
    const ProcessResult r = Run(std::string(kComes), output);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, "File: '" + output + "' kann nicht angelegt werden\n ");
}

TEST_F(ConverterRun, WriteErrorStopsTheRunAndLeavesTheRest) {
    // kComes writes one line and kCanteen inserts one canteen row, in that order, so the first
    // booking's write comes before the canteen insert.
    const std::string upload = std::string(kComes) + std::string(kCanteen);
    // With a writable file both bookings go through: a line and a canteen row.
    ProcessResult r = Run(upload, output_);
    ASSERT_EQ(r.exit_status, 0) << r.out;
    ASSERT_EQ(testsupport::ReadFileBytes(output_).size(), 83u) << r.out;  // 81 + CR LF
    ASSERT_EQ(server_->Query("SELECT COUNT(*) FROM WERK1.Zkv321Kan"),
              std::vector<std::string>{"1"});
    server_->Query("DELETE FROM WERK1.Zkv321Kan");

    // On a full disk (here a file size limit that holds the reserved remainder, not a line) the
    // first line cannot be stored: the run stops there, so the canteen booking behind it is not
    // inserted; both bookings are left for a later run.
    const std::string full = dir_.File("voll.txt");
    // Files the converter writes are capped at 60 bytes. The 83-byte line does not fit, while the
    // .rest file of both records, 2 × 29 = 58 bytes, does.
    r = Run(upload, full, {"/usr/bin/prlimit", "--fsize=60", "--"});
    // A run stopped by an unwritable output ends with 75, unlike the 255 of start-up failures.
    EXPECT_EQ(r.exit_status, 75);
    EXPECT_TRUE(r.out.starts_with(StartMessage(full))) << r.out;
    EXPECT_TRUE(r.out.ends_with("File: '" + full +
                                "' kann nicht geschrieben werden\n"
                                "- Lauf vorzeitig beendet (Ausgabedatei nicht beschreibbar): 0 "
                                "Buchungen verarbeitet, 2 nicht verarbeitet; diese stehen in '" +
                                full + ".rest'.\n...fertig."))
        << r.out;
    // The rest file holds the unprocessed records byte for byte, so it can serve as the input of a
    // later run.
    EXPECT_EQ(testsupport::ReadFileBytes(full + ".rest"), upload);
    EXPECT_EQ(server_->Query("SELECT COUNT(*) FROM WERK1.Zkv321Kan"),
              std::vector<std::string>{"0"});
}

}  // namespace
