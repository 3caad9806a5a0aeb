// The platform layer on Windows (64-bit, built with MinGW-w64).
//
// Paths and typed values arrive as the ANSI command line gives them; they are widened from the
// ANSI code page and the wide functions are called.  Files are handles of the system, opened with
// every sharing mode, so that renaming or removing a file another program holds open works as on
// Linux; the converter's own input is a C stream in binary mode on top of such a handle.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// winsock2.h before windows.h, which would otherwise bring the old winsock.h.
#include <windows.h>
#include <winsock2.h>
// windows.h first: io.h and fcntl.h of the C runtime come after it.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace snp::platform {

namespace {

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

void SetError(ErrorCode* error, DWORD code) {
    if (error != nullptr) *error = code;
}

// `text` from the code page `code_page` as UTF-16; empty with GetLastError() set on failure (an
// empty text gives an empty result and no error).
std::wstring Widen(std::string_view text, UINT code_page, DWORD flags = 0) {
    SetLastError(ERROR_SUCCESS);
    if (text.empty()) return std::wstring();
    const int length = MultiByteToWideChar(code_page, flags, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

// A path as the ANSI command line gave it, for the wide functions.
std::wstring WidePath(const char* path) {
    std::wstring wide = Widen(path, CP_ACP);
    if (wide.empty() && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_PATH_NOT_FOUND);
    return wide;
}

FileInfo InfoOf(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& information) {
    FileInfo info;
    info.id.volume = information.dwVolumeSerialNumber;
    info.id.index =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    info.regular = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                   GetFileType(handle) == FILE_TYPE_DISK;
    info.size =
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    return info;
}

std::optional<FileInfo> InfoOfHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) return std::nullopt;
    return InfoOf(handle, information);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Where a Windows error has a counterpart on Linux, its text there, so that a log line reads the
// same on both systems.
const char* PosixText(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return "No such file or directory";
        case ERROR_ACCESS_DENIED:
            return "Permission denied";
        case ERROR_SHARING_VIOLATION:
            return "Device or resource busy";
        case ERROR_LOCK_VIOLATION:
            return "Resource temporarily unavailable";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "No space left on device";
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return "File exists";
        case ERROR_WRITE_PROTECT:
            return "Read-only file system";
        case ERROR_FILE_TOO_LARGE:
            return "File too large";
        case ERROR_DIRECTORY:
            return "Is a directory";
        case ERROR_BAD_DEVICE:
            return "No such device";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return "Cannot allocate memory";
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
            return "Invalid argument";
        case ERROR_FILENAME_EXCED_RANGE:
            return "File name too long";
        case ERROR_NOT_SAME_DEVICE:
            return "Invalid cross-device link";
        case ERROR_DIR_NOT_EMPTY:
            return "Directory not empty";
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_IO_DEVICE:
        case ERROR_NETNAME_DELETED:
            return "Input/output error";
        default:
            return nullptr;
    }
}

// The request to stop (a StopRequest), 0 while none came.
volatile LONG stop_request = 0;
StopCallback stop_callback = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
    StopRequest request;
    switch (event) {
        case CTRL_C_EVENT:
            request = StopRequest::kInterrupt;
            break;
        case CTRL_BREAK_EVENT:
            request = StopRequest::kBreak;
            break;
        case CTRL_CLOSE_EVENT:
            request = StopRequest::kClose;
            break;
        case CTRL_LOGOFF_EVENT:
            request = StopRequest::kLogoff;
            break;
        case CTRL_SHUTDOWN_EVENT:
            request = StopRequest::kShutdown;
            break;
        default:
            return FALSE;
    }
    // A second request goes to the default handler, which ends the process.
    if (InterlockedCompareExchange(&stop_request, static_cast<LONG>(request), 0) != 0) {
        return FALSE;
    }
    if (stop_callback != nullptr) stop_callback(request);
    if (request == StopRequest::kInterrupt || request == StopRequest::kBreak) return TRUE;
    // After a close, logoff or shutdown event the system ends the process as soon as this handler
    // returns.  So it does not return: the run finishes on the main thread and the process ends
    // with its exit code, unless the system's patience (5 to 20 seconds) runs out first.
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void WipeMemory(void* data, std::size_t size) {
    SecureZeroMemory(data, size);
}

std::string ErrorText(ErrorCode code) {
    const DWORD error = static_cast<DWORD>(code);
    if (const char* text = PosixText(error)) return text;
    // English whatever the language of the system: the log is read by the same people on every
    // installation.  Without English messages on the system, the number alone.
    char* buffer = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                       nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                       reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) text.assign(buffer, length);
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == ' ' || text.back() == '.' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.pop_back();
    }
    if (text.empty()) text = "Windows error " + std::to_string(error);
    return text;
}

const ErrorCode kReadError = ERROR_READ_FAULT;

bool IsNotFound(ErrorCode code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
           code == ERROR_INVALID_DRIVE || code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME;
}

const ErrorCode kNotAFile = ERROR_BAD_DEVICE;

bool NameExists(const char* path) {
    const std::wstring wide = WidePath(path);
    return !wide.empty() && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::int64_t StreamPosition(std::FILE* stream) {
    return _ftelli64(stream);
}

std::optional<FileInfo> LookAt(const char* path, ErrorCode* error) {
    const std::wstring wide = WidePath(path);
    // No access asked for: only the attributes are read, even of a file another program has open.
    // FILE_FLAG_BACKUP_SEMANTICS lets folders open too.
    const HANDLE handle = wide.empty()
                              ? INVALID_HANDLE_VALUE
                              : CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetError(error, GetLastError());
        return std::nullopt;
    }
    std::optional<FileInfo> info = InfoOfHandle(handle);
    if (!info) SetError(error, GetLastError());
    CloseHandle(handle);
    return info;
}

std::optional<InputFile> OpenInput(const char* path, ErrorCode* error) {
    const std::wstring wide = WidePath(path);
    const HANDLE handle =
        wide.empty() ? INVALID_HANDLE_VALUE
                     : CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetError(error, GetLastError());
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information;
    DWORD failure = ERROR_SUCCESS;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        failure = ERROR_BAD_DEVICE;  // a console, a pipe, a device: nothing to convert
    } else if (!GetFileInformationByHandle(handle, &information)) {
        failure = GetLastError();
    } else if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        failure = ERROR_DIRECTORY;
    }
    if (failure != ERROR_SUCCESS) {
        CloseHandle(handle);
        SetError(error, failure);
        return std::nullopt;
    }
    // The C runtime's descriptor takes the handle over, and the stream the descriptor: closing
    // the stream closes all three.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        SetError(error, ERROR_TOO_MANY_OPEN_FILES);
        return std::nullopt;
    }
    std::FILE* stream = _fdopen(fd, "rb");
    if (stream == nullptr) {
        _close(fd);
        SetError(error, ERROR_NOT_ENOUGH_MEMORY);
        return std::nullopt;
    }
    return InputFile{Stream(stream), InfoOf(handle, information)};
}

File::File(const char* path, Mode mode, Access) {
    const std::wstring wide = WidePath(path);
    const HANDLE handle = wide.empty()
                              ? INVALID_HANDLE_VALUE
                              : CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                            mode == Mode::kCreateNew ? CREATE_NEW : OPEN_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error_ = GetLastError();
        return;
    }
    created_ = mode == Mode::kCreateNew || GetLastError() != ERROR_ALREADY_EXISTS;
    handle_ = reinterpret_cast<std::intptr_t>(handle);
}

File::~File() {
    if (is_open()) CloseHandle(AsHandle(handle_));
}

File::File(File&& other) noexcept
    : handle_(other.handle_), error_(other.error_), created_(other.created_) {
    other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (is_open()) CloseHandle(AsHandle(handle_));
        handle_ = other.handle_;
        error_ = other.error_;
        created_ = other.created_;
        other.handle_ = -1;
    }
    return *this;
}

bool File::is_open() const {
    return AsHandle(handle_) != INVALID_HANDLE_VALUE;
}

bool File::Fail() {
    error_ = GetLastError();
    return false;
}

std::optional<FileInfo> File::Info() {
    std::optional<FileInfo> info = InfoOfHandle(AsHandle(handle_));
    if (!info) Fail();
    return info;
}

File::LockResult File::TryLock() {
    // The whole file and whatever it grows to.  The lock belongs to the handle and lasts until it
    // is closed; other processes can neither lock nor read or write the file meanwhile.
    OVERLAPPED at{};
    if (LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   MAXDWORD, MAXDWORD, &at)) {
        return LockResult::kLocked;
    }
    Fail();
    return error_ == ERROR_LOCK_VIOLATION || error_ == ERROR_IO_PENDING ? LockResult::kBusy
                                                                        : LockResult::kUnsupported;
}

bool File::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk =
            bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(AsHandle(handle_), bytes.data(), chunk, &written, nullptr)) return Fail();
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return Fail();
        }
        bytes.remove_prefix(written);
    }
    return true;
}

bool File::Truncate(std::uint64_t size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    return (SetFilePointerEx(AsHandle(handle_), at, nullptr, FILE_BEGIN) &&
            SetEndOfFile(AsHandle(handle_))) ||
           Fail();
}

bool File::Reserve(std::uint64_t size) {
    // The file is lengthened: the space is the file's from then on on every file system (an
    // allocation without a length, FileAllocationInfo, is not kept by every one, nor by Wine).
    // The writer starts at the beginning and cuts the file to what it wrote.
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    LARGE_INTEGER start{};
    return (SetFilePointerEx(AsHandle(handle_), at, nullptr, FILE_BEGIN) &&
            SetEndOfFile(AsHandle(handle_)) &&
            SetFilePointerEx(AsHandle(handle_), start, nullptr, FILE_BEGIN)) ||
           Fail();
}

bool File::Sync() {
    return FlushFileBuffers(AsHandle(handle_)) || Fail();
}

bool File::Close() {
    if (!is_open()) return true;
    const HANDLE handle = AsHandle(handle_);
    handle_ = -1;
    return CloseHandle(handle) || Fail();
}

bool MoveReplacing(const char* from, const char* to, ErrorCode* error) {
    const std::wstring wide_from = WidePath(from);
    const std::wstring wide_to = wide_from.empty() ? std::wstring() : WidePath(to);
    if (!wide_to.empty() && MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    SetError(error, GetLastError());
    return false;
}

bool RemoveFile(const char* path, ErrorCode* error) {
    const std::wstring wide = WidePath(path);
    if (!wide.empty() && DeleteFileW(wide.c_str())) return true;
    const DWORD failure = GetLastError();
    if (failure == ERROR_FILE_NOT_FOUND) return true;
    SetError(error, failure);
    return false;
}

bool SyncFolderOf(const char*, ErrorCode*) {
    return true;
}

void CutNetworkConnections() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
    // Handles are multiples of 4; a process holds a few hundred.  getsockopt tells a socket from
    // every other handle (WSAENOTSOCK).
    for (std::uintptr_t value = 4; value < (1u << 16); value += 4) {
        const SOCKET socket = static_cast<SOCKET>(value);
        int type = 0;
        int length = sizeof type;
        if (getsockopt(socket, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) != 0) {
            continue;
        }
        sockaddr_storage address{};
        int address_length = sizeof address;
        if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &address_length) == 0 &&
            (address.ss_family == AF_INET || address.ss_family == AF_INET6)) {
            shutdown(socket, SD_BOTH);
        }
    }
    WSACleanup();
}

Ownership OwnershipOf(const char*) {
    return Ownership{};
}

bool HasOwners() {
    return false;
}

OwnerLookup LookUpOwner(const std::string&, const std::string*, Ownership&) {
    return OwnerLookup::kNoUser;
}

bool SetOwnership(File&, const Ownership&) {
    return true;
}

Wakeup::Wakeup() {
    // Auto-reset: each Wait() that returns true takes the wake with it.
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event != nullptr) read_ = reinterpret_cast<std::intptr_t>(event);
}

Wakeup::~Wakeup() {
    if (ok()) CloseHandle(AsHandle(read_));
}

bool Wakeup::ok() const {
    return read_ != -1;
}

void Wakeup::Raise() noexcept {
    if (ok()) SetEvent(AsHandle(read_));
}

bool Wakeup::Wait(int timeout_ms) {
    return WaitForSingleObject(AsHandle(read_),
                               timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms)) ==
           WAIT_OBJECT_0;
}

std::tm LocalTime(std::time_t when) {
    std::tm local{};
    localtime_s(&local, &when);
    return local;
}

unsigned long ProcessNumber() {
    return GetCurrentProcessId();
}

void PrepareProcess() {
    // No dialog about a missing disk, a failed open or a crash: nobody is there to answer it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

void AdoptLatin1Locale() {}

bool CatchStopRequests(StopCallback callback) {
    stop_callback = callback;
    return SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
}

StopRequest StopRequested() {
    return static_cast<StopRequest>(InterlockedCompareExchange(&stop_request, 0, 0));
}

struct ConsoleEchoOff::Saved {
    DWORD mode = 0;
};

ConsoleEchoOff::ConsoleEchoOff() : saved_(std::make_unique<Saved>()) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!GetConsoleMode(input, &saved_->mode)) return;
    active_ = SetConsoleMode(input, saved_->mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

ConsoleEchoOff::~ConsoleEchoOff() {
    if (active_) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), saved_->mode);
}

std::optional<std::string> ToCodePage1252(std::string_view text, TextSource source,
                                          std::string* encoding) {
    // Standard input from a console arrives in the console's input code page; everything else
    // (the command line, a redirected file) in the ANSI code page.
    DWORD console_mode = 0;
    const bool console = source == TextSource::kStandardInput &&
                         GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &console_mode);
    const UINT code_page = console ? GetConsoleCP() : GetACP();
    if (encoding != nullptr) *encoding = "Codepage " + std::to_string(code_page);
    // Code page 1252 itself and Latin-1: bytes as they are.
    if (code_page == 1252 || code_page == 28591 || text.empty()) return std::string(text);

    std::wstring wide = Widen(text, code_page, MB_ERR_INVALID_CHARS);
    if (wide.empty() && GetLastError() == ERROR_INVALID_FLAGS) wide = Widen(text, code_page);
    if (wide.empty()) return std::nullopt;
    BOOL used_default = FALSE;
    const int length =
        WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                            nullptr, 0, nullptr, &used_default);
    if (length <= 0 || used_default) return std::nullopt;
    std::string converted(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                        converted.data(), length, nullptr, &used_default);
    if (used_default) return std::nullopt;
    return converted;
}

}  // namespace snp::platform
