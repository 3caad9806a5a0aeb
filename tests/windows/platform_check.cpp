// The Win32 platform layer, checked under Wine (or on Windows): a Windows program of the Windows
// build, run by the test windows.platform, working in a fresh folder of its own.  It prints one
// line per failed check and ends with 0 when every check held.  (GoogleTest is not part of the
// cross toolchain, hence the small checks of its own.)
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {

namespace platform = snp::platform;

// Counts failed checks across every group; main turns it into the exit status, so a failing check
// never stops the checks after it.
int failures = 0;

// Records a failure instead of aborting: prints the condition's text and the line it came from,
// then counts it.
void Check(bool condition, const char* what, int line) {
    if (condition) return;
    std::printf("FAILED (line %d): %s\n", line, what);
    ++failures;
}
#define CHECK(condition) Check((condition), #condition, __LINE__)

// kOpenOrCreate keeps any older bytes, so Truncate(0) before Write is what stops a shorter content
// from keeping the old tail; the && chain stops at the first failing step.
bool Put(const std::string& path, const std::string& bytes) {
    platform::File file(path.c_str(), platform::File::Mode::kOpenOrCreate);
    return file.is_open() && file.Truncate(0) && file.Write(bytes) && file.Close();
}

// Returns an empty string both for an empty file and for one that cannot be opened, so callers
// compare against the expected bytes.
std::string Bytes(const std::string& path) {
    std::string bytes;
    if (auto input = platform::OpenInput(path.c_str())) {
        for (int c; (c = std::fgetc(input->stream.get())) != EOF;) {
            bytes.push_back(static_cast<char>(c));
        }
    }
    return bytes;
}

// The hard link and the spellings with "\.\" and "/" must give the original's identity, while a
// separate file with equal content must not.
void Identity(const std::string& dir) {
    const std::string file = dir + "\\upload.snp";
    const std::string other = dir + "\\other.snp";
    CHECK(Put(file, "x") && Put(other, "x"));
    CHECK(CreateHardLinkA((dir + "\\hard").c_str(), file.c_str(), nullptr));
    const auto original = platform::LookAt(file.c_str());
    CHECK(original && original->regular);
    for (const std::string& name : {dir + "\\hard", dir + "\\.\\upload.snp", dir + "/upload.snp"}) {
        const auto seen = platform::LookAt(name.c_str());
        CHECK(seen && original && seen->id == original->id);
    }
    const auto different = platform::LookAt(other.c_str());
    CHECK(different && original && !(different->id == original->id));
    platform::ErrorCode error = 0;
    CHECK(!platform::LookAt((dir + "\\missing").c_str(), &error));
    CHECK(platform::IsNotFound(error));
    // Windows error codes come back as Linux-style texts, so both builds print the same messages.
    CHECK(platform::ErrorText(error) == "No such file or directory");
    CHECK(platform::ErrorText(platform::kReadError) == "Input/output error");
    CHECK(platform::ErrorText(ERROR_DISK_FULL) == "No space left on device");
    CHECK(platform::ErrorText(ERROR_ACCESS_DENIED) == "Permission denied");
    // Without a counterpart on Linux: the system's English text (Windows: "The device is not
    // ready", Wine: "Not ready"), without full stop and line end.
    const std::string unmapped = platform::ErrorText(ERROR_NOT_READY);
    // Matching only "ot ready" lets both the Windows and the Wine wording pass.
    CHECK(unmapped.find("ot ready") != std::string::npos);
    CHECK(!unmapped.empty() && unmapped.find_first_of(".\r\n") == std::string::npos &&
          unmapped.back() != ' ');
}

void Input(const std::string& dir) {
    const std::string upload = dir + "\\input.snp";
    // CR LF, a lone CR, 0x1A, a NUL and a high byte are each something a text-mode read would
    // change or stop at.
    const std::string bytes = std::string("a\r\nb\r\x1A") + '\0' + "\xFC\n";
    CHECK(Put(upload, bytes));
    CHECK(Bytes(upload) == bytes);  // binary: no CR LF translation, 0x1A no end
    platform::ErrorCode error = 0;
    // A directory and the NUL device must both be refused, each with its own error text.
    CHECK(!platform::OpenInput(dir.c_str(), &error));
    CHECK(platform::ErrorText(error) == "Is a directory");
    CHECK(!platform::OpenInput("NUL", &error));
    CHECK(platform::ErrorText(error) == "No such device");
}

void Lock(const std::string& dir) {
    const std::string output = dir + "\\zeiimp.txt";
    platform::File first(output.c_str(), platform::File::Mode::kOpenOrCreate);
    CHECK(first.is_open());
    CHECK(first.TryLock() == platform::File::LockResult::kLocked);
    CHECK(first.Write("line 1\r\n"));
    platform::File second(output.c_str(), platform::File::Mode::kOpenOrCreate);
    CHECK(second.is_open());
    // The second handle on the same file must be refused while the first holds the lock, and
    // succeed once the first is closed.
    CHECK(second.TryLock() == platform::File::LockResult::kBusy);
    CHECK(first.Close());
    CHECK(second.TryLock() == platform::File::LockResult::kLocked);
}

void CutAndReplace(const std::string& dir) {
    const std::string output = dir + "\\cut.txt";
    platform::File file(output.c_str(), platform::File::Mode::kOpenOrCreate);
    CHECK(file.is_open() && file.Reserve(64));
    CHECK(file.Write("line 1\r\nhalf a li") && file.Truncate(8) && file.Write("line 2\r\n"));
    CHECK(file.Sync() && file.Close());
    CHECK(Bytes(output) == "line 1\r\nline 2\r\n");

    const std::string target = dir + "\\cut.txt.rest";
    const std::string temporary = target + ".tmp";
    CHECK(Put(target, "old remainder, longer than the new one"));
    CHECK(Put(temporary, "left"));
    platform::File taken(temporary.c_str(), platform::File::Mode::kCreateNew);
    // kCreateNew must refuse an existing file rather than reuse it.
    CHECK(!taken.is_open() && platform::ErrorText(taken.error()) == "File exists");
    // Removing an already missing file must also count as success.
    CHECK(platform::RemoveFile(temporary.c_str()) && platform::RemoveFile(temporary.c_str()));
    platform::File fresh(temporary.c_str(), platform::File::Mode::kCreateNew);
    CHECK(fresh.is_open() && fresh.Write("new") && fresh.Sync() && fresh.Close());
    // The old target is longer than "new", so reading back exactly "new" shows the replacement
    // left no tail.
    CHECK(platform::MoveReplacing(temporary.c_str(), target.c_str()));
    CHECK(platform::SyncFolderOf(target.c_str()));
    CHECK(Bytes(target) == "new");
}

void CodePage() {
    // The command line's ANSI code page is 1252 here: bytes as they are.
    CHECK(GetACP() == 1252);
    CHECK(platform::ToCodePage1252("M\xFCnchen", platform::TextSource::kCommandLine) ==
          "M\xFCnchen");
}

}  // namespace

// A fresh folder in the temporary folder, removed with its files when the object goes.
class TempFolder {
  public:
    TempFolder() {
        char base[MAX_PATH + 1];
        // GetTempPathA returns the needed size when the buffer is too small, so a length above
        // MAX_PATH means the path did not fit.
        const DWORD length = GetTempPathA(sizeof base, base);
        if (length == 0 || length > MAX_PATH) return;
        const std::string path =
            std::string(base) + "platform-check-" + std::to_string(GetCurrentProcessId());
        // The process id keeps concurrent runs apart; if creation fails, path_ stays empty and
        // main reports it.
        if (CreateDirectoryA(path.c_str(), nullptr)) path_ = path;
    }
    // Deletes only plain files one level deep ("." and ".." are skipped as directories), then the
    // folder itself; the checks create no subfolders.
    ~TempFolder() {
        if (path_.empty()) return;
        WIN32_FIND_DATAA entry;
        const HANDLE find = FindFirstFileA((path_ + "\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                    DeleteFileA((path_ + "\\" + entry.cFileName).c_str());
                }
            } while (FindNextFileA(find, &entry));
            FindClose(find);
        }
        RemoveDirectoryA(path_.c_str());
    }
    // Copies are deleted so only one object removes the folder.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

int main() {
    const TempFolder folder;
    if (folder.path().empty()) {
        std::printf("no temporary folder: error %lu\n", GetLastError());
        // Exit status 2 separates a failed setup from failed checks, which end with 1.
        return 2;
    }
    const std::string& dir = folder.path();
    // Each group uses its own file names in the shared folder, so their order does not change what
    // they see.
    Identity(dir);
    Input(dir);
    Lock(dir);
    CutAndReplace(dir);
    CodePage();
    std::printf("%s\n", failures == 0 ? "all checks held" : "some checks failed");
    return failures == 0 ? 0 : 1;
}
