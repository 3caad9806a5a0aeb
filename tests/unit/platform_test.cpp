// The platform layer on Linux: which names are one file, what opens as an input, the output
// file's lock, cutting and replacing files, requests to stop, typed text to code page 1252.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

namespace {

namespace platform = snp::platform;

// Fixture giving each test its own fresh temporary directory, which is removed with everything in
// it once the test ends.
class PlatformFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the six X characters in place, so the pattern has to be a writable
        // string. If it fails, the ASSERT returns from SetUp with dir_ still empty, and TearDown
        // checks for that before removing anything.
        std::string pattern = (std::filesystem::temp_directory_path() / "snp-platform-XXXXXX");
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        dir_ = pattern;
    }
    void TearDown() override {
        // The error_code overload keeps remove_all from throwing during teardown.
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    std::string Path(const char* name) const { return dir_ + "/" + name; }
    void Put(const std::string& path, const std::string& bytes) const {
        // The temporary stream is closed at the end of this statement, so the whole file is on
        // disk before the next line runs. Binary mode keeps the bytes untranslated.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // Reads the file back byte for byte; gives an empty string when the file cannot be opened.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;
};

// A hard link, a symbolic link and a name with a "./" step must all report the identity of the
// original file. A second file with equal content must report a different one.
TEST_F(PlatformFiles, EveryNameOfAFileHasItsIdentity) {
    const std::string file = Path("upload.snp");
    const std::string other = Path("other.snp");
    Put(file, "x");
    Put(other, "x");
    ASSERT_EQ(::link(file.c_str(), Path("hard").c_str()), 0);
    ASSERT_EQ(::symlink(file.c_str(), Path("soft").c_str()), 0);

    const auto original = platform::LookAt(file.c_str());
    ASSERT_TRUE(original && original->regular);
    for (const char* name : {"hard", "soft", "./upload.snp"}) {
        const std::string path = name[0] == '.' ? dir_ + "/" + name : Path(name);
        const auto seen = platform::LookAt(path.c_str());
        ASSERT_TRUE(seen) << name;
        EXPECT_EQ(seen->id, original->id) << name;
    }
    EXPECT_NE(platform::LookAt(other.c_str())->id, original->id);

    // The open file tells the same identity as its name.
    platform::File open(Path("hard").c_str(), platform::File::Mode::kOpenOrCreate);
    // Opening through the hard-link name must give, through Info, the same id that LookAt gave for
    // the original name.
    ASSERT_TRUE(open.is_open());
    EXPECT_EQ(open.Info()->id, original->id);

    platform::ErrorCode error = 0;
    // For a name that does not exist, LookAt returns nothing and fills error with a code that
    // IsNotFound recognises.
    EXPECT_FALSE(platform::LookAt(Path("missing").c_str(), &error));
    EXPECT_TRUE(platform::IsNotFound(error));
}

TEST_F(PlatformFiles, InputOpensRegularFilesOnlyAndReadsTheirBytesUnchanged) {
    const std::string upload = Path("upload.snp");
    // The content holds CR LF, a lone CR, 0x1A, a NUL and a byte above 0x7F. All of them must come
    // back unchanged, so the input must not do any text-mode translation.
    const std::string bytes = std::string("a\r\nb\r\x1A") + '\0' + "\xFC";
    Put(upload, bytes);
    auto input = platform::OpenInput(upload.c_str());
    ASSERT_TRUE(input);
    EXPECT_EQ(input->info.size, bytes.size());
    EXPECT_EQ(input->info.id, platform::LookAt(upload.c_str())->id);
    std::string read;
    // fgetc returns an int, so EOF stays distinct from the byte 0xFC, which arrives as 252.
    for (int c; (c = std::fgetc(input->stream.get())) != EOF;) read.push_back(static_cast<char>(c));
    EXPECT_EQ(read, bytes);

    // A FIFO without a writer would block an open for reading: it is refused at once.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(Path("folder").c_str(), 0700), 0);
    const struct {
        const char* name;
        int error;
    } refused[] = {{"folder", EISDIR}, {"fifo", ENODEV}, {"missing", ENOENT}};
    for (const auto& c : refused) {
        platform::ErrorCode error = 0;
        EXPECT_FALSE(platform::OpenInput(Path(c.name).c_str(), &error)) << c.name;
        EXPECT_EQ(error, static_cast<platform::ErrorCode>(c.error)) << c.name;
    }
}

// Both File objects sit in the same process on the same path. The second one's TryLock reports
// kBusy while the first holds the lock, and succeeds once the first is closed.
TEST_F(PlatformFiles, SecondWriterOfALockedFileIsTurnedAwayUntilTheFirstCloses) {
    const std::string output = Path("zeiimp.txt");
    platform::File first(output.c_str(), platform::File::Mode::kOpenOrCreate);
    ASSERT_TRUE(first.is_open());
    ASSERT_EQ(first.TryLock(), platform::File::LockResult::kLocked);

    platform::File second(output.c_str(), platform::File::Mode::kOpenOrCreate);
    ASSERT_TRUE(second.is_open());
    EXPECT_EQ(second.TryLock(), platform::File::LockResult::kBusy);
    EXPECT_TRUE(first.Close());
    EXPECT_EQ(second.TryLock(), platform::File::LockResult::kLocked);
}

TEST_F(PlatformFiles, CutLineGoesAndWritingGoesOnWhereTheFileWasCut) {
    const std::string output = Path("zeiimp.txt");
    Put(output, "stale content that the run empties");
    platform::File file(output.c_str(), platform::File::Mode::kOpenOrCreate);
    ASSERT_TRUE(file.is_open());
    ASSERT_TRUE(file.Truncate(0));
    ASSERT_TRUE(file.Reserve(64));
    ASSERT_TRUE(file.Write("line 1\r\nhalf a li"));
    ASSERT_TRUE(file.Truncate(8));
    ASSERT_TRUE(file.Write("line 2\r\n"));
    ASSERT_TRUE(file.Sync());
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(Bytes(output), "line 1\r\nline 2\r\n");
}

TEST_F(PlatformFiles, TemporaryFileIsNewAndReplacesItsTargetWhole) {
    const std::string target = Path("zeiimp.txt.rest");
    const std::string temporary = Path("zeiimp.txt.rest.tmp");
    Put(target, "old remainder, longer than the new one");
    Put(temporary, "left behind");

    // kCreateNew refuses a name that already exists. The leftover temporary file therefore makes
    // the open fail with EEXIST, and it has to be removed before the real attempt.
    platform::File taken(temporary.c_str(), platform::File::Mode::kCreateNew);
    EXPECT_FALSE(taken.is_open());
    EXPECT_EQ(taken.error(), static_cast<platform::ErrorCode>(EEXIST));
    ASSERT_TRUE(platform::RemoveFile(temporary.c_str()));
    EXPECT_TRUE(platform::RemoveFile(temporary.c_str()));  // gone already: fine

    // kOwnerOnly gives the new file permission bits 0600, which stat confirms.
    platform::File file(temporary.c_str(), platform::File::Mode::kCreateNew,
                        platform::File::Access::kOwnerOnly);
    ASSERT_TRUE(file.is_open());
    struct stat status;
    ASSERT_EQ(::stat(temporary.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_TRUE(file.Write("new"));
    ASSERT_TRUE(file.Sync());
    ASSERT_TRUE(file.Close());
    // The order is write, Sync, Close, MoveReplacing, then SyncFolderOf. Afterwards the target
    // holds exactly "new", with no tail of its longer old content, and the temporary name no
    // longer exists.
    ASSERT_TRUE(platform::MoveReplacing(temporary.c_str(), target.c_str()));
    EXPECT_TRUE(platform::SyncFolderOf(target.c_str()));
    EXPECT_EQ(Bytes(target), "new");
    EXPECT_FALSE(platform::LookAt(temporary.c_str()));

    platform::ErrorCode error = 0;
    // A second move has no source left, so it reports not-found, and ErrorText gives the system's
    // text for that code.
    EXPECT_FALSE(platform::MoveReplacing(temporary.c_str(), target.c_str(), &error));
    EXPECT_TRUE(platform::IsNotFound(error));
    EXPECT_EQ(platform::ErrorText(error), "No such file or directory");
    // The Windows layer gives these texts for its own codes (platform_check.cpp).
    EXPECT_EQ(platform::ErrorText(platform::kReadError), "Input/output error");
}

// Each test runs in a process of its own (CTest), so the handlers taken here stay there.
platform::StopRequest seen_by_callback = platform::StopRequest::kNone;
// Counts the callback's calls, so the test can show it ran exactly once for the first request.
int callback_calls = 0;

TEST(PlatformStop, FirstRequestIsRecordedAndHandedOnOnceASecondEndsTheProcess) {
    // The callback is noexcept and only writes the two globals above.
    ASSERT_TRUE(platform::CatchStopRequests([](platform::StopRequest request) noexcept {
        seen_by_callback = request;
        ++callback_calls;
    }));
    EXPECT_EQ(platform::StopRequested(), platform::StopRequest::kNone);
    // std::raise runs the handler before it returns, so its effects can be checked on the very
    // next line.
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_EQ(platform::StopRequested(), platform::StopRequest::kTerminate);
    EXPECT_EQ(seen_by_callback, platform::StopRequest::kTerminate);
    EXPECT_EQ(callback_calls, 1);
    // StopRequestName turns the recorded request into the signal's name.
    EXPECT_STREQ(platform::StopRequestName(platform::StopRequested()), "SIGTERM");
    // Any second request, of whatever kind, ends the process as if nothing were caught.
    EXPECT_EXIT(std::raise(SIGINT), ::testing::KilledBySignal(SIGINT), "");
    // EXPECT_EXIT runs each statement in a child process where SIGTERM has already been recorded.
    // SIGINT and SIGHUP are therefore second requests there, and the child must die of that same
    // signal.
    EXPECT_EXIT(std::raise(SIGHUP), ::testing::KilledBySignal(SIGHUP), "");
}

TEST(PlatformText, TypedTextBecomesCodePage1252OrIsRefused) {
    // The current LC_CTYPE is copied before changing it, so it can be put back at the end.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    // With a UTF-8 locale set, the command-line conversion reports "UTF-8" through its third
    // argument for every case, including the empty one. A result of nullopt means the text was
    // refused.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const struct {
        std::string typed;
        std::optional<std::string> expected;
    } cases[] = {
        {"M\xC3\xBCnchen", "M\xFCnchen"},
        {"\xE2\x82\xAC 5", "\x80 5"},  // the euro sign has a place in code page 1252
        {"\xC4\x80", std::nullopt},    // A with macron has none
        {"M\xFCnchen", std::nullopt},  // Latin-1 bytes are no UTF-8
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string encoding;
        EXPECT_EQ(platform::ToCodePage1252(c.typed, platform::TextSource::kCommandLine, &encoding),
                  c.expected)
            << c.typed;
        EXPECT_EQ(encoding, "UTF-8");
    }
    // A UTF-8 environment is not adopted: the process stays in the C locale, whose bytes pass as
    // they are, as scripts have always given them.
    ASSERT_EQ(::setenv("LC_ALL", "C.UTF-8", 1), 0);
    // The byte 0xFC, refused above as broken UTF-8, passes unchanged here because it arrives from
    // standard input while the C locale is in force.
    platform::AdoptLatin1Locale();
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    EXPECT_EQ(platform::ToCodePage1252("M\xFCnchen", platform::TextSource::kStandardInput),
              "M\xFCnchen");
    // Restores the LC_CTYPE saved at the start; LC_ALL stays set in the environment.
    std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
