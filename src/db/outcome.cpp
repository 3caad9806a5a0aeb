// The classification of failed statements: one table of the failures that stop the run.
#include "db/outcome.h"

#include <span>

namespace snp {

namespace {

// A failure that every following statement would meet too.  A rule matches when its SQLSTATE
// prefix (if any) begins the record's SQLSTATE, or its native error (if any) is the record's;
// the first matching rule names the cause.  A new stop cause is one more row.
struct StopRule {
    std::string_view state_prefix;  // empty: any SQLSTATE
    std::int32_t native_error;      // 0: any native error
    DbStopCause cause;
};

constexpr StopRule kStopRules[] = {
    {"08", 0, DbStopCause::kConnectionLost},  // the link is gone
    {"HYT00", 0, DbStopCause::kTimeLimit},    // the statement's time limit ran out
    {"HYT01", 0, DbStopCause::kTimeLimit},    // the connection's time limit ran out
    {"40001", 0, DbStopCause::kDeadlock},     // serialization failure: chosen as deadlock victim
    {"", 1205, DbStopCause::kDeadlock},       // deadlock victim, whatever the driver's SQLSTATE
    {"", 1222, DbStopCause::kLockTimeout},    // lock request time-out period exceeded
};

bool Matches(const StopRule& rule, const FailureFacts& facts) {
    if (!rule.state_prefix.empty()) return facts.state.starts_with(rule.state_prefix);
    return facts.native_error == rule.native_error;
}

// The server refused the values of the statement (a date that is no date, a character the code
// page cannot hold, ...): a failure of the booking that supplied them and no other.
bool RefusesValues(std::string_view state) {
    return state.starts_with("22");
}

}  // namespace

DbOutcome ClassifyFailure(const FailureFacts& facts, int code) {
    DbOutcome outcome;
    outcome.code = code;
    // Whatever the record says: once the run is stopping, a failure says nothing about the
    // booking, and a dead connection serves no further statement.
    if (facts.cancelled) {
        outcome.verdict = Verdict::kStop;
        outcome.cause = DbStopCause::kCancelled;
        return outcome;
    }
    if (facts.connection_dead) {
        outcome.verdict = Verdict::kStop;
        outcome.cause = DbStopCause::kConnectionLost;
        return outcome;
    }
    for (const StopRule& rule : std::span(kStopRules)) {
        if (Matches(rule, facts)) {
            outcome.verdict = Verdict::kStop;
            outcome.cause = rule.cause;
            return outcome;
        }
    }
    outcome.verdict = Verdict::kBookingFailed;
    outcome.values_refused = facts.fresh_record && RefusesValues(facts.state);
    return outcome;
}

}  // namespace snp
