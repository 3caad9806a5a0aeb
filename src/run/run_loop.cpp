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
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"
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

using platform::ErrorCode;
using platform::FileId;

// A file the run created, removed again unless the run keeps it: a run that is refused at start
// leaves nothing behind.
class CreatedFile {
  public:
    CreatedFile(FileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}
    ~CreatedFile() {
        ErrorCode ignored = 0;
        if (!path_.empty()) files_.Remove(path_.c_str(), ignored);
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

// The files the output file must never be: the upload being read and the configuration.  Links
// count, since the comparison is by the files' identity (device and inode, volume and index).
struct ProtectedFiles {
    FileId input;
    std::optional<FileId> config;
};

// Says which protected file `output` is, or nothing.
const char* ProtectedName(const FileId& output, const ProtectedFiles& files) {
    if (output == files.input) return "die Eingabedatei";
    if (files.config && output == *files.config) return "die Konfigurationsdatei";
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
std::optional<platform::InputFile> OpenInput(std::FILE* console, const char* input_path) {
    ErrorCode error = 0;
    std::optional<platform::InputFile> input = platform::OpenInput(input_path, &error);
    if (!input) {
        // A folder holds no bytes: it is no input file either.
        if (error == platform::kNotAFile) {
            PrintNotAFile(console, input_path);
        } else {
            std::fprintf(console, "File: '%s' existiert nicht\n ", input_path);
        }
    }
    return input;
}

// The output file of a run and what goes with it, once every check has let the run start.
struct Output {
    RunFile file;
    RunFile reserved;  // OUT.rest.tmp, with room for the whole upload
};

void PrintNoRemainderFile(std::FILE* console, const std::string& remainder, ErrorCode error) {
    std::fprintf(console, "- Restdatei '%s' kann nicht angelegt werden: %s\n", remainder.c_str(),
                 platform::ErrorText(error).c_str());
}

// Opens the output file for the run, or refuses (after a message) without creating or emptying
// anything: the output file must be a regular file, not the upload or the configuration; no other
// run may be writing it; no remainder of an earlier run may wait unconverted; and there must be
// room for this run's own remainder.  Only then is the output file emptied.
std::optional<Output> OpenOutput(RunContext& run, const char* output_path,
                                 const ProtectedFiles& protected_files, std::uint64_t upload_size) {
    std::FILE* console = run.console;
    FileSystem& files = *run.files;
    if (const std::optional<platform::FileInfo> existing = platform::LookAt(output_path)) {
        if (!existing->regular) {
            PrintNotAFile(console, output_path);
            return std::nullopt;
        }
        if (const char* which = ProtectedName(existing->id, protected_files)) {
            PrintProtected(console, output_path, which);
            return std::nullopt;
        }
    }
    Output output;
    output.file = files.Open(output_path, platform::File::Mode::kOpenOrCreate);
    if (!output.file.file.is_open()) {
        std::fprintf(console, "File: '%s' kann nicht angelegt werden\n ", output_path);
        return std::nullopt;
    }
    const bool created = output.file.file.created();
    CreatedFile created_output(files, created ? output_path : "");
    // The name may have been pointed elsewhere between the look and the open.
    const std::optional<platform::FileInfo> opened = output.file.file.Info();
    if (!opened || !opened->regular) {
        created_output.Keep();  // not this run's file after all
        PrintNotAFile(console, output_path);
        return std::nullopt;
    }
    if (const char* which = ProtectedName(opened->id, protected_files)) {
        created_output.Keep();
        PrintProtected(console, output_path, which);
        return std::nullopt;
    }
    // The lock lasts as long as the file is open: to the end of the process.  A file system
    // without locks is written without one.
    if (output.file.file.TryLock() == platform::File::LockResult::kBusy) {
        created_output.Keep();  // the other run's file
        std::fprintf(console, "File: '%s' wird von einem anderen Lauf geschrieben\n ", output_path);
        return std::nullopt;
    }

    // A remainder waiting to be converted stays, and so the run does not start: its output would
    // replace the lines the remainder belongs after.  It may be this run's own input.
    const std::string remainder = RemainderPath(output_path);
    if (platform::NameExists(remainder.c_str())) {
        const std::optional<platform::FileInfo> waiting = platform::LookAt(remainder.c_str());
        if (!waiting || waiting->id != protected_files.input) {
            std::fprintf(console,
                         "- Restdatei '%s' eines fr\xFCheren Laufs ist noch nicht umgesetzt; erst "
                         "sie umsetzen oder entfernen.\n",
                         remainder.c_str());
            return std::nullopt;
        }
    }

    // Room for the remainder, taken before the first booking: a stop must always be able to leave
    // it.  What a killed run left under this name is nobody's (the lock is ours).
    const std::string reserved = ReservedRemainderPath(output_path);
    ErrorCode error = 0;
    if (!files.Remove(reserved.c_str(), error)) {
        PrintNoRemainderFile(console, remainder, error);
        return std::nullopt;
    }
    output.reserved = files.Open(reserved.c_str(), platform::File::Mode::kCreateNew);
    CreatedFile created_reserved(files, output.reserved.file.is_open() ? reserved : "");
    if (!output.reserved.file.is_open()) {
        PrintNoRemainderFile(console, remainder, output.reserved.file.error());
        return std::nullopt;
    }
    if (!files.Reserve(output.reserved, upload_size, error)) {
        PrintNoRemainderFile(console, remainder, error);
        return std::nullopt;
    }

    if (!files.Truncate(output.file, 0, error)) {
        std::fprintf(console, "File: '%s' kann nicht angelegt werden\n ", output_path);
        return std::nullopt;
    }
    created_output.Keep();
    created_reserved.Keep();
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
            switch (platform::StopRequested()) {
                case platform::StopRequest::kInterrupt:
                    return "Signal SIGINT";
                case platform::StopRequest::kHangup:
                    return "Signal SIGHUP";
                case platform::StopRequest::kBreak:
                    return "Signal SIGBREAK";
                case platform::StopRequest::kClose:
                    return "Signal CTRL_CLOSE_EVENT";
                case platform::StopRequest::kLogoff:
                    return "Signal CTRL_LOGOFF_EVENT";
                case platform::StopRequest::kShutdown:
                    return "Signal CTRL_SHUTDOWN_EVENT";
                case platform::StopRequest::kTerminate:
                case platform::StopRequest::kNone:
                    break;
            }
            return "Signal SIGTERM";
        case StopCause::kNone:
            break;
    }
    return "unbekannter Grund";
}

// Writes the records not handled, from the first byte of the record the run stopped at to the
// end of the upload as it was at start, byte for byte, into the reserved remainder file, and puts
// that in place as OUT.rest.  The records are counted by reading on as the record loop reads; the
// bytes are those each read took from the file, then whatever lies behind the end of the input
// (a 0x1A and what follows it).  0, or the error code of the step that failed (the reserved file
// is then removed).
ErrorCode LeaveRemainder(FileSystem& files, TextInput& input, std::uint64_t upload_size,
                         RunFile& reserved_file, const char* output_path,
                         unsigned long long& not_handled) {
    const std::string remainder = RemainderPath(output_path);
    const std::string reserved = ReservedRemainderPath(output_path);
    // The bytes from the record the run stopped at to the upload's size at start.
    const std::int64_t position = platform::StreamPosition(input.file());
    const std::uint64_t start =
        position > 0 ? static_cast<std::uint64_t>(position) - input.RecordBytes().size() : 0;
    std::uint64_t budget = upload_size > start ? upload_size - start : 0;
    std::uint64_t written = 0;
    ErrorCode error = 0;

    std::string pending;  // written in pieces of some 64 KiB
    auto flush = [&]() {
        ErrorCode failure = 0;
        if (error == 0 && !files.Write(reserved_file, pending, failure)) error = failure;
        written += pending.size();
        pending.clear();
    };
    // Takes bytes within the budget; false once the budget is spent.
    auto put = [&](std::string_view bytes) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(budget, bytes.size()));
        pending.append(bytes.substr(0, n));
        budget -= n;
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
    if (std::ferror(input.file()) && error == 0) error = platform::kReadError;
    // The reserved room beyond the remainder goes.
    ErrorCode failure = 0;
    if (error == 0 && !files.Truncate(reserved_file, written, failure)) error = failure;
    if (error == 0 && !files.Sync(reserved_file, failure)) error = failure;
    if (!files.Close(reserved_file, failure) && error == 0) error = failure;
    if (error == 0 && !files.Rename(reserved.c_str(), remainder.c_str(), failure)) error = failure;
    if (error == 0 && !files.SyncFolderOf(remainder.c_str(), failure)) error = failure;
    if (error != 0) files.Remove(reserved.c_str(), failure);
    return error;
}

void PrintStopLine(RunContext& run, std::uint64_t handled, unsigned long long not_handled,
                   const char* output_path, ErrorCode remainder_error) {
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
                     remainder.c_str(), platform::ErrorText(remainder_error).c_str());
    }
}

}  // namespace

int RunConverter(RunContext& run, int argc, char** argv) {
    TakeStopRequests();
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

    // From here on a request to stop cancels the statement in progress, and closes the
    // connection when the server does not answer the cancel.
    StopWatch watch([&run] { CancelStatementInProgress(run.db); },
                    [&run] { return IsStatementInProgress(run.db); },
                    platform::CutNetworkConnections);

    if (!PrepareRun(run, config_path, terminal_name)) return kExitFailure;

    // The upload is read in binary mode; the text-mode translation is done by TextInput (and, for
    // the output, by TextOutput).
    std::optional<platform::InputFile> input = OpenInput(run.console, input_path);
    if (!input) return kExitFailure;
    ProtectedFiles protected_files;
    protected_files.input = input->info.id;
    if (const std::optional<platform::FileInfo> config = platform::LookAt(config_path)) {
        protected_files.config = config->id;
    }
    const std::uint64_t upload_size = input->info.size;

    std::optional<Output> opened = OpenOutput(run, output_path, protected_files, upload_size);
    if (!opened) return kExitFailure;
    RunFile& output = opened->file;
    TextOutput text_output(files, output);
    run.output_file = &text_output;
    const std::string remainder = RemainderPath(output_path);
    const std::optional<platform::FileInfo> remainder_info = platform::LookAt(remainder.c_str());
    const bool input_is_remainder = remainder_info && remainder_info->id == protected_files.input;

    std::fprintf(run.console, "Uebernahme Snp72k (%s) nach ZeiImp (%s)...\n", input_path,
                 output_path);

    TextInput text_input(input->stream.get());
    BookingRecord record;
    std::uint64_t handled = 0;
    bool stopped = false;
    while (ReadBookingRecord(text_input, record)) {
        // A stop asked for from outside takes effect between bookings, and only when one is
        // left; a statement it cancelled stops the booking in progress.
        if (StopRequested()) {
            run.stop = StopCause::kSignal;
            stopped = true;
            break;
        }
        if (!ConvertBooking(run, record)) {
            if (StopRequested()) run.stop = StopCause::kSignal;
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
    ErrorCode ignored = 0;
    if (stopped) {
        unsigned long long not_handled = 0;
        const ErrorCode error = LeaveRemainder(files, text_input, upload_size, opened->reserved,
                                               output_path, not_handled);
        PrintStopLine(run, handled, not_handled, output_path, error);
        status = error == 0 ? kExitStopped : kExitNotStored;
    } else {
        files.Close(opened->reserved, ignored);
        files.Remove(ReservedRemainderPath(output_path).c_str(), ignored);
    }

    // The lines written are on the disk before the run says so.
    const bool durable = files.Sync(output, ignored) && files.Close(output, ignored) &&
                         (!output.file.created() || files.SyncFolderOf(output_path, ignored));
    if (!durable) {
        // Some lines may not have reached the disk: the upload must be converted again.
        if (run.stop != StopCause::kOutputFile) {
            std::fprintf(run.console, "File: '%s' kann nicht geschrieben werden\n", output_path);
        }
        status = kExitNotStored;
    } else if (!stopped && input_is_remainder) {
        // The remainder has been converted: nothing is left to convert.
        if (files.Remove(remainder.c_str(), ignored))
            files.SyncFolderOf(remainder.c_str(), ignored);
    }
    std::fputs("...fertig.", run.console);
    return status;
}

}  // namespace snp
