// Start-up of the real converter against tdslite: the configured values reach the connection
// whole and in the right roles, and a refused login ends the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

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

// Login and password of the full 23 characters the connection takes.
const std::string kUser = "zeit_0123456789abcdefgh";
// Twenty-three characters with a semicolon, an apostrophe and an exclamation mark. SetUp checks
// the length, and the server is started with this password, so ConnectsWithTheConfiguredValues
// succeeds only if every character reaches the login unchanged.
const std::string kPassword = "Geheim;0123456789'ABCD!";
// FreeTDS's second diagnostic record of every refused connection.
const std::string kUnableToConnect =
    " SQLSTATE: 08001, SQL-CODE: 0, SQL-MESSAGE: [unixODBC][FreeTDS][SQL Server]Unable to connect "
    "to data source\n";

// One tdslite server, started with kUser and kPassword as its login, serves every test of the
// suite. Each test gets its own TempDir through dir_.
class StartUpAgainstServer : public ::testing::Test {
  protected:
    // Runs once before the first test. If Start returns null, SetUp fails each test with a message
    // rather than letting them use a null server_.
    static void SetUpTestSuite() {
        testsupport::TdsliteOptions options;
        options.user = kUser;
        options.password = kPassword;
        server_ = TdsliteServer::Start(options);
    }
    // Stops the server after the suite's last test.
    static void TearDownTestSuite() { server_.reset(); }
    // Besides checking the server and both lengths, writes an empty upload.snp, so a run that
    // connects has no record to convert and its console is just the Finished text.
    void SetUp() override {
        ASSERT_TRUE(server_) << "tdslite did not start";
        ASSERT_EQ(kUser.size(), 23u);
        ASSERT_EQ(kPassword.size(), 23u);
        testsupport::WriteFileBytes(dir_.File("upload.snp"), "");
    }

    // Each call overwrites zeit.ini, then runs the converter with the arguments configuration,
    // terminal, upload and output, in the server's ODBC environment.
    ProcessResult Run(const std::string& config_bytes) {
        testsupport::WriteFileBytes(dir_.File("zeit.ini"), config_bytes);
        return RunProgram({BuildPath("snp72k2zeiimp"), dir_.File("zeit.ini"), "0123456789",
                           dir_.File("upload.snp"), dir_.File("zeiimp.txt")},
                          server_->OdbcEnvironment());
    }
    // The whole console of a successful run on the empty upload: the start line naming input and
    // output, then "...fertig." with no newline after it.
    std::string Finished() const {
        return "Uebernahme Snp72k (" + dir_.File("upload.snp") + ") nach ZeiImp (" +
               dir_.File("zeiimp.txt") + ")...\n...fertig.";
    }

    // Static inline, so the suite hooks can set it without a definition outside the class.
    static inline std::unique_ptr<TdsliteServer> server_;
    TempDir dir_;
};

TEST_F(StartUpAgainstServer, ConnectsWithTheConfiguredValues) {
    const std::string config = ConfigEntry(1, "DATABASE", server_->dsn()) +
                               ConfigEntry(2, "SCHEMA", "werk1x") + ConfigEntry(3, "LOGIN", kUser) +
                               ConfigEntry(4, "PASS", kPassword);
    ProcessResult r = Run(config);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(r.out, Finished());

    // The same file with CR LF line ends and entries in another order.
    std::string crlf;
    // Entry 2 is left out and the remaining entries come in reverse order; the run must still
    // connect.
    const std::string reordered = ConfigEntry(4, "PASS", kPassword) +
                                  ConfigEntry(3, "LOGIN", kUser) +
                                  ConfigEntry(1, "DATABASE", server_->dsn());
    // Puts a CR before each LF so every line ends in CR LF. If the reader kept the CR in a value,
    // the login or password would no longer match and the status would not be 0.
    for (const char c : reordered) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    r = Run(crlf);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(r.out, Finished());
}

TEST_F(StartUpAgainstServer, RefusedLoginEndsTheRun) {
    // Each case must be refused by the server. The last one, the password one character short,
    // checks that a 22-character value is not accepted in place of the full one.
    const struct {
        const char* name;
        std::string login, password;
    } cases[] = {
        {"wrong_password", kUser, "falsch"},
        {"login_and_password_exchanged", kPassword, kUser},
        {"password_cut_by_one", kUser, kPassword.substr(0, 22)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's output, so the stat check below sees only what this run
        // created.
        std::remove(dir_.File("zeiimp.txt").c_str());
        const ProcessResult r =
            Run(ConfigEntry(1, "DATABASE", server_->dsn()) + ConfigEntry(3, "LOGIN", c.login) +
                ConfigEntry(4, "PASS", c.password));
        EXPECT_EQ(r.exit_status, 255);
        // The driver's reason follows the legacy line; the password is never part of it.
        EXPECT_EQ(r.out,
                  "- Verbindung zur Datenbank fehlgeschlagen, Fehler : -1\n"
                  " SQLSTATE: 42000, SQL-CODE: 18456, SQL-MESSAGE: [unixODBC][FreeTDS][SQL "
                  "Server]Login failed for user '" +
                      c.login + "'.\n" + kUnableToConnect);
        // The whole report goes to standard output; standard error stays empty.
        EXPECT_EQ(r.err, "");
        struct stat st;
        // stat failing means the output file was never created, because the run ended at login.
        EXPECT_NE(::stat(dir_.File("zeiimp.txt").c_str(), &st), 0);
    }
}

// The three causes that the legacy line alone cannot tell apart, each with the driver's reason.
TEST_F(StartUpAgainstServer, FailedConnectionSaysWhy) {
    const std::string config = ConfigEntry(1, "DATABASE", server_->dsn()) +
                               ConfigEntry(3, "LOGIN", kUser) + ConfigEntry(4, "PASS", kPassword);
    const std::string legacy = "- Verbindung zur Datenbank fehlgeschlagen, Fehler : -1\n";

    // The server is down: its port answers nothing.
    TempDir odbc;
    // Copies the server's odbc.ini with its Port line set to 1, where nothing listens. The copy is
    // passed through ODBCINI, so the server's own file is left as it was.
    std::string odbc_ini = testsupport::ReadFileBytes(server_->dir() + "/odbc.ini");
    const std::size_t port = odbc_ini.find("Port = ");
    ASSERT_NE(port, std::string::npos);
    // find('\n', port) - port is the length of the Port line without its newline, so only the
    // value changes and the following lines stay.
    odbc_ini.replace(port, odbc_ini.find('\n', port) - port, "Port = 1");
    testsupport::WriteFileBytes(odbc.File("odbc.ini"), odbc_ini);
    std::map<std::string, std::string> environment = server_->OdbcEnvironment();
    environment["ODBCINI"] = odbc.File("odbc.ini");
    testsupport::WriteFileBytes(dir_.File("zeit.ini"), config);
    ProcessResult r = RunProgram({BuildPath("snp72k2zeiimp"), dir_.File("zeit.ini"), "TERM01",
                                  dir_.File("upload.snp"), dir_.File("zeiimp.txt")},
                                 environment);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, legacy +
                         " SQLSTATE: 08S01, SQL-CODE: 20009, SQL-MESSAGE: [unixODBC][FreeTDS][SQL "
                         "Server]Unable to connect: Adaptive Server is unavailable or does not "
                         "exist\n" +
                         kUnableToConnect);

    // The login is the password: the driver's message names the login, so it would show the
    // password; it is left out.
    testsupport::WriteFileBytes(dir_.File("zeit.ini"), ConfigEntry(1, "DATABASE", server_->dsn()) +
                                                           ConfigEntry(3, "LOGIN", "Geheim-42") +
                                                           ConfigEntry(4, "PASS", "Geheim-42"));
    r = RunProgram({BuildPath("snp72k2zeiimp"), dir_.File("zeit.ini"), "TERM01",
                    dir_.File("upload.snp"), dir_.File("zeiimp.txt")},
                   server_->OdbcEnvironment());
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, legacy +
                         " SQLSTATE: 42000, SQL-CODE: 18456, SQL-MESSAGE: (die Meldung enth\xE4lt "
                         "das Passwort und wird nicht ausgegeben)\n" +
                         kUnableToConnect);

    // The configuration names no data source (the file is missing).
    r = RunProgram({BuildPath("snp72k2zeiimp"), dir_.File("fehlt.ini"), "TERM01",
                    dir_.File("upload.snp"), dir_.File("zeiimp.txt")},
                   server_->OdbcEnvironment());
    // A missing configuration leaves every value empty, so the driver manager finds no data
    // source. The notice naming the missing file comes after the driver's diagnostics.
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out,
              legacy +
                  " SQLSTATE: IM002, SQL-CODE: 0, SQL-MESSAGE: [unixODBC][Driver Manager]Data "
                  "source name not found and no default driver specified\n- "
                  "Konfigurationsdatei '" +
                  dir_.File("fehlt.ini") + "' existiert nicht; alle Werte sind leer.\n");
}

}  // namespace
