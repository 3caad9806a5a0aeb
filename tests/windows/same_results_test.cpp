// The Windows programs (SNP_WINDOWS_PROGRAMS, under Wine) next to the Linux programs of the same
// sources: for the same upload, configuration and database they write the same output file, the
// same canteen rows and the same statements, and print the same log (in text mode, CR LF); each
// reads the configuration file the other one's tool wrote, and both tools write the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "conversion_run.h"
#include "support/tdslite_process.h"
#include "support/wine.h"

namespace {

using conversion::Record;
using testsupport::BuildPath;
using testsupport::LinuxBuildPath;
using testsupport::ProcessResult;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::TdsliteServer;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// A standard booking, a canteen booking, a booking of a client whose tables are in VORKANDEL, a
// variable booking, a badge nobody has (a message of its own) and a record cut short.
std::string Upload() {
    return Record("1001", "150626", "073012", 'A', "01") +
           Record("1001", "150626", "121500", 'K', "01", '1') +
           Record("1004", "150626", "080000", 'A', "01") +
           Record("1002", "160626", "081500", 'B', "01") +
           Record("9999", "160626", "090000", 'A', "01") + "1001 1606";
}

// Standard output as a Windows program writes it in text mode.
std::string WithCrLf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// What a run leaves: its exit status, log, output file and what reached the database.
struct Result {
    int exit_status = -1;
    std::string log;  // bytes as written
    std::string output;
    std::vector<std::string> canteen;
    std::vector<std::string> statements;
};

class LinuxAndWindows : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = conversion::StartServer("unattended_run.sql"); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(server_) << "tdslite did not start";
        ASSERT_TRUE(testsupport::WindowsProgramsDir()) << "SNP_WINDOWS_PROGRAMS is not set";
    }

    // Runs `converter` on the same file names each time, against a database without canteen
    // rows.
    Result Run(const std::string& converter, const std::string& config) {
        server_->Query("DELETE FROM WERK1.Zkv321Kan");
        server_->ClearStatementLog();
        const std::string output = dir_.File("zeiimp.txt");
        std::remove(output.c_str());
        const ProcessResult r =
            RunProgram({converter, config, "TERM01", dir_.File("upload.snp"), output},
                       server_->OdbcEnvironment());
        Result result;
        result.exit_status = r.exit_status;
        result.log = r.raw_out;
        result.output = ReadFileBytes(output);
        result.canteen = server_->Query("SELECT * FROM WERK1.Zkv321Kan ORDER BY KanDtm, KanUhr");
        result.statements = server_->StatementLog();
        return result;
    }

    // Writes a configuration file for the server with the tool `tool`.
    ProcessResult WriteConfig(const std::string& tool, const std::string& path,
                              const std::vector<std::string>& extra = {}) {
        WriteFileBytes(dir_.File("passwort.txt"), server_->options().password + "\n");
        std::vector<std::string> argv = {tool,
                                         "write",
                                         "--database",
                                         server_->dsn(),
                                         "--schema",
                                         "ZENTRALE",
                                         "--login",
                                         server_->options().user,
                                         "--password-file",
                                         dir_.File("passwort.txt")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(path);
        return RunProgram(argv, server_->OdbcEnvironment());
    }

    static std::unique_ptr<TdsliteServer> server_;
    TempDir dir_;
};

std::unique_ptr<TdsliteServer> LinuxAndWindows::server_;

TEST_F(LinuxAndWindows, SameUploadGivesTheSameBytesEverywhere) {
    const std::string config = dir_.File("zeit.ini");
    WriteFileBytes(config, conversion::ConfigurationFile(*server_, "ZENTRALE"));
    WriteFileBytes(dir_.File("upload.snp"), Upload());

    const Result linux_run = Run(LinuxBuildPath("snp72k2zeiimp"), config);
    const Result windows_run = Run(BuildPath("snp72k2zeiimp"), config);
    ASSERT_EQ(linux_run.exit_status, 0) << linux_run.log;
    ASSERT_EQ(conversion::Lines(linux_run.output).size(), 3u) << linux_run.output;
    ASSERT_EQ(linux_run.canteen.size(), 1u);
    EXPECT_NE(linux_run.log.find("9999"), std::string::npos) << linux_run.log;

    EXPECT_EQ(windows_run.exit_status, linux_run.exit_status);
    EXPECT_EQ(windows_run.output, linux_run.output);
    EXPECT_EQ(windows_run.canteen, linux_run.canteen);
    EXPECT_EQ(windows_run.statements, linux_run.statements);
    EXPECT_EQ(windows_run.log, WithCrLf(linux_run.log));
}

TEST_F(LinuxAndWindows, EachConverterReadsTheOtherToolsConfiguration) {
    WriteFileBytes(dir_.File("upload.snp"), Upload());
    const std::string from_linux = dir_.File("linux.ini");
    const std::string from_windows = dir_.File("windows.ini");
    ProcessResult r = WriteConfig(LinuxBuildPath("snp72k2zeiimp-config"), from_linux);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    r = WriteConfig(BuildPath("snp72k2zeiimp-config"), from_windows);
    ASSERT_EQ(r.exit_status, 0) << r.raw_out << r.raw_err;
    EXPECT_EQ(r.raw_out, "Konfigurationsdatei '" + from_windows + "' geschrieben.\r\n");
    // The same values give the same file, byte for byte.
    EXPECT_EQ(ReadFileBytes(from_windows), ReadFileBytes(from_linux));

    const Result linux_reads_windows = Run(LinuxBuildPath("snp72k2zeiimp"), from_windows);
    const Result windows_reads_linux = Run(BuildPath("snp72k2zeiimp"), from_linux);
    EXPECT_EQ(linux_reads_windows.exit_status, 0) << linux_reads_windows.log;
    EXPECT_EQ(windows_reads_linux.exit_status, 0) << windows_reads_linux.log;
    EXPECT_EQ(windows_reads_linux.output, linux_reads_windows.output);
    EXPECT_EQ(conversion::Lines(windows_reads_linux.output).size(), 3u);

    // Each tool's check accepts the other's file.
    r = RunProgram({LinuxBuildPath("snp72k2zeiimp-config"), "check", from_windows});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    r = RunProgram({BuildPath("snp72k2zeiimp-config"), "check", from_linux});
    EXPECT_EQ(r.exit_status, 0) << r.out;
}

// Owner and group are Linux notions: the Windows tool refuses --owner and writes nothing.
TEST_F(LinuxAndWindows, WindowsToolRefusesAnOwner) {
    const std::string config = dir_.File("zeit.ini");
    const ProcessResult r =
        WriteConfig(BuildPath("snp72k2zeiimp-config"), config, {"--owner", "zeit"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err,
              "--owner gibt es unter Windows nicht: die Datei erh\xE4lt die Rechte ihres Ordners; "
              "den Zugriff des Kontos, unter dem der Konverter l\xE4uft, dort einrichten.\n");
    EXPECT_FALSE(std::filesystem::exists(config));
}

}  // namespace
