// What the converter and its tool do differently on Linux and on Windows, behind one interface:
// files (binary mode, the output file's lock, identity, durable writes and replacing renames),
// requests to stop, the conversion of typed text to code page 1252 and the text of a system error.
// platform_posix.cpp and platform_win32.cpp implement it; no other file asks which system it is on.
//
// Paths are the bytes the program was given: on Windows text in the ANSI code page, as the
// command line arrives.  Nothing here throws; a failure comes back as false or an empty value with
// the system's error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

/// Marks a function taking a printf format for the compiler's checks: the format is argument
/// `string`, the values start at `first` (a member function's `this` is argument 1).  MinGW-w64
/// builds use the C99 printf of its own runtime (__USE_MINGW_ANSI_STDIO), whose conversions (%zu,
/// %lld) GCC checks as gnu_printf there; plain "printf" would mean the older conversions of the
/// system's C runtime.
#if defined(__MINGW32__)
#define SNP_PRINTF_FORMAT(string, first) __attribute__((format(gnu_printf, string, first)))
#else
#define SNP_PRINTF_FORMAT(string, first) __attribute__((format(printf, string, first)))
#endif

namespace snp::platform {

/// Overwrites `size` bytes at `data` with zeros, a store the compiler may not drop (for a
/// password once it is no longer needed).
void WipeMemory(void* data, std::size_t size);

/// A system error: errno on Linux, GetLastError() on Windows; 0 is none.
using ErrorCode = unsigned long;

/// The reason of a system error as text, in English whatever the system's language, without a
/// final full stop or line end: "No space left on device".  The errors a run meets (a missing
/// file, no permission, a full disk, a file in use) have the same text on both systems.
std::string ErrorText(ErrorCode code);

/// The error of a read that failed without the system saying why (a stream's error flag): EIO,
/// ERROR_READ_FAULT; its text is "Input/output error" on both systems.
extern const ErrorCode kReadError;

/// Whether `code` says that a file or folder does not exist.
bool IsNotFound(ErrorCode code);

/// The error OpenInput gives for a name that is neither a regular file nor a folder (a device, a
/// pipe): ENODEV, ERROR_BAD_DEVICE.
extern const ErrorCode kNotAFile;

/// Which file a name stands for, whatever the name: device and inode on Linux, volume serial
/// number and file index on Windows.  Two names of one file (a hard link, a symbolic link, a
/// second spelling) give the same identity.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

/// What a look at a file tells.
struct FileInfo {
    FileId id;
    bool regular = false;  // a plain file: no folder, device, pipe or socket
    std::uint64_t size = 0;
};

/// Looks at the file `path` names (following links).  Empty, with *error set, when there is none.
std::optional<FileInfo> LookAt(const char* path, ErrorCode* error = nullptr);

/// A standard C stream, closed when it goes.
struct CloseStream {
    void operator()(std::FILE* stream) const noexcept { std::fclose(stream); }
};
using Stream = std::unique_ptr<std::FILE, CloseStream>;

/// A file opened for reading as a binary stream (no translation of line ends by the C runtime).
struct InputFile {
    Stream stream;
    FileInfo info;
};

/// Whether there is anything under the name `path`, even a symbolic link that leads nowhere.
bool NameExists(const char* path);

/// The position of `stream` in its file, in bytes from the start (also beyond 2 GiB); -1 when it
/// cannot be told.
std::int64_t StreamPosition(std::FILE* stream);

/// Opens `path` for reading in binary mode.  Only a regular file is opened: a folder, a device or
/// a pipe is refused without waiting for a writer (*error set to the system's code for "is a
/// directory" or "no such device").  Empty, with *error set, on failure.
std::optional<InputFile> OpenInput(const char* path, ErrorCode* error = nullptr);

struct Ownership;

/// An open file written by this process, closed when it goes.
class File {
  public:
    enum class Mode {
        kOpenOrCreate,  // the file is opened as it is, or created empty
        kCreateNew,     // the file must not exist yet (a temporary file)
    };
    /// Who may read a file this creates: everybody the folder lets (0666 less the umask on
    /// Linux), or its owner alone (0600).  On Windows a new file takes its folder's permissions
    /// either way.
    enum class Access { kShared, kOwnerOnly };

    /// Opens `path` for writing, binary, at its start; is_open() tells whether that worked, and
    /// error() why not, created() whether the file was made by this open.  Never waits: a pipe
    /// without a reader fails at once.
    File(const char* path, Mode mode, Access access = Access::kShared);
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool is_open() const;
    bool created() const { return created_; }
    /// The error of the last call that failed.
    ErrorCode error() const { return error_; }

    /// Looks at the open file.
    std::optional<FileInfo> Info();

    enum class LockResult {
        kLocked,       // this process alone writes the file until the object goes
        kBusy,         // another process holds the lock
        kUnsupported,  // the file system has no locks: the file is written without one
    };
    /// Takes the exclusive lock of the whole file, failing at once when another process holds it.
    LockResult TryLock();

    /// Writes all of `bytes` at the current position, going on after partial writes.  False when
    /// a write failed; part of the bytes may then be in the file.
    bool Write(std::string_view bytes);
    /// Cuts the file at `size` bytes (or lengthens it with zeros) and goes on writing there.
    bool Truncate(std::uint64_t size);
    /// Reserves disk space for `size` bytes from the file's start, so that a full disk shows
    /// before the writing, and goes on writing at the start.  On Linux the file's length stays
    /// (posix_fallocate; true also where the file system cannot reserve); on Windows the file is
    /// lengthened to `size` (SetEndOfFile allocates on every file system), and the writer cuts it
    /// to what it wrote with Truncate.
    bool Reserve(std::uint64_t size);
    /// Waits until what was written is on the disk (fsync, FlushFileBuffers).
    bool Sync();
    /// Closes now; false when the close reported an error (a write that did not reach the disk).
    bool Close();

  private:
    friend bool SetOwnership(File& file, const Ownership& ownership);
    bool Fail();

    // The descriptor on Linux, the HANDLE on Windows; -1 (INVALID_HANDLE_VALUE) when closed.
    std::intptr_t handle_ = -1;
    ErrorCode error_ = 0;
    bool created_ = false;
};

/// Puts the file `from` in the place of `to`, replacing `to` whole (rename; MoveFileExW with
/// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
bool MoveReplacing(const char* from, const char* to, ErrorCode* error = nullptr);

/// Removes the file `path`; true also when there was none.
bool RemoveFile(const char* path, ErrorCode* error = nullptr);

/// Makes a rename or removal in the folder of `path` durable (fsync of the folder on Linux;
/// nothing to do on Windows, where MOVEFILE_WRITE_THROUGH did it).
bool SyncFolderOf(const char* path, ErrorCode* error = nullptr);

/// Closes the process's network connections under whoever uses them (both directions shut down),
/// so that a call waiting for a server that does not answer returns at once with a lost
/// connection.  Local sockets (a console connected to a journal) stay.  On Linux every TCP socket
/// of /proc/self/fd; on Windows every socket handle of the process (found with getsockopt
/// SO_TYPE), through the system's ws2_32.dll.
void CutNetworkConnections();

/// What a file written by the configuration tool belongs to: owner, group and permission bits on
/// Linux.  Windows has no such thing to carry over: a file takes the permissions of its folder.
struct Ownership {
    std::optional<std::uint32_t> user;
    std::optional<std::uint32_t> group;
    std::uint32_t mode = 0600;
};

/// The owner, group and mode of the regular file `path`; the defaults (the caller's, 0600) when
/// there is none.
Ownership OwnershipOf(const char* path);

/// Whether files can be given an owner (false on Windows).
bool HasOwners();

/// Looks the account `user` up, and `group` when given (else the user's own group), into `into`.
enum class OwnerLookup { kFound, kNoUser, kNoGroup };
OwnerLookup LookUpOwner(const std::string& user, const std::string* group, Ownership& into);

/// Gives the open file `ownership`: the owner first (a change of owner may clear set-id bits),
/// then the mode.  Nothing to do on Windows.
bool SetOwnership(File& file, const Ownership& ownership);

/// Wakes a waiting thread: Raise() may be called from a signal handler or a console control
/// handler (a byte into a pipe on Linux, an event on Windows), Wait() returns once it was called
/// since the last Wait() returned true, or when the time is up.
class Wakeup {
  public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    bool ok() const;
    void Raise() noexcept;
    /// True when woken; false after `timeout_ms` milliseconds (-1: no limit) without.
    bool Wait(int timeout_ms);

  private:
    std::intptr_t read_ = -1;  // the pipe's ends on Linux; the event in read_ on Windows
    std::intptr_t write_ = -1;
};

/// `when` in the local time zone (localtime_r, localtime_s).
std::tm LocalTime(std::time_t when);

/// A number that tells this process from others running now (for temporary file names).
unsigned long ProcessNumber();

/// The process-wide settings every run wants: a console reader that goes away or a file size
/// limit must not end the process (SIGPIPE and SIGXFSZ ignored); on Windows no error dialog ever
/// waits for a person that is not there.
void PrepareProcess();

/// The converter's texts are single bytes of code page 1252.  On Linux the environment's LC_CTYPE
/// is adopted only when its code set is Latin-1 or code page 1252, else the process stays in the
/// C locale, so that a driver taking its character set from the locale (FreeTDS without
/// ClientCharset, Microsoft's driver) exchanges the same bytes whoever starts the run.  On
/// Windows the drivers take the ANSI code page and nothing is changed.
void AdoptLatin1Locale();

/// A request to stop the run, by whom it came.
enum class StopRequest {
    kNone,
    kInterrupt,  // SIGINT; Ctrl+C
    kTerminate,  // SIGTERM
    kHangup,     // SIGHUP
    kBreak,      // Ctrl+Break
    kClose,      // the console window is closed
    kLogoff,     // the user logs off
    kShutdown,   // the system shuts down
};

/// Called once, with the first request, from where it arrives: on Linux inside the signal
/// handler (so only async-signal-safe calls: set an atomic, write to a pipe); on Windows on the
/// thread the system runs the console control handler on (so a watchdog may cancel a statement
/// from here).  Must not throw.
using StopCallback = void (*)(StopRequest request) noexcept;

/// From now on a request to stop is recorded (StopRequested) and handed to `callback` (may be
/// null) instead of ending the process: SIGTERM, SIGINT and SIGHUP on Linux; Ctrl+C, Ctrl+Break,
/// closing the console, logoff and shutdown on Windows.  A second request ends the process at
/// once.  On Windows the system ends the process soon after a close, logoff or shutdown request
/// whatever the program does (after 5 to 20 seconds); until then the run goes on.
bool CatchStopRequests(StopCallback callback = nullptr);

/// The first request to stop since CatchStopRequests, kNone while there was none.
StopRequest StopRequested();

/// The request's name for the log: the signal's name, as the C runtimes of both systems call it
/// ("SIGINT" for Ctrl+C on Windows too, "SIGBREAK" for Ctrl+Break), or the console event's
/// ("CTRL_CLOSE_EVENT", "CTRL_LOGOFF_EVENT", "CTRL_SHUTDOWN_EVENT"); "" for kNone.
const char* StopRequestName(StopRequest request);

/// Turns the echo of standard input off while the object lives, when standard input is a
/// terminal (a console on Windows), for typing a password; active() tells whether it is one.
class ConsoleEchoOff {
  public:
    ConsoleEchoOff();
    ~ConsoleEchoOff();
    ConsoleEchoOff(const ConsoleEchoOff&) = delete;
    ConsoleEchoOff& operator=(const ConsoleEchoOff&) = delete;
    bool active() const { return active_; }

  private:
    struct Saved;  // the terminal's settings (termios), the console's mode (Windows)
    std::unique_ptr<Saved> saved_;
    bool active_ = false;
};

/// Where typed text comes from, which decides its encoding on Windows: the command line arrives
/// in the ANSI code page, standard input from a console in the console's input code page.  On
/// Linux both are in the locale's encoding.
enum class TextSource { kCommandLine, kStandardInput };

/// Converts text typed by the operator to code page 1252.  Empty when a character has no place in
/// code page 1252 or the text is not valid in its encoding; *encoding then names that encoding for
/// the message.  Text in a single-byte Latin encoding (Latin-1, code page 1252, the C locale's
/// ASCII) stays as it is.
std::optional<std::string> ToCodePage1252(std::string_view text, TextSource source,
                                          std::string* encoding = nullptr);

}  // namespace snp::platform
