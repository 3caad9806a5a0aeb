// The run: argument check, start-up, the two files, the record loop, and what a run that stops
// early leaves behind.
//
// Files beside the output file OUT:
//   OUT.rest      the records a stopped run did not handle, byte for byte: the next upload.  It
//                 exists exactly when records are left to convert; no run starts while it does,
//                 unless it is that run's own input.
//   OUT.rest.tmp  made at start with room for the whole upload, so that a stop can always leave
//                 its remainder; renamed to OUT.rest at a stop, removed after a complete run.  The
//                 run holding the output file's lock removes one left by a killed run.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "run/booking_record.h"
#include "run/files.h"
#include "run/output_record.h"
#include "run/run.h"
#include "run/stop.h"

namespace snp {

namespace {

constexpr const char* kVersion = SNP_VERSION;

// Exit status of a run whose results could not be stored safely: the remainder could not be
// written, or the output file could not be made durable.  The upload is still whole.
constexpr int kExitNotStored = 74;  // EX_IOERR

struct CloseFile {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

/// An open descriptor, closed when it goes unless released.
class Descriptor {
  public:
    Descriptor(FileSystem& files, int fd) : files_(files), fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) files_.Close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    /// Hands the descriptor over; it is no longer closed here.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    /// Closes now; false when the close reported an error (a write that did not reach the disk).
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || files_.Close(fd) == 0;
    }

  private:
    FileSystem& files_;
    int fd_;
};

// A file the run created, removed again unless the run keeps it: a run that is refused at start
// leaves nothing behind.
class CreatedFile {
  public:
    CreatedFile(FileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}
    ~CreatedFile() {
        if (!path_.empty()) files_.Remove(path_.c_str());
    }
    CreatedFile(const CreatedFile&) = delete;
    CreatedFile& operator=(const CreatedFile&) = delete;
    void Keep() { path_.clear(); }

  private:
    FileSystem& files_;
    std::string path_;
};

void PrintUsage(std::FILE* console) {
    std::fputs(
        "Snp72k2ZeiImp - Precompiler zur Uebername einer \"Snp72K-Datei\"\n"
        "mit Hilfe von \"ZeiImp\"\n",
        console);
    std::fputs(
        "Syntax: SNP72K2ZEIIMP [[VORKANDEL-Ini-Datei] [Terminalname]\n"
        "                  [Snp72k-Eingabedatei] [ZeiImp-Ausgabedatei]]\n",
        console);
}

void PrintVersion(std::FILE* console) {
    std::fprintf(console, "snp72k2zeiimp %s\nODBC-Treibermanager: %s\n", kVersion,
                 DriverManagerVersion().c_str());
}

void PrintNotAFile(std::FILE* console, const char* path) {
    std::fprintf(console, "File: '%s' ist keine gew\xF6hnliche Datei\n ", path);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The files the output file must never be: the upload being read and the configuration.  Links
// count, since the comparison is by device and inode.
struct ProtectedFiles {
    struct stat input {};
    std::optional<struct stat> config;
};

// Says which protected file `output` is, or nothing.
const char* ProtectedName(const struct stat& output, const ProtectedFiles& files) {
    if (SameFile(output, files.input)) return "die Eingabedatei";
    if (files.config && SameFile(output, *files.config)) return "die Konfigurationsdatei";
    return nullptr;
}

void PrintProtected(std::FILE* console, const char* output_path, const char* which) {
    std::fprintf(console,
                 "File: '%s' ist %s und wird nicht \xFC"
                 "berschrieben\n ",
                 output_path, which);
}

// The remainder file of an output file, and the name it is prepared under.
std::string RemainderPath(const char* output_path) {
    return std::string(output_path) + ".rest";
}
std::string ReservedRemainderPath(const char* output_path) {
    return RemainderPath(output_path) + ".tmp";
}

// The upload, opened without waiting (a pipe without a writer would hold the run for ever) and
// only when it is a regular file: a device or a pipe could deliver bytes without end.
struct Input {
    File file;
    struct stat status {};
};

std::optional<Input> OpenInput(std::FILE* console, const char* input_path) {
    Input input;
    const int fd = ::open(input_path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // A folder opens for reading on Linux but holds no bytes: it is no input file either.
    if (fd < 0 || ::fstat(fd, &input.status) != 0 || S_ISDIR(input.status.st_mode)) {
        if (fd >= 0) ::close(fd);
        std::fprintf(console, "File: '%s' existiert nicht\n ", input_path);
        return std::nullopt;
    }
    if (!S_ISREG(input.status.st_mode)) {
        ::close(fd);
        PrintNotAFile(console, input_path);
        return std::nullopt;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    input.file.reset(::fdopen(fd, "rb"));
    if (!input.file) {
        ::close(fd);
        std::fprintf(console, "File: '%s' existiert nicht\n ", input_path);
        return std::nullopt;
    }
    return input;
}

// Opens an existing output file, or creates it when there is none; `created` tells which.  Never
// waits: a pipe without a reader fails at once.
int OpenOrCreate(FileSystem& files, const char* output_path, bool& created) {
    constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = files.Open(output_path, kFlags, 0);
        if (fd >= 0 || errno != ENOENT) {
            created = false;
            return fd;
        }
        const int new_fd = files.Open(output_path, kFlags | O_CREAT | O_EXCL, 0666);
        if (new_fd >= 0 || errno != EEXIST) {
            created = new_fd >= 0;
            return new_fd;
        }
        // Another process created it between the two opens: open that one.
    }
    return -1;
}

// The output file of a run and what goes with it, once every check has let the run start.
struct Output {
    int fd = -1;
    int reserved_fd = -1;  // OUT.rest.tmp, with room for the whole upload
    bool created = false;
};

// Opens the output file for the run, or refuses (after a message) without creating or emptying
// anything: the output file must be a regular file, not the upload or the configuration; no other
// run may be writing it; no remainder of an earlier run may wait unconverted; and there must be
// room for this run's own remainder.  Only then is the output file emptied.
std::optional<Output> OpenOutput(RunContext& run, const char* output_path,
                                 const ProtectedFiles& protected_files, long long upload_size) {
    std::FILE* console = run.console;
    FileSystem& files = *run.files;
    struct stat status;
    if (::stat(output_path, &status) == 0) {
        if (!S_ISREG(status.st_mode)) {
            PrintNotAFile(console, output_path);
            return std::nullopt;
        }
        if (const char* which = ProtectedName(status, protected_files)) {
            PrintProtected(console, output_path, which);
            return std::nullopt;
        }
    }
    Output output;
    Descriptor fd(files, OpenOrCreate(files, output_path, output.created));
    if (fd.get() < 0) {
        std::fprintf(console, "File: '%s' kann nicht angelegt werden\n ", output_path);
        return std::nullopt;
    }
    CreatedFile created_output(files, output.created ? output_path : "");
    // The name may have been pointed elsewhere between the look and the open.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        created_output.Keep();  // not this run's file after all
        PrintNotAFile(console, output_path);
        return std::nullopt;
    }
    if (const char* which = ProtectedName(status, protected_files)) {
        created_output.Keep();
        PrintProtected(console, output_path, which);
        return std::nullopt;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    // The lock lasts as long as the descriptor: to the end of the process.  A file system without
    // locks is written without one.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        created_output.Keep();  // the other run's file
        std::fprintf(console, "File: '%s' wird von einem anderen Lauf geschrieben\n ", output_path);
        return std::nullopt;
    }

    // A remainder waiting to be converted stays, and so the run does not start: its output would
    // replace the lines the remainder belongs after.  It may be this run's own input.
    const std::string remainder = RemainderPath(output_path);
    struct stat remainder_status;
    if (::lstat(remainder.c_str(), &remainder_status) == 0 &&
        !(::stat(remainder.c_str(), &remainder_status) == 0 &&
          SameFile(remainder_status, protected_files.input))) {
        std::fprintf(console,
                     "- Restdatei '%s' eines fr\xFCheren Laufs ist noch nicht umgesetzt; erst sie "
                     "umsetzen oder entfernen.\n",
                     remainder.c_str());
        return std::nullopt;
    }

    // Room for the remainder, taken before the first booking: a stop must always be able to leave
    // it.  What a killed run left under this name is nobody's (the lock is ours).
    const std::string reserved = ReservedRemainderPath(output_path);
    if (files.Remove(reserved.c_str()) != 0 && errno != ENOENT) {
        std::fprintf(console, "- Restdatei '%s' kann nicht angelegt werden: %s\n",
                     remainder.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    Descriptor reserved_fd(
        files, files.Open(reserved.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    CreatedFile created_reserved(files, reserved_fd.get() >= 0 ? reserved : "");
    if (reserved_fd.get() < 0 || files.Reserve(reserved_fd.get(), upload_size) != 0) {
        std::fprintf(console, "- Restdatei '%s' kann nicht angelegt werden: %s\n",
                     remainder.c_str(), std::strerror(errno));
        return std::nullopt;
    }

    if (files.Truncate(fd.get(), 0) != 0) {
        std::fprintf(console, "File: '%s' kann nicht angelegt werden\n ", output_path);
        return std::nullopt;
    }
    created_output.Keep();
    created_reserved.Keep();
    output.fd = fd.Release();
    output.reserved_fd = reserved_fd.Release();
    return output;
}

const char* StopReason(StopCause cause) {
    switch (cause) {
        case StopCause::kConnection:
            return "Verbindung zur Datenbank unterbrochen oder Zeitlimit \xFC"
                   "berschritten";
        case StopCause::kServerRefused:
            return "Anweisung vom Server abgewiesen: Verklemmung oder Sperrzeit \xFC"
                   "berschritten";
        case StopCause::kBadgeTable:
            return "Ausweistabelle Zkv301Asw nicht lesbar";
        case StopCause::kOutputFile:
            return "Ausgabedatei nicht beschreibbar";
        case StopCause::kSignal:
            switch (StopSignal()) {
                case SIGINT:
                    return "Signal SIGINT";
                case SIGHUP:
                    return "Signal SIGHUP";
                default:
                    return "Signal SIGTERM";
            }
        case StopCause::kNone:
            break;
    }
    return "unbekannter Grund";
}

// Writes the records not handled, from the first byte of the record the run stopped at to the
// end of the upload as it was at start, byte for byte, into the reserved remainder file, and puts
// that in place as OUT.rest.  The records are counted by reading on as the record loop reads; the
// bytes are those each read took from the file, then whatever lies behind the end of the input
// (a 0x1A and what follows it).  0, or the error number of the step that failed (the reserved
// file is then removed).
int LeaveRemainder(FileSystem& files, TextInput& input, long long upload_size, int reserved_fd,
                   const char* output_path, unsigned long long& not_handled) {
    const std::string remainder = RemainderPath(output_path);
    const std::string reserved = ReservedRemainderPath(output_path);
    // The bytes from the record the run stopped at to the upload's size at start.
    const long long start = static_cast<long long>(::ftello(input.file())) -
                            static_cast<long long>(input.RecordBytes().size());
    long long budget = upload_size > start ? upload_size - start : 0;
    long long written = 0;
    int error = 0;

    std::string pending;  // written in pieces of some 64 KiB
    auto flush = [&]() {
        if (error == 0 && !WriteAll(files, reserved_fd, pending)) error = errno;
        written += static_cast<long long>(pending.size());
        pending.clear();
    };
    // Takes bytes within the budget; false once the budget is spent.
    auto put = [&](std::string_view bytes) {
        const auto n = static_cast<std::size_t>(std::min<long long>(budget, bytes.size()));
        pending.append(bytes.substr(0, n));
        budget -= static_cast<long long>(n);
        if (pending.size() >= 64 * 1024) flush();
        return n == bytes.size();
    };
    not_handled = 1;  // the record the run stopped at
    bool within = put(input.RecordBytes());
    BookingRecord record;
    while (within && ReadBookingRecord(input, record)) {
        within = put(input.RecordBytes());
        if (within) ++not_handled;
    }
    if (within) within = put(input.RecordBytes());  // a trailing fragment
    std::array<char, 64 * 1024> buffer;
    while (within) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), input.file());
        if (n == 0) break;
        within = put(std::string_view(buffer.data(), n));
    }
    flush();
    if (std::ferror(input.file()) && error == 0) error = EIO;
    // The reserved room beyond the remainder goes.
    if (error == 0 && files.Truncate(reserved_fd, written) != 0) error = errno;
    if (error == 0 && files.Sync(reserved_fd) != 0) error = errno;
    if (files.Close(reserved_fd) != 0 && error == 0) error = errno;
    if (error == 0 && files.Rename(reserved.c_str(), remainder.c_str()) != 0) error = errno;
    if (error == 0 && files.SyncFolderOf(remainder.c_str()) != 0) error = errno;
    if (error != 0) files.Remove(reserved.c_str());
    return error;
}

void PrintStopLine(RunContext& run, std::uint64_t handled, unsigned long long not_handled,
                   const char* output_path, int remainder_error) {
    const std::string remainder = RemainderPath(output_path);
    if (remainder_error == 0) {
        std::fprintf(run.console,
                     "- Lauf vorzeitig beendet (%s): %llu Buchungen verarbeitet, %llu nicht "
                     "verarbeitet; diese stehen in '%s'.\n",
                     StopReason(run.stop), static_cast<unsigned long long>(handled), not_handled,
                     remainder.c_str());
    } else {
        std::fprintf(run.console,
                     "- Lauf vorzeitig beendet (%s): %llu Buchungen verarbeitet, %llu nicht "
                     "verarbeitet; die Restdatei '%s' kann nicht geschrieben werden: %s\n",
                     StopReason(run.stop), static_cast<unsigned long long>(handled), not_handled,
                     remainder.c_str(), std::strerror(remainder_error));
    }
}

}  // namespace

int RunConverter(RunContext& run, int argc, char** argv) {
    TakeSignals();
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        PrintVersion(run.console);
        return kExitOk;
    }
    if (argc != 5) {
        PrintUsage(run.console);
        return kExitFailure;
    }
    const char* config_path = argv[1];
    const char* terminal_name = argv[2];
    const char* input_path = argv[3];
    const char* output_path = argv[4];
    FileSystem& files = *run.files;

    // From here on a stop signal cancels the statement in progress, and closes the connection
    // when the server does not answer the cancel.
    StopWatch watch([&run] { CancelStatementInProgress(run.db); },
                    [&run] { return IsStatementInProgress(run.db); }, CutNetworkConnections);

    if (!PrepareRun(run, config_path, terminal_name)) return kExitFailure;

    // The upload is read in binary mode; the text-mode translation is done by TextInput (and, for
    // the output, by TextOutput).
    std::optional<Input> input = OpenInput(run.console, input_path);
    if (!input) return kExitFailure;
    ProtectedFiles protected_files;
    protected_files.input = input->status;
    if (struct stat config; ::stat(config_path, &config) == 0) protected_files.config = config;
    const long long upload_size = static_cast<long long>(input->status.st_size);

    const std::optional<Output> opened = OpenOutput(run, output_path, protected_files, upload_size);
    if (!opened) return kExitFailure;
    Descriptor output(files, opened->fd);
    TextOutput text_output(files, output.get());
    run.output_file = &text_output;
    const std::string remainder = RemainderPath(output_path);
    struct stat remainder_status;
    const bool input_is_remainder = ::stat(remainder.c_str(), &remainder_status) == 0 &&
                                    SameFile(remainder_status, protected_files.input);

    std::fprintf(run.console, "Uebernahme Snp72k (%s) nach ZeiImp (%s)...\n", input_path,
                 output_path);

    TextInput text_input(input->file.get());
    BookingRecord record;
    std::uint64_t handled = 0;
    bool stopped = false;
    while (ReadBookingRecord(text_input, record)) {
        // A stop asked for by signal takes effect between bookings, and only when one is left;
        // a statement it cancelled stops the booking in progress.
        if (StopSignal() != 0) {
            run.stop = StopCause::kSignal;
            stopped = true;
            break;
        }
        if (!ConvertBooking(run, record)) {
            if (StopSignal() != 0) run.stop = StopCause::kSignal;
            stopped = true;
            break;
        }
        ++handled;
    }
    run.output_file = nullptr;

    if (run.stop == StopCause::kOutputFile) {
        std::fprintf(run.console, "File: '%s' kann nicht geschrieben werden\n", output_path);
    }
    int status = kExitOk;
    if (stopped) {
        unsigned long long not_handled = 0;
        const int error = LeaveRemainder(files, text_input, upload_size, opened->reserved_fd,
                                         output_path, not_handled);
        PrintStopLine(run, handled, not_handled, output_path, error);
        status = error == 0 ? kExitStopped : kExitNotStored;
    } else {
        files.Close(opened->reserved_fd);
        files.Remove(ReservedRemainderPath(output_path).c_str());
    }

    // The lines written are on the disk before the run says so.
    const bool durable = files.Sync(output.get()) == 0 && output.Close() &&
                         (!opened->created || files.SyncFolderOf(output_path) == 0);
    if (!durable) {
        // Some lines may not have reached the disk: the upload must be converted again.
        if (run.stop != StopCause::kOutputFile) {
            std::fprintf(run.console, "File: '%s' kann nicht geschrieben werden\n", output_path);
        }
        status = kExitNotStored;
    } else if (!stopped && input_is_remainder) {
        // The remainder has been converted: nothing is left to convert.
        if (files.Remove(remainder.c_str()) == 0) files.SyncFolderOf(remainder.c_str());
    }
    std::fputs("...fertig.", run.console);
    return status;
}

}  // namespace snp
