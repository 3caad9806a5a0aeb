// What a hostile world does to an unattended run: full disks, files that are no files, killed and
// signalled runs, servers that stop answering, failing syncs.  Whatever happens, status 75 means
// that the records not handled are in OUT.rest, and nothing is deleted unconverted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "conversion_run.h"
#include "run/files.h"
#include "run/run.h"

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

// `count` bookings that each write a line (seven statements each).
std::string Bookings(int count) {
    std::string upload;
    for (int i = 0; i < count; ++i) {
        char time[7];
        std::snprintf(time, sizeof time, "07%02d00", i % 60);
        upload += Record("1001", "150626", time, 'A', "01");
    }
    return upload;
}

std::string NotAFile(const std::string& path) {
    return "File: '" + path + "' ist keine gew\xF6hnliche Datei\n ";
}

// Whether this process may make a mount namespace of its own (root in most sandboxes).
bool CanMount() {
    const ProcessResult r =
        RunProgram({"/usr/bin/unshare", "-m", "sh", "-c", "mount -t tmpfs none /mnt"});
    return r.exit_status == 0;
}

class UnattendedStop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { healthy_ = StartServer("unattended_run.sql"); }
    static void TearDownTestSuite() { healthy_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(healthy_) << "tdslite did not start";
        config_ = dir_.File("zeit.ini");
        input_ = dir_.File("upload.snp");
        output_ = dir_.File("zeiimp.txt");
        WriteFileBytes(config_, ConfigurationFile(*healthy_, "ZENTRALE"));
    }
    ProcessResult Run(const std::string& input, const std::string& output,
                      const std::string& terminal = "TERM01") {
        return RunProgram({BuildPath("snp72k2zeiimp"), config_, terminal, input, output},
                          healthy_->OdbcEnvironment());
    }

    static inline std::unique_ptr<TdsliteServer> healthy_;
    TempDir dir_;
    std::string config_, input_, output_;
};

// A full disk: the lines that fit are kept whole, and the rest of the upload is left in OUT.rest,
// whose room was taken before the first booking.
TEST_F(UnattendedStop, FullDiskStillLeavesTheWholeRemainder) {
    if (!CanMount()) GTEST_SKIP() << "no mount namespace here (needs root)";
    const std::string upload = Bookings(200);
    WriteFileBytes(input_, upload);
    TempDir mount_point;
    TempDir copy;
    // A tmpfs of 16 KiB holds the reserved remainder and some 98 lines of 83 bytes.
    const ProcessResult r = RunProgram(
        {"/usr/bin/unshare", "-m", "sh", "-c",
         "mount -t tmpfs -o size=16k none \"$1\" || exit 99; "
         "\"$2\" \"$3\" TERM01 \"$4\" \"$1/zeiimp.txt\"; s=$?; cp -a \"$1\"/. \"$5\"/; exit $s",
         "sh", mount_point.path(), BuildPath("snp72k2zeiimp"), config_, input_, copy.path()},
        healthy_->OdbcEnvironment());
    ASSERT_NE(r.exit_status, 99) << r.out << r.err;
    EXPECT_EQ(r.exit_status, 75) << r.out;
    const std::vector<std::string> lines = Lines(ReadFileBytes(copy.File("zeiimp.txt")));
    const std::size_t handled = lines.size();
    EXPECT_GT(handled, 10u);
    EXPECT_LT(handled, 200u);
    EXPECT_EQ(ReadFileBytes(copy.File("zeiimp.txt.rest")), upload.substr(handled * kRecord));
    EXPECT_FALSE(Exists(copy.File("zeiimp.txt.rest.tmp")));
    const std::string shown = mount_point.path() + "/zeiimp.txt";
    EXPECT_TRUE(r.out.ends_with(
        "File: '" + shown + "' kann nicht geschrieben werden\n" +
        StopLine("Ausgabedatei nicht beschreibbar", handled, 200 - handled, shown) + "...fertig."))
        << r.out;
}

// A folder where nothing can be written (a read-only file system) refuses the run at start.
TEST_F(UnattendedStop, ReadOnlyFolderIsRefusedAtStart) {
    if (!CanMount()) GTEST_SKIP() << "no mount namespace here (needs root)";
    WriteFileBytes(input_, Bookings(2));
    TempDir folder;
    WriteFileBytes(folder.File("zeiimp.txt"), "alt\r\n");
    healthy_->ClearStatementLog();
    const ProcessResult r =
        RunProgram({"/usr/bin/unshare", "-m", "sh", "-c",
                    "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 99; "
                    "exec \"$2\" \"$3\" TERM01 \"$4\" \"$1/zeiimp.txt\"",
                    "sh", folder.path(), BuildPath("snp72k2zeiimp"), config_, input_},
                   healthy_->OdbcEnvironment());
    ASSERT_NE(r.exit_status, 99) << r.out << r.err;
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, "File: '" + folder.File("zeiimp.txt") + "' kann nicht angelegt werden\n ");
    EXPECT_EQ(ReadFileBytes(folder.File("zeiimp.txt")), "alt\r\n");
    EXPECT_TRUE(healthy_->StatementLog().empty());
}

// Inputs and outputs are regular files; anything else is refused at once, without waiting for a
// writer or a reader that never comes, and without copying an endless input anywhere.
TEST_F(UnattendedStop, FilesThatAreNoFilesAreRefusedWithoutWaiting) {
    const std::string fifo = dir_.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    WriteFileBytes(input_, Bookings(1));
    const struct {
        const char* name;
        std::string input, output, refused;
    } cases[] = {
        {"endless_input", "/dev/zero", output_, "/dev/zero"},
        {"fifo_input", fifo, output_, fifo},
        {"fifo_output", input_, fifo, fifo},
        {"device_output", input_, "/dev/null", "/dev/null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = Run(c.input, c.output);
        EXPECT_EQ(r.exit_status, 255);
        EXPECT_EQ(r.out, NotAFile(c.refused));
        EXPECT_FALSE(Exists(output_));
        EXPECT_FALSE(Exists(c.output + ".rest.tmp"));
    }
}

// A terminal name goes into statements: one holding a control byte or a byte code page 1252 does
// not define is refused at start, before a single booking.
TEST_F(UnattendedStop, TerminalNameWithAnInvalidByteIsRefused) {
    WriteFileBytes(input_, Bookings(1));
    const struct {
        std::string terminal, shown;
    } cases[] = {
        {"TERM\x81", "TERM\\x81"},
        {std::string("TE\tRM"), "TE\\x09RM"},
        {"T\x9D", "T\\x9D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const ProcessResult r = Run(input_, output_, c.terminal);
        EXPECT_EQ(r.exit_status, 255);
        EXPECT_EQ(r.out, "- Terminalname '" + c.shown + "' enth\xE4lt ein ung\xFCltiges Zeichen\n");
        EXPECT_FALSE(Exists(output_));
    }
    // The letters of the code page are terminal names like any other.
    const ProcessResult r = Run(input_, output_, "K\xDCHE");
    EXPECT_EQ(r.exit_status, 0) << r.out;
}

// A run killed outright leaves its reserved remainder behind; the next run on the same output
// removes it, and the upload converts as if nothing had happened.
TEST_F(UnattendedStop, KilledRunLeavesNothingTheNextRunTrips) {
    testsupport::TdsliteOptions options;
    options.init_sql = ReadFileBytes(testsupport::SourcePath("tests/fixtures/tables.sql"));
    options.init_script = testsupport::SourcePath("tests/fixtures/unattended_run.sql");
    options.latency_ms = 20;
    const std::unique_ptr<TdsliteServer> slow = TdsliteServer::Start(options);
    ASSERT_TRUE(slow);
    const std::string upload = Bookings(6);
    WriteFileBytes(input_, upload);
    WriteFileBytes(config_, ConfigurationFile(*slow, "ZENTRALE"));
    std::unique_ptr<BackgroundProgram> run = BackgroundProgram::Start(
        {BuildPath("snp72k2zeiimp"), config_, "TERM01", input_, output_}, slow->OdbcEnvironment());
    ASSERT_TRUE(run);
    ASSERT_TRUE(WaitFor([&] { return slow->StatementLog().size() >= 10; }));
    run->Signal(SIGKILL);
    EXPECT_EQ(run->Wait().exit_status, -1);
    EXPECT_TRUE(Exists(output_ + ".rest.tmp"));
    EXPECT_FALSE(Exists(output_ + ".rest"));

    WriteFileBytes(config_, ConfigurationFile(*healthy_, "ZENTRALE"));
    const ProcessResult r = Run(input_, output_);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_FALSE(Exists(output_ + ".rest.tmp"));
    EXPECT_FALSE(Exists(output_ + ".rest"));
    EXPECT_EQ(Lines(ReadFileBytes(output_)).size(), 6u);
}

// A stop signal while the server does not answer at all (and the time limit is off): the
// statement is cancelled, the connection cut when the cancel is not answered either, and the run
// stops with the booking in progress as the first record of its remainder.
TEST_F(UnattendedStop, SignalDuringAStatementThatNeverEndsStopsTheRunSoon) {
    const std::string upload = Bookings(4);
    WriteFileBytes(input_, upload);
    for (const int signal_number : {SIGTERM, SIGHUP}) {
        const char* name = signal_number == SIGTERM ? "SIGTERM" : "SIGHUP";
        SCOPED_TRACE(name);
        std::remove(output_.c_str());
        std::remove((output_ + ".rest").c_str());
        // The 10th statement is the third of the second booking.
        const std::unique_ptr<TdsliteServer> stalling = StartServer("unattended_run.sql", 0, 10);
        ASSERT_TRUE(stalling);
        RunOptions no_limit;
        no_limit.timeout = "0";
        WriteFileBytes(config_, ConfigurationFile(*stalling, no_limit));
        std::unique_ptr<BackgroundProgram> run = BackgroundProgram::Start(
            {BuildPath("snp72k2zeiimp"), config_, "TERM01", input_, output_},
            stalling->OdbcEnvironment());
        ASSERT_TRUE(run);
        ASSERT_TRUE(WaitFor([&] { return stalling->StatementLog().size() >= 10; }));
        run->Signal(signal_number);
        // Bounded far above the two seconds the cancel is given: a run that waited for the
        // server would still be running.
        const ProcessResult r = run->Wait(20000);
        EXPECT_EQ(r.exit_status, 75) << r.out;
        EXPECT_EQ(ReadFileBytes(output_ + ".rest"), upload.substr(kRecord));
        EXPECT_EQ(Lines(ReadFileBytes(output_)).size(), 1u);
        EXPECT_TRUE(
            r.out.ends_with(StopLine(std::string("Signal ") + name, 1, 3, output_) + "...fertig."))
            << r.out;
    }
}

// A stop signal while the login waits for a server that does not answer (and the time limit is
// off) cuts the login off: nothing was converted, and the run says so at once.
TEST_F(UnattendedStop, SignalDuringALoginThatNeverEndsEndsTheRunSoon) {
    WriteFileBytes(input_, Bookings(2));
    const std::unique_ptr<TdsliteServer> frozen = StartServer("unattended_run.sql");
    ASSERT_TRUE(frozen);
    RunOptions no_limit;
    no_limit.timeout = "0";
    WriteFileBytes(config_, ConfigurationFile(*frozen, no_limit));
    frozen->Freeze();
    std::unique_ptr<BackgroundProgram> run =
        BackgroundProgram::Start({BuildPath("snp72k2zeiimp"), config_, "TERM01", input_, output_},
                                 frozen->OdbcEnvironment());
    ASSERT_TRUE(run);
    // The signal may come before, during or after the login began: each must end the run.
    ::usleep(300 * 1000);
    run->Signal(SIGTERM);
    const ProcessResult r = run->Wait(20000);
    frozen->Thaw();
    EXPECT_EQ(r.exit_status, 255) << r.out;
    EXPECT_TRUE(r.out.starts_with("- Verbindung zur Datenbank fehlgeschlagen, Fehler : -1\n"))
        << r.out;
    EXPECT_FALSE(Exists(output_));
}

// A canteen insert whose answer does not come in time may still have been applied: the log names
// it before the stop line, since converting the remainder inserts it once more.
TEST_F(UnattendedStop, CanteenInsertThatRunsOutOfTimeIsNamedAsInDoubt) {
    const std::string canteen = Record("1001", "150626", "121500", 'K', "01", '1');
    const std::string upload = Bookings(1) + canteen + Bookings(1);
    WriteFileBytes(input_, upload);
    // Statement 10 is the insert: 7 for the first booking, then badge, client, insert.
    const std::unique_ptr<TdsliteServer> stalling = StartServer("unattended_run.sql", 0, 10);
    ASSERT_TRUE(stalling);
    RunOptions quick;
    quick.timeout = "1";
    WriteFileBytes(config_, ConfigurationFile(*stalling, quick));
    const ProcessResult r =
        RunProgram({BuildPath("snp72k2zeiimp"), config_, "TERM01", input_, output_},
                   stalling->OdbcEnvironment());
    EXPECT_EQ(r.exit_status, 75) << r.out;
    EXPECT_TRUE(stalling->StatementLog().back().starts_with("INSERT  INTO WERK1.Zkv321Kan"))
        << stalling->StatementLog().back();
    EXPECT_TRUE(r.out.ends_with(
        "- Kantinenbuchung ist vielleicht schon eingetragen (Asw: 1001         , dat: 150626, "
        "uhr: 121500); die Restdatei enth\xE4lt sie noch einmal.\n" +
        StopLine("Verbindung zur Datenbank unterbrochen oder Zeitlimit \xFC"
                 "berschritten",
                 1, 2, output_) +
        "...fertig."))
        << r.out;
    EXPECT_EQ(ReadFileBytes(output_ + ".rest"), upload.substr(kRecord));
}

// The run's file operations made to fail one at a time, in the run itself: whatever cannot be
// stored durably is never reported as done (0) or as left for later (75).
class FailingFiles : public snp::FileSystem {
  public:
    enum class Call { kWrite, kSync, kClose, kReserve, kRename, kSyncFolder };
    FailingFiles(Call call, std::string name, ErrorCode error)
        : call_(call), name_(std::move(name)), error_(error) {}

    bool Write(snp::RunFile& file, std::string_view bytes, ErrorCode& error) override {
        return !Hits(Call::kWrite, file.path, error) && FileSystem::Write(file, bytes, error);
    }
    bool Sync(snp::RunFile& file, ErrorCode& error) override {
        return !Hits(Call::kSync, file.path, error) && FileSystem::Sync(file, error);
    }
    bool Close(snp::RunFile& file, ErrorCode& error) override {
        const bool closed = FileSystem::Close(file, error);
        return !Hits(Call::kClose, file.path, error) && closed;
    }
    bool Reserve(snp::RunFile& file, std::uint64_t size, ErrorCode& error) override {
        return !Hits(Call::kReserve, file.path, error) && FileSystem::Reserve(file, size, error);
    }
    bool Rename(const char* from, const char* to, ErrorCode& error) override {
        return !Hits(Call::kRename, from, error) && FileSystem::Rename(from, to, error);
    }
    bool SyncFolderOf(const char* path, ErrorCode& error) override {
        return !Hits(Call::kSyncFolder, path, error) && FileSystem::SyncFolderOf(path, error);
    }

  private:
    static std::string Base(std::string_view path) {
        return std::string(path.substr(path.find_last_of('/') + 1));
    }
    bool Hits(Call call, std::string_view path, ErrorCode& error) const {
        if (call != call_ || Base(path) != name_) return false;
        error = error_;
        return true;
    }

    Call call_;
    std::string name_;
    ErrorCode error_;
};

struct InProcessRun {
    int status = 0;
    std::string console;
};

InProcessRun RunInProcess(const TdsliteServer& server, snp::FileSystem& files,
                          const std::string& config, const std::string& input,
                          const std::string& output) {
    server.ApplyOdbcEnvironment();
    auto run = std::make_unique<snp::RunContext>();
    run->files = &files;
    std::FILE* console = std::tmpfile();
    run->console = console;
    std::vector<std::string> arguments = {"snp72k2zeiimp", config, "TERM01", input, output};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    InProcessRun result;
    result.status = snp::RunConverter(*run, static_cast<int>(argv.size()), argv.data()) & 0xFF;
    std::fflush(console);
    std::rewind(console);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, console)) > 0)
        result.console.append(buffer, n);
    std::fclose(console);
    return result;
}

TEST_F(UnattendedStop, WhatCannotBeStoredDurablyIsNeverReportedAsDone) {
    using Call = FailingFiles::Call;
    const std::string upload = Bookings(3);
    WriteFileBytes(input_, upload);
    const std::string fertig = "...fertig.";
    const std::string not_written = "File: '" + output_ + "' kann nicht geschrieben werden\n";
    const struct {
        const char* name;
        Call call;
        std::string file;
        int status;
        bool remainder;
        std::string console_end;
    } cases[] = {
        // A complete run whose lines may not have reached the disk.
        {"output_sync", Call::kSync, "zeiimp.txt", 74, false, not_written + fertig},
        {"output_close", Call::kClose, "zeiimp.txt", 74, false, not_written + fertig},
        {"output_created_folder_sync", Call::kSyncFolder, "zeiimp.txt", 74, false,
         not_written + fertig},
        // A stop (the output cannot be written) whose remainder cannot be stored.
        {"remainder_sync", Call::kSync, "zeiimp.txt.rest.tmp", 74, false,
         "verarbeitet; die Restdatei '" + output_ +
             ".rest' kann nicht geschrieben werden: Input/output error\n" + fertig},
        {"remainder_rename", Call::kRename, "zeiimp.txt.rest.tmp", 74, false,
         "verarbeitet; die Restdatei '" + output_ +
             ".rest' kann nicht geschrieben werden: Input/output error\n" + fertig},
        // No room for the remainder: refused before the first booking.
        {"no_room_for_the_remainder", Call::kReserve, "zeiimp.txt.rest.tmp", 255, false,
         "- Restdatei '" + output_ + ".rest' kann nicht angelegt werden: Input/output error\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(output_.c_str());
        std::remove((output_ + ".rest").c_str());
        healthy_->Query("DELETE FROM WERK1.Zkv321Kan");
        FailingFiles files(c.call, c.file, EIO);
        // The remainder cases need a stop: the second line cannot be written.
        struct StopAtSecondLine : FailingFiles {
            using FailingFiles::FailingFiles;
            bool Write(snp::RunFile& file, std::string_view bytes, ErrorCode& error) override {
                if (++writes == 2) {
                    error = ENOSPC;
                    return false;
                }
                return FailingFiles::Write(file, bytes, error);
            }
            int writes = 0;
        } stopping(c.call, c.file, EIO);
        const bool needs_stop = c.file == "zeiimp.txt.rest.tmp" && c.call != Call::kReserve;
        const InProcessRun r =
            RunInProcess(*healthy_, needs_stop ? stopping : files, config_, input_, output_);
        EXPECT_EQ(r.status, c.status) << r.console;
        EXPECT_TRUE(r.console.ends_with(c.console_end)) << r.console;
        EXPECT_EQ(Exists(output_ + ".rest"), c.remainder);
        EXPECT_FALSE(Exists(output_ + ".rest.tmp"));
    }

    // The same stop with nothing failing leaves its remainder and says 75.
    struct StopAtSecondLine : snp::FileSystem {
        bool Write(snp::RunFile& file, std::string_view bytes, ErrorCode& error) override {
            if (++writes == 2) {
                error = ENOSPC;
                return false;
            }
            return FileSystem::Write(file, bytes, error);
        }
        int writes = 0;
    } stopping;
    const InProcessRun r = RunInProcess(*healthy_, stopping, config_, input_, output_);
    EXPECT_EQ(r.status, 75) << r.console;
    EXPECT_EQ(ReadFileBytes(output_ + ".rest"), upload.substr(kRecord));
    EXPECT_EQ(Lines(ReadFileBytes(output_)).size(), 1u);
}

}  // namespace
}  // namespace conversion
