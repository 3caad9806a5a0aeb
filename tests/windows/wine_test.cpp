// What a Windows program meets under Wine, shown with odbc_probe.exe from the Windows build
// (SNP_WINDOWS_PROGRAMS): ODBC through Wine's odbc32.dll, unixODBC and FreeTDS to a tdslite, with
// the bytes of code page 1252 both ways; exit codes; standard output in text mode; Ctrl+C.
#include "support/wine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "support/tdslite_process.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RunProgram;

std::string Probe() {
    const auto dir = testsupport::WindowsProgramsDir();
    if (!dir) {
        ADD_FAILURE() << "SNP_WINDOWS_PROGRAMS names no Windows build";
        return "";
    }
    return *dir + "/odbc_probe.exe";
}

TEST(WineOdbc, StatementsAndLatin1TextTravelThroughWineAndUnixOdbc) {
    testsupport::TdsliteOptions options;
    options.init_sql =
        "CREATE TABLE dbo.orte (name varchar(20))\nGO\n"
        "INSERT INTO dbo.orte VALUES ('M\xFCnchen')\n";
    const auto server = testsupport::TdsliteServer::Start(options);
    ASSERT_TRUE(server);
    server->ClearStatementLog();

    // The statement's bytes are code page 1252, as a Linux program would get them.
    const ProcessResult r = RunProgram(
        {Probe(), "query", server->dsn(), "zeit", "geheim", "SELECT 1", "SELECT name FROM dbo.orte",
         "SELECT 'Stra\xDF"
         "e'"},
        server->OdbcEnvironment());
    EXPECT_EQ(r.exit_status, 0) << r.raw_out << r.err;
    EXPECT_EQ(r.out,
              "connected\n"
              "statement: SELECT 1\n"
              "row: 1 [31]\n"
              "statement: SELECT name FROM dbo.orte\n"
              "row: M\xFCnchen [4D FC 6E 63 68 65 6E]\n"
              "statement: SELECT 'Stra\xDF"
              "e'\n"
              "row: Stra\xDF"
              "e [53 74 72 61 DF 65]\n");
    EXPECT_EQ(r.raw_out.find("connected\r\nstatement: SELECT 1\r\n"), 0u);
    EXPECT_EQ(server->StatementLog(),
              (std::vector<std::string>{"SELECT 1", "SELECT name FROM dbo.orte",
                                        "SELECT 'Stra\xDF"
                                        "e'"}));

    // A refused login comes back with the driver's diagnostics, and -1 as 255.
    const ProcessResult refused = RunProgram(
        {Probe(), "query", server->dsn(), "zeit", "falsch", "SELECT 1"}, server->OdbcEnvironment());
    EXPECT_EQ(refused.exit_status, 255);
    EXPECT_NE(refused.out.find(" 18456 [unixODBC][FreeTDS][SQL Server]Login failed"),
              std::string::npos)
        << refused.out;
}

TEST(WineProcess, ExitCodesAndTextModeOutput) {
    const struct {
        const char* code;
        int status;
    } cases[] = {{"0", 0}, {"75", 75}, {"-1", 255}, {"1", 1}};
    for (const auto& c : cases) {
        const ProcessResult r = RunProgram({Probe(), "exit", c.code});
        EXPECT_EQ(r.exit_status, c.status) << c.code;
        EXPECT_EQ(r.raw_out, "line one\r\nline two\r\n") << c.code;
        EXPECT_EQ(r.out, "line one\nline two\n") << c.code;
    }
}

TEST(WineProcess, SigintArrivesAsCtrlC) {
    auto program = testsupport::BackgroundProgram::Start({Probe(), "wait", "60"});
    ASSERT_TRUE(program);
    ASSERT_TRUE(testsupport::WaitFor([&] { return program->OutputSoFar() == "waiting\n"; }));
    program->Signal(SIGINT);
    const ProcessResult r = program->Wait(30000);
    EXPECT_EQ(r.exit_status, 75);
    EXPECT_EQ(r.out, "waiting\nevent 0\n");  // CTRL_C_EVENT
}

}  // namespace
