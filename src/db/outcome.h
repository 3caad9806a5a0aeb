// What a database operation came to, and the one rule that tells a failure of the booking in
// progress from a failure that every following booking would meet too.
#pragma once

#include <cstdint>
#include <string_view>

namespace snp {

/// The class of an operation's result.
enum class Verdict : std::uint8_t {
    kDone,           // executed; where a row was asked for, one was read
    kNoRow,          // executed; no row
    kBookingFailed,  // failed for this booking alone: the next booking may well succeed
    kStop,           // failed in a way that every following statement would fail too
};

/// Why the run must stop, as the database layer sees it.
enum class DbStopCause : std::uint8_t {
    kNone,
    kConnectionLost,  // the link is gone (SQLSTATE class 08, or the driver reports it dead)
    kTimeLimit,       // a statement ran into the time limit (HYT00, HYT01)
    kDeadlock,        // chosen as deadlock victim (native error 1205, SQLSTATE 40001)
    kLockTimeout,     // a lock request timed out (native error 1222)
    kCancelled,       // the run is stopping: the statement was cancelled, or not sent at all
};

/// The value every database operation of a booking returns.
struct DbOutcome {
    Verdict verdict = Verdict::kDone;
    // The operation's result code, as the log prints it: 0 done, 100 no row, -1 no handle or a
    // failure without a native error of its own, otherwise the native error of the statement.
    int code = 0;
    DbStopCause cause = DbStopCause::kNone;  // with kStop
    // With kBookingFailed: the statement's own values were refused (SQLSTATE class 22 from the
    // server, or a byte code page 1252 does not define, refused before sending).  Only set when
    // DbState::diag holds the record of this very failure, never from an earlier one.
    bool values_refused = false;

    bool stops() const { return verdict == Verdict::kStop; }
    bool failed() const { return verdict == Verdict::kBookingFailed || verdict == Verdict::kStop; }
};

/// A successful operation: kDone with code 0.
inline constexpr DbOutcome kDoneOutcome{};

/// What is known about a failed operation when it is classified.
struct FailureFacts {
    std::string_view state = {};    // SQLSTATE of its first diagnostic record; empty without one
    std::int32_t native_error = 0;  // native error of that record
    bool connection_dead = false;   // the driver reports the connection dead
    bool fresh_record = false;      // DbState::diag was filled for this failure
    bool cancelled = false;         // a cancel had been asked for: the run is stopping
};

/// The rule, in one place: which failures stop the run (and why), which are the booking's own,
/// and which of those are its values refused.  `code` is carried into the outcome.
DbOutcome ClassifyFailure(const FailureFacts& facts, int code);

}  // namespace snp
