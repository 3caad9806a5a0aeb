// The configuration tool as the operator uses it: write a file, check it, and let the converter
// connect with it.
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

namespace {

using testsupport::BuildPath;
using testsupport::ConfigEntry;
using testsupport::ProcessResult;
using testsupport::RunProgram;
using testsupport::TdsliteServer;
using testsupport::TempDir;

// The tool under the C locale, whose values are taken byte for byte, whatever locale runs the
// tests.
ProcessResult Tool(const std::vector<std::string>& arguments, std::string_view input = {}) {
    // Tool runs the configuration tool with the given arguments, LC_ALL=C and input on stdin. The
    // input carries, for example, the password line.
    std::vector<std::string> argv = {BuildPath("snp72k2zeiimp-config")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, {{"LC_ALL", "C"}}, input);
}

// Exists is true whenever stat succeeds, whatever kind of file the path names.
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The suite's tdslite starts with default options and no tables, which the badge-table test relies
// on. Each test gets its own TempDir.
class ConfigTool : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = TdsliteServer::Start(); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { ASSERT_TRUE(server_) << "tdslite did not start"; }

    static inline std::unique_ptr<TdsliteServer> server_;
    TempDir dir_;
};

TEST_F(ConfigTool, WriteThenCheckThenConnect) {
    const std::string config = dir_.File("zeit.ini");
    const std::string password = server_->options().password;
    // The schema is typed lower-case. The check below shows WERK1, so write stores it upper-cased.
    // The password comes on stdin, ended by a line break.
    ProcessResult r = Tool({"write", "--database", server_->dsn(), "--schema", "werk1", "--login",
                            server_->options().user, config},
                           password + "\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "Konfigurationsdatei '" + config + "' geschrieben.\n");

    struct stat st;
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    // A newly written file is readable and writable only by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The 8 lines of the usual layout, each value in upper-case hexadecimal.
    const std::string bytes = testsupport::ReadFileBytes(config);
    // Each entry takes two lines: a section line such as ";DATABASE;" and an entry line with its
    // number, name and value. Comparing with EncryptConfigValue ties the test to the converter's
    // own encoding and not to fixed bytes.
    EXPECT_TRUE(bytes.starts_with(";DATABASE;\n1;DATABASE;")) << bytes;
    EXPECT_NE(
        bytes.find("\n;PASS;\n4;PASS;" + snp::EncryptConfigValue(password, snp::kConfigKey) + "\n"),
        std::string::npos)
        << bytes;
    // The plain password must appear nowhere in the file.
    EXPECT_EQ(bytes.find(password), std::string::npos);

    r = Tool({"check", config});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    // PASS is always shown as eight asterisks. TIMEOUT has no entry here, so it shows 30 seconds
    // with "(Vorgabe)". Status 0 goes with "Keine Probleme gefunden."
    EXPECT_EQ(r.out, "Konfigurationsdatei '" + config +
                         "'\n"
                         "  DATABASE     " +
                         server_->dsn() +
                         "\n"
                         "  Startschema  WERK1\n"
                         "  LOGIN        " +
                         server_->options().user +
                         "\n"
                         "  PASS         ********\n"
                         "  TIMEOUT      30 Sekunden (Vorgabe)\n"
                         "Keine Probleme gefunden.\n");

    const std::string input = dir_.File("upload.snp");
    const std::string output = dir_.File("zeiimp.txt");
    testsupport::WriteFileBytes(input, "");
    // The converter connects with the freshly written file. An empty upload then ends in
    // "...fertig." with no line break.
    r = RunProgram({BuildPath("snp72k2zeiimp"), config, "TERM01", input, output},
                   server_->OdbcEnvironment());
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(r.out,
              "Uebernahme Snp72k (" + input + ") nach ZeiImp (" + output + ")...\n...fertig.");
}

TEST_F(ConfigTool, PasswordFromAFileAndReplacingAnExistingFile) {
    const std::string config = dir_.File("zeit.ini");
    // An existing file of mode 0644 with unrelated content is to be replaced by write.
    testsupport::WriteFileBytes(config, "alt\n");
    ::chmod(config.c_str(), 0644);
    const std::string password_file = dir_.File("pw");
    // Only the first line of the password file counts, with its CR LF removed. The read-back below
    // shows that neither the CR nor the second line reaches PASS.
    testsupport::WriteFileBytes(password_file, server_->options().password + "\r\nzweite Zeile\n");
    ProcessResult r =
        Tool({"write", "--database=" + server_->dsn(), "--schema=WERK1",
              "--login=" + server_->options().user, "--password-file", password_file, config});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // the replaced file's mode

    snp::ConfigLookup lookup;
    // ReadConfigValue reads and decrypts the entry in this process, with an empty section and
    // number 0, checking what the converter would see.
    snp::ReadConfigValue(lookup, "", "PASS", 0, config.c_str());
    EXPECT_EQ(lookup.value.view(), server_->options().password);
    snp::ReadConfigValue(lookup, "", "SCHEMA", 0, config.c_str());
    // The schema was given as "WERK1" and reads back with one extra trailing character, here a
    // space. Start-up drops that character, leaving WERK1.
    EXPECT_EQ(lookup.value.view(), "WERK1 ");  // start-up drops the last character
}

// The test command connects and reads the badge table as the converter would, and says what
// worked and what did not; the password is never printed.
TEST_F(ConfigTool, TestTellsWhetherTheConverterCanStart) {
    // A second server with the badge table from the fixture and its own password. The suite's
    // server_ has no tables, which the third test case uses.
    testsupport::TdsliteOptions options;
    options.init_script = testsupport::SourcePath("tests/fixtures/tables.sql");
    options.password = "Sehr-geheim-42";
    const std::unique_ptr<TdsliteServer> installation = TdsliteServer::Start(options);
    ASSERT_TRUE(installation);
    const std::string config = dir_.File("zeit.ini");
    auto test = [&](const TdsliteServer& server, const std::string& password,
                    const std::string& timeout = "") {
        std::vector<std::string> write = {"write", "--database", server.dsn(),         "--schema",
                                          "werk1", "--login",    server.options().user};
        if (!timeout.empty()) write.insert(write.end(), {"--timeout", timeout});
        write.push_back(config);
        EXPECT_EQ(Tool(write, password + "\n").exit_status, 0);
        std::vector<std::string> argv = {BuildPath("snp72k2zeiimp-config"), "test", config};
        return RunProgram(argv, server.OdbcEnvironment());
    };
    const std::string read = "Konfigurationsdatei '" + config + "': gelesen\n";
    const std::string login = "Anmeldung an der Datenquelle 'TDSLITE' als 'zeit' (";
    const std::string badge_query = "Abfrage der Ausweistabelle ZENTRALE.Zkv301Asw: ";
    const std::string can = "Der Konverter kann mit dieser Konfiguration starten.\n";
    const std::string cannot = "Der Konverter kann mit dieser Konfiguration nicht starten.\n";

    // Timeout "7" appears in the login line as "Zeitlimit 7 Sekunden".
    ProcessResult r = test(*installation, options.password, "7");
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(r.out, read + login + "Zeitlimit 7 Sekunden): in Ordnung\n" + badge_query +
                         "in Ordnung\n" + can);
    // The badge query is the converter's own, for a badge that cannot exist.
    const std::vector<std::string> log = installation->StatementLog();
    // Only one statement is logged for the whole test command: the badge query.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(
        log[0].starts_with("SELECT  AswPnr, AswLiz, AswMnd  FROM ZENTRALE.Zkv301Asw  "
                           "WHERE AswNum = '#PROBE#'"))
        << log[0];

    // A wrong password: every record of the refusal, never the password that was tried.
    r = test(*installation, "Falsch-und-geheim");
    // Any failed step makes "test" exit with 1 and end with the "nicht starten" line.
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, read + login +
                         "Zeitlimit 30 Sekunden): fehlgeschlagen\n"
                         "  SQLSTATE: 42000, SQL-CODE: 18456, SQL-MESSAGE: [unixODBC][FreeTDS][SQL "
                         "Server]Login failed for user 'zeit'.\n"
                         "  SQLSTATE: 08001, SQL-CODE: 0, SQL-MESSAGE: [unixODBC][FreeTDS][SQL "
                         "Server]Unable to connect to data source\n" +
                         cannot);
    // Every server record is printed, yet the password that was tried never is.
    EXPECT_EQ(r.out.find("Falsch-und-geheim"), std::string::npos);

    // A database without the badge table: the connection works, the converter could not run.
    r = test(*server_, server_->options().password, "0");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, read + login + "ohne eigenes Zeitlimit): in Ordnung\n" + badge_query +
                         "fehlgeschlagen\n  SQLSTATE: 42S02, SQL-CODE: 208, SQL-MESSAGE: "
                         "[FreeTDS][SQL Server]Invalid object name 'ZENTRALE.Zkv301Asw'.\n" +
                         cannot);

    // What the converter would refuse before connecting.
    r = RunProgram({BuildPath("snp72k2zeiimp-config"), "test", dir_.File("fehlt.ini")},
                   server_->OdbcEnvironment());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "Konfigurationsdatei '" + dir_.File("fehlt.ini") +
                         "' existiert nicht; der Konverter liest leere Werte und kann nicht "
                         "verbinden.\n" +
                         cannot);
}

// --owner gives a new file to the service user; replacing a file keeps its owner, group and mode.
TEST_F(ConfigTool, WriteGivesTheFileToItsOwnerAndKeepsAnExistingOnes) {
    // Changing a file's owner needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    const std::string config = dir_.File("zeit.ini");
    auto write = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = {"write", "--database", "DSN", "--schema",
                                         "werk1", "--login",    "zeit"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(config);
        return Tool(argv, "geheim\n");
    };
    struct stat st;
    // --owner with a user name alone gives the new file to that user and the user's own group,
    // 65534 for both, with mode 0600.
    ProcessResult r = write({"--owner", "nobody"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);  // nobody's own group
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // The file is handed to 65534:0 with mode 0640. A rewrite without --owner must keep all three.
    ASSERT_EQ(::chown(config.c_str(), 65534, 0), 0);
    ASSERT_EQ(::chmod(config.c_str(), 0640), 0);
    r = write({});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // "user:group" sets both ids, to 0 and 65534, while the mode of the existing file, 0640,
    // stays.
    r = write({"--owner", "root:nogroup"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Both an unknown user and an unknown group end with status 1 and name what does not exist.
    for (const char* unknown : {"keiner-hier", "nobody:keine-gruppe"}) {
        r = write({"--owner", unknown});
        EXPECT_EQ(r.exit_status, 1) << unknown;
        EXPECT_NE(r.err.find("gibt es nicht"), std::string::npos) << r.err;
    }
}

TEST_F(ConfigTool, WriteRefusesWhatTheConverterCannotHold) {
    const std::string config = dir_.File("zeit.ini");
    // DATABASE, LOGIN and PASS are refused at 24 characters. SCHEMA is refused at 32, while
    // "check" accepts stored values of up to 32, which fits the one trailing character write adds
    // to the schema.
    const struct {
        const char* name;
        std::string database, schema, login, password;
        std::string_view message;
    } cases[] = {
        {"database", std::string(24, 'D'), "S", "L", "P", "DATABASE ist zu lang: 24 Zeichen"},
        {"schema", "D", std::string(32, 'S'), "L", "P", "SCHEMA ist zu lang: 32 Zeichen"},
        {"login", "D", "S", std::string(24, 'L'), "P", "LOGIN ist zu lang: 24 Zeichen"},
        {"password", "D", "S", "L", "geheim-geheim-geheim-geh", "PASS ist zu lang: 24 Zeichen"},
        {"empty_database", "", "S", "L", "P", "DATABASE ist leer"},
        // Under the C locale the bytes are taken as they are: 23 characters of code page 1252.
        {"password_in_code_page_bytes", "D", "S", "L", std::string(23, '\xFC') + "x",
         "PASS ist zu lang: 24 Zeichen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "geheim-geheim-geheim-geh" is 6 + 1 + 6 + 1 + 6 + 1 + 3 = 24 characters. Under the C
        // locale, 23 × 0xFC plus "x" counts 24 as well.
        const ProcessResult r = Tool(
            {"write", "--database", c.database, "--schema", c.schema, "--login", c.login, config},
            c.password + "\n");
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // No refusal may echo a value. The password case shows this for "geheim".
        EXPECT_EQ(r.err.find("geheim"), std::string::npos);
        // A refused write leaves no file behind.
        EXPECT_FALSE(Exists(config));
    }
}

TEST_F(ConfigTool, CheckWarnsAboutWhatWouldGoWrong) {
    const std::string good = ConfigEntry(1, "DATABASE", "DSN") +
                             ConfigEntry(2, "SCHEMA", "WERK1.") + ConfigEntry(3, "LOGIN", "zeit") +
                             ConfigEntry(4, "PASS", "geheim");
    std::string lower = good;
    // rfind finds the entry line "4;PASS;" and not the section line, and +6 steps past ";PASS;".
    // Only the hex value is lower-cased: the letters A to F change and the digits stay.
    const std::size_t at = lower.rfind(";PASS;") + 6;
    for (std::size_t i = at; i < lower.size(); ++i) {
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
    }
    const struct {
        const char* name;
        std::string file;
        std::string_view warning;
    } cases[] = {
        {"missing_entry", ConfigEntry(1, "DATABASE", "DSN") + ConfigEntry(3, "LOGIN", "zeit"),
         "Warnung: kein Eintrag f\xFC"
         "r PASS; der Konverter liest einen leeren Wert."},
        {"number_0_shadows", ConfigEntry(0, "X", "x") + good,
         "Warnung: LOGIN wird aus dem Eintrag in Zeile 1 gelesen (seine Nummer ist 0), der den "
         "Eintrag f\xFC"
         "r LOGIN in Zeile 7 verdeckt."},
        {"empty_section_shadows", "\n" + good,
         // The blank line pairs with ";DATABASE;", and the entries after it shift by a line.
         "Warnung: SCHEMA wird aus dem Eintrag in Zeile 1 gelesen (seine erste Zeile hat "
         "weniger als zwei Trennzeichen), der den Eintrag f\xFC"
         "r SCHEMA in Zeile 3 verdeckt."},
        {"lower_case_digits", lower,
         "Warnung: der Wert f\xFC"
         "r PASS (Zeile 8) enth\xE4"
         "lt Zeichen, die keine Hexadezimalziffern in Gro\xDF"
         "schreibung sind."},
        {"incomplete_group", good.substr(0, good.size() - 3) + "\n",
         "Warnung: der Wert f\xFC"
         "r PASS (Zeile 8) besteht nicht aus ganzen Gruppen von 16 Ziffern"},
        {"too_long", ConfigEntry(1, "DATABASE", std::string(30, 'D')) + good,
         "Warnung: der Wert f\xFC"
         "r DATABASE hat 30 Zeichen, der Konverter nimmt h\xF6"
         "chstens 23 und startet nicht."},
        {"schema_too_long", ConfigEntry(2, "SCHEMA", std::string(33, 's')) + good,
         "Warnung: der Wert f\xFC"
         "r SCHEMA hat 33 Zeichen, der Konverter nimmt h\xF6"
         "chstens 32 und startet nicht."},
        // A stray line 2 without any separator no longer hides the entries after it, but it is
        // still worth a warning.
        {"line_2_without_separator",
         ";X;\n" + snp::EncryptConfigValue("x", snp::kConfigKey) + "\n" + good,
         "Warnung: die zweite Zeile des Eintrags in Zeile 1 hat kein Trennzeichen; der "
         "Konverter liest sie als Wert ohne Schl\xFC"
         "ssel."},
        {"timeout_not_a_number", good + ConfigEntry(5, "TIMEOUT", "30s"),
         "Warnung: der Wert f\xFC"
         "r TIMEOUT (Zeile 10) ist keine Zahl von 0 bis 86400; der "
         "Konverter startet nicht."},
    };
    // One file is rewritten for each case.
    const std::string config = dir_.File("check.ini");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFileBytes(config, c.file);
        const ProcessResult r = Tool({"check", config});
        // Any warning makes "check" exit with 1.
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
        // No case's output may contain the plain value "geheim".
        EXPECT_EQ(r.out.find("geheim"), std::string::npos);
    }
}

// The check reads only what can be a configuration file, never more than a bounded amount.
TEST_F(ConfigTool, CheckRefusesWhatIsNoConfigurationFile) {
    const std::string big = dir_.File("gross.ini");
    // 1024 × 1024 + 1 = 1048577 bytes of line breaks, one byte over the 1048576 limit the message
    // names.
    testsupport::WriteFileBytes(big, std::string(1024 * 1024 + 1, '\n'));
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {"/dev/zero",
         "Konfigurationsdatei '/dev/zero' kann nicht gelesen werden: keine gew\xF6hnliche "
         "Datei; der Konverter startet nicht.\n"},
        {dir_.path(), "Konfigurationsdatei '" + dir_.path() +
                          "' kann nicht gelesen werden: Is a directory; der Konverter startet "
                          "nicht.\n"},
        {dir_.File("fehlt.ini"), "Konfigurationsdatei '" + dir_.File("fehlt.ini") +
                                     "' existiert nicht; der Konverter liest leere Werte und "
                                     "kann nicht verbinden.\n"},
        {big, "Datei '" + big +
                  "' ist mit 1048577 Bytes zu gro\xDF f\xFCr eine "
                  "Konfigurationsdatei (h\xF6"
                  "chstens 1048576 Bytes).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ProcessResult r = Tool({"check", c.path});
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_TRUE(r.out.starts_with(c.message)) << r.out;
    }
    // A file just under the limit, of nothing but empty lines, is read through.
    testsupport::WriteFileBytes(big, std::string(1024 * 1024, '\n'));
    // Exactly 1048576 bytes is still read. Having no entries, the file gets the missing-entry
    // warnings and status 1.
    const ProcessResult r = Tool({"check", big});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.out.find("Warnung: kein Eintrag f\xFC"
                         "r PASS"),
              std::string::npos)
        << r.out;
}

TEST_F(ConfigTool, TimeoutWrittenCheckedAndUsed) {
    const std::string config = dir_.File("zeit.ini");
    ProcessResult r = Tool({"write", "--database", server_->dsn(), "--schema", "WERK1", "--login",
                            server_->options().user, "--timeout", "7", config},
                           server_->options().password + "\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The TIMEOUT entry, numbered 5, follows the four usual ones and ends the file.
    EXPECT_TRUE(testsupport::ReadFileBytes(config).ends_with(
        ";TIMEOUT;\n5;TIMEOUT;" + snp::EncryptConfigValue("7", snp::kConfigKey) + "\n"));
    r = Tool({"check", config});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    // A timeout that was set is shown without "(Vorgabe)".
    EXPECT_NE(r.out.find("  TIMEOUT      7 Sekunden\n"), std::string::npos) << r.out;

    const std::string input = dir_.File("upload.snp");
    testsupport::WriteFileBytes(input, "");
    r = RunProgram({BuildPath("snp72k2zeiimp"), config, "TERM01", input, dir_.File("out.txt")},
                   server_->OdbcEnvironment());
    EXPECT_EQ(r.exit_status, 0) << r.out;

    // Negative, over 86400, non-numeric and empty values are each refused before any file is
    // written.
    for (const char* wrong : {"-1", "86401", "zehn", ""}) {
        SCOPED_TRACE(wrong);
        std::remove(config.c_str());
        r = Tool({"write", "--database", "D", "--schema", "S", "--login", "L", "--timeout", wrong,
                  config},
                 "P\n");
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, "TIMEOUT ist keine Zahl von 0 bis 86400 (Sekunden).\n");
        EXPECT_FALSE(Exists(config));
    }
}

// Values typed on a UTF-8 terminal are stored as the converter sends them, in code page 1252; a
// character that code page lacks is refused, naming the setting and never the value.
TEST_F(ConfigTool, ValuesTypedInTheLocalesEncodingAreStoredInCodePage1252) {
    testsupport::TdsliteOptions options;
    // The server's password is given in code page 1252 bytes, one byte per letter.
    options.password =
        "Gr\xFC\xDF"
        "e";  // as the server compares it: code page 1252
    const std::unique_ptr<TdsliteServer> server = TdsliteServer::Start(options);
    ASSERT_TRUE(server);
    const std::string config = dir_.File("zeit.ini");
    const std::map<std::string, std::string> utf8 = {{"LC_ALL", "C.UTF-8"}};
    // Under C.UTF-8 the schema and the password are typed in UTF-8, where ü and ß take two bytes
    // each. The read-back shows them stored as single bytes.
    ProcessResult r =
        RunProgram({BuildPath("snp72k2zeiimp-config"), "write", "--database", server->dsn(),
                    "--schema", "M\xC3\xBCnchen", "--login", server->options().user, config},
                   utf8,
                   "Gr\xC3\xBC\xC3\x9F"
                   "e\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    snp::ConfigLookup lookup;
    snp::ReadConfigValue(lookup, "", "SCHEMA", 0, config.c_str());
    // The trailing space is again the one extra character that write adds to the schema.
    EXPECT_EQ(lookup.value.view(), "M\xFCnchen ");
    snp::ReadConfigValue(lookup, "", "PASS", 0, config.c_str());
    EXPECT_EQ(lookup.value.view(),
              "Gr\xFC\xDF"
              "e");

    const std::string input = dir_.File("upload.snp");
    testsupport::WriteFileBytes(input, "");
    r = RunProgram({BuildPath("snp72k2zeiimp"), config, "TERM01", input, dir_.File("out.txt")},
                   server->OdbcEnvironment());
    // The converter logs in with the converted password, so the server accepts the stored bytes.
    EXPECT_EQ(r.exit_status, 0) << r.out;

    const struct {
        const char* name;
        std::string login, password;
        std::string setting;
    } refused[] = {
        {"omega_in_the_password", "zeit", "\xCE\xA9mega", "PASS"},
        {"not_utf8_in_the_login",
         "z\xFC"
         "rich",
         "geheim", "LOGIN"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        std::remove(config.c_str());
        r = RunProgram({BuildPath("snp72k2zeiimp-config"), "write", "--database", "D", "--schema",
                        "S", "--login", c.login, config},
                       utf8, c.password + "\n");
        EXPECT_EQ(r.exit_status, 1);
        // Both kinds of failure share one message, which differs only in the name of the setting.
        EXPECT_EQ(r.err, c.setting +
                             " enth\xE4lt ein Zeichen, das Codepage 1252 nicht kennt, oder ist "
                             "kein g\xFCltiger Text in der Zeichenkodierung UTF-8 der Umgebung.\n");
        EXPECT_FALSE(Exists(config));
    }
}

TEST_F(ConfigTool, EncryptAndHelp) {
    // "encrypt" prints exactly what EncryptConfigValue returns, followed by a line break.
    ProcessResult r = Tool({"encrypt", "zeit"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, snp::EncryptConfigValue("zeit", snp::kConfigKey) + "\n");

    for (const std::vector<std::string>& help : {std::vector<std::string>{"--help"},
                                                 {"write", "--help"},
                                                 {"check", "--help"},
                                                 {"encrypt", "--help"}}) {
        SCOPED_TRACE(help.front() + (help.size() > 1 ? " " + help[1] : ""));
        r = Tool(help);
        EXPECT_EQ(r.exit_status, 0);
        // The help text may start with either "Aufruf: " or the program's name, and both are
        // accepted.
        EXPECT_TRUE(r.out.starts_with("Aufruf: ") || r.out.starts_with("snp72k2zeiimp-config"))
            << r.out;
    }
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{},
                                                  {"frobnicate"},
                                                  {"encrypt"},
                                                  {"check"},
                                                  {"write", "--database", "D", "x.ini"}}) {
        r = Tool(wrong);
        // Usage errors exit with 2, apart from the 1 of refused values. They print nothing on
        // stdout and always something on stderr.
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
    }
}

}  // namespace
