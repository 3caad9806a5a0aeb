// The run: argument check, start-up, the two files, the record loop, and what a run that stops
// early leaves behind.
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
#include "run/output_record.h"
#include "run/run.h"
#include "text/text_stream.h"

namespace snp {

namespace {

constexpr const char* kVersion = SNP_VERSION;

struct CloseFile {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

/// An open descriptor, closed when it goes unless released.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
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
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

// The signal that asked the run to stop (SIGTERM or SIGINT), 0 while none has.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void RememberStopSignal(int signal_number) {
    stop_signal = signal_number;
}

// A failed console write (a reader that went away) is ignored, as on the platform the program
// came from, instead of ending the conversion half-way; an output file that reaches the file size
// limit is a write error like a full disk.  SIGTERM and SIGINT let the booking in progress finish
// and then stop the run; a second one ends the process at once.
void TakeSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = RememberStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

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

// The remainder file of an output file: where a run that stops leaves the records not handled.
std::string RemainderPath(const char* output_path) {
    return std::string(output_path) + ".rest";
}

// A file the run created, removed again unless the run keeps it: a run that is refused at start
// leaves no output file behind.
class CreatedFile {
  public:
    explicit CreatedFile(const char* path) : path_(path) {}
    ~CreatedFile() {
        if (path_ != nullptr) ::unlink(path_);
    }
    CreatedFile(const CreatedFile&) = delete;
    CreatedFile& operator=(const CreatedFile&) = delete;
    void Keep() { path_ = nullptr; }

  private:
    const char* path_;
};

// Opens an existing output file, or creates it when there is none; `created` tells which.
int OpenOrCreate(const char* output_path, bool& created) {
    constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(output_path, kFlags);
        if (fd >= 0 || errno != ENOENT) {
            created = false;
            return fd;
        }
        const int new_fd = ::open(output_path, kFlags | O_CREAT | O_EXCL, 0666);
        if (new_fd >= 0 || errno != EEXIST) {
            created = new_fd >= 0;
            return new_fd;
        }
        // Another process created it between the two opens: open that one.
    }
    return -1;
}

// Opens the output file for the run, or refuses (after a message) without creating or emptying
// anything: the output file must not be the upload or the configuration, no other run may be
// writing it, and a stale remainder must go.  Only then is the output file emptied.  A file this
// run had to create for its lock is removed again when the run is refused.
std::optional<int> OpenOutput(std::FILE* console, const char* output_path,
                              const ProtectedFiles& files) {
    struct stat status;
    if (::stat(output_path, &status) == 0) {
        if (const char* which = ProtectedName(status, files)) {
            PrintProtected(console, output_path, which);
            return std::nullopt;
        }
    }
    bool created = false;
    Descriptor fd(OpenOrCreate(output_path, created));
    if (fd.get() < 0) {
        std::fprintf(console, "File: '%s' kann nicht angelegt werden\n ", output_path);
        return std::nullopt;
    }
    CreatedFile created_file(created ? output_path : nullptr);
    // The name may have been pointed elsewhere between the look and the open.
    if (::fstat(fd.get(), &status) != 0) {
        std::fprintf(console, "File: '%s' kann nicht angelegt werden\n ", output_path);
        return std::nullopt;
    }
    if (const char* which = ProtectedName(status, files)) {
        created_file.Keep();  // not this run's file after all
        PrintProtected(console, output_path, which);
        return std::nullopt;
    }
    // The lock lasts as long as the descriptor: to the end of the process.  A file system without
    // locks is written without one.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        created_file.Keep();  // the other run's file
        std::fprintf(console, "File: '%s' wird von einem anderen Lauf geschrieben\n ", output_path);
        return std::nullopt;
    }

    // A remainder left by an earlier run that stopped is stale now; the upload itself (a
    // remainder being converted) stays.
    const std::string remainder = RemainderPath(output_path);
    struct stat remainder_status;
    if (::lstat(remainder.c_str(), &remainder_status) == 0 &&
        !(::stat(remainder.c_str(), &remainder_status) == 0 &&
          SameFile(remainder_status, files.input)) &&
        ::unlink(remainder.c_str()) != 0 && errno != ENOENT) {
        std::fprintf(console, "- Alte Restdatei '%s' kann nicht entfernt werden: %s\n",
                     remainder.c_str(), std::strerror(errno));
        return std::nullopt;
    }

    if (S_ISREG(status.st_mode) && ::ftruncate(fd.get(), 0) != 0) {
        std::fprintf(console, "File: '%s' kann nicht angelegt werden\n ", output_path);
        return std::nullopt;
    }
    created_file.Keep();
    return fd.Release();
}

const char* StopReason(StopCause cause) {
    switch (cause) {
        case StopCause::kConnection:
            return "Verbindung zur Datenbank unterbrochen oder Zeitlimit \xFC"
                   "berschritten";
        case StopCause::kBadgeTable:
            return "Ausweistabelle Zkv301Asw nicht lesbar";
        case StopCause::kOutputFile:
            return "Ausgabedatei nicht beschreibbar";
        case StopCause::kSignal:
            return stop_signal == SIGINT ? "Signal SIGINT" : "Signal SIGTERM";
        case StopCause::kNone:
            break;
    }
    return "unbekannter Grund";
}

// Writes the records not handled, from the first byte of the record the run stopped at to the
// end of the upload, byte for byte, to the remainder file beside the output file, and says so.
// The records are counted by reading on as the record loop reads; the bytes are those each read
// took from the file, then whatever lies behind the end of the input (a 0x1A and what follows
// it).  The file appears whole or not at all.
void LeaveRemainder(RunContext& run, TextInput& input, std::uint64_t handled,
                    const char* output_path) {
    const std::string remainder = RemainderPath(output_path);
    const std::string temporary = remainder + "." + std::to_string(::getpid()) + ".tmp";
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    int error = fd.get() < 0 ? errno : 0;

    std::string pending;  // written in pieces of some 64 KiB
    auto flush = [&]() {
        if (error == 0 && !WriteAll(fd.get(), pending)) error = errno;
        pending.clear();
    };
    auto put = [&](std::string_view bytes) {
        pending += bytes;
        if (pending.size() >= 64 * 1024) flush();
    };
    unsigned long long not_handled = 1;  // the record the run stopped at
    put(input.RecordBytes());
    BookingRecord record;
    while (ReadBookingRecord(input, record)) {
        put(input.RecordBytes());
        ++not_handled;
    }
    put(input.RecordBytes());  // a trailing fragment
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), input.file());
        if (n == 0) break;
        put(std::string_view(buffer.data(), n));
    }
    flush();
    if (std::ferror(input.file()) && error == 0) error = EIO;
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    if (!fd.Close() && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), remainder.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temporary.c_str());

    if (error == 0) {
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
                     remainder.c_str(), std::strerror(error));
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

    if (!PrepareRun(run, config_path, terminal_name)) return kExitFailure;

    // Both files are opened in binary mode; the text-mode translation is done by TextInput and
    // TextOutput.
    File input(std::fopen(input_path, "rb"));
    ProtectedFiles protected_files;
    // A folder opens for reading on Linux but holds no bytes: it is no input file either.
    if (input && (::fstat(::fileno(input.get()), &protected_files.input) != 0 ||
                  S_ISDIR(protected_files.input.st_mode))) {
        input.reset();
    }
    if (!input) {
        std::fprintf(run.console, "File: '%s' existiert nicht\n ", input_path);
        return kExitFailure;
    }
    if (struct stat config; ::stat(config_path, &config) == 0) protected_files.config = config;

    const std::optional<int> output_fd = OpenOutput(run.console, output_path, protected_files);
    if (!output_fd) return kExitFailure;
    Descriptor output(*output_fd);
    TextOutput text_output(output.get());
    run.output_file = &text_output;

    std::fprintf(run.console, "Uebernahme Snp72k (%s) nach ZeiImp (%s)...\n", input_path,
                 output_path);

    TextInput text_input(input.get());
    BookingRecord record;
    std::uint64_t handled = 0;
    bool stopped = false;
    while (ReadBookingRecord(text_input, record)) {
        // A stop asked for by signal takes effect between bookings, and only when one is left.
        if (stop_signal != 0) {
            run.stop = StopCause::kSignal;
            stopped = true;
            break;
        }
        if (!ConvertBooking(run, record)) {
            stopped = true;
            break;
        }
        ++handled;
    }
    run.output_file = nullptr;

    if (run.stop == StopCause::kOutputFile) {
        std::fprintf(run.console, "File: '%s' kann nicht geschrieben werden\n", output_path);
    }
    if (stopped) LeaveRemainder(run, text_input, handled, output_path);
    if (!output.Close() && !stopped) {
        // The last lines may not have reached the disk: the run is not done, but every record was
        // converted, so there is no remainder to convert again.
        std::fprintf(run.console, "File: '%s' kann nicht geschrieben werden\n", output_path);
        stopped = true;
    }
    std::fputs("...fertig.", run.console);
    return stopped ? kExitStopped : kExitOk;
}

}  // namespace snp
