// What a failed statement means: this booking's own failure, or a reason to stop the run, and
// what the booking conversion does with an outcome whose diagnostic record is an earlier one.
#include "db/outcome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "run/run.h"

namespace snp {
namespace {

struct ClassifyCase {
    const char* name;
    FailureFacts facts;
    Verdict verdict;
    DbStopCause cause;
    bool values_refused;
};

constexpr ClassifyCase kClassifyCases[] = {
    // The link is gone: class 08 whatever follows, or the driver reports the connection dead.
    {"communication_link_failure",
     {"08S01", 20017, false, true},
     Verdict::kStop,
     DbStopCause::kConnectionLost,
     false},
    {"connection_not_open",
     {"08003", 0, false, true},
     Verdict::kStop,
     DbStopCause::kConnectionLost,
     false},
    {"dead_connection_without_record",
     {"", 0, true, false},
     Verdict::kStop,
     DbStopCause::kConnectionLost,
     false},
    {"dead_connection_beats_a_data_error",
     {"22007", 241, true, true},
     Verdict::kStop,
     DbStopCause::kConnectionLost,
     false},
    // A time limit stops the run even when the driver keeps the connection open.
    {"statement_time_limit_connection_open",
     {"HYT00", 0, false, true},
     Verdict::kStop,
     DbStopCause::kTimeLimit,
     false},
    {"connection_time_limit",
     {"HYT01", 0, false, true},
     Verdict::kStop,
     DbStopCause::kTimeLimit,
     false},
    // Locks: the deadlock victim and a lock request that timed out.
    {"deadlock_victim_by_native_error",
     {"HY000", 1205, false, true},
     Verdict::kStop,
     DbStopCause::kDeadlock,
     false},
    {"deadlock_victim_by_sqlstate",
     {"40001", 0, false, true},
     Verdict::kStop,
     DbStopCause::kDeadlock,
     false},
    {"lock_request_time_out",
     {"HY000", 1222, false, true},
     Verdict::kStop,
     DbStopCause::kLockTimeout,
     false},
    {"lock_request_time_out_stale_record",
     {"42000", 1222, false, false},
     Verdict::kStop,
     DbStopCause::kLockTimeout,
     false},
    // The booking's own values, refused by the server or before sending.
    {"date_out_of_range",
     {"22007", 242, false, true},
     Verdict::kBookingFailed,
     DbStopCause::kNone,
     true},
    {"undefined_code_page_byte",
     {"22018", 0, false, true},
     Verdict::kBookingFailed,
     DbStopCause::kNone,
     true},
    // A class 22 record that was not captured for this failure says nothing about it.
    {"data_error_of_an_earlier_statement",
     {"22007", 242, false, false},
     Verdict::kBookingFailed,
     DbStopCause::kNone,
     false},
    // Everything else is this booking's failure, without its values being at fault.
    {"invalid_object_name",
     {"42S02", 208, false, true},
     Verdict::kBookingFailed,
     DbStopCause::kNone,
     false},
    {"permission_denied",
     {"42000", 229, false, true},
     Verdict::kBookingFailed,
     DbStopCause::kNone,
     false},
    {"schema_refused_before_sending",
     {"42000", 0, false, true},
     Verdict::kBookingFailed,
     DbStopCause::kNone,
     false},
    {"no_record_connection_alive",
     {"", 0, false, false},
     Verdict::kBookingFailed,
     DbStopCause::kNone,
     false},
    {"general_error",
     {"HY000", 50000, false, true},
     Verdict::kBookingFailed,
     DbStopCause::kNone,
     false},
    // Once the run is stopping, any failure stops it (a cancelled statement gives HY008), and a
    // booking failure of its own is not reported for a booking the stop cut short.
    {"cancelled_statement",
     {"HY008", 0, false, true, true},
     Verdict::kStop,
     DbStopCause::kCancelled,
     false},
    {"data_error_while_stopping",
     {"22007", 242, false, true, true},
     Verdict::kStop,
     DbStopCause::kCancelled,
     false},
    // Near misses of the stop rules.
    {"class_h_not_hyt",
     {"HY008", 0, false, true},
     Verdict::kBookingFailed,
     DbStopCause::kNone,
     false},
    {"other_class_40",
     {"40002", 0, false, true},
     Verdict::kBookingFailed,
     DbStopCause::kNone,
     false},
    {"native_1204",
     {"HY000", 1204, false, true},
     Verdict::kBookingFailed,
     DbStopCause::kNone,
     false},
};

TEST(ClassifyFailure, StopsForTheConnectionTimeLimitsAndLocksAndNothingElse) {
    for (const ClassifyCase& c : kClassifyCases) {
        SCOPED_TRACE(c.name);
        const DbOutcome outcome = ClassifyFailure(c.facts, 4711);
        EXPECT_EQ(outcome.verdict, c.verdict);
        EXPECT_EQ(outcome.cause, c.cause);
        EXPECT_EQ(outcome.values_refused, c.values_refused);
        EXPECT_EQ(outcome.code, 4711);  // the code the log prints is carried unchanged
    }
}

TEST(MapMessageType, LettersAToGBecomeTenToSixteenAndOthersStay) {
    const struct {
        std::string_view type, mapped;
    } cases[] = {
        {"A", "10"}, {"B", "11"}, {"C", "12"}, {"D", "13"}, {"E", "14"},
        {"F", "15"}, {"G", "16"}, {"H", "H"},  {"K", "K"},  {"@", "@"},
        {"a", "a"},  {"g", "g"},  {"1", "1"},  {"", ""},    {"AB", "AB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type));
        Field<3> type;
        type.assign(c.type);
        MapMessageType(type);
        EXPECT_EQ(type.view(), c.mapped);
    }
}

// A booking whose badge query fails without a record of its own (no statement handle: here,
// there is no connection at all) while db.diag still holds an earlier booking's refused date.
// That old record must not make this failure the booking's own: the badge table cannot be read,
// and the run stops.
TEST(ConvertBooking, AnEarlierStatementsDataErrorDoesNotExcuseThisFailure) {
    RunContext run;
    run.console = std::tmpfile();
    ASSERT_NE(run.console, nullptr);
    run.db.diag.state.assign("22007");
    run.db.diag.native_error = 242;
    run.db.diag.message.assign("earlier: date out of range");

    BookingRecord booking;
    booking.BadgeNumber.assign("1001         ");
    booking.BookingDate.assign("150626");
    booking.BookingTime.assign("073012");
    booking.MessageType.assign("A");
    booking.ReaderId.assign("01");
    booking.BookingFlag.assign("0");
    EXPECT_FALSE(ConvertBooking(run, booking));
    EXPECT_EQ(run.stop, StopCause::kBadgeTable);

    std::rewind(run.console);
    std::string log(4096, '\0');
    log.resize(std::fread(log.data(), 1, log.size(), run.console));
    std::fclose(run.console);
    EXPECT_EQ(log,
              "- Open auf Datei Zkv301Asw fehlgeschlagen. \n"
              " SQLSTATE: 22007, SQL-CODE: -1, SQL-MESSAGE: earlier: date out of range\n");
}

}  // namespace
}  // namespace snp
