// The operator's wrapper packaging/examples/snp72k2zeiimp-run, run with sh as systemd runs it,
// with the real converter against a tdslite: what it hands to the import, what it archives, what
// it leaves for the next run, what it logs, for each exit status of the converter.  A remainder
// is converted before the upload, and the pieces of an interrupted upload that reach the import
// make up the output of one clean run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "conversion_run.h"

namespace conversion {
namespace {

using testsupport::BackgroundProgram;
using testsupport::BuildPath;
using testsupport::ProcessResult;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::SourcePath;
using testsupport::TempDir;
using testsupport::WaitFor;
using testsupport::WriteFileBytes;

constexpr std::size_t kRecord = 29;
// The wrapper's own words, in UTF-8.
const std::string kHandedOff =
    "\xC3\x9C"
    "bergeben: '";
const std::string kUnchanged =
    "' bleibt unver\xC3\xA4"
    "ndert";
const std::string kHandedOn =
    "\xC3\xBC"
    "bergeben";

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The names in `dir` that `before` does not hold, sorted: within one run of the wrapper that is
// the order it moved them in (time, then its counter).
std::vector<std::string> NewNames(const std::string& dir, const std::vector<std::string>& before) {
    std::vector<std::string> added;
    for (const std::string& name : Names(dir)) {
        if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
    }
    return added;
}

std::string Utf8(std::string_view latin1) {
    std::string utf8;
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

// The converter's Latin-1 log as the wrapper passes it on: in UTF-8, every line ended, under
// systemd with the priority of each line.
std::string PassedOn(std::string_view console, bool journal) {
    std::string text;
    std::size_t start = 0;
    while (start < console.size()) {
        std::size_t end = console.find('\n', start);
        if (end == std::string_view::npos) end = console.size();
        const std::string line = Utf8(console.substr(start, end - start));
        if (journal) {
            const bool warning = line.starts_with("- Lauf vorzeitig beendet") ||
                                 line.starts_with("- Kantinenbuchung ist vielleicht");
            text += warning ? "<4>" : "<6>";
        }
        text += line + "\n";
        start = end + 1;
    }
    return text;
}

// A terminal's files as the environment file of a site names them.
struct Site {
    TempDir dir;
    std::string config = dir.File("zeit.ini");
    std::string upload = dir.File("TERM01.snp");
    std::string output = dir.File("TERM01.txt");
    std::string rest = output + ".rest";
    std::string import_dir = dir.File("import");
    std::string archive_dir = dir.File("archiv");

    Site() {
        std::filesystem::create_directory(import_dir);
        std::filesystem::create_directory(archive_dir);
    }
    std::vector<std::string> Imported() const { return Names(import_dir); }
    std::vector<std::string> Archived() const { return Names(archive_dir); }
};

std::map<std::string, std::string> Environment(const TdsliteServer& server, const Site& site,
                                               bool journal, const std::string& converter) {
    std::map<std::string, std::string> environment = server.OdbcEnvironment();
    environment["SNP_CONVERTER"] = converter;
    environment["SNP_IMPORT_DIR"] = site.import_dir;
    environment["SNP_ARCHIVE_DIR"] = site.archive_dir;
    environment["JOURNAL_STREAM"] = journal ? "8:4711" : "";
    return environment;
}

std::vector<std::string> WrapperCall(const Site& site) {
    return {"/bin/sh",   SourcePath("packaging/examples/snp72k2zeiimp-run"),
            site.config, "TERM01",
            site.upload, site.output};
}

ProcessResult RunWrapper(const TdsliteServer& server, const Site& site, bool journal,
                         const std::string& converter = BuildPath("snp72k2zeiimp")) {
    return RunProgram(WrapperCall(site), Environment(server, site, journal, converter));
}

// An executable shell script standing in for the converter or in front of it.
void WriteScript(const std::string& path, const std::string& body) {
    WriteFileBytes(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// A standard booking, a canteen booking, a booking of a client whose tables are in VORKANDEL,
// and a variable booking: 7, 3, 7 and 7 statements.
std::string MixedUpload() {
    return Record("1001", "150626", "073012", 'A', "01") +
           Record("1001", "150626", "121500", 'K', "01", '1') +
           Record("1004", "150626", "080000", 'A', "01") +
           Record("1002", "160626", "081500", 'B', "01");
}

std::string StopLine(std::size_t handled, std::size_t left, const std::string& output) {
    return "<4>- Lauf vorzeitig beendet (Verbindung zur Datenbank unterbrochen oder Zeitlimit "
           "\xC3\xBC"
           "berschritten): " +
           std::to_string(handled) + " Buchungen verarbeitet, " + std::to_string(left) +
           " nicht verarbeitet; diese stehen in '" + output + ".rest'.\n<6>...fertig.\n";
}

class Wrapper : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { healthy_ = StartServer("unattended_run.sql"); }
    static void TearDownTestSuite() { healthy_.reset(); }
    void SetUp() override { ASSERT_TRUE(healthy_) << "tdslite did not start"; }

    static inline std::unique_ptr<TdsliteServer> healthy_;
};

// Status 0: the output goes to the import and the upload to the archive, each under a name of its
// own; the log is the converter's in UTF-8, under systemd with a priority on every line.  With no
// upload the next run does nothing.
TEST_F(Wrapper, CompleteRunHandsOffTheOutputAndArchivesTheUpload) {
    const std::regex imported_name(R"(TERM01-\d{8}-\d{6}-\d+-\d+\.txt)");
    const std::regex archived_name(R"(TERM01-\d{8}-\d{6}-\d+-\d+\.snp)");
    for (const bool journal : {false, true}) {
        SCOPED_TRACE(journal ? "journal" : "terminal");
        Site site;
        WriteFileBytes(site.config, ConfigurationFile(*healthy_, "ZENTRALE"));
        WriteFileBytes(site.upload, MixedUpload());
        // The converter alone on the same files: the log and output the wrapper must pass on.
        const ProcessResult direct = RunProgram(
            {BuildPath("snp72k2zeiimp"), site.config, "TERM01", site.upload, site.output},
            healthy_->OdbcEnvironment());
        ASSERT_EQ(direct.exit_status, 0) << direct.out;
        ASSERT_NE(direct.out.find("f\xFCr Leser 01"), std::string::npos) << direct.out;
        const std::string output = ReadFileBytes(site.output);
        std::filesystem::remove(site.output);

        const ProcessResult run = RunWrapper(*healthy_, site, journal);
        EXPECT_EQ(run.exit_status, 0) << run.out;
        EXPECT_EQ(run.err, "");
        const std::vector<std::string> imported = site.Imported();
        const std::vector<std::string> archived = site.Archived();
        ASSERT_EQ(imported.size(), 1u);
        ASSERT_EQ(archived.size(), 1u);
        EXPECT_TRUE(std::regex_match(imported[0], imported_name)) << imported[0];
        EXPECT_TRUE(std::regex_match(archived[0], archived_name)) << archived[0];
        EXPECT_EQ(ReadFileBytes(site.import_dir + "/" + imported[0]), output);
        EXPECT_EQ(ReadFileBytes(site.archive_dir + "/" + archived[0]), MixedUpload());
        EXPECT_FALSE(Exists(site.upload));
        EXPECT_FALSE(Exists(site.output));
        EXPECT_FALSE(Exists(site.rest));
        const std::string info = journal ? "<6>" : "";
        EXPECT_EQ(run.out, PassedOn(direct.out, journal) + info + kHandedOff + site.output +
                               "' als '" + site.import_dir + "/" + imported[0] + "'.\n" + info +
                               "Archiviert: '" + site.upload + "' als '" + site.archive_dir + "/" +
                               archived[0] + "'.\n");

        const ProcessResult idle = RunWrapper(*healthy_, site, journal);
        EXPECT_EQ(idle.exit_status, 0);
        EXPECT_EQ(idle.out, "");
        EXPECT_EQ(site.Imported(), imported);
        EXPECT_EQ(site.Archived(), archived);
    }
}

// Status 75: what was converted goes to the import, the upload to the archive, the rest stays in
// OUTPUT.rest.  The next run converts that remainder before a new upload; when it stops again,
// the new upload waits.  Once a run gets through, the pieces handed to the import are exactly
// the outputs of clean runs of both uploads.
TEST_F(Wrapper, StopLeavesTheRemainderWhichTheNextRunsConvertBeforeTheNextUpload) {
    const std::string upload = MixedUpload();
    const std::string later = Record("1001", "170626", "074500", 'A', "01") +
                              Record("1002", "170626", "080000", 'B', "01");
    const std::string clean = Convert(*healthy_, "TERM01", upload).output;
    const std::string clean_later = Convert(*healthy_, "TERM01", later).output;
    ASSERT_EQ(Lines(clean).size(), 3u);
    ASSERT_EQ(Lines(clean_later).size(), 2u);

    Site site;
    std::vector<std::string> pieces;  // the files handed to the import, in order
    const auto take_new = [&](const std::vector<std::string>& before) {
        for (const std::string& name : NewNames(site.import_dir, before)) {
            pieces.push_back(ReadFileBytes(site.import_dir + "/" + name));
        }
    };

    // The connection goes at the badge query of the third booking.
    {
        const std::unique_ptr<TdsliteServer> server = StartServer("unattended_run.sql", 11);
        ASSERT_TRUE(server);
        WriteFileBytes(site.config, ConfigurationFile(*server, "ZENTRALE"));
        WriteFileBytes(site.upload, upload);
        const ProcessResult run = RunWrapper(*server, site, true);
        EXPECT_EQ(run.exit_status, 75) << run.out;
        EXPECT_NE(run.out.find(StopLine(2, 2, site.output)), std::string::npos) << run.out;
        take_new({});
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_EQ(ReadFileBytes(site.rest), upload.substr(2 * kRecord));
        EXPECT_FALSE(Exists(site.upload));
        EXPECT_FALSE(Exists(site.output));
        ASSERT_EQ(site.Archived().size(), 1u);
        EXPECT_EQ(ReadFileBytes(site.archive_dir + "/" + site.Archived()[0]), upload);
    }

    // A new upload has arrived; converting the remainder stops again, at its second booking.
    WriteFileBytes(site.upload, later);
    {
        const std::unique_ptr<TdsliteServer> server = StartServer("unattended_run.sql", 8);
        ASSERT_TRUE(server);
        WriteFileBytes(site.config, ConfigurationFile(*server, "ZENTRALE"));
        const std::vector<std::string> before = site.Imported();
        const ProcessResult run = RunWrapper(*server, site, true);
        EXPECT_EQ(run.exit_status, 75) << run.out;
        EXPECT_NE(run.out.find(StopLine(1, 1, site.output)), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Uebernahme Snp72k (" + site.upload + ")"), std::string::npos)
            << "the upload was converted while a remainder was left: " << run.out;
        take_new(before);
        ASSERT_EQ(pieces.size(), 2u);
        EXPECT_EQ(ReadFileBytes(site.rest), upload.substr(3 * kRecord));
        EXPECT_EQ(ReadFileBytes(site.upload), later);
        EXPECT_EQ(site.Archived().size(), 1u);
    }

    // A healthy server: the remainder, then the new upload.
    WriteFileBytes(site.config, ConfigurationFile(*healthy_, "ZENTRALE"));
    const std::vector<std::string> before = site.Imported();
    const ProcessResult run = RunWrapper(*healthy_, site, true);
    EXPECT_EQ(run.exit_status, 0) << run.out;
    take_new(before);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_FALSE(Exists(site.rest));
    EXPECT_FALSE(Exists(site.upload));
    EXPECT_FALSE(Exists(site.output));
    EXPECT_EQ(pieces[0] + pieces[1] + pieces[2], clean);
    EXPECT_EQ(pieces[3], clean_later);
    const std::vector<std::string> archived = site.Archived();
    ASSERT_EQ(archived.size(), 2u);
    EXPECT_EQ(ReadFileBytes(site.archive_dir + "/" + archived[1]), later);

    // A remainder alone: converted, handed off, and gone, whether or not the converter keeps
    // its input.
    WriteFileBytes(site.rest, later);
    const std::vector<std::string> before_rest = site.Imported();
    const ProcessResult rest_only = RunWrapper(*healthy_, site, true);
    EXPECT_EQ(rest_only.exit_status, 0) << rest_only.out;
    take_new(before_rest);
    ASSERT_EQ(pieces.size(), 5u);
    EXPECT_EQ(pieces[4], clean_later);
    EXPECT_FALSE(Exists(site.rest));
    EXPECT_FALSE(Exists(site.output));
    EXPECT_EQ(site.Archived(), archived);
}

// Any other status: nothing goes to the import or the archive, and an alarm line says so with
// the priority of an error.  The output of a run whose results were not stored safely (74) is
// never handed on, not even by a later run: the next run converts the upload again, and only its
// output reaches the import.
TEST_F(Wrapper, RunThatEndsOtherwiseRaisesAnAlarmAndHandsNothingOn) {
    const std::string upload = MixedUpload();
    const std::string rest = upload.substr(2 * kRecord);
    const struct {
        const char* name;
        bool remainder;   // a remainder of an earlier run is waiting too
        bool not_stored;  // a converter that wrote lines, then reported 74
        int status;
    } cases[] = {
        {"refused_upload", false, false, 255},
        {"refused_remainder", true, false, 255},
        {"results_not_stored", false, true, 74},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        // A configuration naming no data source: the connection fails.
        WriteFileBytes(site.config, testsupport::ConfigFile("", "ZENTRALE.", "zeit", "geheim"));
        WriteFileBytes(site.upload, upload);
        if (c.remainder) WriteFileBytes(site.rest, rest);
        std::string converter = BuildPath("snp72k2zeiimp");
        if (c.not_stored) {
            converter = site.dir.File("converter");
            WriteScript(converter,
                        "printf 'Zeile, die nicht gespeichert wurde\\r\\n' >\"$4\"\n"
                        "printf '...fertig.'\nexit 74\n");
        }
        const ProcessResult run = RunWrapper(*healthy_, site, true, converter);
        EXPECT_EQ(run.exit_status, 1) << run.out;
        EXPECT_EQ(ReadFileBytes(site.upload), upload);
        if (c.remainder) {
            EXPECT_EQ(ReadFileBytes(site.rest), rest);
        }
        EXPECT_EQ(site.Imported(), std::vector<std::string>{});
        EXPECT_EQ(site.Archived(), std::vector<std::string>{});
        const std::string input = c.remainder ? site.rest : site.upload;
        EXPECT_TRUE(run.out.ends_with("<3>ALARM TERM01: Umsetzung von '" + input +
                                      "' endete mit Status " + std::to_string(c.status) +
                                      "; nichts " + kHandedOn + ", '" + input +
                                      (c.remainder ? "' bleibt liegen.\n" : kUnchanged + ".\n")))
            << run.out;
        if (!c.not_stored) {
            EXPECT_NE(run.out.find("<6>- Verbindung zur Datenbank fehlgeschlagen"),
                      std::string::npos)
                << run.out;
        }

        // Once the cause is mended, the next run converts what waits, and the import gets
        // exactly the output of clean runs.
        WriteFileBytes(site.config, ConfigurationFile(*healthy_, "ZENTRALE"));
        const ProcessResult mended = RunWrapper(*healthy_, site, true);
        EXPECT_EQ(mended.exit_status, 0) << mended.out;
        std::string imported;
        for (const std::string& name : site.Imported()) {
            imported += ReadFileBytes(site.import_dir + "/" + name);
        }
        std::string expected = Convert(*healthy_, "TERM01", upload).output;
        if (c.remainder) expected = Convert(*healthy_, "TERM01", rest).output + expected;
        EXPECT_EQ(imported, expected);
        EXPECT_EQ(site.Archived().size(), 1u);
    }
}

// Stopping the service sends SIGTERM to the wrapper and the converter alike: the converter stops
// at once, leaving the booking in progress and the rest in OUTPUT.rest, and the wrapper, instead of
// dying with it, still hands off the output, archives the upload and ends with 75, the rest waiting
// in OUTPUT.rest.
TEST_F(Wrapper, ShutdownSignalStillHandsOffWhatWasConverted) {
    testsupport::TdsliteOptions options;
    options.init_sql = ReadFileBytes(SourcePath("tests/fixtures/tables.sql"));
    options.init_script = SourcePath("tests/fixtures/unattended_run.sql");
    options.latency_ms = 40;  // a booking takes a while
    const std::unique_ptr<TdsliteServer> server = TdsliteServer::Start(options);
    ASSERT_TRUE(server);
    const std::string upload = MixedUpload() + MixedUpload() + MixedUpload();
    Site site;
    WriteFileBytes(site.config, ConfigurationFile(*server, "ZENTRALE"));
    WriteFileBytes(site.upload, upload);
    // The converter, started through a script that tells its process number.
    const std::string pid_file = site.dir.File("converter.pid");
    const std::string converter = site.dir.File("converter");
    WriteScript(converter,
                "echo $$ >'" + pid_file + "'\nexec '" + BuildPath("snp72k2zeiimp") + "' \"$@\"\n");

    std::unique_ptr<BackgroundProgram> run =
        BackgroundProgram::Start(WrapperCall(site), Environment(*server, site, false, converter));
    ASSERT_TRUE(run);
    // In the third booking: two are handled, whose lines must reach the import.
    ASSERT_TRUE(WaitFor([&] { return server->StatementLog().size() >= 12; }));
    const int converter_pid = std::stoi(ReadFileBytes(pid_file));
    ASSERT_EQ(::kill(converter_pid, SIGTERM), 0);
    run->Signal(SIGTERM);
    const ProcessResult r = run->Wait();
    EXPECT_EQ(r.exit_status, 75) << r.out;
    EXPECT_NE(r.out.find("- Lauf vorzeitig beendet (Signal SIGTERM): "), std::string::npos)
        << r.out;

    const std::string remainder = ReadFileBytes(site.rest);
    ASSERT_GT(remainder.size(), 0u);
    ASSERT_LT(remainder.size(), upload.size());
    const std::vector<std::string> imported = site.Imported();
    ASSERT_EQ(imported.size(), 1u);
    ASSERT_EQ(site.Archived().size(), 1u);
    EXPECT_FALSE(Exists(site.upload));
    EXPECT_FALSE(Exists(site.output));
    const std::string first = ReadFileBytes(site.import_dir + "/" + imported[0]);
    const std::string rest = Convert(*healthy_, "TERM01", remainder).output;
    EXPECT_EQ(first + rest, Convert(*healthy_, "TERM01", upload).output);
}

// A signal while the remainder is converted: the remainder's output is handed off, but the
// upload is not converted any more (the converter would not be told to stop); it waits.
TEST_F(Wrapper, ShutdownSignalBetweenTwoConversionsLeavesTheUploadForTheNextRun) {
    const std::string upload = MixedUpload();
    const std::string rest = upload.substr(2 * kRecord);
    Site site;
    WriteFileBytes(site.config, ConfigurationFile(*healthy_, "ZENTRALE"));
    WriteFileBytes(site.upload, upload);
    WriteFileBytes(site.rest, rest);
    // The converter, started through a script that signals the wrapper first.
    const std::string converter = site.dir.File("converter");
    WriteScript(converter, "kill -TERM $PPID\nexec '" + BuildPath("snp72k2zeiimp") + "' \"$@\"\n");
    const ProcessResult run =
        RunProgram(WrapperCall(site), Environment(*healthy_, site, false, converter));
    EXPECT_EQ(run.exit_status, 75) << run.out;
    const std::vector<std::string> imported = site.Imported();
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(ReadFileBytes(site.import_dir + "/" + imported[0]),
              Convert(*healthy_, "TERM01", rest).output);
    EXPECT_FALSE(Exists(site.rest));
    EXPECT_EQ(ReadFileBytes(site.upload), upload);
    EXPECT_EQ(site.Archived(), std::vector<std::string>{});
}

}  // namespace
}  // namespace conversion
