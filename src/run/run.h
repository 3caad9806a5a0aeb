// The conversion run: start-up, record loop and the conversion of each booking.
#pragma once

#include <cstdint>
#include <cstdio>

#include "config/config.h"
#include "db/database.h"
#include "run/booking_record.h"
#include "run/files.h"
#include "run/output_record.h"
#include "text/field.h"

namespace snp {

/// Exit codes of the converter.
inline constexpr int kExitOk = 0;        // every record of the upload was handled
inline constexpr int kExitFailure = -1;  // process status 255: nothing was converted
inline constexpr int kExitStopped = 75;  // EX_TEMPFAIL: stopped early, the remainder is left

/// Why a run stopped before the end of its upload.
enum class StopCause {
    kNone,
    kConnection,     // the connection was lost or a time limit ran out
    kServerRefused,  // the server chose a statement as deadlock victim or ran out of lock time
    kBadgeTable,     // the badge query failed for a reason other than the booking's own values
    kOutputFile,     // the output file could not be written
    kSignal,         // a request to stop from outside (platform::StopRequest)
};

/// The four connection values of the run, read once from the configuration file.
struct ConnectionSettings {
    Field<50> Database;
    Field<50> Schema;
    Field<50> Login;
    Field<50> Password;
};

/// Working values of the booking in progress.
struct BookingContext {
    Field<9> PersonnelNumber;
    Field<6> Licence;
    Field<6> Client;
    Field<31> ReaderCostCentre;
    std::int32_t PersonnelRelation = 0;  // 1 fix, 2 variabel, anything else neither
    Field<31> PersonnelCostCentre;
    std::int32_t MessageTypeRelation = 0;  // as PersonnelRelation
};

/// Everything a run holds, once.  main keeps the one instance in static storage for the whole
/// process: the database connection is never closed and ends with the process.
struct RunContext {
    ConfigLookup config;
    ConnectionSettings settings;
    Field<11> TerminalName;
    BookingContext booking;
    OutputRecord output;
    sqlZkv321Kan canteen;
    DbState db;

    FileSystem* files = &RealFiles();   // every file operation on the output and the remainder
    std::FILE* console = stdout;        // every message of the run goes here
    TextOutput* output_file = nullptr;  // the open ZeiImp file
    StopCause stop = StopCause::kNone;  // set when ConvertBooking stops the run
};

/// Reads the connection values, sets the starting schema, connects and keeps the terminal name.
/// False (after printing its message) when the run cannot start.
bool PrepareRun(RunContext& run, const char* config_path, const char* terminal_name);

/// Converts one booking.  True when the booking was handled: converted, inserted, or reported as
/// a failure of its own.  False, with run.stop set, when a failure would hit every following
/// booking too (the connection is lost, a time limit ran out, the badge table cannot be read, the
/// output file cannot be written): the run stops, and this booking counts as not handled.
bool ConvertBooking(RunContext& run, BookingRecord& booking);

/// Message types "A" to "G" become the codes "10" to "16" in place; every other one stays.
void MapMessageType(Field<3>& message_type);

/// The run's stop cause for a database outcome that stops the run.
StopCause StopCauseOf(DbStopCause cause);

/// Chooses the cost centre of the line from the two relations (the decision matrix).
void DecideCostCentre(const BookingContext& booking, Field<31>& cost_centre);

/// Fills the canteen record from the booking.
void BuildCanteenRecord(const BookingRecord& booking, sqlZkv321Kan& record);

/// Formats and writes the output line of a booking.  A failed formatting query, or a line that
/// would not be 81 characters without control bytes, writes no line but a message naming the
/// booking.  False, with run.stop set, when the connection was lost on the way or the output file
/// could not be written.
bool WriteOutputLine(RunContext& run, const BookingRecord& booking);

/// The whole run: argument check, start-up, files, record loop.  Returns the exit code.
int RunConverter(RunContext& run, int argc, char** argv);

}  // namespace snp
