// Start-up without a reachable data source: what it reads, what it refuses before connecting, and
// what it says when the connection fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/config.h"
#include "run/run.h"

namespace snp {
namespace {

// The legacy line, and the driver's account of why: here the driver manager finds no data source.
const std::string kConnectFailed =
    "- Verbindung zur Datenbank fehlgeschlagen, Fehler : -1\n"
    " SQLSTATE: IM002, SQL-CODE: 0, SQL-MESSAGE: [unixODBC][Driver Manager]Data source name not "
    "found and no default driver specified\n";

// Fixture that points ODBCSYSINI and ODBCINI at an empty temporary directory, so the driver
// manager finds no data source. The console is a temporary file, so messages can be read back and
// compared.
class StartUp : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string dir = (std::filesystem::temp_directory_path() / "snp-startup-XXXXXX").string();
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        dir_ = dir;
        config_ = dir_ + "/snp.ini";
        // No data source is configured, so every connection attempt fails.
        ::setenv("ODBCSYSINI", dir_.c_str(), 1);
        ::setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
        run_.console = std::tmpfile();
    }
    // Only snp.ini is deleted. rmdir then removes the directory only if nothing else was left in
    // it.
    void TearDown() override {
        std::fclose(run_.console);
        std::remove(config_.c_str());
        ::rmdir(dir_.c_str());
    }

    // Each key is written as two lines: ";KEY;" and then "n;KEY;" followed by the value encrypted
    // with kConfigKey. The number n counts from 1 for DATABASE to 4 for PASS, so PrepareRun has to
    // decrypt each value back to the plain text the checks expect.
    void WriteConfig(std::string_view database, std::string_view schema, std::string_view login,
                     std::string_view password) {
        std::string text;
        int number = 1;
        for (const auto& [key, value] : {std::pair{"DATABASE", database},
                                         {"SCHEMA", schema},
                                         {"LOGIN", login},
                                         {"PASS", password}}) {
            text.append(";").append(key).append(";\n").append(std::to_string(number++));
            text.append(";").append(key).append(";").append(EncryptConfigValue(value, kConfigKey));
            text.append("\n");
        }
        // Binary mode keeps the "\n" line ends exactly as written.
        std::FILE* f = std::fopen(config_.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // Flushes and rewinds so that everything written to the console is read from its first byte.
    std::string Console() {
        std::fflush(run_.console);
        std::rewind(run_.console);
        std::string out;
        char buffer[512];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, run_.console)) > 0) out.append(buffer, n);
        return out;
    }

    std::string dir_;
    std::string config_;
    RunContext run_;
};

// The value loses its last byte and the rest is upper-cased: "abcde" becomes "ABCD", a single
// character becomes empty, and 32 characters become 31. The 0xFC byte stays as it is while ASCII
// letters rise. PrepareRun fails at the connection, yet the settings and current_schema are
// already filled.
TEST_F(StartUp, StartingSchemaIsTheValueLessItsLastCharacterInUpperCase) {
    // The split literals keep "\xFC" from swallowing the following hex letters into one escape.
    const struct {
        std::string_view value, schema;
    } cases[] = {
        {"abcde", "ABCD"},
        {"a", ""},
        {"", ""},
        {"m\xFC"
         "nz_1x",
         "M\xFC"
         "NZ_1"},
        {std::string_view("0123456789012345678901234567890123", 32),
         "0123456789012345678901234567890"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        WriteConfig("NOSUCHDSN", c.value, "zeit", "geheim");
        RunContext run;
        // Each pass gets a fresh RunContext but shares the fixture's console, which TearDown
        // closes once.
        run.console = run_.console;
        EXPECT_FALSE(PrepareRun(run, config_.c_str(), "TERM01"));
        EXPECT_EQ(run.settings.Schema.view(), c.schema);
        EXPECT_EQ(run.db.current_schema.view(), c.schema);
        EXPECT_EQ(run.settings.Database.view(), "NOSUCHDSN");
        EXPECT_EQ(run.settings.Login.view(), "zeit");
        EXPECT_EQ(run.settings.Password.view(), "geheim");
    }
}

TEST_F(StartUp, MissingConfigurationFileFailsAtTheConnection) {
    // With no file at all, the connection is still attempted with empty values. The connection
    // failure is printed first and the missing-file notice after it.
    EXPECT_FALSE(PrepareRun(run_, "/nonexistent/snp.ini", "TERM01"));
    EXPECT_EQ(Console(), kConnectFailed +
                             "- Konfigurationsdatei '/nonexistent/snp.ini' existiert nicht; alle "
                             "Werte sind leer.\n");
    EXPECT_TRUE(run_.settings.Database.empty());
}

TEST_F(StartUp, ValuesAtTheirLimitsReachTheConnection) {
    // Each value is at its limit: 23, 32, 23 and 23 characters, with a 10-character terminal name.
    // The next test refuses each of them at one character more.
    WriteConfig(std::string(23, 'D'), std::string(32, 's'), std::string(23, 'L'),
                std::string(23, 'P'));
    EXPECT_FALSE(PrepareRun(run_, config_.c_str(), "0123456789"));
    EXPECT_EQ(Console(), kConnectFailed);
    EXPECT_NE(run_.db.env, nullptr);  // the connection was attempted
    // The diagnostic record holds the driver manager's IM002 from the failed attempt.
    EXPECT_EQ(run_.db.diag.state.view(), "IM002");
}

// Any value over its limit is refused with a message of its own before any environment is
// allocated. A 60-character database name gets the same message as a 24-character one, and the
// 27-character password never appears in the output.
TEST_F(StartUp, ValuesThatDoNotFitAreRefusedBeforeConnecting) {
    const std::string ok = "ok";
    const struct {
        const char* name;
        std::string database, schema, login, password, terminal;
        std::string message;
    } cases[] = {
        {"database", std::string(24, 'D'), ok, ok, ok, "T",
         "- Wert von DATABASE in der Konfigurationsdatei '%s' ist zu lang (h\xF6"
         "chstens 23 Zeichen)\n"},
        {"schema", ok, std::string(33, 's'), ok, ok, "T",
         "- Wert von SCHEMA in der Konfigurationsdatei '%s' ist zu lang (h\xF6"
         "chstens 32 Zeichen)\n"},
        {"login", ok, ok, std::string(24, 'L'), ok, "T",
         "- Wert von LOGIN in der Konfigurationsdatei '%s' ist zu lang (h\xF6"
         "chstens 23 Zeichen)\n"},
        {"password", ok, ok, ok, "geheim-geheim-geheim-geheim", "T",
         "- Wert von PASS in der Konfigurationsdatei '%s' ist zu lang (h\xF6"
         "chstens 23 Zeichen)\n"},
        {"value_over_49", std::string(60, 'D'), ok, ok, ok, "T",
         "- Wert von DATABASE in der Konfigurationsdatei '%s' ist zu lang (h\xF6"
         "chstens 23 Zeichen)\n"},
        {"terminal_name", ok, ok, ok, ok, "TERMINAL-11",
         "- Terminalname 'TERMINAL-11' ist zu lang (h\xF6"
         "chstens 10 Zeichen)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfig(c.database, c.schema, c.login, c.password);
        RunContext run;
        // Each case writes to a console of its own, opened and closed inside the loop.
        run.console = std::tmpfile();
        EXPECT_FALSE(PrepareRun(run, config_.c_str(), c.terminal.c_str()));
        EXPECT_EQ(run.db.env, nullptr);  // no connection attempted
        std::rewind(run.console);
        char buffer[512] = {};
        // Reads at most 511 bytes into the zeroed buffer.
        const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, run.console);
        std::fclose(run.console);
        std::string expected = c.message;
        // The %s in the expected message stands for the configuration path used in this run.
        if (const auto at = expected.find("%s"); at != std::string::npos) {
            expected.replace(at, 2, config_);
        }
        EXPECT_EQ(std::string(buffer, n), expected);
        EXPECT_EQ(std::string(buffer, n).find("geheim"), std::string::npos);
        EXPECT_TRUE(run.config.value.empty());  // no copy of a refused password is kept
    }
}

}  // namespace
}  // namespace snp
