// The platform layer on Linux (and other POSIX systems).
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "text/text.h"

namespace snp::platform {

namespace {

// Turns a stat result into FileInfo: device and inode become the identity, so two names of one
// file compare equal, and a negative st_size, which off_t allows, becomes 0.
FileInfo InfoOf(const struct stat& status) {
    FileInfo info;
    info.id.volume = static_cast<std::uint64_t>(status.st_dev);
    info.id.index = static_cast<std::uint64_t>(status.st_ino);
    info.regular = S_ISREG(status.st_mode);
    info.size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    return info;
}

// A null `error` means the caller does not want the code; errno is stored widened to ErrorCode.
void SetError(ErrorCode* error, int code) {
    if (error != nullptr) *error = static_cast<ErrorCode>(code);
}

// The request to stop, as a signal handler may store it.
volatile std::sig_atomic_t stop_request = 0;
// Set by CatchStopRequests before any handler is installed, and read inside OnStopSignal.
StopCallback stop_callback = nullptr;

// The three signals CatchStopRequests installs and masks together, and that OnStopSignal puts back
// to their default action.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Putting all three back to SIG_DFL first means any later stop signal ends the process; those
// arriving while the handler runs are held by sa_mask and take that default effect once it
// returns.
extern "C" void OnStopSignal(int signal_number) {
    // From now on each of the three ends the process at once (signal() is async-signal-safe).
    for (const int other : kStopSignals) std::signal(other, SIG_DFL);
    // Only the first request is stored and passed to the callback.
    if (stop_request != 0) return;
    // SIGINT gives kInterrupt, SIGHUP kHangup, and anything else (here only SIGTERM) kTerminate.
    const StopRequest request = signal_number == SIGINT   ? StopRequest::kInterrupt
                                : signal_number == SIGHUP ? StopRequest::kHangup
                                                          : StopRequest::kTerminate;
    // Stored as the enumerator's integer; kNone is the first enumerator, so 0 still means no
    // request and StopRequested casts the value back.
    stop_request = static_cast<std::sig_atomic_t>(request);
    if (stop_callback != nullptr) stop_callback(request);
}

}  // namespace

// explicit_bzero is a store the optimizer must keep even when `data` is never read again.
void WipeMemory(void* data, std::size_t size) {
    ::explicit_bzero(data, size);
}

// The text behind strerror's pointer is copied into the std::string before any other call can
// reuse it.
std::string ErrorText(ErrorCode code) {
    return std::strerror(static_cast<int>(code));
}

const ErrorCode kReadError = EIO;

// ENOTDIR counts as not found: in "a.txt/b", where a.txt is a file, nothing can exist.
bool IsNotFound(ErrorCode code) {
    return code == ENOENT || code == ENOTDIR;
}

const ErrorCode kNotAFile = ENODEV;

// lstat does not follow a symbolic link, so a link whose target is missing still exists here.
bool NameExists(const char* path) {
    struct stat status;
    return ::lstat(path, &status) == 0;
}

// ftello's -1 on failure passes through unchanged.
std::int64_t StreamPosition(std::FILE* stream) {
    return static_cast<std::int64_t>(::ftello(stream));
}

// stat follows links, so the identity and size are those of the target.
std::optional<FileInfo> LookAt(const char* path, ErrorCode* error) {
    struct stat status;
    if (::stat(path, &status) != 0) {
        SetError(error, errno);
        return std::nullopt;
    }
    return InfoOf(status);
}

// The checks run on the open descriptor rather than on the name, so they judge the very file that
// is read.
std::optional<InputFile> OpenInput(const char* path, ErrorCode* error) {
    // O_NONBLOCK: opening a FIFO does not wait for a writer; it is refused below anyway.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        SetError(error, errno);
        return std::nullopt;
    }
    struct stat status;
    int failure = 0;
    // Order: fstat, then a folder gives EISDIR, any other non-regular file ENODEV, and only a
    // regular file reaches the fcntl.
    if (::fstat(fd, &status) != 0) {
        failure = errno;
    } else if (S_ISDIR(status.st_mode)) {
        failure = EISDIR;
    } else if (!S_ISREG(status.st_mode)) {
        failure = ENODEV;
    } else if (::fcntl(fd, F_SETFL, 0) != 0) {
        failure = errno;
    }
    // fdopen runs only when every check passed; when it fails, its errno becomes the failure.
    std::FILE* stream = failure == 0 ? ::fdopen(fd, "rb") : nullptr;
    if (stream == nullptr) {
        if (failure == 0) failure = errno;
        ::close(fd);
        SetError(error, failure);
        return std::nullopt;
    }
    // From here the stream owns the descriptor; on every failure above it was closed.
    return InputFile{Stream(stream), InfoOf(status)};
}

namespace {

// Retries an open interrupted by a signal (EINTR) and returns any other failure with errno intact.
int OpenRetrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

File::File(const char* path, Mode mode, Access access) {
    // O_NONBLOCK: a FIFO without a reader fails at once instead of holding the open.
    constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    // The mode passed to open is reduced by the umask, so 0666 becomes 0644 under a umask of 022.
    const mode_t permissions = access == Access::kOwnerOnly ? 0600 : 0666;
    int fd = -1;
    if (mode == Mode::kCreateNew) {
        fd = OpenRetrying(path, kFlags | O_CREAT | O_EXCL, permissions);
        // created_ is true only when this O_EXCL open made the file.
        created_ = fd >= 0;
    } else {
        // Opened as it is, else created; `created_` tells which.  When another process creates
        // the file between the two opens, that file is opened.
        for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
            fd = OpenRetrying(path, kFlags, 0);
            // Leaves the loop on success or on any error other than ENOENT, such as EACCES.
            if (fd >= 0 || errno != ENOENT) break;
            fd = OpenRetrying(path, kFlags | O_CREAT | O_EXCL, permissions);
            created_ = fd >= 0;
            if (fd < 0 && errno != EEXIST) break;
        }
    }
    if (fd < 0) {
        error_ = static_cast<ErrorCode>(errno);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // handle_ is set only on success, so is_open() stays false after a failure and error_ holds
    // the reason.
    handle_ = fd;
}

File::~File() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

File::File(File&& other) noexcept
    : handle_(other.handle_), error_(other.error_), created_(other.created_) {
    // The source gives up its descriptor, so only this object's destructor closes it.
    other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before the other's is taken over; the self-check
        // keeps `f = std::move(f)` from closing its own file.
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        error_ = other.error_;
        created_ = other.created_;
        other.handle_ = -1;
    }
    return *this;
}

bool File::is_open() const {
    return handle_ >= 0;
}

// Copies errno into error_ and returns false, so callers can write `ok || Fail()`.
bool File::Fail() {
    error_ = static_cast<ErrorCode>(errno);
    return false;
}

std::optional<FileInfo> File::Info() {
    struct stat status;
    if (::fstat(static_cast<int>(handle_), &status) != 0) {
        Fail();
        return std::nullopt;
    }
    return InfoOf(status);
}

File::LockResult File::TryLock() {
    // The lock belongs to the open file: it lasts until the descriptor is closed.
    if (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) return LockResult::kLocked;
    Fail();
    // Fail only reads errno, so errno still holds flock's code here; every error other than
    // EWOULDBLOCK is reported as kUnsupported.
    return errno == EWOULDBLOCK ? LockResult::kBusy : LockResult::kUnsupported;
}

bool File::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        // Trace: for 10 bytes a write may return 4, then the next call writes the remaining 6.
        const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes is reported as EIO so the loop cannot spin forever.
            if (n == 0) errno = EIO;
            return Fail();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool File::Truncate(std::uint64_t size) {
    const int fd = static_cast<int>(handle_);
    int rc;
    do {
        rc = ::ftruncate(fd, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return Fail();
    // ftruncate leaves the offset alone: after writing 100 bytes and cutting to 40, the next write
    // would land at 100 without this lseek.
    return ::lseek(fd, static_cast<off_t>(size), SEEK_SET) >= 0 || Fail();
}

bool File::Reserve(std::uint64_t size) {
    // posix_fallocate returns its error number rather than setting errno, hence rc goes straight
    // into error_.
    const int rc = ::posix_fallocate(static_cast<int>(handle_), 0, static_cast<off_t>(size));
    // EOPNOTSUPP and EINVAL mean the file system cannot reserve; writing goes on without a
    // reservation.
    if (rc == 0 || rc == EOPNOTSUPP || rc == EINVAL) return true;
    error_ = static_cast<ErrorCode>(rc);
    return false;
}

bool File::Sync() {
    return ::fsync(static_cast<int>(handle_)) == 0 || Fail();
}

bool File::Close() {
    if (handle_ < 0) return true;
    const int fd = static_cast<int>(handle_);
    // handle_ is cleared before close, so neither a failed close nor the destructor ever closes
    // the number again.
    handle_ = -1;
    // After close reports EINTR the descriptor is gone all the same (Linux): no second close.
    return ::close(fd) == 0 || Fail();
}

bool MoveReplacing(const char* from, const char* to, ErrorCode* error) {
    // rename swaps the name in one step within a file system; across file systems it fails with
    // EXDEV.
    if (::rename(from, to) == 0) return true;
    SetError(error, errno);
    return false;
}

bool RemoveFile(const char* path, ErrorCode* error) {
    // A missing file (ENOENT) counts as removed.
    if (::unlink(path) == 0 || errno == ENOENT) return true;
    SetError(error, errno);
    return false;
}

bool SyncFolderOf(const char* path, ErrorCode* error) {
    std::string folder(path);
    const std::size_t slash = folder.find_last_of('/');
    // Trace: "out/data.csv" gives "out", "/data.csv" gives "/", and "data.csv" gives ".".
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, errno);
        return false;
    }
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync a folder
    if (!ok) SetError(error, errno);
    ::close(fd);
    return ok;
}

void CutNetworkConnections() {
    // Each entry's name in /proc/self/fd is a descriptor number of this process.
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which strtol cannot read as numbers, and the descriptor this listing
        // itself holds open.
        if (end == entry->d_name || *end != '\0' || fd == own) continue;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&address), &length) !=
            0) {
            continue;  // no socket
        }
        // Only IPv4 and IPv6 sockets are shut down; Unix-domain sockets stay. shutdown leaves the
        // descriptor valid for its owner, who then sees a lost connection.
        if (address.ss_family == AF_INET || address.ss_family == AF_INET6) {
            ::shutdown(static_cast<int>(fd), SHUT_RDWR);
        }
    }
    ::closedir(folder);
}

Ownership OwnershipOf(const char* path) {
    Ownership ownership;
    struct stat existing;
    if (::stat(path, &existing) == 0 && S_ISREG(existing.st_mode)) {
        ownership.user = existing.st_uid;
        ownership.group = existing.st_gid;
        // 07777 keeps the permission and set-id/sticky bits and drops the file type: st_mode
        // 0100644 gives 0644.
        ownership.mode = existing.st_mode & 07777;
    }
    return ownership;
}

bool HasOwners() {
    return true;
}

OwnerLookup LookUpOwner(const std::string& user, const std::string* group, Ownership& into) {
    const passwd* account = ::getpwnam(user.c_str());
    if (account == nullptr) return OwnerLookup::kNoUser;
    into.user = account->pw_uid;
    // Without `group` the account's own group is used; on kNoGroup `into` already holds the user
    // and that group.
    into.group = account->pw_gid;
    if (group != nullptr) {
        const struct group* found = ::getgrnam(group->c_str());
        if (found == nullptr) return OwnerLookup::kNoGroup;
        into.group = found->gr_gid;
    }
    return OwnerLookup::kFound;
}

bool SetOwnership(File& file, const Ownership& ownership) {
    const int fd = static_cast<int>(file.handle_);
    // -1 tells fchown to leave the user or the group as it is; chown runs before chmod because a
    // change of owner may clear set-id bits.
    if ((ownership.user || ownership.group) &&
        ::fchown(fd, ownership.user ? static_cast<uid_t>(*ownership.user) : static_cast<uid_t>(-1),
                 ownership.group ? static_cast<gid_t>(*ownership.group) : static_cast<gid_t>(-1)) !=
            0) {
        return file.Fail();
    }
    return ::fchmod(fd, static_cast<mode_t>(ownership.mode)) == 0 || file.Fail();
}

Wakeup::Wakeup() {
    int ends[2];
    // When pipe2 fails both ends stay -1 and ok() is false.
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read_ = ends[0];
    write_ = ends[1];
}

Wakeup::~Wakeup() {
    if (read_ >= 0) ::close(static_cast<int>(read_));
    if (write_ >= 0) ::close(static_cast<int>(write_));
}

bool Wakeup::ok() const {
    return read_ >= 0;
}

void Wakeup::Raise() noexcept {
    if (write_ < 0) return;
    // write is async-signal-safe; errno is restored so the interrupted code sees its own value.
    const int saved = errno;  // a signal handler leaves errno as it found it
    const char byte = 'w';
    while (::write(static_cast<int>(write_), &byte, 1) < 0 && errno == EINTR) {
    }
    errno = saved;
}

bool Wakeup::Wait(int timeout_ms) {
    pollfd wake{static_cast<int>(read_), POLLIN, 0};
    // poll returns 0 on timeout and -1 on an error, EINTR included; both give false.
    if (::poll(&wake, 1, timeout_ms) <= 0) return false;
    char byte = 0;
    // Each true return takes one byte out of the pipe.
    return ::read(static_cast<int>(read_), &byte, 1) == 1;
}

std::tm LocalTime(std::time_t when) {
    // Zeroed first, so a failed localtime_r returns an all-zero tm.
    std::tm local{};
    ::localtime_r(&when, &local);
    return local;
}

unsigned long ProcessNumber() {
    return static_cast<unsigned long>(::getpid());
}

void PrepareProcess() {
    // Ignored, a write to a closed pipe fails with EPIPE and one past the file size limit with
    // EFBIG, both reported through the failing call.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void AdoptLatin1Locale() {
    // setlocale with "" adopts the environment; when that fails the locale stays as it was.
    if (std::setlocale(LC_CTYPE, "") != nullptr && !snp::IsLatin1CodeSet(nl_langinfo(CODESET))) {
        std::setlocale(LC_CTYPE, "C");
    }
}

bool CatchStopRequests(StopCallback callback) {
    // Stored before the handlers are installed, so the first signal already sees it.
    stop_callback = callback;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    // While the handler runs the other two wait; it then leaves all three at their default.
    sigemptyset(&action.sa_mask);
    for (const int signal_number : kStopSignals) sigaddset(&action.sa_mask, signal_number);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : kStopSignals) {
        // Returns false at the first failing sigaction; the signals installed before it keep the
        // handler.
        if (::sigaction(signal_number, &action, nullptr) != 0) return false;
    }
    return true;
}

StopRequest StopRequested() {
    return static_cast<StopRequest>(stop_request);
}

struct ConsoleEchoOff::Saved {
    termios settings;
};

ConsoleEchoOff::ConsoleEchoOff() : saved_(std::make_unique<Saved>()) {
    // Nothing changes unless standard input is a terminal whose settings can be read; active_
    // stays false.
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved_->settings) != 0) return;
    termios quiet = saved_->settings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH discards input typed but not yet read before echo goes off.
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
}

ConsoleEchoOff::~ConsoleEchoOff() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_->settings);
}

// The source is not needed here: both kinds of text are in the locale's code set.
std::optional<std::string> ToCodePage1252(std::string_view text, TextSource,
                                          std::string* encoding) {
    const char* codeset = ::nl_langinfo(CODESET);
    const std::string_view name = codeset != nullptr ? codeset : "";
    // *encoding is set on success too; the caller uses it only when the result is empty.
    if (encoding != nullptr) *encoding = std::string(name);
    // The C locale's ASCII, Latin-1 and code page 1252 itself: bytes as they are, as scripts and
    // cron jobs have always passed them.
    if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || snp::IsLatin1CodeSet(name)) {
        return std::string(text);
    }
    // A code set that iconv cannot convert to CP1252 gives an empty result.
    const iconv_t cd = ::iconv_open("CP1252", codeset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string in(text);
    std::string out(text.size() + 1, '\0');  // code page 1252 never takes more bytes than any input
    char* in_at = in.data();
    std::size_t in_left = in.size();
    char* out_at = out.data();
    std::size_t out_left = out.size();
    const std::size_t done = ::iconv(cd, &in_at, &in_left, &out_at, &out_left);
    ::iconv_close(cd);
    // iconv returns -1 for an invalid sequence or a character CP1252 lacks; input left over means
    // only part was converted.
    if (done == static_cast<std::size_t>(-1) || in_left != 0) return std::nullopt;
    // Trace: the two UTF-8 bytes of "é" become one byte; `out` had 3, 2 stay unused, so it is cut
    // to 1.
    out.resize(out.size() - out_left);
    return out;
}

}  // namespace snp::platform
