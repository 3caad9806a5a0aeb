// Texts beyond ASCII through the real converter: a client schema with an umlaut serves as the
// prefix of its client tables, and the bytes of the output and the log do not depend on the
// locale of whoever starts the run.  And a configuration file with a stray line still starts.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "conversion_run.h"

// clang-format off
namespace conversion {
namespace {

using testsupport::ConfigEntry;
using testsupport::TempDir;

class ClientTexts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = StartDatabase("client_texts.sql"); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(server_) << "tdslite did not start";
        server_->ClearStatementLog();
    }
    static inline std::unique_ptr<TdsliteServer> server_;
};

// "München" arrives upper-cased as "MüNCHEN" (only a..z change): a regular identifier, so it is
// the prefix of the client tables, the line is written and the canteen row inserted.
TEST_F(ClientTexts, SchemaWithAnUmlautServesItsClient) {
    const Conversion run = Convert(*server_, "TERM01",
                                   Record("9001", "150626", "073012", 'A', "01") +
                                       Record("9001", "150626", "121500", 'K', "01", '1'));
    EXPECT_EQ(run.exit_status, 0) << run.console;
    EXPECT_EQ(run.output, "M\xFC" "NCHEN             00009001" "15.06.2026" "07:30" "00003" "KO "
                          "Empfang                       \r\n");
    EXPECT_EQ(run.console.find("Bezeichner"), std::string::npos) << run.console;
    EXPECT_EQ(server_->Query("SELECT KanDtm, KanUhr, KanAwn, KanDat FROM M\xFCnchen.Zkv321Kan"),
              std::vector<std::string>{"20260615|1215|9001    |0001"});
    bool prefixed = !server_->is_tdslite();  // only tdslite logs what it received
    for (const std::string& statement : server_->StatementLog()) {
        if (statement.find(" M\xFC" "NCHEN.Zkv311Zuo") != std::string::npos) prefixed = true;
    }
    EXPECT_TRUE(prefixed);
}

// With a FreeTDS data source that names no client character set, a run under a UTF-8 locale
// writes the same bytes as one under the C locale: "Küche" stays five bytes, one of them 0xFC.
TEST_F(ClientTexts, OutputAndLogDoNotDependOnTheCallersLocale) {
    if (!server_->is_tdslite()) GTEST_SKIP() << "changes tdslite's own ODBC configuration";
    TempDir dir;
    std::string odbc_ini = testsupport::ReadFileBytes(server_->dir() + "/odbc.ini");
    const std::size_t charset = odbc_ini.find("ClientCharset");
    ASSERT_NE(charset, std::string::npos);
    odbc_ini.erase(charset, odbc_ini.find('\n', charset) + 1 - charset);
    testsupport::WriteFileBytes(dir.File("odbc.ini"), odbc_ini);

    const std::string upload = Record("1001", "150626", "073012", 'A', "04");
    std::vector<Conversion> runs;
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        RunOptions options;
        options.environment = {{"ODBCINI", dir.File("odbc.ini")}, {"LC_ALL", locale}};
        runs.push_back(Convert(*server_, "TERM01", upload, options));
        EXPECT_EQ(runs.back().exit_status, 0) << runs.back().console;
    }
    EXPECT_EQ(runs[0].output, "WERK1               00001001" "15.06.2026" "07:30" "00001" "KO "
                              "K\xFC" "che                         \r\n");
    EXPECT_EQ(runs[1].output, runs[0].output);
    // The logs differ only in the file names of their first line.
    auto bookings = [](const Conversion& run) { return run.console.substr(run.console.find('\n')); };
    EXPECT_EQ(bookings(runs[1]), bookings(runs[0]));
    EXPECT_NE(bookings(runs[0]).find("Leserkostenstelle K\xFC" "che f\xFC" "r Leser 04"),
              std::string::npos);
}

// A line 2 without any separator, in front of the four entries, has no number of its own: it no
// longer answers every lookup, so each one reaches its own entry and the run starts.
TEST_F(ClientTexts, StrayConfigurationLineDoesNotAnswerTheStartUpLookups) {
    TempDir dir;
    const std::string config = dir.File("zeit.ini");
    testsupport::WriteFileBytes(
        config, ";X;\n" + snp::EncryptConfigValue("streu", snp::kConfigKey) + "\n" +
                    ConfigurationFile(*server_, "ZENTRALE"));
    testsupport::WriteFileBytes(dir.File("upload.snp"), "");
    const testsupport::ProcessResult r = testsupport::RunProgram(
        {testsupport::BuildPath("snp72k2zeiimp"), config, "TERM01", dir.File("upload.snp"),
         dir.File("zeiimp.txt")},
        server_->OdbcEnvironment());
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_TRUE(r.out.ends_with("...fertig.")) << r.out;
}

}  // namespace
}  // namespace conversion
// clang-format on
